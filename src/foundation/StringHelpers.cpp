#include "foundation/StringHelpers.h"

#include "foundation/CodePage.h"

#include <QIODevice>
#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace {

QString trimBlanks(QStringView text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == u' ')
        ++first;
    while (last > first && text[last - 1] == u' ')
        --last;
    return text.mid(first, last - first).toString();
}

} // namespace

QString NameMatchKey(const QString& text)
{
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii)
        return text.toCaseFolded();
    // Decomposed before folding: a mark that folds (the Greek ypogegrammeni) is folded as the
    // letter it stands for in either form, and composed again after.
    return text.normalized(QString::NormalizationForm_D).toCaseFolded().normalized(QString::NormalizationForm_C);
}

bool ReadTextLine(QIODevice& file, QByteArray& line, int maximum)
{
    line.clear();
    bool readSomething = false;
    char c = 0;
    while (file.getChar(&c)) {
        readSomething = true;
        if (c == '\n')
            return true;
        if (c == '\r') {
            char next = 0;
            if (file.getChar(&next) && next != '\n')
                file.ungetChar(next);
            return true;
        }
        if (maximum < 0 || line.size() < maximum)
            line.append(c);
    }
    return readSomething;
}

bool ReadTextLine(QIODevice& file, QString& line, int maximum)
{
    // A character takes at most four bytes of UTF-8, so this many bytes hold the maximum.
    const qint64 byteLimit = maximum < 0 ? -1 : std::min<qint64>(qint64(maximum) * 4, 0x7FFFFFFF);
    QByteArray bytes;
    if (!ReadTextLine(file, bytes, static_cast<int>(byteLimit))) {
        line.clear();
        return false;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    line = utf8.decode(bytes);
    if (utf8.hasError())
        line = vek::decodeNarrow(bytes);
    if (maximum >= 0 && line.size() > maximum) {
        line.truncate(maximum);
        if (!line.isEmpty() && line.back().isHighSurrogate())
            line.chop(1);
    }
    return true;
}

QString TrimSpaces(const QString& text)
{
    return trimBlanks(text);
}

QString MidTrimmed(const QString& text, int start, int end)
{
    const qsizetype from = std::clamp<qsizetype>(start, 0, text.size());
    const qsizetype to = std::clamp<qsizetype>(end, 0, text.size());
    if (to <= from)
        return {};
    return trimBlanks(QStringView(text).mid(from, to - from));
}

QString TakeCsvField(QString& line, QChar separator, bool* unclosed)
{
    if (unclosed)
        *unclosed = false;
    if (line.isEmpty())
        return {};
    if (line.front() != u'"') {
        const qsizetype at = line.indexOf(separator);
        if (at < 0)
            return std::exchange(line, QString());
        QString field = line.left(at);
        line.remove(0, at + 1);
        return field;
    }
    // Scanned pair by pair rather than by looking for the first quote-and-separator, which
    // would end a field such as "a"",b" inside its doubled quote.
    QString field;
    for (qsizetype i = 1; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c != u'"') {
            field.append(c);
            continue;
        }
        if (i + 1 < line.size() && line[i + 1] == u'"') {
            field.append(u'"');
            ++i;
            continue;
        }
        // Spreadsheets pad fields: blanks after the closing quote belong to no field.
        qsizetype after = i + 1;
        while (after < line.size() && (line[after] == u' ' || line[after] == u'\t') && line[after] != separator)
            ++after;
        if (after == line.size()) {
            line.clear();
            return field;
        }
        if (line[after] == separator) {
            line.remove(0, after + 1);
            return field;
        }
        // A stray quote inside the field is kept.
        field.append(c);
    }
    // Never closed: the field is the rest of the line (cutting it at its last quote instead lost
    // whatever followed, and the line was then reported for a field it never had).
    if (unclosed)
        *unclosed = true;
    line.clear();
    return field;
}

bool Utf8ToAnsi(const QByteArray& utf8, QString& text)
{
    text = QString::fromUtf8(utf8);
    return utf8.isEmpty() || !text.isEmpty();
}
