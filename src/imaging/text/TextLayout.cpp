#include "imaging/text/TextLayout.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vekImage {

namespace {

QColor colourOf(std::uint32_t colorRef)
{
    return QColor(int(colorRef & 0xFF), int((colorRef >> 8) & 0xFF), int((colorRef >> 16) & 0xFF));
}

double sanePositive(double value, double fallback)
{
    return (std::isfinite(value) && value > 0.0) ? value : fallback;
}

TextBoxOptions saneOptions(const TextBoxOptions& options)
{
    TextBoxOptions sane = options;
    sane.scale = sanePositive(options.scale, 1.0);
    sane.sizeRatio = sanePositive(options.sizeRatio, 0.85);
    return sane;
}

double saneAspect(double aspect)
{
    return std::clamp(sanePositive(aspect, 1.0), 1e-3, 1e3);
}

} // namespace

QFont fontForFormat(const CharFormat& format, double pixelSize)
{
    QFont font(format.face.isEmpty() ? QStringLiteral("Times New Roman") : format.face);
    font.setPixelSize(int(std::lround(std::clamp(std::isfinite(pixelSize) ? pixelSize : 1.0, 1.0, 200000.0))));
    font.setBold(format.bold());
    font.setItalic(format.italic());
    font.setUnderline(format.underline());
    font.setStrikeOut(format.strike());
    // Outlines without hinting: advances scale linearly, so breaks do not move with size.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

TextBoxLayout::Reach TextBoxLayout::reachOf(const TextBoxOptions& options, double aspect, double largestEm,
                                            double smallestEm)
{
    Reach reach;
    const double unbounded = std::numeric_limits<double>::infinity();
    if (!(std::isfinite(smallestEm) && smallestEm > 0.0)) {
        reach.width = reach.height = unbounded;
        return reach;
    }
    reach.smallestEm = smallestEm * kReferenceHeight;
    // The scale below which the largest characters would be smaller than the smallest em: a
    // fitted text shrinks no further.
    reach.floorScale = largestEm > 0.0 ? std::clamp(reach.smallestEm / largestEm, kSmallestFitScale, 1.0) : 1.0;
    const double width = aspect * kReferenceHeight;
    if (!options.fit) {
        reach.width = kOverflowReach * width;
        reach.height = kOverflowReach * kReferenceHeight;
    } else if (!options.wrap) {
        // Laid out at font scale 1 and drawn shrunk: the frame at the smallest scale.
        reach.width = width / reach.floorScale;
        reach.height = kReferenceHeight / reach.floorScale;
        reach.smallestEm /= reach.floorScale;
    } else {
        // Laid out at the scale it is drawn at: the frame itself.
        reach.width = width;
        reach.height = kReferenceHeight;
    }
    return reach;
}

double TextBoxLayout::charactersInReach(const Reach& reach, double lines)
{
    // No more characters than glyphs of the smallest em, however narrow, could fill the reach
    // with: what a run of glyphs without width would add draws nothing.
    return (std::ceil(reach.width / (kNarrowestAdvance * reach.smallestEm)) + 1.0) * lines;
}

TextBoxLayout::Cut TextBoxLayout::cutOf(const RichText& text, const TextBoxOptions& options, double aspect,
                                        double smallestEm)
{
    const TextBoxOptions sane = saneOptions(options);
    const double emPerSize = kReferenceHeight * sane.sizeRatio * sane.scale;
    const double largestEm = std::max(0.0, text.largestSize()) * emPerSize;
    Reach reach = reachOf(sane, saneAspect(aspect), largestEm, smallestEm);
    if (!(reach.smallestEm > 0.0))
        return {};
    // No glyph drawn is smaller than the smallest em nor than the text's smallest characters at
    // the smallest scale they are laid out at (a fitted, wrapped text shrinks to floorScale).
    const double smallestLaidOut = std::max(0.0, text.smallestSize()) * emPerSize
                                   * (sane.fit && sane.wrap ? reach.floorScale : 1.0);
    reach.smallestEm = std::max(reach.smallestEm, smallestLaidOut);
    // As build() takes the text: no line lower than half that em, each paragraph at least a
    // line; a wrapped line no wider than the frame. A line more than could stand in the reach.
    const double lines = std::ceil(reach.height / (kShortestLine * reach.smallestEm)) + 2.0;
    Reach line = reach;
    if (sane.wrap)
        line.width = std::min(reach.width, saneAspect(aspect) * kReferenceHeight);
    constexpr double kWhole = double(std::numeric_limits<int>::max() / 2);
    Cut cut;
    cut.characters = int(std::min(charactersInReach(line, sane.wrap ? lines : 1.0), kWhole));
    cut.paragraphs = int(std::min(lines, kWhole));
    return cut;
}

RichText TextBoxLayout::shownText(const RichText& text, const TextBoxOptions& options, double aspect, double smallestEm)
{
    const Cut cut = cutOf(text, options, aspect, smallestEm);
    if (cut.characters <= 0)
        return text;
    bool cuts = text.paragraphCount() > cut.paragraphs;
    // A text no longer than a paragraph may be (every text a frame shows whole) is not looked
    // through: this runs on every draw.
    if (!cuts && text.length() > cut.characters + 1) {
        const QString characters = text.characters(0, text.length());
        int position = 0;
        for (int p = 0; p < text.paragraphCount() && !cuts; ++p) {
            const int end = int(characters.indexOf(RichText::kParagraphBreak, position));
            cuts = end - position > cut.characters + 1;
            position = end + 1;
        }
    }
    if (!cuts)
        return text;
    // A paragraph keeps a character more than the reach could take: the layout sees it run on.
    RichText shown = text.cutParagraphs(cut.characters + 1, cut.paragraphs);
    // The fit shrinks by the largest characters of the whole text, and the cut is reckoned by its
    // smallest: where either lies past the cut, the text is laid out whole.
    if (shown.largestSize() != text.largestSize() || shown.smallestSize() != text.smallestSize())
        return text;
    return shown;
}

TextBoxLayout::TextBoxLayout(const RichText& text, const TextBoxOptions& options, double aspect, double smallestEm)
    : m_text(shownText(text, options, aspect, smallestEm)), m_options(saneOptions(options)),
      m_aspect(saneAspect(aspect))
{
    m_characters = m_text.text();
    m_runsOnPast = cutOf(m_text, m_options, m_aspect, smallestEm).characters;
    m_largestEm = std::max(0.0, m_text.largestSize()) * kReferenceHeight * m_options.sizeRatio * m_options.scale;
    const bool bounded = std::isfinite(smallestEm) && smallestEm > 0.0;
    m_smallestEmShare = bounded ? smallestEm : 0.0;
    const Reach reach = reachOf(m_options, m_aspect, m_largestEm, smallestEm);
    const double floorScale = reach.floorScale;
    m_reachWidth = reach.width;
    m_reachHeight = reach.height;
    m_smallestEm = reach.smallestEm;
    build(1.0);
    if (!m_options.fit || fits())
        return;
    if (!m_options.wrap) {
        // Without wrapping the text shrinks as a whole.
        if (m_leftOut) {
            m_fitScale = floorScale;
            return;
        }
        m_fitScale = std::min(widthLimit() / std::max(m_width, 1e-9), kReferenceHeight / std::max(m_height, 1e-9));
        m_fitScale = std::min(m_fitScale, 1.0);
        return;
    }
    // Wrapped text re-flows as it shrinks: the largest font scale whose layout fits. Scales
    // below the smallest one count as fitting without a layout: none is drawn at them.
    double lo = 0.0;
    double hi = 1.0;
    for (int i = 0; i < 18; ++i) {
        const double mid = (lo + hi) * 0.5;
        if (mid >= floorScale)
            build(mid);
        if (mid < floorScale || fits())
            lo = mid;
        else
            hi = mid;
    }
    build(std::max({lo, 1e-4, floorScale}));
    if (!fits() && !m_leftOut) {
        m_fitScale = std::min(widthLimit() / std::max(m_width, 1e-9), kReferenceHeight / std::max(m_height, 1e-9));
        m_fitScale = std::min(m_fitScale, 1.0);
    }
}

TextBoxLayout::TextBoxLayout(const RichText& text, const TextBoxOptions& options, double aspect, FitProbe)
    : m_text(text), m_characters(text.text()), m_options(options),
      m_aspect(std::clamp(sanePositive(aspect, 1.0), 1e-3, 1e3))
{
    m_options.scale = sanePositive(options.scale, 1.0);
    m_options.sizeRatio = sanePositive(options.sizeRatio, 0.85);
    m_options.fit = false;
    // Whether the text fits is known once some of it lies past the frame.
    m_reachWidth = widthLimit();
    m_reachHeight = kReferenceHeight;
    build(1.0);
}

TextBoxLayout::~TextBoxLayout() = default;

std::unique_ptr<QTextLayout> TextBoxLayout::layOutParagraph(int position, int length, int paragraph, bool cutShort,
                                                            double reachHeight, double* height, double* width,
                                                            bool* linesLeft) const
{
    const QString text = m_characters.mid(position, length);
    const double pixelsPerSize = kReferenceHeight * m_options.sizeRatio * m_options.scale * m_fontScale;

    // An empty paragraph still takes a line of the height of its break character.
    const CharFormat& first = m_text.formatAt(position);
    auto layout = std::make_unique<QTextLayout>(text, fontForFormat(first, first.size * pixelsPerSize));
    QList<QTextLayout::FormatRange> ranges;
    for (int i = 0; i < text.size();) {
        const CharFormat& format = m_text.formatAt(position + i);
        int j = i + 1;
        while (j < text.size() && m_text.formatAt(position + j) == format)
            ++j;
        QTextLayout::FormatRange range;
        range.start = i;
        range.length = j - i;
        range.format.setFont(fontForFormat(format, format.size * pixelsPerSize));
        range.format.setForeground(colourOf(format.colour));
        ranges.append(range);
        i = j;
    }
    layout->setFormats(ranges);
    QTextOption option;
    option.setWrapMode(m_options.wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setUseDesignMetrics(true);
    layout->setTextOption(option);
    // Qt drops the shaped glyphs once the lines are made unless asked to keep them, and
    // shapes the text again on every draw: a class's captions are drawn on every page.
    layout->setCacheEnabled(true);

    // A line cut short starts at the frame's left edge: its alignment would place the part laid
    // out, not the line.
    const ParagraphAlignment alignment = cutShort && !m_options.wrap ? ParagraphAlignment::Left
                                                                     : m_text.paragraphAlignment(paragraph);
    double y = 0.0;
    double widest = 0.0;
    bool left = false;
    layout->beginLayout();
    while (true) {
        if (y >= reachHeight && y > 0.0) {
            const QTextLine last = layout->lineAt(layout->lineCount() - 1);
            left = last.textStart() + last.textLength() < text.size();
            break;
        }
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(widthLimit());
        const double used = line.naturalTextWidth();
        double x = 0.0;
        if (alignment == ParagraphAlignment::Centre)
            x = (widthLimit() - used) * 0.5;
        else if (alignment == ParagraphAlignment::Right)
            x = widthLimit() - used;
        line.setPosition(QPointF(x, y));
        y += line.height();
        widest = std::max(widest, used);
    }
    layout->endLayout();
    *height = y;
    *width = widest;
    *linesLeft = left;
    return layout;
}

void TextBoxLayout::build(double fontScale, double reachWidth, double reachHeight, double smallestEm)
{
    m_fontScale = fontScale;
    m_paragraphs.clear();
    m_paragraphTops.clear();
    m_paragraphStarts.clear();
    m_width = 0.0;
    m_height = 0.0;
    m_fitScale = 1.0;
    m_leftOut = false;

    const bool bounded = std::isfinite(reachWidth) || std::isfinite(reachHeight);
    const QString& all = m_characters;
    int position = 0;
    int paragraph = 0;
    while (position <= all.size()) {
        int end = int(all.indexOf(RichText::kParagraphBreak, position));
        if (end < 0)
            end = int(all.size());
        if (bounded && paragraph > 0 && m_height >= reachHeight) {
            m_leftOut = true;
            break;
        }
        const int length = end - position;
        // More characters than the reach could take: the paragraph runs on past what is laid
        // out, whether the text was cut there or not.
        const bool runsOn = m_runsOnPast > 0 && length > m_runsOnPast;
        const double reachBelow = reachHeight - m_height;
        // No more characters than glyphs of the smallest em, however narrow, could fill the
        // reach with: what a run of glyphs without width would add draws nothing.
        int most = length;
        if (bounded && smallestEm > 0.0) {
            const Reach reach{reachWidth, reachHeight, smallestEm, 0.0};
            const double lines = m_options.wrap ? std::ceil(std::max(reachBelow, 0.0) / (kShortestLine * smallestEm)) + 1.0 : 1.0;
            most = int(std::min(double(length), charactersInReach(reach, lines)));
        }
        // Taken a part at a time, each twice the last, until the part reaches past the reach.
        int take = bounded ? std::min(most, kFirstPart) : length;
        double height = 0.0;
        double width = 0.0;
        bool linesLeft = false;
        std::unique_ptr<QTextLayout> layout;
        while (true) {
            layout = layOutParagraph(position, take, paragraph, take < length || runsOn,
                                     bounded ? reachBelow : reachHeight, &height, &width, &linesLeft);
            const bool past = linesLeft || (!m_options.wrap && width > reachWidth);
            if (take >= length || take >= most || past)
                break;
            take = int(std::min<qint64>(most, qint64(take) * 2));
        }
        if (!m_options.wrap && (take < length || runsOn) && width > reachWidth) {
            // The line ends where it leaves the reach: what follows is not drawn.
            const int ends = layout->lineAt(0).xToCursor(reachWidth, QTextLine::CursorOnCharacter) + 1;
            if (ends < take) {
                take = ends;
                layout = layOutParagraph(position, take, paragraph, true, reachBelow, &height, &width, &linesLeft);
            }
        }
        if (take < length || runsOn || linesLeft)
            m_leftOut = true;

        m_paragraphTops.push_back(m_height);
        m_paragraphStarts.push_back(position);
        m_height += height;
        m_width = std::max(m_width, width);
        m_paragraphs.push_back(std::move(layout));
        ++paragraph;
        position = end + 1;
        if (end >= all.size())
            break;
    }
}

int TextBoxLayout::laidOutLength() const
{
    int length = 0;
    for (const auto& layout : m_paragraphs) {
        for (int i = 0; i < layout->lineCount(); ++i)
            length += layout->lineAt(i).textLength();
    }
    return length;
}

bool TextBoxLayout::servesSmallestEm(double smallestEm) const
{
    if (smallestEm == m_smallestEmShare)
        return true;
    if (m_leftOut || !(smallestEm > 0.0))
        return !m_leftOut && !(m_smallestEmShare > 0.0) == !(smallestEm > 0.0);
    // Nothing was left out, and a layout bounded by that em would leave nothing out either: its
    // characters are no smaller and it stays within the reach every bounded layout has.
    const double drawnEm = m_largestEm * m_fontScale * m_fitScale;
    return drawnEm >= smallestEm * kReferenceHeight && m_width * m_fitScale <= kOverflowReach * widthLimit()
           && m_height * m_fitScale <= kOverflowReach * kReferenceHeight;
}

QStringList TextBoxLayout::lineTexts() const
{
    QStringList lines;
    for (const auto& layout : m_paragraphs) {
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            lines << layout->text().mid(line.textStart(), line.textLength());
        }
    }
    return lines;
}

int TextBoxLayout::lineCount() const
{
    int count = 0;
    for (const auto& layout : m_paragraphs)
        count += layout->lineCount();
    return count;
}

QSizeF TextBoxLayout::naturalSize() const
{
    return QSizeF(m_width / kReferenceHeight, m_height / kReferenceHeight);
}

bool TextBoxLayout::fits() const
{
    if (m_leftOut)
        return false;
    const double tolerance = 1e-6 * kReferenceHeight;
    return m_width * m_fitScale <= widthLimit() + tolerance && m_height * m_fitScale <= kReferenceHeight + tolerance;
}

QTransform TextBoxLayout::deviceTransform(const QRectF& target) const
{
    const double height = m_height * m_fitScale;
    double top = 0.0;
    if (m_options.verticalAlignment == VerticalAlignment::Middle)
        top = (kReferenceHeight - height) * 0.5;
    else if (m_options.verticalAlignment == VerticalAlignment::Bottom)
        top = kReferenceHeight - height;

    QTransform transform;
    transform.translate(target.left(), target.top());
    transform.scale(target.width() / widthLimit(), target.height() / kReferenceHeight);
    transform.translate(0.0, top);
    if (m_fitScale != 1.0) {
        // A shrunk unwrapped text keeps its alignment inside the frame's width (one cut short
        // starts at the frame's left edge).
        const double spare = m_leftOut ? 0.0 : widthLimit() * (1.0 - m_fitScale);
        const ParagraphAlignment alignment = m_text.paragraphAlignment(0);
        const double shift = alignment == ParagraphAlignment::Centre ? spare * 0.5
                             : alignment == ParagraphAlignment::Right ? spare : 0.0;
        transform.translate(shift, 0.0);
        transform.scale(m_fitScale, m_fitScale);
    }
    return transform;
}

QRectF TextBoxLayout::drawnArea() const
{
    QRectF area;
    for (std::size_t i = 0; i < m_paragraphs.size(); ++i) {
        const QTextLayout& layout = *m_paragraphs[i];
        for (int j = 0; j < layout.lineCount(); ++j) {
            const QTextLine line = layout.lineAt(j);
            const double grow = line.height() * 0.25;
            area |= line.naturalTextRect().translated(0.0, m_paragraphTops[i]).adjusted(-grow, -grow, grow, grow);
        }
    }
    if (area.isEmpty())
        return {};
    return deviceTransform(QRectF(0.0, 0.0, 1.0, 1.0)).mapRect(area);
}

void TextBoxLayout::draw(QPainter& painter, const QRectF& target) const
{
    if (!(target.width() > 0.0) || !(target.height() > 0.0) || m_paragraphs.empty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::Antialiasing);
    // A fitted text at its smallest size stops at its frame's edge, as a fitted text does.
    if (m_leftOut && m_options.fit)
        painter.setClipRect(target, Qt::IntersectClip);
    painter.setTransform(deviceTransform(target), true);
    for (std::size_t i = 0; i < m_paragraphs.size(); ++i)
        m_paragraphs[i]->draw(&painter, QPointF(0.0, m_paragraphTops[i]));
    painter.restore();
}

int TextBoxLayout::positionAt(const QPointF& point, const QRectF& target) const
{
    if (m_paragraphs.empty() || !(target.width() > 0.0) || !(target.height() > 0.0))
        return 0;
    QPointF local = deviceTransform(target).inverted().map(point);
    // Far outside the frame counts as at its edge (and keeps the text engine's fixed point in range).
    const double reach = 4.0 * std::max(widthLimit(), m_width);
    local.setX(std::clamp(local.x(), -reach, reach));
    // The paragraph and then the line under the point; above the first or below the last, the
    // nearest one.
    std::size_t paragraph = 0;
    while (paragraph + 1 < m_paragraphs.size() && local.y() >= m_paragraphTops[paragraph + 1])
        ++paragraph;
    const QTextLayout& layout = *m_paragraphs[paragraph];
    const double y = local.y() - m_paragraphTops[paragraph];
    int lineIndex = 0;
    while (lineIndex + 1 < layout.lineCount() && y >= layout.lineAt(lineIndex + 1).y())
        ++lineIndex;
    const QTextLine line = layout.lineAt(lineIndex);
    if (!line.isValid())
        return m_paragraphStarts[paragraph];
    int inParagraph = line.xToCursor(local.x(), QTextLine::CursorBetweenCharacters);
    // A click past the end of a wrapped line puts the caret before the space it broke at,
    // not at the start of the next line (where the same position would draw).
    const int lineEnd = line.textStart() + line.textLength();
    if (lineIndex + 1 < layout.lineCount() && inParagraph >= lineEnd && lineEnd > line.textStart())
        inParagraph = lineEnd - 1;
    return std::clamp(m_paragraphStarts[paragraph] + inParagraph, 0, m_text.length() - 1);
}

QLineF TextBoxLayout::caretLine(int position, const QRectF& target) const
{
    if (m_paragraphs.empty())
        return {};
    position = std::clamp(position, 0, m_text.length() - 1);
    std::size_t paragraph = 0;
    while (paragraph + 1 < m_paragraphs.size() && position >= m_paragraphStarts[paragraph + 1])
        ++paragraph;
    const QTextLayout& layout = *m_paragraphs[paragraph];
    const int inParagraph = position - m_paragraphStarts[paragraph];
    const QTextLine line = layout.lineForTextPosition(inParagraph);
    if (!line.isValid())
        return {};
    const double x = line.cursorToX(inParagraph);
    const double top = m_paragraphTops[paragraph] + line.y();
    const QTransform transform = deviceTransform(target);
    return QLineF(transform.map(QPointF(x, top)), transform.map(QPointF(x, top + line.height())));
}

QList<QRectF> TextBoxLayout::rangeRects(int start, int end, const QRectF& target) const
{
    QList<QRectF> rects;
    if (start > end)
        std::swap(start, end);
    start = std::clamp(start, 0, m_text.length());
    end = std::clamp(end, 0, m_text.length());
    if (start == end)
        return rects;
    const QTransform transform = deviceTransform(target);
    for (std::size_t p = 0; p < m_paragraphs.size(); ++p) {
        const QTextLayout& layout = *m_paragraphs[p];
        const int first = m_paragraphStarts[p];
        const int length = int(layout.text().size());
        // The paragraph's characters and its break (one past them).
        if (end <= first || start > first + length)
            continue;
        const int from = start - first;
        const int to = end - first;
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            const int lineStart = line.textStart();
            const int lineEnd = lineStart + line.textLength();
            const bool last = i + 1 == layout.lineCount();
            const bool breakSelected = last && to > length && from <= length;
            const int a = std::max(from, lineStart);
            const int b = std::min(to, lineEnd);
            if (a >= b && !breakSelected)
                continue;
            double left = line.cursorToX(std::min(a, lineEnd));
            double right = a < b ? line.cursorToX(b) : left;
            if (breakSelected)
                right += line.height() * 0.25;
            const double top = m_paragraphTops[p] + line.y();
            rects << transform.mapRect(QRectF(QPointF(std::min(left, right), top),
                                              QPointF(std::max(left, right), top + line.height())));
        }
    }
    return rects;
}

double fittedTextSize(const RichText& text, const TextBoxOptions& options, double aspect)
{
    const double largest = text.largestSize();
    if (text.length() <= 1 || !(largest > 0.0))
        return largest;
    TextBoxOptions probe = options;
    probe.fit = false;
    // Search the factor on a log scale: fits(factor) holds for small factors and fails beyond
    // the answer.
    auto fitsAt = [&](double factor) {
        RichText scaled = text;
        scaled.scaleSizes(factor);
        return TextBoxLayout(scaled, probe, aspect, TextBoxLayout::FitProbe{}).fits();
    };
    double lo = 1.0 / 4096.0;
    // No line of a size beyond twice the frame's height can fit; capping there also keeps the
    // font sizes tried within what the font engines measure.
    double hi = std::min(64.0, 2.0 / largest);
    if (hi <= lo || !fitsAt(lo))
        return largest * lo;
    if (fitsAt(hi))
        return largest * hi;
    for (int i = 0; i < 28; ++i) {
        const double mid = std::sqrt(lo * hi);
        if (fitsAt(mid))
            lo = mid;
        else
            hi = mid;
    }
    return largest * lo;
}

} // namespace vekImage
