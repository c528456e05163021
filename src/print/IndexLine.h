// The index line: the one-line caption printed along each print so that it can be matched to
// its order later. Its settings (section "Index Line"), the expansion of its @-codes, and the
// room it takes beside a page.
#pragma once

#include "pages/IndexLineSettings.h"
#include "pages/PageDrawing.h"

#include <QDateTime>
#include <QSizeF>
#include <QString>

QString IndexLineSection(); // "Index Line"
// The process-wide settings.
IndexLineSettings& GetIndexLineSettings();
// Reads the five keys, each with its current value as default. A "Position" or "Align" outside
// 0..2 becomes 0; a "Height" or "Gap" outside its range keeps the current value, since it
// would size paper and bitmaps.
void LoadIndexLineSettings();
void SaveIndexLineSettings();
bool IsValidIndexLineHeight(int height);
bool IsValidIndexLineGap(int gap);

// The page's texts that the codes name.
struct IndexLinePage {
    QString imageNumber;      // @n
    QString imageTag;         // @t
    QString imageCorrections; // @c
    QString title;            // @p: the pack
};

// The pattern expanded for one page: @F the document's display path, @f its file name, @D the
// date ("5-Jan-26"), @T the time, @n @t @c @p the page's texts, @q nothing, "@@" one '@'; '@'
// with any other character gives nothing, a final '@' is dropped.
QString FormatIndexLine(const QString& pattern, const QString& displayPath, const IndexLinePage& page,
                        const QDateTime& now);
QString FormatIndexLine(const IndexLineSettings& settings, const QString& displayPath, const IndexLinePage& page);

// The line of a page as the drawing takes it: the process-wide settings and their "Text"
// expanded for the page.
IndexLineRequest PageIndexLine(const CPage& page, const QString& displayPath);

// The strip the line takes, in inches: height plus the gap (per cent, integer division), in points.
double IndexLineStripInches(const IndexLineSettings& settings);
// The output size of a page of w × h inches with the line beside it, by the line's position
// and the print setting "Align" (1..9): one strip where the page sits against an edge, two where
// it is centred across the strip's direction; the size comes turned (h first) when the line goes
// below or above.
QSizeF IndexLineOutputSize(double w, double h, const IndexLineSettings& settings, int align);
