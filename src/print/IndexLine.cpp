/*
 * Holds one set of caption settings for the whole process, moves it to and from the profile store,
 * expands its text pattern for a page and works out the output size with the caption beside the
 * page. PageIndexLine reads the shared set, so until LoadIndexLineSettings has run it works with
 * the defaults. The size functions use only the settings passed to them.
 */
#include "print/IndexLine.h"

#include "joblists/InfoSources.h"
#include "pages/Page.h"
#include "platform/settings/Settings.h"

#include <QLocale>

QString IndexLineSection()
{
    return QStringLiteral("Index Line");
}

IndexLineSettings& GetIndexLineSettings()
{
    static IndexLineSettings settings;
    return settings;
}

bool IsValidIndexLineHeight(int height)
{
    return height >= kIndexLineMinHeight && height <= kIndexLineMaxHeight;
}
bool IsValidIndexLineGap(int gap)
{
    return gap >= kIndexLineMinGap && gap <= kIndexLineMaxGap;
}

void LoadIndexLineSettings()
{
    IndexLineSettings& s = GetIndexLineSettings();
    const QString section = IndexLineSection();
    // Height and gap go through locals so that a bad stored value never reaches the shared
    // settings; position and align are stored first and corrected below.
    const int height = settings::getProfileInt(section, QStringLiteral("Height"), s.height);
    const int gap = settings::getProfileInt(section, QStringLiteral("Gap"), s.gap);
    s.position = settings::getProfileInt(section, QStringLiteral("Position"), s.position);
    s.align = settings::getProfileInt(section, QStringLiteral("Align"), s.align);
    s.text = settings::getProfileString(section, QStringLiteral("Text"), s.text);
    if (IsValidIndexLineHeight(height))
        s.height = height;
    if (IsValidIndexLineGap(gap))
        s.gap = gap;
    if (s.position < 0 || s.position > 2)
        s.position = 0;
    if (s.align < 0 || s.align > 2)
        s.align = 0;
}

void SaveIndexLineSettings()
{
    const IndexLineSettings& s = GetIndexLineSettings();
    const QString section = IndexLineSection();
    settings::writeProfileInt(section, QStringLiteral("Height"), s.height);
    settings::writeProfileInt(section, QStringLiteral("Gap"), s.gap);
    settings::writeProfileInt(section, QStringLiteral("Position"), s.position);
    settings::writeProfileInt(section, QStringLiteral("Align"), s.align);
    settings::writeProfileString(section, QStringLiteral("Text"), s.text);
}

QString FormatIndexLine(const QString& pattern, const QString& displayPath, const IndexLinePage& page,
                        const QDateTime& now)
{
    const QLocale c = QLocale::c();
    QString result;
    const qsizetype length = pattern.size();
    for (qsizetype i = 0; i < length; ++i) {
        const QChar ch = pattern[i];
        if (ch != QLatin1Char('@')) {
            result += ch;
            continue;
        }
        // The code character is consumed here, so "@@f" gives "@f" and not the file name. Inserted
        // texts are not scanned again: a title containing "@n" is printed as it stands.
        if (++i >= length)
            break;
        switch (pattern[i].unicode()) {
        case 'F':
            result += displayPath;
            break;
        case 'f':
            result += FileNamePart(displayPath);
            break;
        case 'D':
            // The C locale keeps month names English whatever the user's locale is.
            result += c.toString(now.date(), QStringLiteral("d-MMM-yy"));
            break;
        case 'T':
            result += c.toString(now.time(), QStringLiteral("HH:mm:ss"));
            break;
        case 'n':
            result += page.imageNumber;
            break;
        case 't':
            result += page.imageTag;
            break;
        case 'c':
            result += page.imageCorrections;
            break;
        case 'p':
            result += page.title;
            break;
        case '@':
            result += QLatin1Char('@');
            break;
        default:
            break; // '@q' and unknown codes give nothing
        }
    }
    return result;
}

QString FormatIndexLine(const IndexLineSettings& settings, const QString& displayPath, const IndexLinePage& page)
{
    return FormatIndexLine(settings.text, displayPath, page, QDateTime::currentDateTime());
}

IndexLineRequest PageIndexLine(const CPage& page, const QString& displayPath)
{
    IndexLineRequest line;
    line.settings = GetIndexLineSettings();
    // The initialisers go by position into IndexLinePage: number, tag, corrections, title. All
    // four are strings, so a swapped pair would still compile.
    const IndexLinePage texts{page.GetImageNumberText(), page.GetImageNameText(), page.GetAdjustmentText(),
                              page.GetTitle()};
    line.text = FormatIndexLine(line.settings, displayPath, texts);
    return line;
}

double IndexLineStripInches(const IndexLineSettings& settings)
{
    // The product is divided before the sum: height 10 and gap 25 give 10 + 250 / 100 = 12 points,
    // a sixth of an inch.
    return double(settings.height + settings.height * settings.gap / 100) / 72.0;
}

QSizeF IndexLineOutputSize(double w, double h, const IndexLineSettings& settings, int align)
{
    const double l = IndexLineStripInches(settings);
    // The unused slots default to -1, which no print alignment from 1 to 9 matches.
    const auto either = [](int a, int x, int y, int u = -1, int v = -1) {
        return a == x || a == y || a == u || a == v;
    };
    switch (settings.position) {
    case 1:
        return QSizeF(w + (either(align, 0, 1, 8, 9) ? 2 * l : l), h);
    case 2:
        return QSizeF(h + (either(align, 0, 1, 6, 7) ? 2 * l : l), w);
    default:
        // Without a fixed side the strip widens the shorter side when centred: with a strip of
        // 0.5, both 6 × 4 and 4 × 6 at align 1 come out as 5 × 6. Aligns 6 to 9 choose the side
        // themselves, whatever the page's shape.
        if (either(align, 0, 1))
            return w > h ? QSizeF(h + 2 * l, w) : QSizeF(w + 2 * l, h);
        if (either(align, 6, 7))
            return QSizeF(w + l, h);
        if (either(align, 8, 9))
            return QSizeF(h + l, w);
        return w > h ? QSizeF(h + l, w) : QSizeF(w + l, h);
    }
}
