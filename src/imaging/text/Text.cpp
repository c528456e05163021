/*
 * Draws, measures and stores text in a box, text along an arc and barcodes. Box text keeps its
 * last drawn layout and last measured area, and on the application's thread objects also share
 * layouts through one list that both drawing and measuring search. Arc text holds an inner box
 * text for its characters, and one placement routine serves its drawing and its bounds. Each
 * object's save and load must handle the same fields in the same order, and a load touches the
 * object only once the whole stream has been read and checked.
 */
#include "imaging/text/Text.h"

#include "imaging/model/ClassIds.h"
#include "imaging/model/Composite.h"
#include "imaging/model/StreamLimits.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>
#include <set>
#include <vector>

namespace vekImage {

namespace {

// The mask is not written: a stored run carries a complete format, and readFormat sets the mask
// itself. The order of the fields is the stored form, so a change here needs the same change
// there.
void writeFormat(QDataStream& out, const CharFormat& f)
{
    out << f.size << quint32(f.effects) << quint32(f.colour) << quint8(f.charSet) << quint16(f.codePage) << f.face
        << quint8(f.flags);
}

// The fields are filled in even when the answer is false, so a caller must drop the format then. A
// size that is zero, negative, infinite or not a number is refused.
bool readFormat(QDataStream& in, CharFormat* f)
{
    quint32 effects = 0, colour = 0;
    quint8 charSet = 0, flags = 0;
    quint16 codePage = 0;
    in >> f->size >> effects >> colour >> charSet >> codePage >> f->face >> flags;
    // Bits above the low four are dropped rather than refused: a stored 0x13 comes in as 0x3.
    f->effects = effects & 0xF;
    // The top byte is cleared, so 0xFF102030 comes in as 0x00102030 and compares equal to the same
    // colour without it.
    f->colour = colour & 0x00FFFFFF;
    f->charSet = charSet;
    f->codePage = codePage;
    f->flags = flags;
    f->mask = CfmAll;
    return in.status() == QDataStream::Ok && std::isfinite(f->size) && f->size > 0.0;
}

// Both limits are tested before the first field goes out, so a refusal leaves no half-written text
// in the stream. The length counts the closing paragraph break, which is why the message names one
// character less than the limit.
void writeRichText(QDataStream& out, const RichText& text)
{
    // What the reader would refuse is never stored: the file would not open again.
    if (text.length() > kMaxTextLength)
        throwOverStreamLimit(QStringLiteral("A text of more than %1 characters cannot be stored").arg(limitText(kMaxTextLength - 1)));
    const auto runs = text.runs();
    if (runs.size() > std::size_t(kMaxTextRuns))
        throwOverStreamLimit(
            QStringLiteral("A text of more than %1 differently formatted parts cannot be stored").arg(limitText(kMaxTextRuns)));
    // This includes the closing paragraph break, without which readRichText refuses the text.
    out << text.characters(0, text.length());
    out << qint32(runs.size());
    for (const auto& run : runs) {
        out << qint32(run.length);
        writeFormat(out, run.format);
    }
    out << qint32(text.paragraphCount());
    for (int p = 0; p < text.paragraphCount(); ++p)
        out << qint32(text.paragraphAlignment(p));
}

// Builds the text in a local and hands it over only at the end, so on false the caller's text is
// as it was. The stream has then been read up to the point of failure and cannot be read on from
// there.
bool readRichText(QDataStream& in, RichText* result)
{
    QString all;
    in >> all;
    // Even a text without characters holds its closing paragraph break, so an empty string here is
    // a bad stream and not an empty text.
    if (in.status() != QDataStream::Ok || all.isEmpty() || all.size() > kMaxTextLength
        || all.back() != RichText::kParagraphBreak)
        return false;
    RichText text;
    // The text adds the closing break itself, so it is set without the stored one. A stored "ab"
    // plus break has three characters, and the text made from "ab" must come out at three again.
    text.setText(all.left(all.size() - 1));
    if (text.length() != all.size())
        return false;   // line feeds in stored text: not ours
    qint32 runCount = 0;
    in >> runCount;
    if (in.status() != QDataStream::Ok || runCount <= 0 || runCount > kMaxTextRuns)
        return false;
    // Where the next run starts. The runs carry only lengths, so each one begins where the one
    // before it ended.
    int position = 0;
    for (qint32 i = 0; i < runCount; ++i) {
        qint32 length = 0;
        CharFormat format;
        in >> length;
        // The length is compared with what is left, not added to the position, so a huge stored
        // value cannot overflow. With 10 characters and a position of 7, a run of 4 is refused.
        if (!readFormat(in, &format) || length <= 0 || length > text.length() - position)
            return false;
        text.setCharFormat(position, position + length, format);
        position += length;
    }
    // The runs must cover the text to its last character, closing break included; a gap would
    // leave characters in a format nobody stored.
    if (position != text.length())
        return false;
    qint32 paragraphs = 0;
    in >> paragraphs;
    // The paragraphs follow from the breaks in the characters, so the stored count is only a
    // cross-check. It also bounds the loop below by a text already held to its limit.
    if (in.status() != QDataStream::Ok || paragraphs != text.paragraphCount())
        return false;
    std::vector<ParagraphAlignment> alignments;
    for (qint32 p = 0; p < paragraphs; ++p) {
        qint32 alignment = 0;
        in >> alignment;
        // The range is tested on the number, before the cast makes it an alignment the rest of the
        // code takes as one of three.
        if (in.status() != QDataStream::Ok || alignment < 0 || alignment > 2)
            return false;
        alignments.push_back(ParagraphAlignment(alignment));
    }
    if (!text.setParagraphAlignments(alignments))
        return false;
    *result = text;
    return true;
}

// The mapped colours become part of the text, so a layout made from it can be drawn without the
// transform, and a comparison of texts sees a change of transform as a change of colour. Without a
// transform the text comes back as it is.
RichText withTransformedColours(const RichText& text, const IColourTransform* transform)
{
    if (!transform)
        return text;
    RichText result = text;
    for (const auto& run : text.runs()) {
        CharFormat colour;
        // Only the colour is masked in, so face, size and effects of each run stay.
        colour.mask = CfmColour;
        const QColor mapped = applyTransform(transform, colorFromColorRef(run.format.colour));
        colour.colour = colorRefFromColor(mapped);
        result.setCharFormat(run.start, run.start + run.length, colour);
    }
    return result;
}

// The colour is left out of the mask, so setting a font keeps the colours the characters have. An
// empty face name falls back to a fixed face.
CharFormat formatFromFont(const LogFontRecord& font)
{
    CharFormat format;
    format.mask = CfmFace | CfmBold | CfmItalic | CfmUnderline | CfmStrike;
    format.face = font.faceName.isEmpty() ? QStringLiteral("Times New Roman") : font.faceName;
    format.charSet = font.charSet;
    // A weight from 600 up counts as bold: 400 gives regular, 700 gives bold. Weights in between
    // are not kept.
    format.effects = (font.weight >= 600 ? CfeBold : 0u) | (font.italic ? CfeItalic : 0u)
                     | (font.underline ? CfeUnderline : 0u) | (font.strikeOut ? CfeStrike : 0u);
    // A height of zero says nothing about the size, so the mask leaves it out and the characters
    // keep theirs.
    if (font.height != 0) {
        format.mask |= CfmSize;
        // The sign of the height is dropped: 256 and -256 both give a size of 1, and 128 gives
        // 0.5.
        format.size = std::abs(double(font.height)) / 256.0;
    }
    return format;
}

// Any negative end means up to the end of the text, not just -1.
int rangeEnd(int end)
{
    return end < 0 ? RichText::kToEnd : end;
}

} // namespace

// ---- TextObject ----------------------------------------------------------------------------

TextObject::TextObject()
{
    setSize(TVekSize(VekUnitRelative, 1.0, 1.0, 0.0));
}

QUuid TextObject::classId() const
{
    return clsid::Text;
}

void TextObject::setText(const QString& text)
{
    m_text.setText(text);
    notifyChanged();
}

void TextObject::insertText(int position, const QString& text)
{
    m_text.insert(position, text);
    notifyChanged();
}

void TextObject::insertRuns(int position, const QString& text, const std::vector<CharFormat>& formats,
                            const std::vector<FormatSpan>& spans, const std::vector<ParagraphAlignment>& alignments)
{
    // All alignments are checked before the text is touched, so a refused call changes nothing and
    // announces nothing.
    for (const ParagraphAlignment alignment : alignments) {
        if (int(alignment) < 0 || int(alignment) > 2) {
            throw EngineError(E_INVALIDARG, iid::Text,
                              QStringLiteral("Unknown paragraph alignment %1").arg(int(alignment)));
        }
    }
    m_text.insertRuns(position, text, formats, spans, alignments);
    notifyChanged();
}

void TextObject::removeText(int start, int end)
{
    m_text.remove(start, end);
    notifyChanged();
}

CharFormat TextObject::charFormat(int start, int end, std::uint32_t askMask) const
{
    return m_text.charFormat(start, rangeEnd(end), askMask);
}

void TextObject::setCharFormat(int start, int end, const CharFormat& format)
{
    m_text.setCharFormat(start, rangeEnd(end), format);
    notifyChanged();
}

ParagraphFormat TextObject::paragraphFormat(int start, int end) const
{
    return m_text.paragraphFormat(start, rangeEnd(end));
}

// The alignment is checked only when the mask's lowest bit is set; otherwise its value may be
// anything, as the caller does not ask for it.
void TextObject::setParagraphFormat(int start, int end, const ParagraphFormat& format)
{
    const int value = int(format.alignment);
    if ((format.mask & 1) && (value < 0 || value > 2))
        throw EngineError(E_INVALIDARG, iid::Text, QStringLiteral("Unknown paragraph alignment %1").arg(value));
    m_text.setParagraphFormat(start, rangeEnd(end), format);
    notifyChanged();
}

// Goes to the text without announcing a change, unlike setCharFormat.
void TextObject::setInsertionFormat(const CharFormat& format)
{
    m_text.setInsertionFormat(format);
}

void TextObject::setInsertionState(int state)
{
    m_text.setInsertionState(state);
}

// Goes through setCharFormat, which resolves a negative end and announces the change.
void TextObject::setFont(int start, int end, const LogFontRecord& font)
{
    setCharFormat(start, end, formatFromFont(font));
}

void TextObject::setRichText(const RichText& text)
{
    m_text = text;
    notifyChanged();
}

// An equal value returns early, as in the setters below, so that setting the same thing again
// announces no change.
void TextObject::setFitToFrame(bool fit)
{
    if (fit == m_options.fit)
        return;
    m_options.fit = fit;
    notifyChanged();
}

// The test for a finite value comes first because a value that is not a number would pass the
// comparison with zero.
void TextObject::setScale(double scale)
{
    if (!std::isfinite(scale) || scale <= 0.0)
        throw EngineError(E_INVALIDARG, iid::TextLayout, QStringLiteral("The scale must be a positive number"));
    if (scale == m_options.scale)
        return;
    m_options.scale = scale;
    notifyChanged();
}

void TextObject::setSizeRatio(double ratio)
{
    if (!std::isfinite(ratio) || ratio <= 0.0)
        throw EngineError(E_INVALIDARG, iid::TextLayout, QStringLiteral("The size ratio must be a positive number"));
    if (ratio == m_options.sizeRatio)
        return;
    m_options.sizeRatio = ratio;
    notifyChanged();
}

void TextObject::setMultiLine(bool multiLine)
{
    if (multiLine == m_multiLine)
        return;
    m_multiLine = multiLine;
    notifyChanged();
}

// Only the proportion of the rectangle counts: 200 by 100 and 400 by 200 give the same size. An
// empty rectangle has no proportion and is refused.
double TextObject::fittedSize(const QRect& rect) const
{
    if (rect.width() <= 0 || rect.height() <= 0)
        throw EngineError(E_INVALIDARG, iid::TextLayout, QStringLiteral("Cannot fit text into an empty rectangle"));
    return fittedTextSize(m_text, m_options, double(rect.width()) / double(rect.height()));
}

// Scales the sizes together so that the largest becomes the given one. Sizes of 10 and 20 set to
// 40 are multiplied by 2 and become 20 and 40, keeping their ratio.
void TextObject::setUniformSize(double size)
{
    if (!std::isfinite(size) || size <= 0.0)
        throw EngineError(E_INVALIDARG, iid::TextLayout, QStringLiteral("The size must be a positive number"));
    const double largest = m_text.largestSize();
    // The negated comparison also catches a largest size that is not a number. Without a positive
    // one there is nothing to divide by.
    if (!(largest > 0.0) || largest == size)
        return;
    m_text.scaleSizes(size / largest);
    notifyChanged();
}

// Lays the text out for the proportions of the object's own size, not for a frame it was drawn in,
// and keeps nothing of the layout. A height of zero counts as a square.
QStringList TextObject::layoutLines() const
{
    const TVekSize frame = size();
    const double aspect = frame.height > 0.0 ? frame.width / frame.height : 1.0;
    return TextBoxLayout(m_text, m_options, aspect).lineTexts();
}

void TextObject::setWrap(bool wrap)
{
    if (wrap == m_options.wrap)
        return;
    m_options.wrap = wrap;
    notifyChanged();
}

void TextObject::setVerticalAlignment(std::int32_t alignment)
{
    if (alignment < 0 || alignment > 2)
        throw EngineError(E_INVALIDARG, iid::VerticalAlignment,
                          QStringLiteral("Unknown vertical alignment %1").arg(alignment));
    if (VerticalAlignment(alignment) == m_options.verticalAlignment)
        return;
    m_options.verticalAlignment = VerticalAlignment(alignment);
    notifyChanged();
}

// One announcement covers all the options, and it is made even when nothing differs.
void TextObject::setOptions(const TextBoxOptions& options, bool multiLine)
{
    m_options = options;
    m_multiLine = multiLine;
    notifyChanged();
}

void TextObject::draw(const DrawContext& context, const TVekFrame& frame)
{
    const DrawContext prepared = context.preparedFor(*this);
    // The painter and frame come from what the effects hand to the lambda, since that may be a
    // layer of theirs. The colour transform is still the one prepared for this object.
    drawWithLayerEffects(prepared, *this, frame, layerEffects(), [&](const DrawContext& inner, const TVekFrame& f) {
        ObjectPainter op(inner, f);
        if (!op.isVisible())
            return;
        m_drawn.draw(op.painter(), op.exactRect(), m_text, prepared.preparedTransform.get(), m_options);
    });
}

namespace {

// Decides whether a kept layout may be used again. An option added to TextBoxOptions that alters
// the lines must be compared here too, or a layout made for its old value would be drawn.
bool sameLayoutOptions(const TextBoxOptions& a, const TextBoxOptions& b)
{
    return a.fit == b.fit && a.wrap == b.wrap && a.verticalAlignment == b.verticalAlignment && a.scale == b.scale
           && a.sizeRatio == b.sizeRatio;
}

// The layouts the application's thread drew last, for every object of the same text and shape.
// Only that thread shares them: it lives as long as the process, so its fonts outlive the
// layouts, where another thread's id may come again on a new thread without its fonts.
class SharedLayouts {
public:
    static SharedLayouts* forThisThread()
    {
        const QCoreApplication* application = QCoreApplication::instance();
        // Callers must expect null and then work with a layout of their own. As only one thread
        // gets past this line, the list needs no lock.
        if (!application || QThread::currentThread() != application->thread())
            return nullptr;
        static SharedLayouts layouts;
        return &layouts;
    }

    // A hit moves to the front, so the back of the list holds the layout unused for longest. The
    // smallest em need not be equal: the layout itself says whether it serves the one asked for.
    std::shared_ptr<const TextBoxLayout> find(const RichText& text, const TextBoxOptions& options, double aspect,
                                              double smallestEm)
    {
        for (auto it = m_layouts.begin(); it != m_layouts.end(); ++it) {
            // The cheap comparisons stand first, so that texts are compared character by character
            // only when all else fits.
            if (it->aspect == aspect && sameLayoutOptions(it->options, options)
                && it->layout->servesSmallestEm(smallestEm) && it->text == text) {
                // Splicing moves the node without copying the text or the layout, and leaves the
                // iterator valid.
                m_layouts.splice(m_layouts.begin(), m_layouts, it);
                return m_layouts.front().layout;
            }
        }
        return nullptr;
    }

    // Expects that find has just failed for the same key: it does not look for an equal entry
    // itself.
    void insert(const RichText& text, const TextBoxOptions& options, double aspect,
                std::shared_ptr<const TextBoxLayout> layout)
    {
        // Counted before the size test, so that a layout too large to keep still shows up as made.
        ++m_made;
        // Must be worked out before the layout is moved into its entry below, after which the
        // pointer is empty.
        const std::size_t bytes = bytesOf(text, *layout);
        // A layout that alone would take more than all the kept ones may hold is drawn, not kept.
        if (bytes > kKeptBytes)
            return;
        m_layouts.push_front(Entry{text, options, aspect, std::move(layout), bytes});
        m_bytes += bytes;
        // Drops from the back, the least recently used first. The new entry fits the byte limit by
        // itself, so the loop ends at the latest when it is the only one left.
        while (m_layouts.size() > kKept || m_bytes > kKeptBytes) {
            m_bytes -= m_layouts.back().bytes;
            m_layouts.pop_back();
        }
    }

    // The count of layouts made goes on. Objects that drew a layout share its ownership, so theirs
    // stays alive.
    void clear()
    {
        m_layouts.clear();
        m_bytes = 0;
    }

    // Down to `bound` bytes, the largest layouts first: what a few overlong texts took goes, and
    // the many small ones the next draws want stay.
    void trim(std::size_t bound)
    {
        if (m_bytes <= bound)
            return;
        // Sorting iterators leaves the list in its order of use. Erasing a list node does not
        // invalidate the iterators to the others, so the loop can go on after each one.
        std::vector<std::list<Entry>::iterator> largest;
        largest.reserve(m_layouts.size());
        for (auto it = m_layouts.begin(); it != m_layouts.end(); ++it)
            largest.push_back(it);
        std::stable_sort(largest.begin(), largest.end(), [](const auto& a, const auto& b) { return a->bytes > b->bytes; });
        // With entries of 50, 30 and 20 bytes and a bound of 60, dropping the 50 brings the sum to
        // 50 and the loop stops, leaving two.
        for (const auto& it : largest) {
            if (m_bytes <= bound)
                break;
            m_bytes -= it->bytes;
            m_layouts.erase(it);
        }
    }

    std::size_t size() const { return m_layouts.size(); }
    std::size_t bytes() const { return m_bytes; }
    std::uint64_t made() const { return m_made; }

private:
    // A class's captions: a print draws each caption again after those of the whole class.
    // Searched through in far less time than one layout takes.
    static constexpr std::size_t kKept = 512;
    // What the kept layouts may hold: a class's captions take a small share of it.
    static constexpr std::size_t kKeptBytes = kKeptTextLayoutBytes;
    // What a laid-out character costs beyond the text: its glyph, advance, offset and attributes.
    static constexpr std::size_t kBytesPerGlyph = 64;

    // The memory an entry holds: its text and the layout's own copy of it (each character with
    // its format), and the shaped glyphs of what was laid out.
    static std::size_t bytesOf(const RichText& text, const TextBoxLayout& layout)
    {
        const std::size_t perCharacter = sizeof(QChar) + sizeof(int);
        // With 2 bytes for a character and 4 for its format index, a fully laid out text of 10
        // characters counts as 2 * 10 * 6 + 10 * 64 = 760 bytes. It is an estimate for the limit,
        // not a measured size.
        return 2 * std::size_t(text.length()) * perCharacter + std::size_t(layout.laidOutLength()) * kBytesPerGlyph;
    }

    struct Entry {
        RichText text;
        TextBoxOptions options;
        double aspect;
        std::shared_ptr<const TextBoxLayout> layout;
        // Kept from the insertion, so that removing the entry takes off exactly what it added to
        // the sum.
        std::size_t bytes;
    };
    // Most recently used first.
    std::list<Entry> m_layouts;
    // The sum of the bytes of all entries. Whatever adds or removes an entry must adjust it.
    std::size_t m_bytes = 0;
    std::uint64_t m_made = 0;
};

// An em of two device pixels: half a point at 300 ppi. A glyph of that size is a smudge on any
// device, and a text shrunk below it would only cost memory and time for nothing seen.
constexpr double kSmallestEmPixels = 2.0;

// The smallest em worth laying out for a frame drawn into `rect` with the painter, as a share of
// the frame's height.
double smallestEmOn(const QPainter& painter, const QRectF& rect)
{
    // Device pixels to one unit of the painter, whatever it turns.
    const double pixels = std::sqrt(std::abs(painter.deviceTransform().determinant()));
    // The determinant is an area, hence the root above: a painter scaled by 2 both ways has a
    // determinant of 4 and gives 2 pixels to a unit. A frame 100 units high is then 200 pixels,
    // and the smallest em 2 / 200 = 0.01.
    const double height = rect.height() * pixels;
    // A height of zero or without bound gives 0 instead of a division that means nothing.
    return height > 0.0 && std::isfinite(height) ? kSmallestEmPixels / height : 0.0;
}

} // namespace

// Does something only on the application's thread. An object keeps the layout it drew last, so
// this does not free the layouts still held that way.
void forgetTextLayouts()
{
    if (SharedLayouts* const shared = SharedLayouts::forThisThread())
        shared->clear();
}

void trimTextLayouts()
{
    if (SharedLayouts* const shared = SharedLayouts::forThisThread())
        shared->trim(kTextLayoutBytesBetweenPrints);
}

// On any other thread the answer is an empty record, whatever the application's thread holds.
KeptTextLayouts keptTextLayouts()
{
    SharedLayouts* const shared = SharedLayouts::forThisThread();
    return shared ? KeptTextLayouts{shared->size(), shared->bytes(), shared->made()} : KeptTextLayouts{};
}

// Tries three sources in turn: the layout this object drew last, one another object of the same
// text left in the shared list, and a new one. The colours are mapped into the text first, so a
// different transform counts as a different text.
void TextObject::DrawnLayout::draw(QPainter& painter, const QRectF& rect, const RichText& whole,
                                   const IColourTransform* colours, const TextBoxOptions& options)
{
    const double aspect = rect.width() / rect.height();
    const double smallestEm = smallestEmOn(painter, rect);
    // Only what the frame can show is copied, compared and kept from here on.
    const RichText text = withTransformedColours(TextBoxLayout::shownText(whole, options, aspect, smallestEm), colours);
    // Held until the drawing is done, so that a second thread drawing the same object cannot
    // replace the layout under it. The text is prepared before, outside the lock.
    const std::lock_guard<std::mutex> hold(m_lock);
    // A layout made on another thread is not used again, even when all else is equal, because its
    // fonts belong to that thread.
    const bool same = m_layout && m_thread == std::this_thread::get_id() && m_aspect == aspect
                      && sameLayoutOptions(m_options, options) && m_layout->servesSmallestEm(smallestEm)
                      && m_text == text;
    if (!same) {
        SharedLayouts* const shared = SharedLayouts::forThisThread();
        m_layout = shared ? shared->find(text, options, aspect, smallestEm) : nullptr;
        if (!m_layout) {
            m_layout = std::make_shared<const TextBoxLayout>(text, options, aspect, smallestEm);
            // Counts only the layouts this object had to make, not those it found in the shared
            // list.
            ++m_made;
            if (shared)
                shared->insert(text, options, aspect, m_layout);
        }
        // The key is stored for a shared layout as well as for a new one; otherwise the next draw
        // would compare with the key of an older layout.
        m_text = text;
        m_options = options;
        m_aspect = aspect;
        m_thread = std::this_thread::get_id();
    }
    m_layout->draw(painter, rect);
}

// Lays the text out as a draw would, takes the area the lines cover and turns it with the frame.
// Where that is impossible or yields nothing, the bounds come from the frame alone.
QRect TextObject::drawnBounds(const DrawContext& context, const TVekFrame& frame) const
{
    // Effects draw the text through a layer over its frame and their reach: nothing past that
    // shows, and the lines need not be laid out.
    if (effectCount() > 0)
        return drawnBoundsAround(context, *this, frame);
    const TVekFrame pixels = context.mapping.MapFrame(frame);
    // The comparisons are negated so that a width or height that is not a number is turned away
    // along with zero and negative ones.
    if (!(pixels.width > 0.0) || !(pixels.height > 0.0) || !std::isfinite(pixels.width) || !std::isfinite(pixels.height)
        || !std::isfinite(pixels.x) || !std::isfinite(pixels.y))
        return drawnBoundsAround(context, *this, frame);
    const double aspect = pixels.width / pixels.height;
    const double smallestEm = kSmallestEmPixels / pixels.height;
    // The area is in shares of the frame from its top left corner, while the frame is placed by
    // its middle. On a frame 200 pixels wide, an x of 0.1 becomes a left edge at -100 + 20 = -80.
    const QRectF area = m_drawnArea.of(TextBoxLayout::shownText(m_text, m_options, aspect, smallestEm), m_options,
                                       aspect, smallestEm);
    if (area.isEmpty())
        return drawnBoundsAround(context, *this, frame);
    // Where a draw puts the lines (ObjectPainter): the frame's rectangle centred on its middle
    // and turned with it.
    const QRectF local(-pixels.width / 2.0 + area.x() * pixels.width, -pixels.height / 2.0 + area.y() * pixels.height,
                       area.width() * pixels.width, area.height() * pixels.height);
    QTransform place;
    // Qt applies the transform added last first: the rectangle is turned about the frame's middle
    // and then moved there. The other order would swing it around the device's origin.
    place.translate(pixels.x, pixels.y);
    // The rotation counts in turns, and whole turns are taken off: 1.25 leaves 0.25, which is -90
    // degrees for Qt. A rotation of -0.25 leaves 0.75, or -270 degrees, the same position as 90.
    const double turns = pixels.rotation - std::floor(pixels.rotation);
    if (turns != 0.0)
        place.rotate(-turns * 360.0);
    return drawnBoundsAround(context, *this, frame, place.mapRect(local));
}

// Written out because a mutex cannot be copied. The other object's fields are read under its lock,
// as another thread may be measuring it; a field added to the class must be added here too.
TextObject::DrawnArea::DrawnArea(const DrawnArea& other)
{
    const std::lock_guard<std::mutex> hold(other.m_lock);
    m_known = other.m_known;
    m_text = other.m_text;
    m_options = other.m_options;
    m_aspect = other.m_aspect;
    m_smallestEm = other.m_smallestEm;
    m_area = other.m_area;
}

// The lock is not held while a layout is made, so a slow text does not hold up other callers. Two
// threads may then both lay out the same text; the later one's result is kept, and each returns
// the area it worked out itself.
QRectF TextObject::DrawnArea::of(const RichText& text, const TextBoxOptions& options, double aspect, double smallestEm)
{
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        // All parts of the key must be equal, the smallest em included, since only the area is
        // kept and there is no layout left to ask.
        if (m_known && m_aspect == aspect && m_smallestEm == smallestEm && sameLayoutOptions(m_options, options)
            && m_text == text)
            return m_area;
    }
    // The layout a draw of the same text made serves; else one is made for the answer alone.
    SharedLayouts* const shared = SharedLayouts::forThisThread();
    std::shared_ptr<const TextBoxLayout> layout = shared ? shared->find(text, options, aspect, smallestEm) : nullptr;
    if (!layout)
        layout = std::make_shared<const TextBoxLayout>(text, options, aspect, smallestEm);
    const QRectF area = layout->drawnArea();
    const std::lock_guard<std::mutex> hold(m_lock);
    // Until this is set the fields hold no answer, and a key that happens to match them must not
    // count as a hit.
    m_known = true;
    m_text = text;
    m_options = options;
    m_aspect = aspect;
    m_smallestEm = smallestEm;
    m_area = area;
    return area;
}

void TextObject::saveContent(QDataStream& out) const
{
    writeRichText(out, m_text);
    out << m_options.fit << m_options.wrap << qint32(m_options.verticalAlignment) << m_options.scale
        << m_options.sizeRatio << m_multiLine;
    m_layerEffects.save(out);
}

// The members are assigned directly, so loading announces no change. A bad stream throws before
// the first assignment.
void TextObject::loadContent(QDataStream& in, std::uint32_t)
{
    RichText text;
    if (!readRichText(in, &text))
        throwBadStream(QStringLiteral("text"));
    TextBoxOptions options;
    qint32 vertical = 0;
    bool multiLine = false;
    in >> options.fit >> options.wrap >> vertical >> options.scale >> options.sizeRatio >> multiLine;
    // The state of the stream is checked before the values, which mean nothing after a failed
    // read.
    checkStream(in);
    if (vertical < 0 || vertical > 2 || !std::isfinite(options.scale) || options.scale <= 0.0
        || !std::isfinite(options.sizeRatio) || options.sizeRatio <= 0.0)
        throwBadStream(QStringLiteral("text layout"));
    options.verticalAlignment = VerticalAlignment(vertical);
    LayerEffectList effects;
    if (!effects.load(in))
        throwBadStream(QStringLiteral("layer effects"));
    m_text = text;
    m_options = options;
    m_multiLine = multiLine;
    m_layerEffects = effects;
}

// ---- CurvedText ----------------------------------------------------------------------------

CurvedText::CurvedText() : m_inner(std::make_shared<TextObject>())
{
    setSize(TVekSize(VekUnitRelative, 1.0, 1.0, 0.0));
    // The designer edits the characters through the inner object: its changes are ours.
    watch(m_inner.get());
}

// The inner text is cloned, not shared, so editing the copy leaves the original's characters
// alone. The copy has to watch its own clone, or edits to it would go unnoticed.
CurvedText::CurvedText(const CurvedText& other)
    : ImageBase(other), LayerEffectsHolder(other),
      m_inner(std::make_shared<TextObject>(*other.m_inner)), m_scale(other.m_scale),
      m_kerning(other.m_kerning)
{
    watch(m_inner.get());
}

CurvedText::~CurvedText()
{
    // Runs before the members are destroyed, so the inner text still exists when the watching
    // ends.
    stopWatching();
}

std::vector<const IImage*> CurvedText::containedObjects() const
{
    std::vector<const IImage*> result = ImageBase::containedObjects();
    result.push_back(m_inner.get());
    return result;
}

QUuid CurvedText::classId() const
{
    return clsid::CurvedText;
}

void CurvedText::setScale(double scale)
{
    if (!std::isfinite(scale) || scale <= 0.0)
        throw EngineError(E_INVALIDARG, iid::CurvedText, QStringLiteral("The scale must be a positive number"));
    if (scale == m_scale)
        return;
    m_scale = scale;
    notifyChanged();
}

// Kerning is a share of the em added after each character. The comparison uses the limited value,
// so setting 12 twice stores 10 and announces one change. The finite test must come first, as
// limiting would let a value that is not a number through.
void CurvedText::setKerning(double kerning)
{
    if (!std::isfinite(kerning))
        throw EngineError(E_INVALIDARG, iid::CurvedText, QStringLiteral("The kerning must be a number"));
    kerning = std::clamp(kerning, 0.0, 10.0);
    if (kerning == m_kerning)
        return;
    m_kerning = kerning;
    notifyChanged();
}

void CurvedText::setTextFrom(const ITextObject& text)
{
    // The inner text announces its own change, which this object watches. The batch is opened
    // first so that this and the announcement below both fall within it.
    ChangeBatch batch(*this);
    m_inner->setRichText(text.richText());
    notifyChanged();
}

void CurvedText::setFont(int start, int end, const LogFontRecord& font)
{
    ChangeBatch batch(*this);
    m_inner->setFont(start, end, font);
    notifyChanged();
}

// Measures the characters, shrinks them if they are too long for the arc, centres them and gives
// each a point and an angle. Spaces take up width but get no entry, so an entry is matched to its
// character by index and not by its place in the list. An empty text or rectangle gives an empty
// list.
std::vector<CurvedText::SetCharacter> CurvedText::setAlongArc(const RichText& text, const QRectF& rect,
                                                               double smallestEm) const
{
    std::vector<SetCharacter> set;
    const QString characters = text.text();
    if (characters.isEmpty() || !(rect.width() > 0.0) || !(rect.height() > 0.0))
        return set;

    // A size of 1 sets the em at a quarter of the frame's height: the rest is the arc's rise.
    const double emPerSize = rect.height() * 0.25 * m_inner->sizeRatio() * m_scale;
    // In a frame 200 high with both scales at 1, a size of 1 is an em of 50, and a largest size of
    // 0.5 gives 25.
    const double largestEm = std::max(0.0, text.largestSize()) * emPerSize;

    // The baseline: the upper half of an ellipse standing on the frame's bottom edge.
    const double rx = std::max(1.0, rect.width() * 0.5 - largestEm * 0.5);
    // The 1.2 em kept free are 0.2 below the baseline's ends and one above its top. With a height
    // of 200 and an em of 25, the rise is 170 and the ends lie 5 above the bottom, which leaves 25
    // for the letters at the top. The minimum of 1 keeps an ellipse even in a very flat frame.
    const double ry = std::max(1.0, rect.height() - largestEm * 1.2);
    const QPointF centre(rect.center().x(), rect.bottom() - largestEm * 0.2);
    QPainterPath arc;
    const QRectF ellipse(centre.x() - rx, centre.y() - ry, 2 * rx, 2 * ry);
    // Qt counts these angles counter-clockwise from the right: the arc starts at the left end and
    // runs over the top to the right one. Without the move, arcTo would first draw a line from the
    // path's origin, and its length would count.
    arc.arcMoveTo(ellipse, 180.0);
    arc.arcTo(ellipse, 180.0, -180.0);
    const double length = arc.length();

    // Text longer than the arc is set smaller, but no smaller than glyphs worth drawing; what then
    // lies past the arc's end is neither measured nor drawn.
    const double smallestShrink = largestEm > 0.0 ? std::min(1.0, smallestEm * rect.height() / largestEm) : 0.0;
    // Both lists go by the index of the character, spaces included. They end early when text is
    // left out.
    std::vector<QFont> fonts;
    std::vector<double> advances;
    double total = 0.0;
    bool leftOut = false;
    for (int i = 0; i < characters.size(); ++i) {
        // Even at the smallest size, the characters so far already fill the arc. With a smallest
        // shrink of 0.08 and an arc of 300, measuring stops once the total passes 3750, which
        // bounds the work for very long texts.
        if (total * smallestShrink > length) {
            leftOut = true;
            break;
        }
        const CharFormat& format = text.formatAt(i);
        const double em = format.size * emPerSize;
        fonts.push_back(fontForFormat(format, std::max(em, 1.0)));
        // A font's pixel size is a whole number, so the advance is measured there and scaled to
        // the exact em. If an em of 12.6 gets a font of 13 pixels, an advance of 7 becomes about
        // 6.8.
        const double advance = QFontMetricsF(fonts.back()).horizontalAdvance(characters.at(i)) * em
                               / std::max(1.0, double(fonts.back().pixelSize()));
        advances.push_back(advance + m_kerning * em);
        total += advances.back();
    }
    // Text is only ever made smaller: a total of 400 on an arc of 300 gives 0.75, and a total of
    // 200 stays at 1. Text that was cut off takes the smallest shrink, as its true total is not
    // known.
    const double shrink = leftOut ? smallestShrink : total > length ? std::max(length / total, smallestShrink) : 1.0;
    // Centres the text: 200 on an arc of 300 starts at 50. Text that is still too long starts at
    // the arc's beginning.
    double position = std::max(0.0, (length - total * shrink) * 0.5);

    for (int i = 0; i < int(advances.size()) && position <= length; ++i) {
        const double advance = advances[std::size_t(i)] * shrink;
        const double middle = position + advance * 0.5;
        position += advance;
        // Comes after the position has moved on, so that a space keeps its gap.
        if (characters.at(i).isSpace())
            continue;
        // The last character may begin on the arc and have its middle past the end, so the length
        // is held to the arc.
        const double percent = arc.percentAtLength(std::clamp(middle, 0.0, length));
        const CharFormat& format = text.formatAt(i);
        const double em = format.size * emPerSize * shrink;
        const QFont& font = fonts[std::size_t(i)];
        // The scale takes the font from its whole pixel size to the shrunk em. The angle changes
        // sign because path angles run counter-clockwise and the painter turns clockwise.
        set.push_back({i, font, em / std::max(1.0, double(font.pixelSize())), arc.pointAtPercent(percent),
                       -arc.angleAtPercent(percent)});
    }
    return set;
}

// The characters, colours and positions must come from the same text, since each entry refers to
// its character by index.
void CurvedText::drawInto(QPainter& painter, const QRectF& rect, const IColourTransform* transform) const
{
    const RichText text = withTransformedColours(m_inner->richText(), transform);
    const std::vector<SetCharacter> set = setAlongArc(text, rect, smallestEmOn(painter, rect));
    if (set.empty())
        return;
    const QString characters = text.text();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (const SetCharacter& c : set) {
        // Saved for each character, so that the next one does not start from this one's position,
        // turn and scale.
        painter.save();
        // With this order of calls a letter is scaled first, then turned about its baseline's
        // middle, then moved to its point on the arc.
        painter.translate(c.point);
        painter.rotate(c.angle);
        painter.scale(c.fontScale, c.fontScale);
        painter.setFont(c.font);
        painter.setPen(colorFromColorRef(text.formatAt(c.index).colour));
        const double width = QFontMetricsF(c.font).horizontalAdvance(characters.at(c.index));
        // The point belongs to the middle of the letter, so drawing starts half a width to the
        // left. The width is in the font's own size because the painter is already scaled.
        painter.drawText(QPointF(-width * 0.5, 0.0), QString(characters.at(c.index)));
        painter.restore();
    }
    painter.restore();
}

// Places the letters as a draw does and unites their boxes on the device. The colours are left
// unmapped, as only the extent is wanted.
QRect CurvedText::drawnBounds(const DrawContext& context, const TVekFrame& frame) const
{
    // Effects draw the text through a layer over its frame and their reach: nothing past that
    // shows.
    if (effectCount() > 0)
        return drawnBoundsAround(context, *this, frame);
    const ObjectPlacement placement = placeObject(context, frame);
    const QRectF rect = placement.exactRect;
    if (!(rect.width() > 0.0) || !(rect.height() > 0.0) || !std::isfinite(rect.width()) || !std::isfinite(rect.height())
        || !std::isfinite(rect.x()) || !std::isfinite(rect.y()))
        return drawnBoundsAround(context, *this, frame);
    // A flat frame sets letters taller than itself: their tops, and the ends of the arc turned
    // upright, reach past the frame.
    const RichText text = m_inner->richText();
    const QString characters = text.text();
    const QTransform toDevice = placement.toDevice();
    // Starts as a null rectangle, which Qt ignores when uniting, so the first letter alone sets
    // the reach.
    QRectF reach;
    for (const SetCharacter& c : setAlongArc(text, rect, kSmallestEmPixels / rect.height())) {
        const QFontMetricsF metrics(c.font);
        const QChar character = characters.at(c.index);
        const double width = metrics.horizontalAdvance(character);
        // The glyph's ink and its line box, each from the baseline's middle, with a pixel of the
        // glyph's smoothing.
        QRectF glyph = metrics.boundingRect(character).translated(-width * 0.5, 0.0);
        glyph |= QRectF(-width * 0.5, -metrics.ascent(), width, metrics.ascent() + metrics.descent());
        // The box is still in the font's units here: at a scale of 0.5, one pixel is 2 units.
        const double pixel = c.fontScale > 0.0 ? 1.0 / c.fontScale : 0.0;
        glyph.adjust(-pixel, -pixel, pixel, pixel);
        QTransform place;
        place.translate(c.point.x(), c.point.y());
        place.rotate(c.angle);
        place.scale(c.fontScale, c.fontScale);
        // The left transform applies first: from the letter to the frame, then from the frame to
        // the device.
        reach |= (place * toDevice).mapRect(glyph);
    }
    return drawnBoundsAround(context, *this, frame, reach);
}

void CurvedText::draw(const DrawContext& context, const TVekFrame& frame)
{
    const DrawContext prepared = context.preparedFor(*this);
    const auto& transform = prepared.preparedTransform;
    drawWithLayerEffects(prepared, *this, frame, layerEffects(), [&](const DrawContext& inner, const TVekFrame& f) {
        ObjectPainter op(inner, f);
        if (op.isVisible())
            drawInto(op.painter(), op.exactRect(), transform.get());
    });
}

// Of the inner text's options only the size ratio is stored; the others do not come back on
// loading.
void CurvedText::saveContent(QDataStream& out) const
{
    writeRichText(out, m_inner->richText());
    out << m_inner->sizeRatio() << m_scale << m_kerning;
    m_layerEffects.save(out);
}

void CurvedText::loadContent(QDataStream& in, std::uint32_t)
{
    RichText text;
    if (!readRichText(in, &text))
        throwBadStream(QStringLiteral("curved text"));
    double ratio = 0.85, scale = 1.0, kerning = 0.0;
    in >> ratio >> scale >> kerning;
    checkStream(in);
    // The ratio and scale must be positive, but the kerning need only be finite: one out of range
    // is limited below and does not make the stream bad.
    if (!std::isfinite(ratio) || ratio <= 0.0 || !std::isfinite(scale) || scale <= 0.0 || !std::isfinite(kerning))
        throwBadStream(QStringLiteral("curved text settings"));
    LayerEffectList effects;
    if (!effects.load(in))
        throwBadStream(QStringLiteral("layer effects"));
    // These go through the inner text's setters, which announce their changes, while the fields
    // below are assigned directly.
    m_inner->setRichText(text);
    m_inner->setSizeRatio(ratio);
    m_scale = scale;
    m_kerning = std::clamp(kerning, 0.0, 10.0);
    m_layerEffects = effects;
}

// ---- BarcodeObject -------------------------------------------------------------------------

BarcodeObject::BarcodeObject()
{
    setSize(TVekSize(VekUnitInch, 2.0, 0.5, 0.0));
}

QUuid BarcodeObject::classId() const
{
    return clsid::Barcode;
}

// Takes any text, whether or not the chosen kind can carry it; encodingError tells.
void BarcodeObject::setData(const QString& data)
{
    if (data == m_data)
        return;
    m_data = data;
    notifyChanged();
}

// The kind is held as a number and cast wherever it is used, so an unknown one must not get past
// here.
void BarcodeObject::setKind(std::int32_t kind)
{
    if (!isValidBarcodeKind(kind))
        throw EngineError(E_INVALIDARG, iid::Barcode, QStringLiteral("Unknown barcode type %1").arg(kind));
    if (kind == m_kind)
        return;
    m_kind = kind;
    notifyChanged();
}

void BarcodeObject::setCharactersPerInch(std::int16_t cpi)
{
    if (cpi == m_cpi)
        return;
    m_cpi = cpi;
    notifyChanged();
}

void BarcodeObject::setBarColor(ColorRef colour)
{
    // Cleared before the comparison, so that a colour differing only in its top byte does not
    // count as a change.
    colour &= 0x00FFFFFF;
    if (colour == m_colour)
        return;
    m_colour = colour;
    notifyChanged();
}

// Encodes afresh on each call, so the answer fits the current data and kind without any state to
// keep up to date.
QString BarcodeObject::encodingError() const
{
    return encodeBarcode(BarcodeKind(m_kind), m_data).error;
}

void BarcodeObject::draw(const DrawContext& context, const TVekFrame& frame)
{
    const DrawContext prepared = context.preparedFor(*this);
    const QColor colour = applyTransform(prepared.preparedTransform.get(), colorFromColorRef(m_colour));
    // Taken from the context the caller passed, not from the one the effects hand on. drawnBounds
    // takes it from its own context in the same way, so that both arrive at the same bar widths.
    const double dpi = deviceDotsPerInch(context);
    drawWithLayerEffects(prepared, *this, frame, layerEffects(), [&](const DrawContext& inner, const TVekFrame& f) {
        ObjectPainter op(inner, f);
        // The bars use the painter object's plain rectangle where text takes the exact one;
        // drawnBounds must measure with the matching rectangle.
        if (op.isVisible())
            drawBarcode(op.painter(), op.rect(), dpi, BarcodeKind(m_kind), m_data, m_cpi, colour);
    });
}

QRect BarcodeObject::drawnBounds(const DrawContext& context, const TVekFrame& frame) const
{
    // Effects draw the bars through a layer over their frame and their reach: nothing past that
    // shows.
    if (effectCount() > 0)
        return drawnBoundsAround(context, *this, frame);
    const ObjectPlacement placement = placeObject(context, frame);
    // The symbol is needed before the bounds, since its width depends on the data and the kind and
    // not on the frame alone.
    const BarcodeEncoding encoding = encodeBarcode(BarcodeKind(m_kind), m_data);
    // The mark drawn for data the bars cannot carry stays in the frame.
    if (!encoding.ok || placement.rect.width() <= 0 || placement.rect.height() <= 0)
        return drawnBoundsAround(context, *this, frame);
    // A bar is never narrower than a device pixel: on a coarse device (the designer's canvas)
    // the symbol is wider than a narrow frame and hangs out on both sides.
    const BarcodeLayout layout = layoutBarcode(encoding.symbol, BarcodeKind(m_kind), placement.rect,
                                               deviceDotsPerInch(context), m_cpi);
    // Only the sides come from the bar layout: the symbol may be wider than the frame, while its
    // top and height are the frame's.
    const QRectF bars(layout.left, placement.rect.top(), layout.width, placement.rect.height());
    return drawnBoundsAround(context, *this, frame, placement.toDevice().mapRect(bars));
}

void BarcodeObject::saveContent(QDataStream& out) const
{
    out << m_data << qint32(m_kind) << qint16(m_cpi) << quint32(m_colour);
    m_layerEffects.save(out);
}

void BarcodeObject::loadContent(QDataStream& in, std::uint32_t)
{
    QString data;
    qint32 kind = 0;
    qint16 cpi = 0;
    quint32 colour = 0;
    in >> data >> kind >> cpi >> colour;
    checkStream(in);
    // The stream goes around setKind, so its check is repeated here before the kind is stored.
    if (!isValidBarcodeKind(kind))
        throwBadStream(QStringLiteral("barcode type"));
    LayerEffectList effects;
    if (!effects.load(in))
        throwBadStream(QStringLiteral("layer effects"));
    m_data = data;
    m_kind = kind;
    m_cpi = cpi;
    // The same mask as in setBarColor, which compares new colours with this value.
    m_colour = colour & 0x00FFFFFF;
    m_layerEffects = effects;
}

// ---- Registration --------------------------------------------------------------------------

void registerTypeClasses()
{
    static std::once_flag once;
    // Threads that call at the same time wait until the classes are registered. A class already
    // known to the factory keeps its registration.
    std::call_once(once, [] {
        com::ClassFactory& factory = com::ClassFactory::instance();
        if (!factory.isRegistered(clsid::Text))
            factory.registerClass(clsid::Text, QStringLiteral("vekImage.Text"), [] { return std::make_shared<TextObject>(); });
        if (!factory.isRegistered(clsid::CurvedText))
            factory.registerClass(clsid::CurvedText, QStringLiteral("vekImage.CurvedText"),
                                  [] { return std::make_shared<CurvedText>(); });
        if (!factory.isRegistered(clsid::Barcode))
            factory.registerClass(clsid::Barcode, QStringLiteral("vekImage.Barcode"),
                                  [] { return std::make_shared<BarcodeObject>(); });
    });
    // Stands outside the block above, so it runs on every call and not just on the first.
    registerEffectClasses();
}

// Goes by the types the object really derives from. An id not listed here answers false even if
// the object has the interface, so a new interface needs its pair added.
bool answersTypeInterface(const com::IUnknown* object, const QUuid& id)
{
    if (!object)
        return false;
    // The type cannot be deduced from an argument, as there is none, which is why the calls below
    // name the operator to pass it.
    auto is = [object]<class T>() { return dynamic_cast<const T*>(object) != nullptr; };
    if (id == iid::Text)
        return is.operator()<ITextObject>();
    if (id == iid::TextLayout)
        return is.operator()<ITextLayout>();
    if (id == iid::VerticalAlignment)
        return is.operator()<IVerticalAlignment>();
    if (id == iid::CurvedText)
        return is.operator()<ICurvedText>();
    if (id == iid::CurvedTextFont)
        return is.operator()<ICurvedTextFont>();
    if (id == iid::Barcode)
        return is.operator()<IBarcode>();
    if (id == iid::LayerEffects)
        return is.operator()<ILayerEffects>();
    if (id == iid::Effect)
        return is.operator()<IEffect>();
    if (id == iid::DropShadow)
        return is.operator()<IDropShadow>();
    if (id == iid::OuterGlow)
        return is.operator()<IOuterGlow>();
    if (id == iid::InnerGlow)
        return is.operator()<IInnerGlow>();
    if (id == iid::Outline)
        return is.operator()<IOutline>();
    if (id == iid::BevelEmboss)
        return is.operator()<IBevelEmboss>();
    return false;
}

// Lays out and draws one text for each distinct set of faces into a picture that is then thrown
// away, which makes Qt load the fonts. Returns how many texts were drawn, not how many fonts were
// loaded.
int loadTextFonts(const std::vector<ImagePtr>& images)
{
    // A name of a few words in a cell of a class photo, at print resolution.
    QImage scratch(256, 64, QImage::Format_RGB32);
    scratch.fill(Qt::white);
    // Declared after the image so that it is destroyed first: a painter must not outlive what it
    // paints on.
    QPainter painter(&scratch);
    // The key is the list of faces with bold and italic, run by run. Sizes and characters do not
    // count, so many names in the same font cost one layout.
    std::set<QStringList> loaded;
    int laidOut = 0;
    // Turned round because the loop takes from the back: the images are visited in the order
    // given, and the children of a composite are pushed last to first for the same reason.
    std::vector<ImagePtr> pending(images.rbegin(), images.rend());
    while (!pending.empty()) {
        const ImagePtr image = std::move(pending.back());
        pending.pop_back();
        if (const auto composite = std::dynamic_pointer_cast<IComposite>(image)) {
            // Composites hold no cycles (Add refuses one): the search ends.
            for (int i = composite->Count() - 1; i >= 0; --i)
                pending.push_back(composite->GetItem(com::Variant::fromI4(i)));
            continue;
        }
        // The cast gives null for a null image as well as for another kind of object, and both are
        // passed over.
        const auto text = std::dynamic_pointer_cast<TextObject>(image);
        if (!text)
            continue;
        const RichText rich = text->richText();
        QStringList faces;
        for (const TextRun& run : text->textRuns())
            faces.push_back(QStringLiteral("%1/%2/%3").arg(run.format.face).arg(run.format.bold()).arg(run.format.italic()));
        if (faces.isEmpty() || !loaded.insert(faces).second)
            continue;
        // The picture gives an aspect of 4 and a smallest em of 2 / 64. The layout is made
        // directly and does not enter the shared list, so warming up pushes no kept layout out.
        const TextBoxLayout layout(rich, text->options(), double(scratch.width()) / scratch.height(),
                                   smallestEmOn(painter, QRectF(scratch.rect())));
        layout.draw(painter, QRectF(scratch.rect()));
        ++laidOut;
    }
    return laidOut;
}

} // namespace vekImage
