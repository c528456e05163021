/*
 * Imports a text file into the current print queue. A line is split by fixed columns or by a
 * delimiter, its item is resolved to a subject or to images, and the layouts it names become queue
 * entries. The context supplies the job's subjects, images, layouts and plates, and is asked
 * before each line whether to go on. Lines that cannot be used are counted in a report with their
 * numbers, while a file that cannot be opened throws before the queue is touched. The command at
 * the end picks the file, puts a progress window beside the context if there is one, and shows the
 * report.
 */
#include "orders/QueueImport.h"

#include "details/DetailsFields.h"
#include "foundation/Exceptions.h"
#include "foundation/StringHelpers.h"
#include "joblists/ItemsList.h"
#include "orders/Packs.h"
#include "orders/PrintQueues.h"
#include "orders/QueueEvents.h"
#include "platform/settings/Settings.h"
#include "platform/ui/UserPrompt.h"
#include "platform/storage/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

const QString kSection = QStringLiteral("Queue Import");
// Limits the number read from a field. Components of a compound layout multiply it and repeated
// lines add to it, so an entry can end up with more.
constexpr int kMaxCopies = 9999;

// Names the user takes for the same compare alike: without regard to case, and whether their
// accents are stored precomposed or as combining marks.
QString caseKey(const QString& text) { return NameMatchKey(text); }

// The C library's atoi: leading white space, a sign, digits; saturated instead of overflowing.
int leadingNumber(const QString& text)
{
    qsizetype i = 0;
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    // Held at the largest int after each digit, so the 64-bit product stays small however many
    // digits follow. "99999999999" gives 2147483647, "12abc" gives 12, and "abc" gives 0.
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min<std::int64_t>(value * 10 + (text[i].unicode() - u'0'), std::numeric_limits<int>::max());
    return int(negative ? -value : value);
}

// `clamped` is set when the field asked for more copies than an entry takes, `notACount` when a
// field that says something is no count of one or more (an empty field is one copy, unremarked).
int lineCopies(const QString& field, bool& clamped, bool& notACount)
{
    // "20000" gives 9999 and sets `clamped`; "0" or "two" gives 1 and sets `notACount`; an empty
    // field gives 1 and sets neither.
    const int copies = leadingNumber(field);
    // Joined with the old value because one flag serves all counts of a line: a later, smaller
    // count must not lower it.
    clamped = clamped || copies > kMaxCopies;
    notACount = copies < 1 && !field.trimmed().isEmpty();
    return std::clamp(copies, 1, kMaxCopies);
}

// A layout's own copies: 0 or less means the line's.
int valueCopies(const QString& field, int fallback, bool& clamped)
{
    const int copies = leadingNumber(field);
    clamped = clamped || copies > kMaxCopies;
    // The fallback is returned as it is, since lineCopies has already brought it into the range 1
    // to 9999.
    return copies <= 0 ? fallback : std::min(copies, kMaxCopies);
}

// Line numbers in the order met, lines that follow each other as one run: (first, last).
std::vector<std::pair<int, int>> lineRuns(const std::vector<int>& lines)
{
    std::vector<std::pair<int, int>> runs;
    for (const int line : lines) {
        if (!runs.empty() && line == runs.back().second + 1)
            runs.back().second = line;
        else
            runs.emplace_back(line, line);
    }
    return runs;
}

QString runText(const std::pair<int, int>& run)
{
    if (run.first == run.second)
        return QString::number(run.first);
    return QString::number(run.first) + QChar(0x2013) + QString::number(run.second);
}

// "(line 3)", "(lines 3, 8–9)": the lines as runs, at most `most` runs and then the count of the
// lines left out: a file whose every line was skipped named each of its lines, and the summary's
// box grew taller than the screen, its OK button out of reach.
QString lineList(const std::vector<int>& lines, std::size_t most)
{
    const std::vector<std::pair<int, int>> runs = lineRuns(lines);
    QStringList shown;
    std::size_t listed = 0;
    for (std::size_t i = 0; i < runs.size() && i < most; ++i) {
        shown.append(runText(runs[i]));
        listed += std::size_t(runs[i].second - runs[i].first) + 1;
    }
    QString text = shown.join(QStringLiteral(", "));
    if (listed < lines.size())
        text += QStringLiteral(" and %1 more").arg(lines.size() - listed);
    return QStringLiteral("(%1 %2)").arg(lines.size() == 1 ? QStringLiteral("line") : QStringLiteral("lines"), text);
}

// Every line as runs, ten runs to a text line: the full list, for a place the user can scroll.
QString fullLineList(const std::vector<int>& lines)
{
    const std::vector<std::pair<int, int>> runs = lineRuns(lines);
    QString text;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // The first run gets the indent alone. Runs 11, 21 and so on start a new text line, with
        // the comma left at the end of the line before.
        text += i == 0 ? QStringLiteral("  ") : i % 10 == 0 ? QStringLiteral(",\n  ") : QStringLiteral(", ");
        text += runText(runs[i]);
    }
    return text + QLatin1Char('\n');
}

// Cuts the first value off a multi-value field: the text before the first delimiter character;
// the field keeps what follows it. Without delimiters the whole field is one value.
QString takeValue(QString& field, const QString& delimiters)
{
    if (delimiters.isEmpty())
        return std::exchange(field, QString());
    // With "+" as delimiter, "A+B" returns "A" and leaves "B", while "+B" returns an empty value
    // and leaves "B", so a position can be left blank. After "A+" the field is empty, so a
    // trailing delimiter makes no further value.
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Each character of the text is a delimiter by itself; the text is not matched as a whole.
        if (delimiters.contains(field[i])) {
            QString value = field.left(i);
            field.remove(0, i + 1);
            return value;
        }
    }
    return std::exchange(field, QString());
}

QString fixedField(const QString& line, const QueueImportSettings::FieldPlace& place)
{
    // Columns count from 1, so a start of 0 means that the field is not set. A range that ends
    // before it starts gives an empty field as well.
    if (place.from <= 0 || place.to < place.from)
        return {};
    return MidTrimmed(line, place.from - 1, place.to);
}

// Reads the lines of a queue file. 8-bit files are decoded line by line (UTF-8, else the legacy
// code page); a UTF-16 file, known by its byte order mark, is decoded whole.
class LineReader {
public:
    explicit LineReader(QFile& file) : m_file(file), m_size(file.size())
    {
        // Peeking leaves the read position at the start, so an 8-bit file loses nothing to this
        // test.
        const QByteArray head = file.peek(2);
        if (head == QByteArray("\xFF\xFE", 2) || head == QByteArray("\xFE\xFF", 2)) {
            QStringDecoder decoder(head.at(0) == '\xFF' ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
            // Steps over the byte order mark, which has already chosen the decoder.
            file.read(2);
            m_wide = decoder.decode(file.readAll());
            m_isWide = true;
        }
    }

    // False at the end. overLong: the line had more than the maximum characters.
    bool next(QString& line, bool& overLong)
    {
        overLong = false;
        if (m_isWide) {
            if (m_widePos >= m_wide.size())
                return false;
            qsizetype end = m_widePos;
            while (end < m_wide.size() && m_wide[end] != u'\n' && m_wide[end] != u'\r')
                ++end;
            line = m_wide.mid(m_widePos, end - m_widePos);
            m_widePos = end;
            // After a break at the very end of the text the position equals the size, and the next
            // call reports the end instead of an extra empty line.
            if (m_widePos < m_wide.size()) {
                // A carriage return with its line feed is one break, and either of them alone is
                // one too. Taken singly, the pair would add an empty line after each line and
                // throw off the line numbers.
                const bool crlf = m_wide[m_widePos] == u'\r' && m_widePos + 1 < m_wide.size() && m_wide[m_widePos + 1] == u'\n';
                m_widePos += crlf ? 2 : 1;
            }
        } else {
            // Asks for one character more than the maximum, so that the length test below can tell
            // a line that is too long from one that just fits.
            if (!ReadTextLine(m_file, line, kQueueImportMaxLine + 1))
                return false;
        }
        // A UTF-8 byte order mark arrives as this character at the head of the first line. Left
        // there, it would become part of the first field and keep it from matching. It goes before
        // the length test, so it does not count towards the maximum.
        if (m_first) {
            m_first = false;
            if (line.startsWith(QChar(0xFEFF)))
                line.remove(0, 1);
        }
        if (line.size() > kQueueImportMaxLine) {
            overLong = true;
            // No part of an overlong line is handed out; the caller has to look at `overLong`
            // first, or it would take the line for a blank one.
            line.clear();
        }
        return true;
    }

    // Counts characters for a UTF-16 file, which is already decoded, and bytes otherwise: 300 of
    // 1200 is 25. An empty file counts as done, which also avoids dividing by zero.
    int percent() const
    {
        const qint64 size = m_isWide ? m_wide.size() : m_size;
        const qint64 pos = m_isWide ? m_widePos : m_file.pos();
        return size > 0 ? int(pos * 100 / size) : 100;
    }

private:
    // Not owned: the file has to stay open as long as the reader is used.
    QFile& m_file;
    qint64 m_size; // asked once: each size() of a file is a system call
    QString m_wide;
    qsizetype m_widePos = 0;
    bool m_isWide = false;
    bool m_first = true;
};

// The subject table: value → subject, with values that several subjects hold marked ambiguous.
class SubjectTable {
public:
    void build(const std::vector<std::pair<QString, QString>>& subjects)
    {
        m_table.reserve(qsizetype(subjects.size()));
        for (const auto& [id, value] : subjects) {
            // Subjects without a value are left out, or they would all gather under one key.
            if (value.isEmpty())
                continue;
            Entry& entry = m_table[caseKey(value)];
            // The id of the first holder is stored and later holders just raise the count. The id
            // is thus meaningful while the count is 1, and `find` hands it out in that case alone:
            // for two subjects with the value "1001" it returns 2 and an empty id.
            if (entry.count++ == 0)
                entry.id = id;
        }
    }
    // (holders of the value, the subject when there is exactly one).
    std::pair<int, QString> find(const QString& value) const
    {
        const auto found = m_table.constFind(caseKey(value));
        if (found == m_table.constEnd())
            return {0, {}};
        return {found->count, found->count == 1 ? found->id : QString()};
    }

private:
    struct Entry {
        int count = 0;
        QString id;
    };
    QHash<QString, Entry> m_table;
};

// Count and line list grow together. The summary prints both and works out "and N more" from the
// list, so other code should not change one without the other.
void noteSkip(QueueImportReport& report, QueueImportReport::Reason reason, int lineNumber)
{
    ++report.skipped[reason];
    report.skippedLines[reason].push_back(lineNumber);
}

void noteLine(QueueImportReport& report, QueueImportReport::Note note, int lineNumber, const QString& detail = {})
{
    ++report.noted[note];
    report.notedLines[note].push_back({lineNumber, detail});
}

} // namespace

// ---- settings ----

QueueImportSettings QueueImportSettings::Load()
{
    using settings::getProfileInt;
    using settings::getProfileString;
    // With nothing stored, this describes a comma-delimited file in which all field numbers are 0.
    // Fields count from 1, so no field is used until the user has set some.
    QueueImportSettings s;
    s.delimited = getProfileInt(kSection, QStringLiteral("FileType"), 1) != 0;
    s.tabDelimiter = getProfileInt(kSection, QStringLiteral("FieldDelimitedTab"), 0) != 0;
    const QString delimiter = getProfileString(kSection, QStringLiteral("FieldDelimiter"), QStringLiteral(","));
    // Taking the front of an empty string is not allowed, hence the comma. Of a longer text just
    // the first character counts.
    s.delimiter = delimiter.isEmpty() ? QLatin1Char(',') : delimiter.front();
    // Reads the columns and the field number whatever the file type, so switching between the
    // types loses neither set.
    auto place = [](const char* name) {
        const QString base = QString::fromLatin1(name);
        FieldPlace p;
        p.from = getProfileInt(kSection, base + QStringLiteral("_From"), 0);
        p.to = getProfileInt(kSection, base + QStringLiteral("_To"), 0);
        p.number = getProfileInt(kSection, base + QStringLiteral("_No"), 0);
        return p;
    };
    s.item = place("FieldItem");
    s.layout = place("FieldPackLayout");
    s.plate = place("FieldPackPlate");
    s.copies = place("FieldCopies");
    s.pose = place("Pose");
    s.customer = place("Customer");
    s.copiesOn = getProfileInt(kSection, QStringLiteral("CopiesOn"), 1) != 0;
    s.uniqueField = getProfileString(kSection, QStringLiteral("UniqueField"));
    s.multipleLayoutsOn = getProfileInt(kSection, QStringLiteral("MultipleLayoutsOn"), 1) != 0;
    s.multipleLayoutsDelimiter = getProfileString(kSection, QStringLiteral("MultipleLayoutsDelimiter"));
    return s;
}

// Has to use the same key names as Load, including "Pose" and "Customer", which lack the "Field"
// prefix. A name changed on one side alone would make Load return its default.
void QueueImportSettings::Save() const
{
    using settings::writeProfileInt;
    using settings::writeProfileString;
    writeProfileInt(kSection, QStringLiteral("FileType"), delimited ? 1 : 0);
    writeProfileInt(kSection, QStringLiteral("FieldDelimitedTab"), tabDelimiter ? 1 : 0);
    writeProfileString(kSection, QStringLiteral("FieldDelimiter"), QString(delimiter));
    auto place = [](const char* name, const FieldPlace& p) {
        const QString base = QString::fromLatin1(name);
        writeProfileInt(kSection, base + QStringLiteral("_From"), p.from);
        writeProfileInt(kSection, base + QStringLiteral("_To"), p.to);
        writeProfileInt(kSection, base + QStringLiteral("_No"), p.number);
    };
    place("FieldItem", item);
    place("FieldPackLayout", layout);
    place("FieldPackPlate", plate);
    place("FieldCopies", copies);
    place("Pose", pose);
    place("Customer", customer);
    writeProfileInt(kSection, QStringLiteral("CopiesOn"), copiesOn ? 1 : 0);
    writeProfileString(kSection, QStringLiteral("UniqueField"), uniqueField);
    writeProfileInt(kSection, QStringLiteral("MultipleLayoutsOn"), multipleLayoutsOn ? 1 : 0);
    writeProfileString(kSection, QStringLiteral("MultipleLayoutsDelimiter"), multipleLayoutsDelimiter);
}

// ---- splitting ----

QueueImportFields QueueImportSplitFixed(const QString& line, const QueueImportSettings& settings)
{
    QueueImportFields fields;
    fields.item = fixedField(line, settings.item);
    fields.layout = fixedField(line, settings.layout);
    fields.plate = fixedField(line, settings.plate);
    fields.pose = fixedField(line, settings.pose);
    fields.customer = fixedField(line, settings.customer);
    // With copies switched off the field stays empty, and the import then takes one copy per line.
    if (settings.copiesOn)
        fields.copies = fixedField(line, settings.copies);
    return fields;
}

QueueImportFields QueueImportSplitDelimited(const QString& line, const QueueImportSettings& settings)
{
    // The tab setting wins over a delimiter character that is also stored.
    const QChar delimiter = settings.tabDelimiter ? QChar(u'\t') : settings.delimiter;
    // A field number claimed by several settings goes to the first of this order.
    const std::pair<int, QString QueueImportFields::*> claims[] = {
        {settings.item.number, &QueueImportFields::item},
        {settings.layout.number, &QueueImportFields::layout},
        {settings.plate.number, &QueueImportFields::plate},
        {settings.pose.number, &QueueImportFields::pose},
        {settings.customer.number, &QueueImportFields::customer},
        {settings.copiesOn ? settings.copies.number : 0, &QueueImportFields::copies},
    };
    QueueImportFields fields;
    QString rest = line;
    // Numbering starts at 1, so a setting of 0 claims nothing. Fields missing at the end of a
    // short line stay empty.
    for (int number = 1; !rest.isEmpty(); ++number) {
        bool unclosed = false;
        QString field = TakeCsvField(rest, delimiter, &unclosed);
        // One open quote anywhere marks the whole line, because the fields behind it have been
        // swallowed.
        fields.unclosedQuote = fields.unclosedQuote || unclosed;
        for (const auto& [claimed, member] : claims) {
            // If layout and copies both name field 2, the layout gets its text and the copies stay
            // empty. ImportQueueFile recognises that setting and looks for the copies inside the
            // layout text. Leaving the loop here also matters because the field has been moved
            // from.
            if (claimed == number) {
                fields.*member = std::move(field);
                break;
            }
        }
    }
    return fields;
}

// ---- name maps ----

void QueueImportNameMaps::fill(QHash<QString, Entry>& map, const std::vector<NamedKey>& names)
{
    // Replaces the former names instead of adding to them, so setting the same list twice does not
    // make its names ambiguous.
    map.clear();
    for (const NamedKey& named : names) {
        Entry& entry = map[caseKey(named.name)];
        if (entry.count++ == 0)
            entry.key = named.key;
    }
}

std::pair<int, QString> QueueImportNameMaps::find(const QHash<QString, Entry>& map, const QString& name)
{
    const auto found = map.constFind(caseKey(name));
    if (found == map.constEnd())
        return {0, {}};
    // An unknown name and one with several holders both give an empty key; the count tells them
    // apart for a caller that needs to know.
    return {found->count, found->count == 1 ? found->key : QString()};
}

void QueueImportNameMaps::SetLayouts(const std::vector<NamedKey>& layouts) { fill(m_layouts, layouts); }
void QueueImportNameMaps::SetPlates(const std::vector<NamedKey>& plates) { fill(m_plates, plates); }
std::pair<int, QString> QueueImportNameMaps::FindLayout(const QString& name) const { return find(m_layouts, name); }
std::pair<int, QString> QueueImportNameMaps::FindPlate(const QString& name) const { return find(m_plates, name); }

// ---- job look-ups ----

std::vector<std::pair<QString, QString>> SubjectKeysOf(const CItemsList& items, const DetailsFields& fields,
                                                       const QString& uniqueField)
{
    std::vector<std::pair<QString, QString>> keys;
    // Without a usable unique field there are no subject values, so the import tries the item text
    // of its lines as image names.
    if (uniqueField.isEmpty() || !fields.ContainsName(uniqueField))
        return keys;
    const QString fieldId = fields.FindByName(uniqueField).id;
    keys.reserve(std::size_t(items.GetCount()));
    for (int i = 0; i < items.GetCount(); ++i) {
        const ItemRecord& item = items.GetAt(i);
        const QString value = ValueToText(item.values.GetValue(fieldId));
        // Values shared by several subjects are all returned; SubjectTable needs the duplicates to
        // see that such a value is ambiguous.
        if (!value.isEmpty())
            keys.emplace_back(item.id.text(), value);
    }
    return keys;
}

std::vector<NamedKey> PackSetLayoutNames(const CPacks& packs, const QString& packSetId)
{
    std::vector<NamedKey> names;
    const int index = packs.FindPackSet(PackKey(packSetId));
    // A negative index means that no pack set has this key, and GetPackSet must not be asked with
    // it.
    if (packSetId.isEmpty() || index < 0)
        return names;
    const CPacksSet& set = packs.GetPackSet(PackKey(index));
    for (int i = 0; i < set.GetCount(); ++i) {
        const PackSetRecord& member = set.GetAt(i);
        // Members without a name cannot be called for in a file. Equal names are kept, so that the
        // name map finds them not unique.
        if (!member.name.isEmpty())
            names.push_back({member.name, member.key});
    }
    return names;
}

// ---- the report ----

int QueueImportReport::SkippedTotal() const
{
    int total = 0;
    for (int count : skipped)
        total += count;
    return total;
}

namespace {

// Indexed by the reason, so the texts have to stay in the order of the Reason values. The length
// in the fourth text is written out and does not follow kQueueImportMaxLine.
const char* const kSkipReasons[QueueImportReport::ReasonCount] = {
    "no subject or image matched",
    "the match was ambiguous (several subjects or images)",
    "no pack layout of that name (unknown or not unique)",
    "the line is longer than 4096 characters",
    "a quote was not closed: the field ran to the end of the line",
};

// What the summary lists, so that its box fits the screen whatever the file: runs of lines per
// reason, lines missing images with their names (each cut to a line's worth).
constexpr std::size_t kSummaryRuns = 12;
constexpr std::size_t kSummaryImageLines = 5;
constexpr qsizetype kSummaryNameChars = 80;

std::vector<int> lineNumbers(const std::vector<QueueImportReport::NotedLine>& lines)
{
    std::vector<int> numbers;
    numbers.reserve(lines.size());
    for (const QueueImportReport::NotedLine& line : lines)
        numbers.push_back(line.line);
    return numbers;
}

QString cutName(const QString& text)
{
    if (text.size() <= kSummaryNameChars)
        return text;
    qsizetype end = kSummaryNameChars;
    // If the 80th character is the first half of a surrogate pair, the cut moves before it and 79
    // remain. Half a pair would show as a broken character.
    if (text[end - 1].isHighSurrogate())
        --end;
    return text.left(end) + QChar(0x2026);
}

} // namespace

// Has to apply the same limits as Summary, since it decides both whether Summary points to the
// details and whether Details returns any. Runs are counted, not lines: 500 skipped lines in a row
// are one run and fit, while 13 separate ones do not.
bool QueueImportReport::SummaryLeavesOut() const
{
    for (int r = 0; r < ReasonCount; ++r)
        if (lineRuns(skippedLines[r]).size() > kSummaryRuns)
            return true;
    for (int n = 0; n < NoteCount; ++n) {
        // These notes are listed one to a line with their image names, so lines are counted here,
        // and a single name text that gets cut is enough.
        if (n == UnmatchedImages) {
            if (notedLines[n].size() > kSummaryImageLines)
                return true;
            for (const NotedLine& line : notedLines[n])
                if (line.detail.size() > kSummaryNameChars)
                    return true;
        } else if (lineRuns(lineNumbers(notedLines[n])).size() > kSummaryRuns) {
            return true;
        }
    }
    return false;
}

QString QueueImportReport::Summary() const
{
    QString text = QStringLiteral("Queue import from %1\n\n").arg(QFileInfo(path).fileName());
    if (aborted)
        text += QStringLiteral("The import was aborted.\n");
    text += QStringLiteral("Lines read: %1\nEntries added: %2\nEntries with more copies: %3\nLines skipped: %4\n")
                .arg(linesRead)
                .arg(entriesAdded)
                .arg(entriesUpdated)
                .arg(SkippedTotal());
    for (int r = 0; r < ReasonCount; ++r) {
        if (!skipped[r])
            continue;
        text += QStringLiteral("  %1: %2 %3\n")
                    .arg(QString::fromLatin1(kSkipReasons[r]))
                    .arg(skipped[r])
                    .arg(lineList(skippedLines[r], kSummaryRuns));
    }
    const auto notedList = [this](Note note) { return lineList(lineNumbers(notedLines[note]), kSummaryRuns); };
    if (noted[QuoteRanToLineEnd])
        text += QStringLiteral("Lines imported with a quote not closed (the field ran to the end of the line): %1 %2\n")
                    .arg(noted[QuoteRanToLineEnd])
                    .arg(notedList(QuoteRanToLineEnd));
    // The limit appears twice in the text; one `arg` call fills both places.
    if (noted[CopiesClamped])
        text += QStringLiteral("Lines asking for more than %1 copies, imported with %1: %2 %3\n")
                    .arg(kMaxCopies)
                    .arg(noted[CopiesClamped])
                    .arg(notedList(CopiesClamped));
    if (noted[CopiesNotACount])
        text += QStringLiteral("Lines whose copies are no number of one or more, imported with 1 copy: %1 %2\n")
                    .arg(noted[CopiesNotACount])
                    .arg(notedList(CopiesNotACount));
    if (noted[UnmatchedImages]) {
        text += QStringLiteral("Lines imported without some of their images (no single image of that name): %1\n")
                    .arg(noted[UnmatchedImages]);
        const std::vector<NotedLine>& lines = notedLines[UnmatchedImages];
        // The name text is filled in last: a percent sign with a digit in an image name would
        // otherwise be taken for a place to fill by a later `arg`.
        for (std::size_t i = 0; i < lines.size() && i < kSummaryImageLines; ++i)
            text += QStringLiteral("  line %1: %2\n").arg(lines[i].line).arg(cutName(lines[i].detail));
        if (lines.size() > kSummaryImageLines)
            text += QStringLiteral("  and %1 more lines\n").arg(lines.size() - kSummaryImageLines);
    }
    if (blankLines)
        text += QStringLiteral("Blank lines: %1\n").arg(blankLines);
    if (SummaryLeavesOut())
        text += QStringLiteral("\nThe details list every line.\n");
    text += QStringLiteral("\nQueue changes last for this session only: they are not saved with the job.");
    return text;
}

QString QueueImportReport::Details() const
{
    // Empty when the summary already shows everything, so the message box has no details to offer.
    if (!SummaryLeavesOut())
        return {};
    QString text;
    for (int r = 0; r < ReasonCount; ++r)
        if (skipped[r])
            text += QStringLiteral("Skipped, %1: %2\n").arg(QString::fromLatin1(kSkipReasons[r])).arg(skipped[r])
                    + fullLineList(skippedLines[r]);
    // The notes that consist of line numbers alone. Unmatched images follow separately, as they
    // need their names, which are given here uncut.
    const std::pair<Note, const char*> notes[] = {
        {QuoteRanToLineEnd, "Imported with a quote not closed"},
        {CopiesClamped, "Imported with the most copies an entry takes"},
        {CopiesNotACount, "Imported with 1 copy, the copies no number of one or more"},
    };
    for (const auto& [note, title] : notes)
        if (noted[note])
            text += QStringLiteral("%1: %2\n").arg(QString::fromLatin1(title)).arg(noted[note])
                    + fullLineList(lineNumbers(notedLines[note]));
    if (noted[UnmatchedImages]) {
        text += QStringLiteral("Imported without some of their images: %1\n").arg(noted[UnmatchedImages]);
        for (const NotedLine& line : notedLines[UnmatchedImages])
            text += QStringLiteral("  line %1: %2\n").arg(line.line).arg(line.detail);
    }
    return text;
}

// ---- the run ----

QueueImportReport ImportQueueFile(const QString& path, const QueueImportSettings& settings, CPrintQueues& queues,
                                  QueueImportContext& context)
{
    QFile file;
    QString why;
    // Thrown before the begin event is fired, so the views do not see a begin without an end.
    if (!storage::openRegularFile(file, path, &why))
        throw CMyException(E_CANNOT_OPEN_FILE, QStringLiteral("The file \"%1\" cannot be opened: %2").arg(path, why));

    QueueImportReport report;
    report.path = path;
    // A copy, not a reference to the current id: if the current queue is changed during the run,
    // the import still goes on into the queue it began with.
    const QString queueId = queues.GetCurrentQueueId();
    // The views hear of the end of a bulk import however it ends.
    struct Bracket {
        CPrintQueues& queues;
        const QString& queueId;
        Bracket(CPrintQueues& queues, const QString& queueId) : queues(queues), queueId(queueId)
        {
            QueueMultipleBeginEvent begin(queueId);
            queues.Events().Fire(&begin);
        }
        // Runs at the normal end, after an abort and when an exception passes through. The bracket
        // is declared after `queueId` and so is destroyed before it. Destructors may not let
        // exceptions out, so a handler of the end event must not throw.
        ~Bracket()
        {
            QueueMultipleEndEvent end(queueId);
            queues.Events().Fire(&end);
        }
    } bracket(queues, queueId);

    SubjectTable subjects;
    // The tables are built once, ahead of the loop: a line then costs a hash look-up, and names
    // changed during the run are not noticed.
    subjects.build(context.SubjectKeys(settings.uniqueField));
    QueueImportNameMaps names;
    names.SetLayouts(context.LayoutNames());
    names.SetPlates(context.PlateNames());
    // The same field number is set for layout and copies. The splitter then gives the field to the
    // layout, and the "name-copies" form below is tried.
    const bool copiesInLayout = settings.delimited && settings.copiesOn && settings.copies.number != 0
                                && settings.copies.number == settings.layout.number;
    // Stays valid while entries are added; its count before and after an add tells whether an
    // entry was appended.
    CQueueList& list = queues.GetQueueList(queueId);

    LineReader reader(file);
    QString line;
    bool overLong = false;
    while (true) {
        // Asked before the next line is read, so an abort falls between two lines. Entries added
        // so far stay in the queue, and the report is still returned.
        if (!context.Progress(reader.percent())) {
            report.aborted = true;
            break;
        }
        if (!reader.next(line, overLong))
            break;
        // Counted before any test, so blank and overlong lines have their number too and the
        // report agrees with a text editor.
        const int lineNumber = ++report.linesRead;
        if (overLong) {
            noteSkip(report, QueueImportReport::OverLongLine, lineNumber);
            continue;
        }
        // Trailing tabs are empty fields at the end of a tab-delimited line; dropping them changes
        // nothing, since missing fields are empty as well. A line of nothing but spaces and tabs
        // counts as blank, not as skipped.
        while (!line.isEmpty() && (line.back() == u' ' || line.back() == u'\t'))
            line.chop(1);
        if (line.isEmpty()) {
            ++report.blankLines;
            continue;
        }
        const QueueImportFields fields = settings.delimited ? QueueImportSplitDelimited(line, settings)
                                                            : QueueImportSplitFixed(line, settings);

        // The item: a subject by its unique value, else images by name.
        QString subjectId;
        CObjectIDList images;
        QStringList unmatchedNames;
        bool ambiguous = false;
        // Trimmed as the image, layout and plate names are: spreadsheets export " 1001".
        const auto [holders, subject] = subjects.find(TrimSpaces(fields.item));
        if (holders == 1) {
            subjectId = subject;
        } else if (holders > 1) {
            // The text does name subjects, just not a single one, so it is not tried as an image
            // name.
            ambiguous = true;
        } else {
            // Several images can share one entry: "a.jpg|b.jpg" is looked up as two names. Names
            // that do not lead to exactly one image are gathered for the report.
            for (const QString& name : fields.item.split(QLatin1Char('|'))) {
                const QString trimmed = TrimSpaces(name);
                if (trimmed.isEmpty())
                    continue;
                const QStringList found = context.FindImagesByName(trimmed);
                if (found.size() == 1) {
                    images.push_back(found.front());
                    continue;
                }
                if (found.size() > 1)
                    ambiguous = true;
                unmatchedNames.append(trimmed);
            }
        }
        // One image found is enough to go on. The line is given up when nothing at all was
        // resolved.
        if (subjectId.isEmpty() && images.empty()) {
            // A quote left open swallowed the fields after it: that, not the item, is the fault.
            noteSkip(report,
                     fields.unclosedQuote ? QueueImportReport::UnclosedQuote
                     : ambiguous          ? QueueImportReport::Ambiguous
                                          : QueueImportReport::NoMatch,
                     lineNumber);
            continue;
        }

        bool clamped = false;
        bool copiesNotACount = false;
        // The count for the whole line, used by layouts that bring none of their own. If the
        // copies stand in the layout field, the copies field is empty and this is 1.
        const int copies = settings.copiesOn ? lineCopies(fields.copies, clamped, copiesNotACount) : 1;
        QString layoutField = fields.layout;
        QString plateField = fields.plate;
        QString poseField = fields.pose;
        QString copiesField = fields.copies;
        bool addedSomething = false;
        // One pass for each layout value, with plate, pose and copies cut in step. With "+" as
        // delimiter, layouts "A+B", plates "P1+P2" and copies "2+3" give A on P1 twice and B on P2
        // three times. A pass always leaves the layout field shorter, so the loop ends.
        while (!layoutField.isEmpty()) {
            // Kept because the "name-copies" form has to split the text anew, from before
            // takeValue cut it.
            const QString layoutBefore = layoutField;
            QString layoutValue, plateValue, poseValue;
            int layoutCopies = copies;
            if (settings.multipleLayoutsOn) {
                const QString& delimiters = settings.multipleLayoutsDelimiter;
                layoutValue = takeValue(layoutField, delimiters);
                plateValue = takeValue(plateField, delimiters);
                poseValue = takeValue(poseField, delimiters);
                const QString copiesValue = takeValue(copiesField, delimiters);
                // A blank or missing value falls back to the whole field, so a single plate or
                // pose serves all layouts of the line.
                if (plateValue.isEmpty())
                    plateValue = fields.plate;
                if (poseValue.isEmpty())
                    poseValue = fields.pose;
                layoutCopies = valueCopies(copiesValue, copies, clamped);
            } else {
                // The fields are used up in a single pass, unless the "name-copies" form below
                // refills the layout field.
                layoutValue = std::exchange(layoutField, QString());
                plateValue = std::exchange(plateField, QString());
                poseValue = std::exchange(poseField, QString());
            }
            QString layoutKey = names.FindLayout(TrimSpaces(layoutValue)).second;
            // Tried after the plain name has failed, so a layout whose own name contains a dash is
            // found by that name first.
            if (layoutKey.isEmpty() && copiesInLayout) {
                // "name-copies" groups separated by ";", as some systems export them.
                const qsizetype semicolon = layoutBefore.indexOf(QLatin1Char(';'));
                // For "Wallet-3;Print-2" the group is "Wallet-3", giving the layout Wallet with 3
                // copies, and "Print-2" is put back for the next pass.
                const QString group = semicolon < 0 ? layoutBefore : layoutBefore.left(semicolon);
                layoutField = semicolon < 0 ? QString() : layoutBefore.mid(semicolon + 1);
                const qsizetype dash = group.indexOf(QLatin1Char('-'));
                if (dash >= 0 && dash + 1 < group.size()) {
                    layoutKey = names.FindLayout(TrimSpaces(group.left(dash))).second;
                    // Everything behind the first dash is read as the count. Text that does not
                    // start with a number above 0 gives the line's copies.
                    layoutCopies = valueCopies(group.mid(dash + 1), copies, clamped);
                    // What remains of the plate field; once it is used up the line's plate
                    // still holds (it was dropped, printing such packs without their plate).
                    if (!plateField.isEmpty())
                        plateValue = plateField;
                }
            }
            // One unknown layout does not cost the line its others. The line is skipped later if
            // no layout at all led to an entry.
            if (layoutKey.isEmpty())
                continue;
            // A plate that is unknown or not unique gives an empty key, and the entry is added
            // with that.
            const QString plateKey = names.FindPlate(TrimSpaces(plateValue)).second;
            {
                QueueImportShowing showing;
                showing.itemText = fields.item;
                showing.subjectId = subjectId;
                // A line has either a subject or images: images are looked up when no subject
                // holds the value.
                if (subjectId.isEmpty())
                    showing.imageIds = images;
                showing.customer = fields.customer;
                showing.pose = poseValue;
                showing.layoutName = TrimSpaces(layoutValue);
                showing.layoutKey = layoutKey;
                showing.plateKey = plateKey;
                context.Showing(showing);
            }

            // A compound layout is queued as its components with their counts. An empty answer
            // means an ordinary layout, which then stands as its own single part.
            std::vector<std::pair<QString, int>> parts = context.CompoundComponents(layoutKey);
            if (parts.empty())
                parts.emplace_back(layoutKey, 1);
            for (const auto& [partKey, count] : parts) {
                // Multiplied in 64 bits and brought into the 32-bit range before it is narrowed: 4
                // of a component at 9999 copies are 39,996.
                std::int64_t partCopies = std::int64_t(count) * layoutCopies;
                partCopies = std::clamp<std::int64_t>(partCopies, INT32_MIN, INT32_MAX);
                const int before = list.GetCount();
                if (!subjectId.isEmpty()) {
                    // Adds to an equal entry if there is one. Two lines that agree in subject,
                    // customer, pose, layout and plate, with 2 and 3 copies, end as one entry with
                    // 5.
                    queues.AddQueueEntry(queueId, subjectId, fields.customer, poseValue, partKey, plateKey,
                                         std::int32_t(partCopies), QueueCopies::Add);
                } else {
                    queues.AddQueueImagesEntry(queueId, images, fields.customer, poseValue, partKey, plateKey,
                                               std::int32_t(partCopies));
                }
                // An appended entry makes the list longer, while added copies leave its length
                // alone. The report counts the two cases apart on this basis.
                if (list.GetCount() > before)
                    ++report.entriesAdded;
                else
                    ++report.entriesUpdated;
                addedSomething = true;
            }
        }
        // A line is skipped for one reason or imported with notes, not both: copies that were
        // clamped are not mentioned if the line gave no entry.
        if (!addedSomething) {
            noteSkip(report, fields.unclosedQuote ? QueueImportReport::UnclosedQuote : QueueImportReport::UnknownLayout,
                     lineNumber);
        } else {
            if (fields.unclosedQuote)
                noteLine(report, QueueImportReport::QuoteRanToLineEnd, lineNumber);
            if (!unmatchedNames.isEmpty())
                noteLine(report, QueueImportReport::UnmatchedImages, lineNumber, unmatchedNames.join(QStringLiteral(", ")));
            if (clamped)
                noteLine(report, QueueImportReport::CopiesClamped, lineNumber);
            if (copiesNotACount)
                noteLine(report, QueueImportReport::CopiesNotACount, lineNumber);
        }
        // Reached by imported lines and by lines without a known layout. The earlier `continue`
        // statements pass it by, but Progress still runs for those lines.
        context.Idle();
    }
    file.close();
    return report;
}

QString QueueImportFolder() { return settings::getProfileString(kSection, QStringLiteral("Folder")); }

void SetQueueImportFolder(const QString& folder)
{
    settings::writeProfileString(kSection, QStringLiteral("Folder"), folder);
}

namespace {

QueueImportWindows*& queueImportWindows()
{
    // Not owned: whoever sets the windows has to keep them alive until they are replaced. Null
    // means that no windows are available.
    static QueueImportWindows* windows = nullptr;
    return windows;
}

// The job's context with the progress window beside it: the window sees each line and is asked
// before each one whether the import goes on.
class QueueImportWindowContext : public QueueImportContext {
public:
    QueueImportWindowContext(QueueImportContext& job, QueueImportProgressWindow& window) : m_job(job), m_window(window)
    {
    }
    std::vector<std::pair<QString, QString>> SubjectKeys(const QString& uniqueField) override
    {
        return m_job.SubjectKeys(uniqueField);
    }
    QStringList FindImagesByName(const QString& name) override { return m_job.FindImagesByName(name); }
    std::vector<NamedKey> LayoutNames() override { return m_job.LayoutNames(); }
    std::vector<NamedKey> PlateNames() override { return m_job.PlateNames(); }
    std::vector<std::pair<QString, int>> CompoundComponents(const QString& layoutKey) override
    {
        return m_job.CompoundComponents(layoutKey);
    }
    bool Progress(int percent) override
    {
        m_window.SetProgressPos(percent);
        // The window's answer is taken first and joined last, so the job's Progress is called even
        // when the window wants to stop. Either of them can end the import.
        const bool goOn = m_window.Pump();
        return m_job.Progress(percent) && goOn;
    }
    void Showing(const QueueImportShowing& showing) override
    {
        m_window.Showing(showing);
        m_job.Showing(showing);
    }
    void Idle() override
    {
        m_job.Idle();
        m_window.Pump();
    }

private:
    // Both are references and have to outlive the import.
    QueueImportContext& m_job;
    QueueImportProgressWindow& m_window;
};

} // namespace

QueueImportWindows* GetQueueImportWindows()
{
    return queueImportWindows();
}

QueueImportWindows* SetQueueImportWindows(QueueImportWindows* windows)
{
    // Hands back the former windows, so that a caller can restore them later.
    return std::exchange(queueImportWindows(), windows);
}

QueueImportReport ImportQueueFileShowing(const QString& path, const QueueImportSettings& settings,
                                         CPrintQueues& queues, QueueImportContext& context,
                                         QueueImportProgressWindow& window)
{
    // Set before the import opens the file, so the window already has the name if opening fails.
    window.SetFileName(path);
    QueueImportWindowContext both(context, window);
    return ImportQueueFile(path, settings, queues, both);
}

void RunQueueImportCommand(CPrintQueues& queues, QueueImportContext& context)
{
    QueueImportWindows* windows = GetQueueImportWindows();
    ui::FileDialogRequest request;
    // Without windows the file dialog gets no setup action. The pointer is captured by value, so
    // the action does not depend on this local variable.
    if (windows)
        request.setup = [windows] { windows->RunSetup(); };
    request.title = QStringLiteral("Text file to import queue");
    request.folder = QueueImportFolder();
    request.filter = QStringLiteral("Text Files (*.txt *.csv);;All Files (*)");
    const QString path = ui::userPrompt().chooseFile(request);
    if (path.isEmpty())
        return;
    // Stored before the import starts, so the folder is remembered even if the file turns out to
    // be unreadable.
    SetQueueImportFolder(QFileInfo(path).absolutePath());
    try {
        // Loaded after the dialog has closed, so that settings saved from its setup apply to this
        // very import.
        const QueueImportSettings settings = QueueImportSettings::Load();
        // Without windows, or if no progress window is opened, the import runs directly on the
        // job's context.
        std::unique_ptr<QueueImportProgressWindow> window = windows ? windows->OpenProgress() : nullptr;
        QueueImportReport report = window ? ImportQueueFileShowing(path, settings, queues, context, *window)
                                          : ImportQueueFile(path, settings, queues, context);
        window.reset(); // the main window comes back before the summary shows
        ui::MessageBoxRequest box;
        box.text = report.Summary();
        box.detailedText = report.Details();
        // Skipped lines alone call for the warning icon; lines imported with a remark leave it at
        // information.
        box.icon = report.SkippedTotal() ? ui::Icon::Warning : ui::Icon::Information;
        ui::userPrompt().messageBox(box);
    } catch (const std::exception& error) {
        // The progress window was local to the try block and is gone by now, so it does not stand
        // beside the error message.
        ReportException(error);
    }
}
