/*
 * Turns a compound-layout XML file into a CompoundLayoutInfo by running a pull-fed parser over it
 * with strict callbacks. The callbacks share one Reader: each checks the state it holds, gathers
 * attribute texts and entries into it, and moves the state on or records a failure code and stops
 * the parse. The record is filled from the Reader once the whole document has been accepted.
 * Structural faults are errors, whereas a paper size or orientation that cannot be understood
 * leaves the record's present value in place.
 */
#include "designs/CompoundLayoutFile.h"

#include "designs/Design.h"
#include "foundation/Exceptions.h"
#include "foundation/Xml.h"
#include "platform/storage/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cmath>
#include <memory>

namespace {

// The place in the document, which alone decides what may come next. A file with one entry runs
// BeforeRoot, InRoot, InLayout, InEntry, back to InLayout, AfterLayout, AfterRoot; each further
// entry repeats the step into InEntry and back.
enum State { BeforeRoot, InRoot, InLayout, InEntry, AfterLayout, AfterRoot };

struct Reader {
    QFile* file = nullptr;
    State state = BeforeRoot;
    // Starts as a success code, so a failure code here after the parse can only have come from one
    // of the callbacks.
    HRESULT hr = 1;
    QString description, key, priceCode, sizeCode, paperSize, orientation;
    std::vector<LayoutEntry> layouts;
};

// Element and attribute names match without regard to case; the literal must be Latin-1.
bool same(const char* a, const char* b)
{
    return QString::fromUtf8(a).compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Attribute texts must be whole UTF-8.
bool decode(const char* bytes, QString* out)
{
    // Stateless makes a sequence cut off at the end of the text count as an error instead of being
    // held for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *out = decoder(QByteArrayView(bytes));
    return !decoder.hasError();
}

// Returns the nonzero value that callbacks hand back to stop the parse, so a handler can record
// the reason and leave in one statement.
int fail(Reader& reader)
{
    reader.hr = E_FILE_INVALID;
    return 1;
}

bool hasNamespace(const char* uri)
{
    return uri && *uri;
}

// Accepts an element only where the state allows it. A second CompoundLayout, or an element nested
// in a Layout, meets a state without a case and fails.
int onStart(void* data, const char* uri, const char* localName, const char*, const XmlArray* attributes)
{
    Reader& reader = *static_cast<Reader*>(data);
    // Names are compared below by their local part alone, so a namespaced element or attribute has
    // to be refused first or it would pass for a plain one.
    if (hasNamespace(uri))
        return fail(reader);
    const int count = attributes ? attributes->count : 0;
    const auto attribute = [&](int i) { return static_cast<const XmlAttribute*>(XmlGetArrayItem(attributes, i)); };
    for (int i = 0; i < count; ++i)
        if (hasNamespace(attribute(i)->namespaceUri))
            return fail(reader);
    switch (reader.state) {
    case BeforeRoot:
        if (!same(localName, "BrackmoorDesign") || count != 1 || !same(attribute(0)->localName, "Type")
            || !same(attribute(0)->value, "CompoundLayout"))
            return fail(reader);
        reader.state = InRoot;
        return 0;
    case InRoot:
        if (!same(localName, "CompoundLayout"))
            return fail(reader);
        // All six attributes are optional, but an unknown one fails. Paper size and orientation
        // are kept as text here and interpreted after the parse.
        for (int i = 0; i < count; ++i) {
            const XmlAttribute* a = attribute(i);
            QString* target = same(a->localName, "Description") ? &reader.description
                              : same(a->localName, "Key")         ? &reader.key
                              : same(a->localName, "PriceCode")   ? &reader.priceCode
                              : same(a->localName, "SizeCode")    ? &reader.sizeCode
                              : same(a->localName, "PaperSize")   ? &reader.paperSize
                              : same(a->localName, "Orientation") ? &reader.orientation
                                                                  : nullptr;
            if (!target || !decode(a->value, target))
                return fail(reader);
        }
        reader.state = InLayout;
        return 0;
    case InLayout: {
        if (!same(localName, "Layout") || count > 2)
            return fail(reader);
        // Without a CutAfter attribute the entry keeps its default of true; without File its name
        // stays empty and is still accepted here.
        LayoutEntry entry;
        for (int i = 0; i < count; ++i) {
            const XmlAttribute* a = attribute(i);
            if (same(a->localName, "File")) {
                if (!decode(a->value, &entry.file))
                    return fail(reader);
            } else if (same(a->localName, "CutAfter")) {
                // Exactly "0" or "1" is accepted; "true" or "01" fails the file.
                if (std::strcmp(a->value, "0") == 0)
                    entry.cutAfter = false;
                else if (std::strcmp(a->value, "1") == 0)
                    entry.cutAfter = true;
                else
                    return fail(reader);
            } else {
                return fail(reader);
            }
        }
        reader.layouts.push_back(entry);
        reader.state = InEntry;
        return 0;
    }
    default:
        return fail(reader);
    }
}

// Steps back out one level. Closing the root straight from InRoot fails, so a CompoundLayout
// element is required, though it may hold no entries.
int onEnd(void* data, const char*, const char*, const char*)
{
    Reader& reader = *static_cast<Reader*>(data);
    switch (reader.state) {
    case InLayout:
        reader.state = AfterLayout;
        return 0;
    case InEntry:
        reader.state = InLayout;
        return 0;
    case AfterLayout:
        reader.state = AfterRoot;
        return 0;
    default:
        return fail(reader);
    }
}

// Serves as the handler for comments as well as for character data; either one fails the file.
int onText(void* data, const char*, int)
{
    return fail(*static_cast<Reader*>(data));
}

int onMarkup(void* data)
{
    return fail(*static_cast<Reader*>(data));
}

int onInstruction(void* data, const char*, const char*)
{
    return fail(*static_cast<Reader*>(data));
}

int onDeclaration(void*, const char*, const char*, const char*)
{
    return 0;
}

// Feeds the parser from the open file. A read error leaves E_FAIL in the reader, which the caller
// prefers to the parser's own error code.
int readFile(char* buffer, int wanted, int* delivered, void* data)
{
    Reader& reader = *static_cast<Reader*>(data);
    const qint64 got = reader.file->read(buffer, wanted);
    if (got < 0) {
        reader.hr = E_FAIL;
        *delivered = 0;
        return 1;
    }
    *delivered = int(got);
    return 0;
}

// "<number><blanks><unit>": the number is read the same way in every locale.
void parsePaperSize(const QString& text, CompoundLayoutInfo& info)
{
    // Both d and e are taken as exponent letters, and d is rewritten to e before conversion:
    // "2.1D2 mm" gives the number "2.1e2", so 210 millimetres.
    static const QString numberChars = QStringLiteral("+-0123456789dDeE");
    int i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    const int start = i;
    while (i < text.size() && numberChars.contains(text[i]))
        ++i;
    if (i < text.size() && text[i] == QLatin1Char('.')) {
        ++i;
        while (i < text.size() && numberChars.contains(text[i]))
            ++i;
    }
    QString number = text.mid(start, i - start);
    number.replace(QLatin1Char('d'), QLatin1Char('e')).replace(QLatin1Char('D'), QLatin1Char('e'));
    bool ok = false;
    const double value = number.toDouble(&ok);
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!ok || !(value > 0.0) || !std::isfinite(value))
        return;
    while (i < text.size() && text[i].isSpace())
        ++i;
    // The unit ends at the next space, so further words are ignored. The blanks before it are
    // optional: in "210mm" the number stops at the m.
    const QString unit = text.mid(i).section(QLatin1Char(' '), 0, 0);
    if (unit.compare(QLatin1String("inch"), Qt::CaseInsensitive) == 0)
        info.paperUnits = 0;
    else if (unit.compare(QLatin1String("mm"), Qt::CaseInsensitive) == 0)
        info.paperUnits = 1;
    else
        return;
    // Reached only with a known unit, so size and unit change together or not at all.
    info.paperSize = float(value);
}

void parseOrientation(const QString& text, CompoundLayoutInfo& info)
{
    // The first word decides; an unknown word leaves the orientation as it was.
    const QString word = text.section(QLatin1Char(' '), 0, 0);
    if (word.compare(QLatin1String("LeftRight"), Qt::CaseInsensitive) == 0)
        info.orientation = 0;
    else if (word.compare(QLatin1String("TopDown"), Qt::CaseInsensitive) == 0)
        info.orientation = 1;
}

// Adds a sentence of its own for E_FILE_INVALID; other codes go out without extra text.
[[noreturn]] void layoutFileError(HRESULT hr, const QString& path)
{
    throw DesignFileError(path, hr, hr == E_FILE_INVALID ? QStringLiteral("It is not a valid compound layout file") : QString());
}

} // namespace

void CompoundLayoutInfo::Clear()
{
    folder.clear();
    fileName.clear();
    layouts.clear();
    description.clear();
    key.clear();
    priceCode.clear();
    sizeCode.clear();
}

void LoadCompoundLayoutFile(const QString& path, CompoundLayoutInfo& info)
{
    info.Clear();
    try {
        const QFileInfo fileInfo(path);
        // The absolute path keeps the stored folder independent of the current directory, while
        // errors name the path as the caller gave it.
        const QString full = fileInfo.absoluteFilePath();
        QFile file;
        // Not found is reported only when the path really does not exist; a path that exists but
        // cannot be opened becomes E_ACCESSDENIED.
        if (!storage::openRegularFile(file, full, nullptr))
            layoutFileError(file.error() == QFileDevice::OpenError && !fileInfo.exists() ? STG_E_FILENOTFOUND : E_ACCESSDENIED, path);
        Reader reader;
        reader.file = &file;
        // Owned by the smart pointer so that the parser is freed when an error is thrown further
        // down.
        std::unique_ptr<XmlParser, void (*)(XmlParser*)> parser(XmlParserCreate(), XmlParserFree);
        if (!parser)
            throw std::bad_alloc();
        parser->flags |= 0x10;
        // The handlers get the reader through userData and readFile gets it as an argument of
        // XmlParse; both must be the same object for the failure code to be found afterwards.
        parser->userData = &reader;
        parser->handlers.startElement = onStart;
        parser->handlers.endElement = onEnd;
        parser->handlers.characters = onText;
        parser->handlers.startCdata = onMarkup;
        parser->handlers.comment = onText;
        parser->handlers.processingInstruction = onInstruction;
        parser->handlers.xmlDeclaration = onDeclaration;
        const bool parsed = XmlParse(parser.get(), readFile, &reader, nullptr);
        HRESULT hr = S_OK;
        if (!parsed) {
            // A callback's own code is more exact than the parser's, which merely knows that it
            // was stopped, so it is looked at first.
            if (FAILED(reader.hr))
                hr = reader.hr;
            else if (parser->errorCode == XmlErrorOutOfMemory)
                hr = E_OUTOFMEMORY;
            else if (parser->errorCode == XmlErrorFatal || parser->errorCode == XmlErrorAborted)
                hr = E_FAIL;
            else
                hr = E_FILE_INVALID;
        } else if (reader.state != AfterRoot) {
            // The parser was content, but the closing tags did not bring the state to its end.
            hr = E_FILE_INVALID;
        }
        if (FAILED(hr))
            layoutFileError(hr, path);
        info.description = reader.description;
        info.key = reader.key;
        info.priceCode = reader.priceCode;
        info.sizeCode = reader.sizeCode;
        // The entries are moved out, so the reader's list must not be used after this.
        info.layouts = std::move(reader.layouts);
        parsePaperSize(reader.paperSize, info);
        parseOrientation(reader.orientation, info);
        info.folder = fileInfo.absolutePath() + QLatin1Char('/');
        info.fileName = fileInfo.fileName();
    } catch (...) {
        // Also drops whatever was already copied, so a caller that catches the error does not find
        // half a layout.
        info.Clear();
        throw;
    }
}
