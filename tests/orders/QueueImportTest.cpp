// The queue import: a table of files (delimited and fixed columns, quoting, several layouts per
// line, compound packs, unknown and ambiguous items, repeats, over-long lines, empty files,
// other encodings) with the entries and the report each gives.
#include "JobFileBytes.h"

#include "foundation/Events.h"
#include "orders/PrintQueues.h"
#include "orders/QueueEvents.h"
#include "orders/QueueImport.h"
#include "platform/settings/Settings.h"
#include "platform/ui/UserPrompt.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <numeric>

using namespace jobbytes;

namespace {

// Subjects S1 "1001", S2 and S3 both "1002", S4 "Émile"; images a.jpg (I1), b.jpg (I2 and I3),
// c.jpg (I4); layouts 8x10, 5x7, WAL, COMBO (2 WAL + 1 5x7) and "dup" twice; plate Blue.
class FakeJob : public QueueImportContext {
public:
    // Any field but "Student ID" gives no keys, so an import set up without it matches no subject.
    // S2 and S3 share a key to make "1002" ambiguous, and S5 has an empty one.
    std::vector<std::pair<QString, QString>> SubjectKeys(const QString& uniqueField) override
    {
        if (uniqueField != QLatin1String("Student ID"))
            return {};
        return {{"S1", "1001"}, {"S2", "1002"}, {"S3", "1002"}, {"S4", QString::fromUtf8("Émile")}, {"S5", ""}};
    }
    // Lowers the name first, so "A.JPG" finds I1. Two keys for b.jpg make that name ambiguous:
    // alone on a line it gets the line skipped, beside a.jpg it is left out and the entry holds I1
    // only.
    QStringList FindImagesByName(const QString& name) override
    {
        const QString n = name.toLower();
        if (n == QLatin1String("a.jpg"))
            return {"I1"};
        if (n == QLatin1String("b.jpg"))
            return {"I2", "I3"};
        if (n == QLatin1String("c.jpg"))
            return {"I4"};
        return {};
    }
    // "dup" and "DUP" differ only in case, so a lookup that ignores case cannot pick one of them,
    // and the import counts such a line under UnknownLayout.
    std::vector<NamedKey> LayoutNames() override
    {
        return {{"8x10", "L810"}, {"5x7", "L57"}, {"WAL", "LWAL"}, {"COMBO", "LCOMBO"}, {"dup", "LD1"}, {"DUP", "LD2"}};
    }
    std::vector<NamedKey> PlateNames() override { return {{"Blue", "PBLUE"}}; }
    // An empty list marks a plain layout. For a compound one the line's copies multiply each
    // component: COMBO with 2 copies gives 4 WAL and 2 5x7, and a further line with 1 copy brings
    // them to 6 and 3.
    std::vector<std::pair<QString, int>> CompoundComponents(const QString& layoutKey) override
    {
        if (layoutKey == QLatin1String("LCOMBO"))
            return {{"LWAL", 2}, {"L57", 1}};
        return {};
    }
    // The percentage may stay the same but must not fall within one import. Returning false asks
    // the import to stop: with abortAfter at 2 the first two calls return true and the third
    // false.
    bool Progress(int percent) override
    {
        EXPECT_GE(percent, lastPercent);
        lastPercent = percent;
        return ++progressCalls <= abortAfter;
    }
    void Idle() override { ++idles; }

    int lastPercent = 0;
    int progressCalls = 0;
    // High enough that no import here is stopped unless a test lowers it.
    int abortAfter = 1 << 30;
    int idles = 0;
};

// The base settings that the other delimited set-ups change: six columns, counted from 1, in the
// order item, layout, plate, copies, pose, customer.
QueueImportSettings csv()
{
    QueueImportSettings s;
    s.uniqueField = QStringLiteral("Student ID");
    s.item.number = 1;
    s.layout.number = 2;
    s.plate.number = 3;
    s.copies.number = 4;
    s.pose.number = 5;
    s.customer.number = 6;
    return s;
}

// With a delimiter such as "," one line can name several layouts, and the plate, copies and pose
// fields are split alongside them: "8x10,5x7" with "2,3" gives 2 of the first and 3 of the second.
QueueImportSettings tabbed(const QString& multipleDelimiter)
{
    QueueImportSettings s = csv();
    s.tabDelimiter = true;
    s.multipleLayoutsDelimiter = multipleDelimiter;
    return s;
}

// Giving copies the same column as the layout makes the import look for the count behind each
// layout name: "8x10-2;5x7-3" is 2 and 3 copies, and a name without a count gets 1. In this form
// an unknown name among known ones is dropped without the line counting as skipped.
QueueImportSettings copiesInLayout()
{
    QueueImportSettings s = tabbed(QString());
    s.copies.number = s.layout.number;
    return s;
}

// The first two numbers of each field are its first and last column, counted from 1 and both
// included. In "1001 8x10  Blue  2 P1  Smith" the item is columns 1 to 4, the plate 12 to 15 and
// the copies 17 to 18, read as " 2".
QueueImportSettings fixed()
{
    QueueImportSettings s;
    s.delimited = false;
    s.uniqueField = QStringLiteral("Student ID");
    s.item = {1, 4, 0};
    s.layout = {6, 10, 0};
    s.plate = {12, 15, 0};
    s.copies = {17, 18, 0};
    s.pose = {20, 22, 0};
    s.customer = {24, 40, 0};
    return s;
}

// Takes the bytes just as the literal has them, up to its terminating zero, so escapes such as
// \xC9 reach the file unconverted.
QByteArray latin1(const char* text) { return QByteArray(text); }

// The encoder writes no byte order mark unless asked to, so it is put in front here. Its length is
// given explicitly, as the two bytes are data and not text.
QByteArray utf16le(const QString& text)
{
    QStringEncoder encoder(QStringEncoder::Utf16LE);
    return QByteArray("\xFF\xFE", 2) + QByteArray(encoder.encode(text));
}

// Blank lines count as read but have a total of their own, apart from the skipped ones. A line may
// also add several entries, so these numbers need not sum to the lines.
struct Expected {
    int lines, added, updated, noMatch, ambiguous, unknownLayout, overLong, blank;
};

struct Case {
    const char* name;
    QueueImportSettings settings;
    QByteArray file;
    std::vector<QString> entries; // "item layout plate copies pose|customer"
    Expected report;
};

// An entry of images shows its linked ids in brackets instead of an item id. An empty plate leaves
// two spaces in a row, as in "S1 L57  1 a|", and the bar keeps an empty customer visible.
QString describe(const QueueEntry& e)
{
    QString item = e.itemId.text();
    if (e.kind == QueueImagesEntry) {
        QStringList ids;
        for (const QString& id : e.linkedIds)
            ids.append(id);
        item = QLatin1Char('[') + ids.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    return QStringLiteral("%1 %2 %3 %4 %5|%6")
        .arg(item, e.packCopies.layoutId.text(), e.packCopies.plateId.text())
        .arg(e.packCopies.copies)
        .arg(e.pose, e.customer);
}

std::vector<Case> cases()
{
    // Goes into the middle of a file, so the case also shows that the rest of the long line is
    // thrown away up to its line break: it counts as one line, and the 5x7 line after it is read
    // normally.
    const QByteArray overLong = QByteArray("1001,8x10,,1,,") + QByteArray(5000, 'x');
    // In the first case the second line repeats the first, so its 3 copies join the 2 already
    // there. The last line finds the same layout and plate despite its case, but "SMITH" is not
    // the customer "Smith", so it becomes a new entry. The two unknown layouts are "nosuch" and
    // the doubled "dup".
    return {
        {"delimited with repeats, unknown, ambiguous and blank lines", csv(),
         latin1("1001,8x10,Blue,2,P1,Smith\n"
                "1001,8x10,Blue,3,P1,Smith\n"
                "9999,8x10,,1,,\n"
                "1002,8x10,,1,,\n"
                "1001,nosuch,,1,,\n"
                "1001,dup,,1,,\n"
                "\n"
                "   \n"
                "1001,8X10,blue,1,P1,SMITH\n"),
         {"S1 L810 PBLUE 5 P1|Smith", "S1 L810 PBLUE 1 P1|SMITH"},
         {9, 2, 1, 1, 1, 2, 0, 2}},
        {"quoting and copies", csv(),
         latin1("\"1001\",\"5x7\",\"Blue\",\"0\",\"pose \"\"A\"\"\",\"Smith, John\"\r\n"
                "1001,5x7,,-3,a,\r\n"
                "1001,5x7,,12000,b,\r\n"
                "1001,5x7,,7abc,c,\r\n"
                "1001,5x7,,,d,\r\n"
                "1001,5x7\r\n"),
         {"S1 L57 PBLUE 1 pose \"A\"|Smith, John", "S1 L57  1 a|", "S1 L57  9999 b|", "S1 L57  7 c|", "S1 L57  1 d|",
          "S1 L57  1 |"},
         {6, 6, 0, 0, 0, 0, 0, 0}},
        {"fixed columns", fixed(),
         latin1("1001 8x10  Blue  2 P1  Smith\n"
                "1001 5x7         3\n"
                "1001 WAL\n"
                "100\n"),
         {"S1 L810 PBLUE 2 P1|Smith", "S1 L57  3 |", "S1 LWAL  1 |"},
         {4, 3, 0, 1, 0, 0, 0, 0}},
        {"several layouts per line", tabbed(QStringLiteral(",")),
         latin1("1001\t8x10,5x7\tBlue\t2,3\t\tCust\n"
                "1001\tWAL,5x7,8x10\tBlue,\t4,0,20000\tp1,p2\t\n"),
         {"S1 L810 PBLUE 2 |Cust", "S1 L57 PBLUE 3 |Cust", "S1 LWAL PBLUE 4 p1|",
          // Used-up plate and pose fields fall back to the whole field as read ("Blue,", "p1,p2").
          "S1 L57  4 p2|", "S1 L810  9999 p1,p2|"},
         {2, 5, 0, 0, 0, 0, 0, 0}},
        {"compound packs", csv(), latin1("1001,COMBO,,2,,\n1001,COMBO,,1,,\n"),
         {"S1 LWAL  6 |", "S1 L57  3 |"},
         {2, 2, 2, 0, 0, 0, 0, 0}},
        {"images by name", csv(),
         latin1("a.jpg|b.jpg,8x10,,1,,\n"
                "b.jpg,8x10,,1,,\n"
                "A.JPG|c.jpg,5x7,,2,,\n"
                "a.jpg,8x10,,1,,\n"
                "z.jpg,8x10,,1,,\n"),
         {"[I1] L810  1 |", "[I1,I4] L57  2 |", "[I1] L810  1 |"},
         {5, 3, 0, 1, 1, 0, 0, 0}},
        {"copies inside the layout field", copiesInLayout(),
         latin1("1001\t8x10-2;5x7-3\tBlue\n"
                "1001\t5x7\n"
                "1001\tnope-2;WAL-0\n"),
         {"S1 L810 PBLUE 2 |", "S1 L57 PBLUE 3 |", "S1 L57  1 |", "S1 LWAL  1 |"},
         {3, 4, 0, 0, 0, 0, 0, 0}},
        {"over-long lines are skipped whole", csv(),
         QByteArray("1001,8x10,,1,,\n") + overLong + "\n1001,5x7,,1,,\n",
         {"S1 L810  1 |", "S1 L57  1 |"},
         {3, 2, 0, 0, 0, 0, 1, 0}},
        {"empty file", csv(), QByteArray(), {}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"no unique field set", [] {
             // Only this case needs settings changed in place, so a lambda called at once builds
             // them inside the list.
             QueueImportSettings s = csv();
             s.uniqueField.clear();
             return s;
         }(),
         latin1("1001,8x10,,1,,\n"), {}, {1, 0, 0, 1, 0, 0, 0, 0}},
        {"Windows-1252", csv(), latin1("\xC9mile,8x10,,1,,Ren\xE9\n"), {QString::fromUtf8("S4 L810  1 |René")},
         {1, 1, 0, 0, 0, 0, 0, 0}},
        {"UTF-8 with a byte order mark", csv(),
         QByteArray("\xEF\xBB\xBF") + QString::fromUtf8("1001,8x10,,1,,Zoë\n\xC3\x89mile,5x7,,1,,\n").toUtf8(),
         {QString::fromUtf8("S1 L810  1 |Zoë"), "S4 L57  1 |"},
         {2, 2, 0, 0, 0, 0, 0, 0}},
        {"UTF-16 with a byte order mark", csv(), utf16le(QString::fromUtf8("1001,8x10,,1,,\r\nÉmile,5x7,,2,,Zoë\r\n")),
         {"S1 L810  1 |", QString::fromUtf8("S4 L57  2 |Zoë")},
         {2, 2, 0, 0, 0, 0, 0, 0}},
    };
}

// The queues are built on the event source, so it must be declared before them: members are
// constructed in this order and destroyed in reverse.
struct ImportRun {
    EventSource events;
    CPrintQueues queues{events};
    FakeJob job;
    QueueImportReport report;

    // The import adds to the current queue, and entries() reads the same id back.
    ImportRun() { queues.SetCurrentQueueId(QStringLiteral("Q")); }
    // Writes the content to a temporary file and imports that. The file is closed first so that
    // buffered bytes are on disk, and the folder lives until the import has returned. Further
    // calls on the same object add to the same queues, which the tests of repeated imports rely
    // on.
    QueueImportReport import(const QByteArray& content, const QueueImportSettings& settings)
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("queue.txt"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // A new import starts again from a low percentage, which the check in Progress would
        // otherwise take for a step backwards.
        job.lastPercent = 0;
        report = ImportQueueFile(path, settings, queues, job);
        return report;
    }
    std::vector<QString> entries()
    {
        std::vector<QString> out;
        for (const QueueEntry& e : queues.GetQueueEntries(QStringLiteral("Q")))
            out.push_back(describe(e));
        return out;
    }
};

} // namespace

TEST(QueueImport, FilesGiveTheirEntriesAndReports)
{
    // A fresh run for each case keeps entries of one file from merging with those of the next. Not
    // all skip reasons nor the notes are compared here; the single-line test below goes through
    // them all.
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        ImportRun run;
        const QueueImportReport r = run.import(c.file, c.settings);
        EXPECT_EQ(run.entries(), c.entries);
        EXPECT_EQ(r.linesRead, c.report.lines);
        EXPECT_EQ(r.entriesAdded, c.report.added);
        EXPECT_EQ(r.entriesUpdated, c.report.updated);
        EXPECT_EQ(r.skipped[QueueImportReport::NoMatch], c.report.noMatch);
        EXPECT_EQ(r.skipped[QueueImportReport::Ambiguous], c.report.ambiguous);
        EXPECT_EQ(r.skipped[QueueImportReport::UnknownLayout], c.report.unknownLayout);
        EXPECT_EQ(r.skipped[QueueImportReport::OverLongLine], c.report.overLong);
        EXPECT_EQ(r.blankLines, c.report.blank);
        EXPECT_FALSE(r.aborted);
        // Every entry is owned by the current queue.
        for (const QueueEntry& e : run.queues.GetQueueEntries(QStringLiteral("Q")))
            EXPECT_EQ(run.queues.GetQueueOfEntry(e.key.text()), QStringLiteral("Q"));
    }
}

TEST(QueueImport, LinesWithPaddingOpenQuotesAndPartialImageMatches)
{
    // No reason has this index, so for an imported line the loop below demands a count of zero
    // under each reason.
    constexpr int imported = -1;
    // An open quote in the last field is harmless: the line is imported with a note. Earlier in
    // the line it swallows the separators behind it, and the line is skipped. For copies, a blank
    // means 1 without a note, text, zero or a negative number means 1 with CopiesNotACount, and
    // above 9999 gives 9999 with CopiesClamped, while 9999 itself passes unnoted.
    const struct {
        const char* line;
        const char* entry; // empty: none
        int skipReason;
        int note;          // -1: none
        const char* noted;
    } cases[] = {
        {"\"1001\"  ,8x10, Blue ,2,,Smith", "S1 L810 PBLUE 2 |Smith", imported, -1, ""},
        {"\"1001\" ,\"8x10\"\t,\"Blue\" ,3", "S1 L810 PBLUE 3 |", imported, -1, ""},
        {" 1001,8x10,,1,,", "S1 L810  1 |", imported, -1, ""},
        {"1001   ,5x7,,1,,", "S1 L57  1 |", imported, -1, ""},
        {"\" 1001 \",5x7,,1,,", "S1 L57  1 |", imported, -1, ""},
        {"1001,8x10,,1,,\"Smith", "S1 L810  1 |Smith", imported, QueueImportReport::QuoteRanToLineEnd, ""},
        {"\"1001,8x10,,1,,", "", QueueImportReport::UnclosedQuote, -1, ""},
        {"1001,\"8x10,Blue,1,,", "", QueueImportReport::UnclosedQuote, -1, ""},
        {"a.jpg|z.jpg,8x10,,1,,", "[I1] L810  1 |", imported, QueueImportReport::UnmatchedImages, "z.jpg"},
        {"a.jpg | b.jpg|c.jpg| y.jpg ,5x7,,1,,", "[I1,I4] L57  1 |", imported, QueueImportReport::UnmatchedImages,
         "b.jpg, y.jpg"},
        {"z.jpg|y.jpg,8x10,,1,,", "", QueueImportReport::NoMatch, -1, ""},
        {"1002,8x10,,1,,", "", QueueImportReport::Ambiguous, -1, ""},
        {"1001,nosuch,,1,,", "", QueueImportReport::UnknownLayout, -1, ""},
        {"1001,8x10,,12000,,", "S1 L810  9999 |", imported, QueueImportReport::CopiesClamped, ""},
        {"1001,8x10,,9999,,", "S1 L810  9999 |", imported, -1, ""},
        {"1001,8x10,,abc,,", "S1 L810  1 |", imported, QueueImportReport::CopiesNotACount, ""},
        {"1001,8x10,,-3,,", "S1 L810  1 |", imported, QueueImportReport::CopiesNotACount, ""},
        {"1001,8x10,,0,,", "S1 L810  1 |", imported, QueueImportReport::CopiesNotACount, ""},
        {"1001,8x10,, ,,", "S1 L810  1 |", imported, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ImportRun run;
        const QueueImportReport r = run.import(QByteArray(c.line) + "\n", csv());
        const std::vector<QString> entries = run.entries();
        // The first character tells whether an entry is expected: an empty string starts with its
        // terminating zero, so the list must be empty.
        EXPECT_EQ(entries, *c.entry ? std::vector<QString>{QString::fromUtf8(c.entry)} : std::vector<QString>{});
        // Going through all reasons and notes, and not just the expected one, catches a line that
        // is counted twice or under a second heading.
        for (int reason = 0; reason < QueueImportReport::ReasonCount; ++reason)
            EXPECT_EQ(r.skipped[reason], reason == c.skipReason ? 1 : 0) << "reason " << reason;
        for (int note = 0; note < QueueImportReport::NoteCount; ++note) {
            const bool expected = note == c.note;
            EXPECT_EQ(r.noted[note], expected ? 1 : 0) << "note " << note;
            if (expected) {
                // Each file holds one line, so the line number is 1 in each case. The text names
                // the images left out, whether unknown or ambiguous, and is empty for the other
                // notes.
                EXPECT_EQ(r.notedLines[note], (std::vector<QueueImportReport::NotedLine>{{1, QString::fromUtf8(c.noted)}}));
            }
        }
    }

    ImportRun run;
    // Four faulty lines in one file, so each message must carry the number of its own line: 1 is
    // skipped for its open quote, 2 lacks z.jpg, 3 has its quote open in the last field and 4 asks
    // for -3 copies.
    const QString summary =
        run.import("\"1001,8x10,,1,,\na.jpg|z.jpg,8x10,,1,,\n1001,5x7,,1,,\"open\n1001,5x7,,-3,,\n", csv()).Summary();
    for (const char* part : {"a quote was not closed: the field ran to the end of the line: 1 (line 1)",
                             "Lines imported with a quote not closed", "(line 3)", "line 2: z.jpg",
                             "Lines whose copies are no number of one or more, imported with 1 copy: 1 (line 4)"})
        EXPECT_TRUE(summary.contains(QString::fromUtf8(part))) << part << "\n" << summary.toStdString();
}

// A pack entry for the same subject and layout is found again and its copies grow from 2 to 4,
// which counts as updated. An entry of images is never merged, so the second import adds another
// with the same image.
TEST(QueueImport, ImportingTwiceAddsCopiesToPacksAndNewImageSets)
{
    ImportRun run;
    const QByteArray file = "1001,8x10,,2,,\na.jpg,5x7,,1,,\n";
    run.import(file, csv());
    const QueueImportReport second = run.import(file, csv());
    EXPECT_EQ(run.entries(), (std::vector<QString>{"S1 L810  4 |", "[I1] L57  1 |", "[I1] L57  1 |"}));
    EXPECT_EQ(second.entriesAdded, 1);
    EXPECT_EQ(second.entriesUpdated, 1);
    EXPECT_TRUE(run.queues.HasSessionChanges());
}

TEST(QueueImport, SummaryNamesTheReasonsAndTheSessionOnlyChanges)
{
    ImportRun run;
    // One imported line and one for each of three skip reasons, in different places, so that the
    // summary has to pair each reason with its line.
    const QueueImportReport r = run.import("1001,8x10,,1,,\n9999,8x10,,1,,\n1002,5x7,,1,,\n1001,bad,,1,,\n", csv());
    const QString summary = r.Summary();
    for (const char* part : {"Lines read: 4", "Entries added: 1", "Lines skipped: 3", "no subject or image matched: 1 (line 2)",
                             "ambiguous", "(line 3)", "no pack layout", "(line 4)", "not saved with the job"})
        EXPECT_TRUE(summary.contains(QString::fromUtf8(part))) << part << "\n" << summary.toStdString();
    EXPECT_EQ(run.job.idles, 2); // after each line whose item was found
}

TEST(QueueImport, SummaryNamesEverySkippedLineAndTheClampedCopies)
{
    ImportRun run;
    QByteArray file;
    // Fourteen lines are more than the dozen runs the summary names, but they follow one another
    // and so form a single run, "1–14". The two clamped lines come after them as 15 and 16.
    for (int line = 1; line <= 14; ++line)
        file += "1001,nosuch,,1,,\n";
    file += "1001,8x10,,12000,,\n1001,5x7,,20000,,\n";
    const QString summary = run.import(file, csv()).Summary();
    for (const QString& part : {QString::fromUtf8("no pack layout of that name (unknown or not unique): 14 (lines 1–14)"),
                                QString::fromUtf8("Lines asking for more than 9999 copies, imported with 9999: 2 (lines 15–16)")})
        EXPECT_TRUE(summary.contains(part)) << part.toStdString() << "\n" << summary.toStdString();
    EXPECT_FALSE(summary.contains("...")) << summary.toStdString();
}

namespace {

// The line numbers a list names: "3", "5–9" and ", " between them.
std::vector<int> namedLines(const QString& list)
{
    // Turns a printed list back into numbers, so that a test can compare it with the lines it put
    // in. Any digits count, so headings with totals and endings such as "and 4 more" must be kept
    // out of the text.
    std::vector<int> lines;
    // The number being read and the start of an open range; -1 means there is none.
    int number = -1, from = -1;
    // Closes what was read so far: a lone number adds itself, a range adds each line from its
    // start to its end. With no number pending it does nothing, so the comma and the space after
    // it can both call it.
    const auto end = [&] {
        if (number < 0)
            return;
        for (int line = from < 0 ? number : from; line <= number; ++line)
            lines.push_back(line);
        number = from = -1;
    };
    for (const QChar c : list) {
        if (c.isDigit()) {
            // The first digit finds -1 here and has to start from 0.
            number = std::max(number, 0) * 10 + c.digitValue();
        } else if (c == QChar(0x2013)) {
            // An en dash keeps the number before it as the start of the range. For "5–6" this sets
            // the start to 5, then 6 is read, and closing adds 5 and 6.
            from = number;
            number = -1;
        } else {
            end();
        }
    }
    // Nothing follows the last number to close it, so it would be lost without this call.
    end();
    return lines;
}

} // namespace

// A file whose lines match no subject (a set-up whose columns do not fit the file) named every
// line in the summary: 2,000 lines made its box 2,452 pixels tall on a 1,000-pixel screen, OK
// below the screen. The summary names runs of lines as ranges and a dozen of them at most, counts
// the rest, and the details list every line.
TEST(QueueImport, SummaryFitsTheScreenWhateverTheFile)
{
    struct Case {
        const char* what;
        std::vector<int> lines;
        QString shown; // in the summary
    };
    std::vector<int> all2000(2000), all200000(200000), scattered, runs;
    std::iota(all2000.begin(), all2000.end(), 1);
    std::iota(all200000.begin(), all200000.end(), 1);
    // 1, 4, 7 up to 199999 are 66667 lines with no two adjacent. None can be joined to a range, so
    // after twelve of them 66655 remain.
    for (int line = 1; line <= 200000; line += 3)
        scattered.push_back(line);
    // Runs 1–4, 11–14 up to 121–124: one more than the summary names. The rest is counted in lines
    // and not in runs, hence "4 more" for the thirteenth.
    for (int run = 0; run < 13; ++run)
        for (int line = run * 10 + 1; line <= run * 10 + 4; ++line)
            runs.push_back(line);
    const Case cases[] = {
        {"2,000 lines", all2000, QString::fromUtf8(": 2000 (lines 1–2000)\n")},
        {"200,000 lines", all200000, QString::fromUtf8(": 200000 (lines 1–200000)\n")},
        {"every third of 200,000", scattered, QStringLiteral("(lines 1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, 34 and 66655 more)")},
        {"thirteen runs of four", runs,
         QString::fromUtf8("(lines 1–4, 11–14, 21–24, 31–34, 41–44, 51–54, 61–64, 71–74, 81–84, 91–94, 101–104, 111–114 and 4 more)")},
        {"three lines", {2, 5, 6}, QString::fromUtf8(": 3 (lines 2, 5–6)\n")},
    };
    for (const Case& c : cases) {
        // The report is filled in directly, without an import, which keeps 200,000 lines cheap.
        // The totals and the lists are separate fields, so both have to be set and must agree.
        QueueImportReport report;
        report.path = QStringLiteral("/in/queue.txt");
        report.linesRead = c.lines.back();
        report.skipped[QueueImportReport::NoMatch] = int(c.lines.size());
        report.skippedLines[QueueImportReport::NoMatch] = c.lines;
        // Other lists the same way: a note's lines, and lines missing images with their names.
        report.noted[QueueImportReport::CopiesClamped] = int(c.lines.size());
        for (const int line : c.lines)
            report.notedLines[QueueImportReport::CopiesClamped].push_back({line, {}});
        // Forty names of 5000 characters come to 200,000 in all, far over the 2500 allowed below,
        // so the summary has to shorten them while the details keep them whole.
        for (int line = 1; line <= 40; ++line) {
            ++report.noted[QueueImportReport::UnmatchedImages];
            report.notedLines[QueueImportReport::UnmatchedImages].push_back({line, QString(5000, QLatin1Char('n'))});
        }
        const QString summary = report.Summary();
        EXPECT_TRUE(summary.contains(c.shown)) << c.what << "\n" << summary.toStdString();
        // The limits bound the box in both directions: the number of line breaks its height, the
        // length of a line its width.
        EXPECT_LE(summary.count(QLatin1Char('\n')), 30) << c.what;
        EXPECT_LE(summary.size(), 2500) << c.what;
        for (const QString& line : summary.split(QLatin1Char('\n')))
            EXPECT_LE(line.size(), 250) << c.what << ": " << line.left(300).toStdString();

        // The details: every line of each list, and each line missing images with its names.
        const QString details = report.Details();
        ASSERT_FALSE(details.isEmpty()) << c.what;
        // Splits only where a line break is followed by a character that is no space. The indented
        // lines of a list thus stay with the heading above them, and each part is one heading with
        // its list.
        const QStringList parts = details.split(QRegularExpression(QStringLiteral("\\n(?=\\S)")));
        ASSERT_GE(parts.size(), 3) << c.what;
        // The first two parts are the skipped lines and the clamped ones, both filled from the
        // same numbers; the third holds the missing images.
        for (int part = 0; part < 2; ++part) {
            // Drops the heading, whose total would otherwise be read as a line number.
            const QString list = parts[part].mid(parts[part].indexOf(QLatin1Char('\n')) + 1);
            EXPECT_EQ(namedLines(list), c.lines) << c.what << ": " << parts[part].left(200).toStdString();
        }
        // The search text is as long as a full name, so a name shortened by even one character
        // would not be counted.
        EXPECT_EQ(parts[2].count(QString(5000, QLatin1Char('n'))), 40) << c.what;
    }

    // A small import lists all in its summary, and has no details.
    QueueImportReport small;
    // Two lines fit in the summary whole, so nothing is left for the details to add.
    small.skipped[QueueImportReport::NoMatch] = 2;
    small.skippedLines[QueueImportReport::NoMatch] = {3, 9};
    EXPECT_TRUE(small.Summary().contains(QStringLiteral("(lines 3, 9)")));
    EXPECT_TRUE(small.Details().isEmpty());
}

// The command's box carries the details with the summary.
TEST(QueueImport, TheSummaryBoxOffersEveryLine)
{
    ImportRun run;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("queue.csv"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Odd lines match no subject and even ones do, which gives 1000 skipped lines with no two
    // adjacent: twelve are named and 988 counted.
    for (int line = 1; line <= 2000; ++line)
        file.write(line % 2 ? "nobody,8x10,,1,,\n" : "1001,8x10,,1,,\n");
    file.close();
    // The command is handed no prompt, so this one has to exist before the call; it supplies the
    // chosen file and records the boxes shown.
    ui::ScriptedPrompt prompt;
    prompt.queueFile(path);
    // The command is not given its settings either, so they go through the profile. The earlier
    // ones are put back before the first assertion, because a failing ASSERT leaves the test at
    // once and would skip the restoring.
    const QueueImportSettings stored = QueueImportSettings::Load();
    csv().Save();
    RunQueueImportCommand(run.queues, run.job);
    stored.Save();
    ASSERT_EQ(prompt.messages().size(), 1u);
    const ui::MessageBoxRequest& box = prompt.messages().front();
    EXPECT_TRUE(box.text.contains(QStringLiteral("(lines 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23 and 988 more)")))
        << box.text.toStdString();
    std::vector<int> odd;
    for (int line = 1; line <= 2000; line += 2)
        odd.push_back(line);
    // The box holds a single list, so cutting off its heading leaves only line numbers.
    const QString list = box.detailedText.mid(box.detailedText.indexOf(QLatin1Char('\n')) + 1);
    EXPECT_EQ(namedLines(list), odd);
}

namespace {

// Subjects by name, some stored with their accents as combining marks.
class NamedSubjects : public FakeJob {
public:
    // Ignores the field asked for, so the test can set any list of subjects.
    std::vector<std::pair<QString, QString>> SubjectKeys(const QString&) override { return subjects; }
    std::vector<std::pair<QString, QString>> subjects;
};

} // namespace

// Names the user takes for the same match, whichever form their accents are stored in (a mark
// of its own after the letter, as some exports write them, or the letter precomposed) on either
// side, and whatever their case: 5 of 9 such lines were skipped.
TEST(QueueImport, NamesMatchWhateverFormTheirAccentsAreStoredIn)
{
    // Ø and Ǆ have no canonical decomposition and stay one character in either form, while é, å,
    // ü, ï, ñ and ú split into a letter and a mark. ᾳ splits into α and a mark that case folding
    // turns into the letter ι, so the order of folding and normalizing matters for it.
    const QString nfd[] = {QString::fromUtf8("Zoé"), QString::fromUtf8("Ødegård"), QString::fromUtf8("Müller"),
                           QString::fromUtf8("naïve"), QString::fromUtf8("Ñúñez"), QString::fromUtf8("Ǆemal"),
                           QString::fromUtf8("ᾳ")};
    // Four combinations of job and file, each with its own queues, so that the entries added can
    // be compared with the number of names.
    for (const bool jobDecomposed : {false, true}) {
        for (const bool fileDecomposed : {false, true}) {
            SCOPED_TRACE(std::string("job ") + (jobDecomposed ? "decomposed" : "composed") + ", file "
                         + (fileDecomposed ? "decomposed" : "composed"));
            EventSource events;
            CPrintQueues queues{events};
            queues.SetCurrentQueueId(QStringLiteral("Q"));
            NamedSubjects job;
            QByteArray file;
            for (std::size_t i = 0; i < std::size(nfd); ++i) {
                const QString name = nfd[i];
                job.subjects.push_back({QStringLiteral("S%1").arg(i + 1),
                                        jobDecomposed ? name.normalized(QString::NormalizationForm_D) : name});
                // The file's in the other case, too.
                const QString inFile = i % 2 ? name.toUpper() : name.toLower();
                // Names with an even index are in lower case here and those with an odd one in
                // upper case. The file is UTF-8 without a byte order mark, so they match only if
                // the import recognizes the encoding from the bytes themselves.
                file += (fileDecomposed ? inFile.normalized(QString::NormalizationForm_D) : inFile.normalized(QString::NormalizationForm_C)).toUtf8()
                        + ",8x10,,1,,\n";
            }
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("queue.txt"));
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(file);
            out.close();
            const QueueImportReport report = ImportQueueFile(path, csv(), queues, job);
            EXPECT_EQ(report.SkippedTotal(), 0) << report.Summary().toStdString();
            EXPECT_EQ(report.entriesAdded, int(std::size(nfd)));
        }
    }
}

TEST(QueueImport, AbortStopsBeforeTheNextLineAndEventsFrameTheImport)
{
    ImportRun run;
    // Writes one letter for each event of interest and ignores the rest, which makes the order of
    // events a string that can be compared.
    class Counter : public EventSink {
    public:
        int OnEvent(EventSource*, Event* event) override
        {
            if (dynamic_cast<QueueMultipleBeginEvent*>(event))
                order += 'B';
            else if (dynamic_cast<QueueAddEvent*>(event))
                order += 'A';
            else if (dynamic_cast<QueueMultipleEndEvent*>(event))
                order += 'E';
            return 0;
        }
        std::string order;
    } counter;
    // Subscribed after the queue was made current, so only events from the import on are recorded.
    run.events.Subscribe(&counter);
    // The third call to Progress returns false, so two lines are imported and the third is neither
    // read nor counted.
    run.job.abortAfter = 2;
    const QueueImportReport r = run.import("1001,8x10,,1,,\n1001,5x7,,1,,\n1001,WAL,,1,,\n", csv());
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.linesRead, 2);
    // The closing event comes after an abort as well, so a listener that waits for it is not left
    // inside the import.
    EXPECT_EQ(counter.order, "BAAE");
    EXPECT_TRUE(r.Summary().contains(QStringLiteral("aborted")));
}

TEST(QueueImport, AFileThatCannotBeOpenedIsAnError)
{
    ImportRun run;
    // The import itself reports a file it cannot open by throwing, with the path in the message.
    // Reaching the line after the call is the failure.
    try {
        ImportQueueFile(QStringLiteral("/nonexistent/queue.txt"), csv(), run.queues, run.job);
        ADD_FAILURE() << "no exception";
    } catch (const CMyException& e) {
        EXPECT_EQ(e.Error(), E_CANNOT_OPEN_FILE);
        EXPECT_TRUE(e.message().contains(QStringLiteral("/nonexistent/queue.txt")));
    }

    // The command shows it instead of throwing, and a cancelled choice does nothing.
    ui::ScriptedPrompt prompt;
    // With no file queued the prompt answers as a cancelled dialog.
    RunQueueImportCommand(run.queues, run.job);
    EXPECT_TRUE(prompt.messages().empty());
    prompt.queueFile(QStringLiteral("/nonexistent/queue.txt"));
    RunQueueImportCommand(run.queues, run.job);
    ASSERT_EQ(prompt.messages().size(), 1u);
    EXPECT_TRUE(prompt.messages().front().text.contains(QStringLiteral("cannot be opened")));
    // The folder of the chosen file is remembered even though opening the file failed.
    EXPECT_EQ(QueueImportFolder(), QStringLiteral("/nonexistent"));

    // The folder is the profile's: a start with another profile has none, and the next start
    // with this one opens the file dialog there.
    const QByteArray home = qgetenv("XDG_CONFIG_HOME");
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    // Open stores would go on answering from the old profile, so they are closed before each
    // change of the variable: here, and again before it is set back.
    settings::closeStores();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(other.path()));
    EXPECT_EQ(QueueImportFolder(), QString());
    settings::closeStores();
    qputenv("XDG_CONFIG_HOME", home);
    // No file is queued, so this run ends as cancelled, but the dialog it asked for is recorded
    // with the folder it started in.
    RunQueueImportCommand(run.queues, run.job);
    ASSERT_FALSE(prompt.fileDialogs().empty());
    EXPECT_EQ(prompt.fileDialogs().back().folder, QStringLiteral("/nonexistent"));
}

TEST(QueueImport, SplittingTables)
{
    // The expected fields stand in the order item, layout, plate, copies, pose, customer, followed
    // by the flag for an unclosed quote. With copies turned off the fourth column is still passed
    // over and its value dropped, so pose and customer keep their places; a seventh column belongs
    // to no field.
    QueueImportSettings s = csv();
    s.copiesOn = false;
    EXPECT_EQ(QueueImportSplitDelimited(QStringLiteral("a,b,c,4,p,q,extra"), s),
              (QueueImportFields{"a", "b", "c", "", "p", "q"}));
    s = csv();
    s.pose.number = 2; // claimed twice: the layout comes first
    EXPECT_EQ(QueueImportSplitDelimited(QStringLiteral("a,b"), s), (QueueImportFields{"a", "b", "", "", "", ""}));
    // A separator inside quotes is text and a doubled quote stands for one, so the second field
    // reads b". The open last field keeps its text and sets the flag.
    s = csv();
    s.delimiter = QLatin1Char(';');
    EXPECT_EQ(QueueImportSplitDelimited(QStringLiteral("\"a;1\";\"b\"\"\";;;;\"unclosed"), s),
              (QueueImportFields{"a;1", "b\"", "", "", "", "unclosed", true}));
    const QueueImportSettings f = fixed();
    // Columns 1 to 4 hold "  12" and 6 to 10 hold "5x7  ", and both are trimmed. Fields that start
    // beyond the end of the line come out empty.
    EXPECT_EQ(QueueImportSplitFixed(QStringLiteral("  12 5x7  "), f), (QueueImportFields{"12", "5x7", "", "", "", ""}));
    // No column range was set here, so whatever the line holds, all fields stay empty.
    QueueImportSettings never;
    never.delimited = false;
    EXPECT_EQ(QueueImportSplitFixed(QStringLiteral("anything"), never), QueueImportFields());
}

TEST(QueueImport, SettingsRoundTripThroughTheProfile)
{
    // Both switches are turned off, while the delimited set-ups above rely on them being on by
    // default, so a Load that found nothing stored would show in the checks.
    QueueImportSettings s = fixed();
    s.multipleLayoutsDelimiter = QStringLiteral(",;");
    s.copiesOn = false;
    s.Save();
    const QueueImportSettings back = QueueImportSettings::Load();
    EXPECT_FALSE(back.delimited);
    EXPECT_FALSE(back.copiesOn);
    EXPECT_EQ(back.customer.to, 40);
    EXPECT_EQ(back.multipleLayoutsDelimiter, QStringLiteral(",;"));
    EXPECT_EQ(back.uniqueField, QStringLiteral("Student ID"));
}
