// The XML parser: its own behaviour, and its agreement with Python's expat on the XML files of
// the system and on hand-made hostile documents.
#include "foundation/Xml.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstring>

namespace {

// What one parse leaves behind. Code, line, column and message are written by the error handler,
// so they keep their starting values when no error is reported; after a success parse() takes the
// code from the parser itself.
struct Result
{
    bool ok = false;
    int code = 0;
    int line = 0;
    int column = 0;
    QString message;
    // Counted because a second report would overwrite the position and message of the first
    // without a trace. The tests expect exactly 1 for a failing document.
    int errorCalls = 0;
    // One line per event, fields apart by U+001F, attributes by U+001E: the form of
    // tests/foundation/tools/expat_events.py flattened (see eventLine).
    std::vector<QString> events;
    QString ignorable; // what the ignorable-whitespace handler saw, joined
    // The start handler adds 1 and the end handler 100, so one number shows both counts: 101 is a
    // start and an end, 1 is a start without an end.
    int documentEvents = 0;
};

// A document and the reading position in it. Reading moves the position forward and nothing moves
// it back, so another parse of the same bytes needs a new Input.
struct Input
{
    QByteArray bytes;
    qsizetype at = 0;
    int chunk = 0; // 0: as many bytes as the parser wants
};

// The read callback given to XmlParse: it copies the next piece, moves the position and reports
// the count through delivered. The return value 0 stands for success, and the end of the input
// shows as 0 bytes delivered. With a chunk of 2, five bytes arrive as 2, 2, 1 and then 0.
inline int readInput(char* buffer, int wanted, int* delivered, void* data)
{
    auto* in = static_cast<Input*>(data);
    qsizetype n = std::min<qsizetype>(wanted, in->bytes.size() - in->at);
    if (in->chunk > 0)
        n = std::min<qsizetype>(n, in->chunk);
    if (n > 0)
        std::memcpy(buffer, in->bytes.constData() + in->at, size_t(n));
    in->at += n;
    *delivered = int(n);
    return 0;
}

// The user data behind the handlers. It turns callbacks into event strings and joins neighbouring
// runs of text, because the places where a parser splits text are its own affair and must not
// count as a difference. The Result is borrowed and has to outlive the parse.
struct Recorder
{
    Result* result;
    // Expat reports white space between elements as ordinary character data, so it has to go into
    // the text here for the event lists to match.
    bool mergeWhitespaceIntoText = true;

    bool lastWasText = false;

    // Every run is decoded by itself, so a run that ended inside a UTF-8 sequence would show up as
    // replacement characters in the event.
    void text(const char* t, int length)
    {
        const QString s = QString::fromUtf8(t, length);
        if (lastWasText)
            result->events.back() += s;
        else
            result->events.push_back(QStringLiteral("text\x1f") + s);
        lastWasText = true;
    }

    // Events other than text go through here. Clearing the flag makes text that follows start a
    // new entry: text, comment, text stays three events.
    void add(QStringList fields)
    {
        result->events.push_back(fields.join(QChar(0x1F)));
        lastWasText = false;
    }
};

// Keeps a part missing from the XML declaration apart from one that is present but empty; both
// would otherwise come out as empty text.
inline QString optionalText(const char* s) { return s ? QString::fromUtf8(s) : QStringLiteral("(null)"); }

// Sets the handlers that record a parse. The lambdas capture nothing, so they can serve as plain
// function pointers, and they reach the Recorder through the user data, which has to be set before
// the parse. Returning 0 continues; another value aborts the parse, which is how the checks for a
// missing NUL make themselves known.
inline void installRecorder(XmlParser* p)
{
    XmlHandlers& h = p->handlers;
    h.startDocument = [](void* u) {
        static_cast<Recorder*>(u)->result->documentEvents++;
        return 0;
    };
    h.endDocument = [](void* u) {
        static_cast<Recorder*>(u)->result->documentEvents += 100;
        return 0;
    };
    h.startElement = [](void* u, const char* uri, const char* local, const char* qname, const XmlArray* attributes) {
        QStringList list;
        // The list carries no count that is needed here: asking for an item past the last one
        // gives null and ends the loop.
        for (int i = 0; const void* item = XmlGetArrayItem(attributes, i); ++i) {
            const auto* a = static_cast<const XmlAttribute*>(item);
            // Three separators for three levels: U+001D within an attribute, U+001E between
            // attributes, U+001F between the fields of an event. XML 1.0 allows none of these
            // characters in a document, so they cannot be confused with content.
            list.append(QStringList{QString::fromUtf8(a->qualifiedName), QString::fromUtf8(a->value),
                                    QString::fromUtf8(a->namespaceUri), QString::fromUtf8(a->localName),
                                    QString::fromUtf8(a->prefix)}
                            .join(QChar(0x1D)));
        }
        static_cast<Recorder*>(u)->add({QStringLiteral("start"), QString::fromUtf8(uri), QString::fromUtf8(local),
                                        QString::fromUtf8(qname), list.join(QChar(0x1E))});
        return 0;
    };
    h.endElement = [](void* u, const char* uri, const char* local, const char* qname) {
        static_cast<Recorder*>(u)->add(
            {QStringLiteral("end"), QString::fromUtf8(uri), QString::fromUtf8(local), QString::fromUtf8(qname)});
        return 0;
    };
    h.characters = [](void* u, const char* t, int length) {
        if (t[length] != '\0')
            return 1; // every text must arrive NUL-terminated
        static_cast<Recorder*>(u)->text(t, length);
        return 0;
    };
    h.ignorableWhitespace = [](void* u, const char* t, int length) {
        auto* r = static_cast<Recorder*>(u);
        if (t[length] != '\0')
            return 1;
        // White space is kept twice: by itself for the test of this handler, and merged into the
        // text for the event lists.
        r->result->ignorable += QString::fromUtf8(t, length);
        if (r->mergeWhitespaceIntoText)
            r->text(t, length);
        return 0;
    };
    h.comment = [](void* u, const char* t, int length) {
        if (t[length] != '\0')
            return 1;
        static_cast<Recorder*>(u)->add({QStringLiteral("comment"), QString::fromUtf8(t, length)});
        return 0;
    };
    h.processingInstruction = [](void* u, const char* target, const char* data) {
        static_cast<Recorder*>(u)->add({QStringLiteral("pi"), QString::fromUtf8(target), QString::fromUtf8(data)});
        return 0;
    };
    // Both CDATA markers are events of their own, which keeps the text of a section from being
    // joined to the text before or after it.
    h.startCdata = [](void* u) {
        static_cast<Recorder*>(u)->add({QStringLiteral("cdata_start")});
        return 0;
    };
    h.endCdata = [](void* u) {
        static_cast<Recorder*>(u)->add({QStringLiteral("cdata_end")});
        return 0;
    };
    h.xmlDeclaration = [](void* u, const char* version, const char* encoding, const char* standalone) {
        static_cast<Recorder*>(u)->add(
            {QStringLiteral("xmldecl"), optionalText(version), optionalText(encoding), optionalText(standalone)});
        return 0;
    };
    // This handler receives the parser rather than the user data, so the Recorder has to be
    // fetched from it. The values are copied here because parse() frees the parser before the
    // result is looked at.
    h.error = [](XmlParser* parser) {
        auto* r = static_cast<Recorder*>(parser->userData);
        r->result->errorCalls++;
        r->result->code = parser->errorCode;
        r->result->line = parser->errorLine;
        r->result->column = parser->errorColumn;
        r->result->message = QString::fromUtf8(parser->errorMessage);
    };
}

// Parses bytes with every handler recording. chunk > 0 feeds the input in pieces that small.
inline Result parse(const QByteArray& bytes, int chunk = 0, std::uint32_t flags = XmlDefaultFlags,
                    const char* encoding = nullptr)
{
    Result result;
    Recorder recorder{&result};
    XmlParser* parser = XmlParserCreate();
    installRecorder(parser);
    parser->userData = &recorder;
    parser->flags = flags;
    // The parser is given plain pointers to the recorder and the input. Both are locals of this
    // function and live until after XmlParse has returned.
    Input input{bytes, 0, chunk};
    result.ok = XmlParse(parser, readInput, &input, encoding);
    // After a failure the code stays what the error handler wrote, so a failure that skipped the
    // handler would be seen as code 0 with no error calls.
    if (result.ok)
        result.code = parser->errorCode;
    XmlParserFree(parser);
    return result;
}

} // namespace

#include <gtest/gtest.h>

#include <QFile>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <iostream>

namespace {

// -- agreement with expat ----------------------------------------------------------------------

// What expat reports for one file (see tests/foundation/tools/expat_events.py).
struct ExpatReport
{
    // The byte range of the document type declaration, with the end not included; -1 means the
    // document has none.
    qsizetype doctypeBegin = -1, doctypeEnd = -1;
    bool wellFormed = true;
    int code = 0, line = 0, column = 0;
    QString message;
    std::vector<QString> events;
};

// Undoes the escaping that keeps an event on one line: n and r after a backslash become line ends,
// and another character stands for itself, so two backslashes give one. A lone backslash at the
// very end is kept. Working on bytes before decoding does no harm, since no byte of a multi-byte
// UTF-8 sequence equals a backslash.
QString unescape(const QByteArray& line)
{
    QByteArray out;
    out.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            const char c = line[++i];
            out.append(c == 'n' ? '\n' : c == 'r' ? '\r' : c);
        } else {
            out.append(line[i]);
        }
    }
    return QString::fromUtf8(out);
}

// expat's reports on the given files, or on the XML files it picks under a folder itself.
QHash<QString, ExpatReport> runExpat(const QStringList& paths, const QString& pickUnder = {})
{
    QProcess python;
    QStringList arguments{QStringLiteral(BRACKMOOR_SOURCE_DIR "/tests/foundation/tools/expat_events.py")};
    if (!pickUnder.isEmpty())
        arguments << QStringLiteral("--pick") << pickUnder;
    python.start(QStringLiteral("/usr/bin/python3"), arguments);
    // An empty result stands for a helper that could not be started. Both callers check the number
    // of reports, so they stop there.
    if (!python.waitForStarted(10000))
        return {};
    python.write(paths.join(QLatin1Char('\n')).toUtf8());
    // Closing the channel gives the helper an end of input, which marks the end of the list of
    // paths.
    python.closeWriteChannel();
    // Waits up to five minutes for one run that covers all files. QProcess collects the output in
    // the meantime, so a long report does not block the helper on a full pipe.
    python.waitForFinished(300000);
    // A failing exit is printed but does not stop the reading: the reports already written are
    // still taken.
    if (python.exitCode() != 0)
        std::cerr << python.readAllStandardError().toStdString();
    QHash<QString, ExpatReport> reports;
    ExpatReport* current = nullptr;
    // An "@file" line opens a report, and the lines after it belong to that report until the next
    // one. Anything before the first "@file" is skipped, as are blank lines.
    for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
        if (line.startsWith("@file ")) {
            // A later insertion may move the entries of a QHash and leave old pointers dangling.
            // This is the one place that inserts, and it replaces the pointer in the same step.
            current = &reports[QString::fromUtf8(line.mid(6))];
        } else if (!current || line.isEmpty()) {
            continue;
        } else if (line.startsWith("@doctype ")) {
            const QList<QByteArray> parts = line.split(' ');
            current->doctypeBegin = parts[1].toLongLong();
            current->doctypeEnd = parts[2].toLongLong();
        } else if (line.startsWith("@error ")) {
            const QList<QByteArray> parts = line.split(' ');
            current->wellFormed = false;
            current->code = parts[1].toInt();
            current->line = parts[2].toInt();
            current->column = parts[3].toInt();
            // The message may contain spaces, so it is cut out by position: 7 characters for
            // "@error ", the three numbers and the 3 spaces after them. For "@error 4 1 7 text"
            // that is 7 + 3 + 3 = 13, the index of the first t of the message.
            current->message = unescape(line.mid(7 + parts[1].size() + parts[2].size() + parts[3].size() + 3));
        } else {
            current->events.push_back(unescape(line));
        }
    }
    return reports;
}


// The events before an error, without the text that was cut by it: ours reports a run of
// text whole or not at all, and a CDATA section only once its end is seen.
std::vector<QString> beforeError(std::vector<QString> events)
{
    // The order of the two steps matters. When an error cuts a CDATA section, the list ends with
    // cdata_start and then text; the text has to go first for the marker to become the last entry
    // and be removed as well.
    if (!events.empty() && events.back().startsWith(QLatin1String("text\x1f")))
        events.pop_back();
    if (!events.empty() && events.back() == QLatin1String("cdata_start"))
        events.pop_back();
    return events;
}

// The first difference of two event lists, or nothing.
std::string firstDifference(const std::vector<QString>& ours, const std::vector<QString>& theirs)
{
    // The common part is compared first, so a difference in length is reported just when one list
    // is the beginning of the other. An empty string means equal, and the events are cut to 300
    // characters to keep the failure message readable.
    const std::size_t n = std::min(ours.size(), theirs.size());
    for (std::size_t i = 0; i < n; ++i)
        if (ours[i] != theirs[i])
            return "event " + std::to_string(i) + ": ours " + ours[i].left(300).toStdString() + " | expat "
                   + theirs[i].left(300).toStdString();
    if (ours.size() != theirs.size())
        return "ours has " + std::to_string(ours.size()) + " events, expat " + std::to_string(theirs.size());
    return {};
}

// Results over a set of documents. A document is counted once: as well-formed, as failing, or
// under the reason for its documented difference. One whose outcome differs without a reason fails
// the test and is not counted.
struct Tally
{
    int agreedWellFormed = 0;
    int agreedErrors = 0;
    QMap<QString, int> documented;
};

// Where this parser is deliberately stricter or more lenient than expat. Each reason is checked
// against the document, so that nothing else hides behind it.
QString documentedDifference(const QByteArray& bytes, const Result& ours, const ExpatReport& theirs)
{
    // Entities cannot be declared, so an unknown reference stays in the text as written.
    if (!theirs.wellFormed && theirs.code == 11)
        return QStringLiteral("unknown entity reference kept as text");
    if (!ours.ok && ours.code == XmlErrorUnsupportedEncoding) {
        // The byte order marks of UTF-16, which cover little-endian UTF-32 too because its mark
        // also begins with FF FE. Big-endian UTF-32 begins with a NUL byte instead.
        const bool utf16or32 = bytes.startsWith("\xFE\xFF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith('\0');
        // Without such a start the message has to name the encoding, as it does with 'EBCDIC'. An
        // 'UNKNOWN' that the first bytes do not explain is not excused and goes on to the
        // comparison.
        if (utf16or32 || !ours.message.contains(QLatin1String("UNKNOWN")))
            return QStringLiteral("only UTF-8, ISO-8859-1 and US-ASCII are read");
    }
    // The document itself has to show another version. If it says 1.0 in either kind of quotes, a
    // rejected declaration counts as a real disagreement.
    if (!ours.ok && ours.code == XmlErrorInvalidDeclaration && theirs.wellFormed && bytes.contains("version=")
        && !bytes.contains("version=\"1.0\"") && !bytes.contains("version='1.0'"))
        return QStringLiteral("only XML 1.0");
    if (!ours.ok && ours.code == XmlErrorInvalidAttributeValue && theirs.wellFormed && bytes.contains("xml:space"))
        return QStringLiteral("xml:space is default or preserve");
    if (!ours.ok && ours.code == XmlErrorInvalidName && theirs.wellFormed && bytes.contains("<xml:"))
        return QStringLiteral("no element in the xml prefix");
    // Code 4 is expat's invalid token. For a byte E9 under US-ASCII expat stops, while the parser
    // here reads it as U+00E9.
    if (ours.ok && !theirs.wellFormed && theirs.code == 4 && bytes.contains("encoding=\"US-ASCII\""))
        return QStringLiteral("US-ASCII read as Latin-1");
    // No reason found: the caller then demands full agreement.
    return {};
}

void compareWithExpat(const QString& path, QByteArray bytes, const ExpatReport& theirs, Tally& tally)
{
    SCOPED_TRACE(path.toStdString());
    // The parser rejects document type declarations, so the declaration is blanked out in this
    // function's own copy of the bytes. Writing one space for one byte and keeping the line ends
    // leaves the lines and columns behind it as expat saw them. Without a declaration the start is
    // -1 and the loop does not run.
    for (qsizetype i = theirs.doctypeBegin; i >= 0 && i < theirs.doctypeEnd && i < bytes.size(); ++i)
        if (bytes[i] != '\n' && bytes[i] != '\r')
            bytes[i] = ' ';
    const Result ours = parse(bytes);
    const QString reason = documentedDifference(bytes, ours, theirs);
    if (!reason.isEmpty()) {
        tally.documented[reason]++;
        return;
    }
    // A fatal failure leaves this function but not the loop of the caller, so the remaining
    // documents are still compared.
    ASSERT_EQ(ours.ok, theirs.wellFormed) << "ours: " << ours.message.toStdString() << " at " << ours.line << ":"
                                          << ours.column << "; expat: " << theirs.message.toStdString() << " at "
                                          << theirs.line << ":" << theirs.column;
    if (ours.ok) {
        EXPECT_EQ(firstDifference(ours.events, theirs.events), "");
        tally.agreedWellFormed++;
        return;
    }
    EXPECT_EQ(ours.errorCalls, 1);
    // Only positions are compared. The two parsers word their messages differently, so those are
    // just printed for whoever reads a failure.
    EXPECT_EQ(std::pair(ours.line, ours.column), std::pair(theirs.line, theirs.column))
        << "ours: " << ours.message.toStdString() << "; expat: " << theirs.message.toStdString();
    // The lists are trimmed first because expat may already have delivered part of a text that the
    // parser here holds back until it is complete.
    EXPECT_EQ(firstDifference(beforeError(ours.events), beforeError(theirs.events)), "");
    tally.agreedErrors++;
}

void report(const char* what, const Tally& tally)
{
    std::cout << what << ": " << tally.agreedWellFormed << " well-formed and " << tally.agreedErrors
              << " failing documents agree with expat";
    for (auto it = tally.documented.begin(); it != tally.documented.end(); ++it)
        std::cout << "; " << it.value() << " differ as documented (" << it.key().toStdString() << ")";
    std::cout << "\n";
}

TEST(XmlParserReference, SystemFilesAgreeWithExpat)
{
    // A spread of the XML files of the system, picked by the helper as it walks the folders.
    const QHash<QString, ExpatReport> expected = runExpat({}, QStringLiteral("/usr/share"));
    QStringList paths = expected.keys();
    // The keys of a QHash come in no fixed order; sorting makes the files run in the same sequence
    // each time.
    paths.sort();
    ASSERT_GE(paths.size(), 50) << "too few XML files under /usr/share";
    Tally tally;
    for (const QString& path : paths) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        compareWithExpat(path, file.readAll(), expected[path], tally);
    }
    report("system files", tally);
    // Keeps documented differences and failing files from making up most of the run: with 50
    // files, at least 37 have to be counted as well-formed.
    EXPECT_GE(tally.agreedWellFormed, paths.size() * 3 / 4);
}

// Hand-made documents, mostly broken ones, each compared with expat.
const char* const kHostile[] = {
    "", "   ", "<a>", "<a></b>", "<a><b></a>", "<a/><b/>", "<a/>x", "<a/>&amp;", "x<a/>", "  \n x<a/>",
    "<a x=\"1\" x=\"2\"/>", "<a x=\"1\"  y=\"<\"/>", "<a x=\"1\"y=\"2\"/>", "< a/>", "<a>&#x110000;</a>",
    "<a>&#0;</a>", "<a>&#xD800;</a>", "<a>&#xFFFE;</a>", "<a>&#x10FFFF;&#xE000;&#9;</a>", "<a>&#99999999999999999999;</a>",
    "<a>\x01</a>", "<a>\x7f\xc2\x80</a>", "<a>\xff</a>", "<a>\xc0\x80</a>", "<a>\xc1\xbf</a>", "<a>\xe0\x80\x80</a>",
    "<a>\xed\xa0\x80</a>", "<a>\xef\xbf\xbe</a>", "<a>\xf4\x90\x80\x80</a>", "<a>\xf8\x88\x80\x80\x80</a>",
    "<a>\xfc\x84\x80\x80\x80\x80</a>", "<a>\xf0\x9f\x98\x80\xf4\x8f\xbf\xbd</a>", "<a>\xe2\x82</a>", "<a>x\xe2\x82",
    "<a><!-- a -- b --></a>", "<a><!-- a ---></a>", "<a><!----></a>", "<a><!-- x", "<a><!- x --></a>",
    "<?xml version=\"1.0\" standalone=\"maybe\"?><a/>", "<?xml encoding=\"UTF-8\"?><a/>",
    "\n<?xml version=\"1.0\"?><a/>", "<a><?xml x?></a>", "<a><?XmL x?></a>", "<a><![CDATA[x]]></a>",
    "<a><![CDATA[]]></a>", "<a><![CDATA[ <&> ]]]]></a>", "<![CDATA[x]]><a/>", "<a>]]></a>", "<a>]]]></a>", "<a>] ]></a>",
    "<a>\n\n  <b>\n</c></a>", "<p:a/>", "<a xmlns:p=\"\"/>", "<a p:x=\"1\"/>",
    "<a xmlns:p=\"u\" xmlns:q=\"u\" p:x=\"1\" q:x=\"2\"/>", "<a xmlns:p=\"u\" p:x=\"1\" x=\"2\"/>",
    "<a>&</a>", "<a>& </a>", "<a>&amp</a>", "<a>&#x;</a>", "<a>&#xg;</a>", "<a>&#;</a>", "<a>&#12a;</a>",
    "<a x=\"&#10;&#9;&#32;\"/>", "<a x=\"a\tb\nc\r\nd\"/>", "<a x='\"' y=\"'\"/>", "<a x=\"&lt;&gt;&amp;&apos;&quot;\"/>",
    "<1a/>", "<a b/>", "<a b=/>", "<a b=\"1/>", "<a b=1/>", "<a>\r\n\r\n<b></c></a>", "<a>\xc3\xa9\xc3\xa9</b>",
    "<a></a >", "<a></ a>", "<a/ >", "<a x = \"1\"/>", "<?pi?><a/>", "<?pi x?><a/>", "<a><?pi\x01?></a>",
    "<a><![CDATA[x", "<a><?pi x", "<a", "<a x=\"1\"", "<a x=\"1\" ", "<a x", "<a x=", "</a>", "<a/></a>",
    "\xef\xbb\xbf<a/>", "\xef\xbb\xbf<a></b>", "<a>&#x41;&#65;&#x1F600;</a>",
    "<a xmlns:xml=\"u\"/>", "<a xmlns:xmlns=\"u\"/>", "<a xmlns:p=\"http://www.w3.org/XML/1998/namespace\"/>",
    "<a xmlns=\"http://www.w3.org/2000/xmlns/\"/>", "<a xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"/>",
    "<a:b:c xmlns:a=\"u\"/>", "<:a/>", "<a: xmlns:a=\"u\"/>", "<a xmlns=\"\"/>", "<a xmlns=\"u\"><b xmlns=\"\"><c/></b></a>",
    "<a xmlns:p=\"u\"><p:b xmlns:p=\"v\"><p:c/></p:b><p:d/></a>", "<a xml:lang=\"en\" xml:space=\"preserve\"/>",
    "<?xml version=\"1.0\" ?><a/>", "<?xml version=\"1.0\"encoding=\"UTF-8\"?><a/>", "<?xml  version=\"1.0\"?>\n<a/>",
    "<?xml version='1.0' encoding='utf-8' standalone='yes'?><a/>", "<?xml version=\"1.0\" standalone=\"no\" encoding=\"UTF-8\"?><a/>",
    "<?xml version=\"1.0\"", "<?xml version=\"1.0\"?>", "<?xml-stylesheet href=\"x\"?><a/>",
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9<</a>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a x='\xe9'>\xe9\xff</a>",
    "<a>\r</a>", "<a>x\r\ny\rz\n\r</a>", "<a>\t \n</a>", "<a>x</a>\n<!-- c -->\n<?p d?>\n", "<!-- c --><a/>",
    "<a><b/>text<c>more</c>&amp;tail</a>", "<a>&copy;</a>", "<a>&ab-c.d;</a>", "<a x=\"&unknown;\"/>",
    "<a><!DOCTYPE a></a>", "<a><!ELEMENT a></a>", "<a><!></a>", "<a>\xc2\xa0</a>", "<a\xc3\xa9 x\xc3\xa9=\"1\"/>",
    "<a>x<", "<a>x</", "<a>x</a", "<a x=\"1\"/>junk", "<a/><!-- ok -->  ", "<a/>\x01",
    "\xc3\xa9<a/>", "&amp;<a/>", "  xy<a/>", "]]><a/>", "<!-- c -->x<a/>", "<a/>\xc3\xa9", "<!x><a/>", "<a/><!x>",
    "<!DOCTYPE", "<a><![CDAT", "<a><![CDATX[", "<a><!-", "<a>&#", "<a>&#x", "<a>&am", "<a x=\"&am", "<a>&",
    "<a x=\"&#12", "<?", "<?x", "<?x ", "<?x y", "<a/><?x y", "<!--", "<a/><!-- x", "<a/></a", "</a", "<",
    "<?x:y?><a/>", "<a><?x:y?></a>", "<a>&x:y;</a>", "<:a/>", "<a :b=\"1\"/>", "<a b:=\"1\"/>",
    "<a a1='1' a2='2' a3='3' a4='4' a5='5' a6='6' a7='7' a8='8' a9='9' a10='10' a5='x'/>",
    "<a a1='1' a2='2' a3='3' a4='4' a5='5' a6='6' a7='7' a8='8' a9='9' a10='10' a11='11'><b a1='1' a1='2'/></a>",
    "<a xmlns='u' xmlns='v'/>", "<a xmlns:p='u' xmlns:p='v'/>", "<a x='&#60;&#x26;'>&#60;&#38;</a>",
    "<a xmlns:p='u'><b xmlns:q='v' q:x='1' p:x='2'><p:c xmlns:p='w' p:y='3'/></b><p:d/></a>",
    "<a><b><c/></b></a><", "<a>\n<!-- \xc3\xa9 -->\n<?p \xc3\xa9?>\n</a>",
    // Where this parser differs on purpose (see documentedDifference).
    "<?xml version=\"1.1\"?><a/>", "\xfe\xff\x00<\x00a\x00/\x00>", "<a xml:space=\"x\"/>", "<xml:a/>",
    "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>\xe9</a>", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a/>",
};

TEST(XmlParserReference, HostileDocumentsAgreeWithExpat)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList paths;
    QMap<QString, QByteArray> bytes;
    int n = 0;
    for (const char* doc : kHostile) {
        const QString path = dir.filePath(QStringLiteral("case%1.xml").arg(n++, 3, 10, QLatin1Char('0')));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Both the file and the map entry take the document up to its first NUL, so expat and the
        // parser here are given the same bytes.
        file.write(doc);
        file.close();
        paths.append(path);
        bytes[path] = QByteArray(doc);
    }
    // A long document: line counts and positions past the buffer's compaction.
    {
        QByteArray big = "<?xml version=\"1.0\"?>\r\n<root>\r\n";
        for (int i = 0; i < 6000; ++i)
            big += "  <item n=\"" + QByteArray::number(i) + "\">caf\xc3\xa9 &amp; text " + QByteArray::number(i) + "</item>\r\n";
        for (QByteArray tail : {QByteArray("</root>\n"), QByteArray("<item></root>\n")}) {
            const QString path = dir.filePath(QStringLiteral("big%1.xml").arg(n++));
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(big + tail);
            file.close();
            paths.append(path);
            bytes[path] = big + tail;
        }
    }
    const QHash<QString, ExpatReport> expected = runExpat(paths);
    // Looking up a missing path below would give a default report, well-formed and without events,
    // and the failure would be blamed on the parser. A missing report therefore stops the test
    // here.
    ASSERT_EQ(expected.size(), paths.size());
    Tally tally;
    for (const QString& path : paths) {
        SCOPED_TRACE(bytes[path].left(200).toStdString());
        compareWithExpat(path, bytes[path], expected[path], tally);
    }
    report("hostile documents", tally);
}

} // namespace

namespace {

// -- the parser's own behaviour ----------------------------------------------------------------

struct ErrorCase
{
    const char* name;
    // A byte array and not a plain string because the UTF-16 input contains NUL bytes and has to
    // carry its length.
    QByteArray input;
    int code;
    const char* message;
    int line;
    int column;
    // The encoding handed to XmlParse; null leaves the choice to the document.
    const char* encoding = nullptr;
};

TEST(XmlParser, ErrorCodesMessagesAndPositions)
{
    // Lines and columns count from 1. A wrong end tag is reported at its name, so "<a><b></a>"
    // fails in column 9, and input that stops early is reported one past its last character. A
    // repeated attribute name is seen at once, in column 10. A repeat by namespace can be judged
    // only when all declarations of the tag are known, so it is reported at the start of the tag,
    // as unbound prefixes are. Illegal characters are named in hexadecimal with at least four
    // digits: 65535 becomes #xFFFF and 1 becomes #x0001.
    const ErrorCase cases[] = {
        {"empty input", "", 11, "Expected 'document element'", 1, 1},
        {"b not closed in a", "<a><b></a>", 10, "Expected 'b', found 'a'", 1, 9},
        {"only element never closed", "<a>", 9, "Tag 'a' was not closed", 1, 4},
        {"inner element never closed", "<a><b>", 9, "Tag 'b' was not closed", 1, 7},
        {"two top-level elements", "<a/><b/>", 12, "Only one top level element is allowed", 1, 5},
        {"UTF-16 byte order mark", QByteArray("\xFE\xFF\0<\0a\0/\0>", 10), 17, "Unsupported encoding 'UNKNOWN'", 1, 1},
        {"reference past U+10FFFF", "<a>&#x110000;</a>", 21, "Illegal character #x110000", 1, 4},
        {"reference to a surrogate", "<a>&#xDFFF;</a>", 21, "Illegal character #xDFFF", 1, 4},
        {"reference to U+FFFF", "<a>&#65535;</a>", 21, "Illegal character #xFFFF", 1, 4},
        {"reference to a control", "<a>&#1;</a>", 21, "Illegal character #x0001", 1, 4},
        {"empty reference", "<a>&#;</a>", 3, "Invalid token", 1, 6},
        {"version 1.1", "<?xml version=\"1.1\"?><a/>", 18, "Invalid xml declaration", 1, 16},
        {"declaration out of order", "<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><a/>", 18,
         "Invalid xml declaration", 1, 38},
        {"two dashes in a comment", "<a><!-- a -- b --></a>", 11, "Expected '-->'", 1, 13},
        {"document type declaration", "<!DOCTYPE a><a/>", 3, "Invalid token", 1, 10},
        {"third line", "<a>\r\n\r\n<b></c></a>", 10, "Expected 'b', found 'c'", 3, 6},
        {"five-byte UTF-8 form", "<a>\xf8\x88\x80\x80\x80</a>", 16, "Encoding error", 1, 4},
        {"six-byte UTF-8 form", "<a>\xfc\x84\x80\x80\x80\x80</a>", 16, "Encoding error", 1, 4},
        {"UTF-8 past U+10FFFF", "<a>\xf4\x90\x80\x80</a>", 16, "Encoding error", 1, 4},
        {"overlong UTF-8", "<a>\xe0\x80\xaf</a>", 16, "Encoding error", 1, 4},
        {"encoded surrogate", "<a>\xed\xa0\x80</a>", 21, "Illegal character #xD800", 1, 4},
        {"encoded U+FFFE", "<a>\xef\xbf\xbe</a>", 21, "Illegal character #xFFFE", 1, 4},
        {"control character", "<a>\x01</a>", 21, "Illegal character #x0001", 1, 4},
        {"sequence cut by the end", "<a>x\xe2\x82", 16, "Encoding error", 1, 5},
        {"unbound element prefix", "<a:b/>", 14, "Undefined namespace prefix 'a'", 1, 1},
        {"unbound attribute prefix", "<a p:x=\"1\"/>", 14, "Undefined namespace prefix 'p'", 1, 1},
        {"empty prefix declaration", "<a xmlns:p=\"\"/>", 19, "Invalid value for attribute 'xmlns:p'", 1, 1},
        {"xmlns prefix declared", "<a xmlns:xmlns=\"u\"/>", 19, "Invalid value for attribute 'xmlns:xmlns'", 1, 1},
        {"duplicate attribute", "<a x='1' x='2'/>", 15, "Duplicate attribute 'x'", 1, 10},
        {"duplicate expanded name", "<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>", 15, "Duplicate attribute 'q:x'", 1, 1},
        {"xml:space value", "<a xml:space='x'/>", 19, "Invalid value for attribute 'xml:space'", 1, 1},
        {"element in the xml prefix", "<xml:a/>", 4, "Invalid name", 1, 1},
        {"white space after <", "< a/>", 7, "Whitespace not allowed here", 1, 2},
        {"no white space between attributes", "<a x='1'y='2'/>", 8, "Whitespace required", 1, 9},
        {"end tag at the top", "</a>", 5, "End tag 'a' was not expected here", 1, 2},
        {"text at the top", "<a/>x", 13, "Invalid at the top level of the document", 1, 5},
        {"xml processing instruction", "<a><?xml x?></a>", 18, "Invalid xml declaration", 1, 4},
        {"CDATA not closed", "<a><![CDATA[x", 11, "Expected ']]>'", 1, 14},
        {"CDATA at the top", "<![CDATA[x]]><a/>", 13, "Invalid at the top level of the document", 1, 1},
        {"]]> in text", "<a>]]></a>", 3, "Invalid token", 1, 6},
        {"< in an attribute", "<a x='<'/>", 3, "Invalid token", 1, 7},
        {"bare ampersand", "<a>a & b</a>", 3, "Invalid token", 1, 7},
        {"unknown encoding argument", "<a/>", 17, "Unsupported encoding 'UTF-16'", 1, 1, "UTF-16"},
        {"unknown declared encoding", "<?xml version='1.0' encoding='EBCDIC'?><a/>", 17, "Unsupported encoding 'EBCDIC'", 1,
         31},
        {"expanding entities is not possible",
         "<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><l>&b;</l>", 3,
         "Invalid token", 1, 10},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = parse(c.input, 0, XmlDefaultFlags, c.encoding);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message.toStdString(), c.message);
        EXPECT_EQ(r.line, c.line);
        EXPECT_EQ(r.column, c.column);
        EXPECT_EQ(r.errorCalls, 1);
        // An unknown encoding argument ends the parse before it starts.
        EXPECT_EQ(r.documentEvents, c.encoding ? 0 : 1) << "start document once, end document never";
    }
}

// Parses a document that has to succeed and returns its events. For "<a>x</a>" these are start,
// text and end, so the text is at index 1; an XML declaration is an event too and moves it to 2,
// while a byte order mark adds nothing.
std::vector<QString> parseEvents(const QByteArray& input, std::uint32_t flags = XmlDefaultFlags,
                                 const char* encoding = nullptr)
{
    const Result r = parse(input, 0, flags, encoding);
    EXPECT_TRUE(r.ok) << r.message.toStdString() << " at " << r.line << ":" << r.column;
    EXPECT_EQ(r.documentEvents, 101) << "start and end document once";
    return r.events;
}

// Builds an expected event with the separator that Recorder::add uses, so the two strings can be
// compared directly.
QString event(std::initializer_list<const char*> fields)
{
    QStringList list;
    for (const char* f : fields)
        list.append(QString::fromUtf8(f));
    return list.join(QChar(0x1F));
}

// The parts follow the order in which the start handler writes them: qualified name, value,
// namespace, local name, prefix.
QString attribute(std::initializer_list<const char*> parts)
{
    QStringList list;
    for (const char* p : parts)
        list.append(QString::fromUtf8(p));
    return list.join(QChar(0x1D));
}

TEST(XmlParser, TextReferencesAndAttributeValues)
{
    // The two numeric references give A and B. copy is not one of XML's five predefined entities
    // and stays as written, while lt and amp are replaced. U+1F600 arrives as four bytes of UTF-8.
    EXPECT_EQ(parseEvents("<a>&#65;&#x42;&copy;&lt;&amp;&#x1F600;</a>")[1],
              event({"text", "AB&copy;<&\xf0\x9f\x98\x80"}));
    // Literal white space becomes a space and runs of spaces collapse; a character reference
    // keeps its character, as XML's normalisation of token attributes does.
    EXPECT_EQ(parseEvents("<a x='  a   b  ' y='a&#10;&#9;b' z='\tc\n'/>")[0],
              event({"start", "", "a", "a",
                     (attribute({"x", "a b", "", "x", ""}) + QChar(0x1E) + attribute({"y", "a\n\tb", "", "y", ""})
                      + QChar(0x1E) + attribute({"z", "c", "", "z", ""}))
                         .toUtf8()
                         .constData()}));
    // With this flag the blanks at the ends and the run in the middle stay as they were written.
    EXPECT_EQ(parseEvents("<a x='  a   b  '/>", XmlDefaultFlags | XmlFlagNoAttributeNormalisation)[0],
              event({"start", "", "a", "a", attribute({"x", "  a   b  ", "", "x", ""}).toUtf8().constData()}));
    // CR LF counts as one line end and a lone CR as another. The final LF CR is not a pair, so it
    // gives two line ends.
    EXPECT_EQ(parseEvents("<a>x\r\ny\rz\n\r</a>")[1], event({"text", "x\ny\nz\n\n"}));
    // Text reaches the handlers as UTF-8 whatever the document was written in: the Latin-1 bytes
    // E9 and FF become C3 A9 and C3 BF.
    EXPECT_EQ(parseEvents("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xe9\xff</a>")[2],
              event({"text", "\xc3\xa9\xc3\xbf"}));
    // The caller's encoding serves a document that declares none, and its name is accepted in
    // lower case as well.
    EXPECT_EQ(parseEvents("<a>\xe9</a>", XmlDefaultFlags, "iso-8859-1")[1], event({"text", "\xc3\xa9"}));
    EXPECT_EQ(parseEvents("\xef\xbb\xbf<a>x</a>")[1], event({"text", "x"}));
    EXPECT_EQ(parseEvents("<?xml version='1.0' standalone='no'?><a/>")[0],
              event({"xmldecl", "1.0", "(null)", "no"}));
}

TEST(XmlParser, WhiteSpaceCdataAndTheHandlersAsked)
{
    // White space between elements reaches the ignorable-whitespace handler, and nothing else.
    Result r = parse("<a> <b/>\n\t</a>");
    EXPECT_EQ(r.ignorable, " \n\t");

    // Works on the parser directly, because parse() would install the whole set of handlers and
    // the point here is what happens when most are missing.
    XmlParser* parser = XmlParserCreate();
    struct Seen
    {
        QString text;
        int calls = 0;
    } seen;
    parser->userData = &seen;
    parser->handlers.characters = [](void* u, const char* t, int n) {
        // The bar marks the end of a call, so the text also shows how it was divided into calls.
        static_cast<Seen*>(u)->text += QString::fromUtf8(t, n) + QLatin1Char('|');
        static_cast<Seen*>(u)->calls++;
        return 0;
    };
    // Without a whitespace handler such text is dropped; a CDATA section's text reaches the
    // characters handler although no CDATA handlers are installed.
    Input input{"<a> <b>x</b>\n<![CDATA[ <y> ]]><![CDATA[]]></a>"};
    ASSERT_TRUE(XmlParse(parser, readInput, &input, nullptr));
    // One call for x and one for the CDATA text with its blanks. The white space between the
    // elements and the empty CDATA section lead to no call.
    EXPECT_EQ(seen.text, QStringLiteral("x| <y> |"));
    XmlParserFree(parser);
}

TEST(XmlParser, NamespaceOptions)
{
    const QByteArray doc = "<p:a xmlns:p='u' xmlns='d' p:x='1' y='2'><b/></p:a>";
    std::vector<QString> events = parseEvents(doc);
    // A default namespace applies to elements and not to attributes without a prefix: y has no
    // namespace, while b is in d. The declarations themselves are left out of the attribute list.
    EXPECT_EQ(events[0], event({"start", "u", "a", "p:a",
                                (attribute({"p:x", "1", "u", "x", "p"}) + QChar(0x1E) + attribute({"y", "2", "", "y", ""}))
                                    .toUtf8()
                                    .constData()}));
    EXPECT_EQ(events[1], event({"start", "d", "b", "b", ""}));

    events = parseEvents(doc, XmlDefaultFlags | XmlFlagKeepNamespaceDeclarations);
    // Kept declarations belong to the reserved xmlns namespace. In xmlns:p the prefix is xmlns and
    // the local name p; a plain xmlns has no prefix and is its own local name.
    EXPECT_TRUE(events[0].contains(attribute({"xmlns:p", "u", "http://www.w3.org/2000/xmlns/", "p", "xmlns"})));
    EXPECT_TRUE(events[0].contains(attribute({"xmlns", "d", "http://www.w3.org/2000/xmlns/", "xmlns", ""})));

    // Without namespace processing, names are taken whole and prefixes need no binding.
    events = parseEvents("<p:a q:x='1' xmlns:r=''/>", 0);
    // An empty declaration for a prefix is error 19 when namespaces are processed; with the flags
    // at 0 it passes as an ordinary attribute. Local and qualified names are the same here.
    EXPECT_EQ(events[0], event({"start", "", "p:a", "p:a",
                                (attribute({"q:x", "1", "", "q:x", ""}) + QChar(0x1E)
                                 + attribute({"xmlns:r", "", "", "xmlns:r", ""}))
                                    .toUtf8()
                                    .constData()}));
}

// Refuses the element b. A result other than 0 from a handler stops the parse with code 20.
int abortOnB(void*, const char*, const char* local, const char*, const XmlArray*)
{
    return std::strcmp(local, "b") == 0 ? 1 : 0;
}

// A read that delivers nothing and also reports an error of its own, the number 5, which has to
// turn up in the message. Without the error code it would look like the end of the input.
int failingRead(char*, int, int* delivered, void*)
{
    *delivered = 0;
    return 5;
}

TEST(XmlParser, AbortsFailuresAndReuse)
{
    XmlParser* parser = XmlParserCreate();
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(parser->flags, 0x45u);
    // Before the first parse there is no position, and -1 cannot be mistaken for one because real
    // lines and columns start at 1.
    EXPECT_EQ(XmlGetCurrentLine(parser), -1);
    EXPECT_EQ(XmlGetCurrentColumn(parser), -1);

    parser->handlers.startElement = abortOnB;
    Input input{"<a>\n <b/></a>"};
    EXPECT_FALSE(XmlParse(parser, readInput, &input, nullptr));
    EXPECT_EQ(parser->errorCode, 20);
    EXPECT_STREQ(parser->errorMessage, "Parsing aborted");
    // The line of the refused element: b stands after the line break.
    EXPECT_EQ(parser->errorLine, 2);

    // A failing read ends the parse instead of passing for the end of the input.
    EXPECT_FALSE(XmlParse(parser, failingRead, nullptr, nullptr));
    EXPECT_EQ(parser->errorCode, 2);
    EXPECT_STREQ(parser->errorMessage, "Fatal error (code: 5)");

    // The same parser reads the next document.
    parser->handlers.startElement = [](void* u, const char*, const char*, const char*, const XmlArray*) {
        auto* p = static_cast<XmlParser*>(u);
        return XmlGetCurrentLine(p) == 2 && XmlGetCurrentColumn(p) == 7 ? 0 : 1;
    };
    parser->userData = parser;
    Input next{"<root>\n  <c/></root>"};
    // Assigning replaces the bytes and sets the position back to 0; input was partly read by the
    // aborted parse.
    input = next;
    EXPECT_FALSE(XmlParse(parser, readInput, &input, nullptr)); // root is on line 1
    Input last{"\n  <c/>"};
    EXPECT_TRUE(XmlParse(parser, readInput, &last, nullptr));
    // The earlier failures on this parser must not linger: a successful parse ends with code 0 and
    // its own document element.
    EXPECT_EQ(parser->errorCode, 0);
    EXPECT_STREQ(parser->documentElement, "c");

    // A parse started from a handler of a running one ends the running one.
    parser->handlers.startElement = [](void* u, const char*, const char*, const char*, const XmlArray*) {
        Input inner{"<x/>"};
        // The result of the inner parse is dropped and the handler returns 0, so the failure of
        // the outer parse comes from the parser and not from an abort by the handler, which would
        // give code 20 and not 2.
        XmlParse(static_cast<XmlParser*>(u), readInput, &inner, nullptr);
        return 0;
    };
    Input outer{"<a><b/></a>"};
    EXPECT_FALSE(XmlParse(parser, readInput, &outer, nullptr));
    EXPECT_EQ(parser->errorCode, 2);
    XmlParserFree(parser);
}

TEST(XmlParser, LongMessagesAreCut)
{
    // With 300 letters in the name the full sentence would pass 300 characters. The message keeps
    // its first 127 and loses its end, while the error code is unaffected.
    const QByteArray name(300, 'n');
    const Result r = parse("<" + name + ">");
    EXPECT_EQ(r.code, 9);
    EXPECT_EQ(r.message.size(), 127);
    EXPECT_TRUE(r.message.startsWith(QLatin1String("Tag 'nnn")));
}

TEST(XmlParser, DeepNestingAndLongTokens)
{
    // A parser that called itself for each level could run out of stack at this depth. 20000 start
    // and 20000 end events are expected.
    QByteArray deep;
    for (int i = 0; i < 20000; ++i)
        deep += "<e>";
    for (int i = 0; i < 20000; ++i)
        deep += "</e>";
    EXPECT_EQ(parseEvents(deep).size(), 40000u);

    // Tokens longer than a read block, and a text run across several blocks.
    const QByteArray value(300000, 'v');
    const QByteArray text(300000, 't');
    const std::vector<QString> events = parseEvents("<a x='" + value + "'><!--" + text + "-->" + text + "</a>");
    // Start tag, comment, text and end tag. The check is fatal because the lines below index into
    // the list.
    ASSERT_EQ(events.size(), 4u);
    // No other field of the start event contains a v, so the count shows that the value arrived
    // whole.
    EXPECT_EQ(events[0].count(QLatin1Char('v')), 300000);
    EXPECT_EQ(events[1], event({"comment", text.constData()}));
    EXPECT_EQ(events[2], event({"text", text.constData()}));
}

TEST(XmlParser, DataStructures)
{
    XmlByteBuffer buffer;
    // The buffer starts out in storage inside the structure, which holds 128 bytes.
    ASSERT_TRUE(XmlByteBufferInit(&buffer, 0, 256));
    EXPECT_TRUE(buffer.isInline);
    // 129 is one more than the inline storage holds and is refused. The refusal leaves the buffer
    // usable, as the 128 appends that follow show.
    EXPECT_FALSE(XmlByteBufferSetLength(&buffer, 129));
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(XmlByteBufferAppend(&buffer, 'a'));
    EXPECT_TRUE(buffer.isInline);
    // Bytes 129 and 130 no longer fit, so the contents move to an allocated block of 256. The
    // string length checked below proves that the first 128 came along.
    ASSERT_TRUE(XmlByteBufferAppendBytes(&buffer, "bc", 2));
    EXPECT_FALSE(buffer.isInline);
    EXPECT_EQ(buffer.capacity, 256u);
    ASSERT_TRUE(XmlByteBufferTerminate(&buffer));
    EXPECT_EQ(std::strlen(buffer.data), 130u);
    // Once the storage is allocated, a greater length makes it grow: 300 is past 256 and leads to
    // 512.
    EXPECT_TRUE(XmlByteBufferSetLength(&buffer, 300));
    EXPECT_EQ(buffer.capacity, 512u);
    XmlByteBufferFree(&buffer);

    EXPECT_EQ(XmlGetArrayItem(nullptr, 0), nullptr);

    // With one bucket all 500 keys collide, so lookups depend on comparing the keys themselves;
    // 255 checks a count that is not a power of two.
    for (int buckets : {1, 64, 255, 1024}) {
        XmlHashTable* table = XmlHashTableCreate(buckets);
        ASSERT_NE(table, nullptr);
        for (int i = 0; i < 500; ++i) {
            // Key and value are gone after each round of the loop, so the lookups further down can
            // succeed only if the table has made copies.
            const std::string key = "key" + std::to_string(i);
            const std::string value = "value" + std::to_string(i);
            EXPECT_EQ(XmlHashTableInsert(table, key.data(), key.size(), value.data(), value.size(), nullptr), nullptr);
        }
        // Inserting returns null for a new key and the value already stored for a known one.
        // Lengths are passed explicitly, and the empty key is a key like others.
        EXPECT_STREQ(XmlHashTableInsert(table, "key7", 4, "other", 5, nullptr), "value7");
        EXPECT_STREQ(XmlHashTableFind(table, "key499", 6), "value499");
        EXPECT_EQ(XmlHashTableFind(table, "key500", 6), nullptr);
        XmlHashTableInsert(table, "", 0, "empty", 5, nullptr);
        EXPECT_STREQ(XmlHashTableFind(table, "", 0), "empty");
        // Clearing drops the entries but keeps the table itself, which still answers lookups until
        // it is freed.
        XmlHashTableClear(table);
        EXPECT_EQ(XmlHashTableFind(table, "key7", 4), nullptr);
        XmlHashTableFree(table);
    }
}

// The input arriving in small pieces (UTF-8 sequences, line ends and tokens cut anywhere) gives
// the same events and errors as all at once.
TEST(XmlParser, PiecewiseInputGivesTheSameResult)
{
    std::vector<QByteArray> docs(std::begin(kHostile), std::end(kHostile));
    QByteArray mixed = "\xef\xbb\xbf<?xml version='1.0'?>\r\n<r xmlns:p='u'>\r\n";
    for (int i = 0; i < 200; ++i)
        mixed += "<p:i a='" + QByteArray::number(i) + " &amp; \xc3\xa9'>x\xe2\x82\xac&#x1F600;\r<![CDATA[c]]><!--k--></p:i>\r\n";
    docs.push_back(mixed + "</r>");
    // The same long document with a wrong end tag, so that the error position is compared after
    // many cuts and not just near the start.
    docs.push_back(mixed + "</q>");
    for (const QByteArray& doc : docs) {
        SCOPED_TRACE(doc.left(100).toStdString());
        const Result whole = parse(doc);
        // With pieces of one byte, CR and LF arrive apart and so do the three bytes of the euro
        // sign. The sizes 2, 3 and 7 move the cuts to other places in the tokens.
        for (int chunk : {1, 2, 3, 7}) {
            const Result pieces = parse(doc, chunk);
            ASSERT_EQ(pieces.ok, whole.ok) << chunk;
            EXPECT_EQ(std::tie(pieces.code, pieces.line, pieces.column), std::tie(whole.code, whole.line, whole.column));
            // Text may well be divided into other runs here, but the Recorder joins neighbouring
            // runs, so the lists are still expected to be equal.
            EXPECT_EQ(pieces.events, whole.events);
        }
    }
}

} // namespace
