/*
 * Stores rich text as a string ending in a terminator break, a format index for each character
 * into a shared table, and an alignment for each paragraph. An edit clamps its positions, finds
 * the paragraph it touches while the string is still unchanged, then alters the three arrays
 * together; if they fell out of step, later lookups would read the wrong entry. Formats are merged
 * through apply, stored through formatIndex and thinned out by compactFormats, which renumbers
 * them and so comes last in an edit. A pending insertion format, kept outside the table, can stand
 * in for the neighbouring character's.
 */
#include "imaging/text/TextModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vekImage {

namespace {

constexpr int kMaxFaceLength = 31;

// Counts the breaks in the half-open range from .. to. The bounds are not checked here, so callers
// pass clamped positions.
int countBreaks(const QString& text, int from, int to)
{
    // Eight characters at a time: a design text of thousands of characters is counted on every
    // bulk insert.
    const auto* characters = reinterpret_cast<const char16_t*>(text.constData());
    int count = 0;
    int i = from;
#if defined(__SSE2__)
    // A match compares as -1: subtracting the comparison counts it in each of eight lanes, which
    // are added up before they could overflow.
    const __m128i breaks = _mm_set1_epi16(std::int16_t(u'\r'));
    const __m128i ones = _mm_set1_epi16(1);
    // Multiplying by one and adding neighbours widens the eight signed 16-bit lanes into four
    // 32-bit sums.
    auto addLanes = [&count, &ones](__m128i lanes) {
        alignas(16) std::int32_t sums[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(sums), _mm_madd_epi16(lanes, ones));
        count += sums[0] + sums[1] + sums[2] + sums[3];
    };
    __m128i lanes = _mm_setzero_si128();
    int pending = 0;
    for (; i + 8 <= to; i += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(characters + i));
        lanes = _mm_sub_epi16(lanes, _mm_cmpeq_epi16(block, breaks));
        // A lane grows by at most one a block, and 0x7FFF is the most a signed 16-bit lane holds;
        // one block more would turn the count negative when widened.
        if (++pending == 0x7FFF) {
            addLanes(lanes);
            lanes = _mm_setzero_si128();
            pending = 0;
        }
    }
    addLanes(lanes);
#endif
    // Takes the fewer than eight characters left over, or the whole range where SSE2 is not
    // available.
    for (; i < to; ++i)
        count += characters[i] == u'\r';
    return count;
}

// Line feeds and CR LF pairs become the paragraph break the text keeps.
QString normaliseBreaks(const QString& text)
{
    QString result = text;
    // The pairs have to go first: replacing line feeds first would turn CR LF into two breaks.
    // "a\r\nb\nc" becomes "a\rb\rc".
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    result.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    return result;
}

} // namespace

CharFormat CharFormat::defaults()
{
    CharFormat format;
    format.mask = CfmAll;
    format.size = 1.0;
    format.face = QStringLiteral("Times New Roman");
    return format;
}

// Copies just the fields named by `which`; other.mask is not consulted, so callers pass it
// themselves when it should decide. This format's own mask stays as it was.
void CharFormat::apply(const CharFormat& other, std::uint32_t which)
{
    if (which & CfmSize) {
        // A size that is zero, negative or not finite is ignored and the present one stays.
        if (std::isfinite(other.size) && other.size > 0.0)
            size = other.size;
    }
    const std::uint32_t effectBits[][2] = {
        {CfmBold, CfeBold}, {CfmItalic, CfeItalic}, {CfmUnderline, CfeUnderline}, {CfmStrike, CfeStrike}};
    // Each effect is replaced alone: a bold italic format given a non-bold one under CfmBold loses
    // bold and stays italic.
    for (const auto& [maskBit, effectBit] : effectBits) {
        if (which & maskBit)
            effects = (effects & ~effectBit) | (other.effects & effectBit);
    }
    if (which & CfmColour)
        colour = other.colour & 0x00FFFFFFu;
    if (which & CfmCodePage)
        codePage = other.codePage;
    // The face and its character set share one mask bit, so they change together; the name is cut
    // to kMaxFaceLength.
    if (which & CfmFace) {
        face = other.face.left(kMaxFaceLength);
        charSet = other.charSet;
    }
    if (which & CfmFlags)
        flags = other.flags;
}

// Compares the selected fields only, and never the masks. Faces match regardless of case, so
// callers that need the exact spelling compare the face as well.
bool CharFormat::sameAs(const CharFormat& other, std::uint32_t which) const
{
    if ((which & CfmSize) && size != other.size)
        return false;
    if ((which & CfmBold) && bold() != other.bold())
        return false;
    if ((which & CfmItalic) && italic() != other.italic())
        return false;
    if ((which & CfmUnderline) && underline() != other.underline())
        return false;
    if ((which & CfmStrike) && strike() != other.strike())
        return false;
    if ((which & CfmColour) && colour != other.colour)
        return false;
    if ((which & CfmCodePage) && codePage != other.codePage)
        return false;
    if ((which & CfmFace) && (QString::compare(face, other.face, Qt::CaseInsensitive) != 0 || charSet != other.charSet))
        return false;
    if ((which & CfmFlags) && flags != other.flags)
        return false;
    return true;
}

// An empty text is already one paragraph: its terminator, with format 0 and one alignment. The
// edits below rely on there being at least that much.
RichText::RichText()
    : m_text(QString(kParagraphBreak)), m_formatOfChar{0}, m_formats{CharFormat::defaults()},
      m_paragraphs{ParagraphAlignment::Left}, m_insertion(CharFormat::defaults())
{
}

// The end is clamped up to the start, so a reversed range gives an empty string. A range reaching
// length() includes the terminator.
QString RichText::characters(int start, int end) const
{
    start = std::clamp(start, 0, length());
    end = std::clamp(end, start, length());
    return m_text.mid(start, end - start);
}

// Finds or adds a format and answers its index. Adding may move the table, so no reference into
// m_formats may be held across this call. As only the last 32 are searched, equal formats can sit
// at different indexes: a different index does not prove a different format.
int RichText::formatIndex(const CharFormat& format)
{
    CharFormat complete = format;
    complete.mask = CfmAll;
    // Sharing is only to save memory: looking at the recent formats finds the usual repeats
    // without a cost that grows with the number of formats.
    const std::size_t from = m_formats.size() > 32 ? m_formats.size() - 32 : 0;
    for (std::size_t i = from; i < m_formats.size(); ++i) {
        if (m_formats[i].sameAs(complete, CfmAll) && m_formats[i].face == complete.face)
            return int(i);
    }
    m_formats.push_back(complete);
    return int(m_formats.size()) - 1;
}

// Drops formats no character uses and renumbers the rest in order of first use. Indexes held in
// local variables are stale afterwards.
void RichText::compactFormats()
{
    if (m_formats.size() < m_compactAt)
        return;
    std::vector<int> remap(m_formats.size(), -1);
    std::vector<CharFormat> kept;
    for (int& index : m_formatOfChar) {
        if (remap[std::size_t(index)] < 0) {
            remap[std::size_t(index)] = int(kept.size());
            kept.push_back(m_formats[std::size_t(index)]);
        }
        index = remap[std::size_t(index)];
    }
    m_formats = std::move(kept);
    // Waiting until the table has doubled spreads the cost of the pass over many edits: 40 formats
    // kept means the next pass at 80, 10 kept means at 64.
    m_compactAt = std::max<std::size_t>(64, m_formats.size() * 2);
}

void RichText::setText(const QString& text)
{
    // Copied before the removal, which takes away the character it may come from.
    const CharFormat format = m_hasInsertion ? m_insertion : formatAt(0);
    remove(0, length());
    insert(0, text, format);
    // All paragraphs of the new text take the alignment of the first, which survives the removal.
    m_paragraphs.assign(m_paragraphs.size(), paragraphAlignment(0));
}

void RichText::insert(int position, const QString& text)
{
    position = std::clamp(position, 0, length() - 1);
    CharFormat format;
    if (m_hasInsertion)
        format = m_insertion;
    else
        format = formatAt(position > 0 ? position - 1 : 0);
    insert(position, text, format);
}

void RichText::insert(int position, const QString& rawText, const CharFormat& format)
{
    const QString text = normaliseBreaks(rawText);
    if (text.isEmpty())
        return;
    position = std::clamp(position, 0, length() - 1);
    // Fields the mask leaves out come from the neighbouring character; a mask of 0 counts as all
    // fields.
    CharFormat complete = formatAt(position > 0 ? position - 1 : 0);
    complete.apply(format, format.mask == 0 ? CfmAll : format.mask);
    const int index = formatIndex(complete);
    const int paragraph = paragraphOf(position);
    m_text.insert(position, text);
    m_formatOfChar.insert(m_formatOfChar.begin() + position, std::size_t(text.size()), index);
    const int breaks = countBreaks(text, 0, int(text.size()));
    // Each new break splits the paragraph, and the parts inherit its alignment: a break put into
    // the second of left, centre, right gives left, centre, centre, right.
    m_paragraphs.insert(m_paragraphs.begin() + paragraph + 1, std::size_t(breaks), m_paragraphs[std::size_t(paragraph)]);
    compactFormats();
}

// Inserts text whose spans, in order, name entries of `formats`. Each entry is applied over the
// format reached so far, so fields it omits carry on from the previous span. The pending insertion
// format plays no part.
void RichText::insertRuns(int position, const QString& text, const std::vector<CharFormat>& formats,
                          const std::vector<FormatSpan>& spans, const std::vector<ParagraphAlignment>& alignments)
{
    if (text.contains(QLatin1Char('\n'))) {
        // Normalised stretch by stretch: a break ending one stretch and a line feed starting the
        // next stay two breaks, as two inserts would keep them.
        QString normalised;
        std::vector<FormatSpan> normalisedSpans;
        int covered = 0;
        for (const FormatSpan& span : spans) {
            const int length = std::clamp(span.length, 0, int(text.size()) - covered);
            const int before = int(normalised.size());
            normalised += normaliseBreaks(text.mid(covered, length));
            // Span lengths are measured again, since normalising shortens them: a span of 4 over
            // "a\r\nb" becomes 3. The repeated call finds no line feed and goes straight on.
            normalisedSpans.push_back({int(normalised.size()) - before, span.format});
            covered += length;
        }
        normalised += normaliseBreaks(text.mid(covered));
        insertRuns(position, normalised, formats, normalisedSpans, alignments);
        return;
    }
    position = std::clamp(position, 0, length() - 1);
    const int paragraph = paragraphOf(position);
    const int breaks = countBreaks(text, 0, int(text.size()));
    const ParagraphAlignment split = m_paragraphs[std::size_t(paragraph)];
    m_paragraphs.insert(m_paragraphs.begin() + paragraph + 1, std::size_t(breaks), split);
    // Covers the paragraph inserted into and one more for each break. When the list runs short its
    // last value repeats: centre, right over four paragraphs gives centre, right, right, right.
    // Values out of range become left.
    if (!alignments.empty()) {
        auto valid = [](ParagraphAlignment a) { return int(a) >= 0 && int(a) <= 2 ? a : ParagraphAlignment::Left; };
        ParagraphAlignment current = ParagraphAlignment::Left;
        for (int k = 0; k <= breaks; ++k) {
            if (std::size_t(k) < alignments.size())
                current = valid(alignments[std::size_t(k)]);
            m_paragraphs[std::size_t(paragraph + k)] = current;
        }
    }
    // This comes after the alignments, so an empty text can still realign the paragraph at the
    // position.
    if (text.isEmpty())
        return;

    // What a format entry makes over a stored format depends on both: the recent pairs are
    // remembered, so a text alternating between a few formats resolves each pair once.
    struct Resolved {
        // `base` and `index` are places in m_formats, before and after the entry is applied;
        // `entry` is a place in the caller's list.
        int base;
        int entry;
        int index;
    };
    std::vector<Resolved> recent;
    int currentIndex = m_formatOfChar[std::size_t(position > 0 ? position - 1 : 0)];
    const int count = int(text.size());
    m_text.insert(position, text);
    // The array gets its full size here and is not resized again in this method, which keeps the
    // raw pointer below valid while formatIndex grows the separate format table.
    m_formatOfChar.insert(m_formatOfChar.begin() + position, std::size_t(count), currentIndex);
    // Spans are a few characters each and there may be thousands: raw pointers and a plain search.
    int* const out = m_formatOfChar.data() + position;
    int covered = 0;
    for (const FormatSpan& span : spans) {
        // A negative length counts as 0, and one that overruns is cut to the characters left.
        const int length = std::clamp(span.length, 0, count - covered);
        if (length == 0)
            continue;
        // A format number outside the list leaves the running format in force for that span.
        if (span.format >= 0 && std::size_t(span.format) < formats.size()) {
            int known = -1;
            for (std::size_t r = recent.size(); r-- > 0;) {
                if (recent[r].base == currentIndex && recent[r].entry == span.format) {
                    known = recent[r].index;
                    break;
                }
            }
            if (known >= 0) {
                currentIndex = known;
            } else {
                const CharFormat& entry = formats[std::size_t(span.format)];
                // A copy, because formatIndex may move the table this element lives in.
                CharFormat complete = m_formats[std::size_t(currentIndex)];
                complete.apply(entry, entry.mask == 0 ? CfmAll : entry.mask);
                const int base = currentIndex;
                currentIndex = formatIndex(complete);
                if (recent.size() == 16)
                    recent.erase(recent.begin());
                recent.push_back({base, span.format, currentIndex});
            }
        }
        std::fill_n(out + covered, length, currentIndex);
        covered += length;
    }
    // Characters past the last span keep the format reached there.
    std::fill(out + covered, out + count, currentIndex);
    // Not before the loop ends: renumbering would make currentIndex and the remembered pairs point
    // at other formats.
    compactFormats();
}

void RichText::append(const QString& text)
{
    insert(length() - 1, text);
}

// The end is clamped before the terminator, which therefore cannot be removed. When breaks go, the
// joined paragraph keeps the alignment of the one where the range starts.
void RichText::remove(int start, int end)
{
    start = std::clamp(start, 0, length() - 1);
    end = std::clamp(end, start, length() - 1);
    if (start == end)
        return;
    const int paragraph = paragraphOf(start);
    const bool toEnd = end == length() - 1;
    // Up to the terminator every paragraph after the first one touched goes: no need to count.
    const int breaks = toEnd ? paragraphCount() - 1 - paragraph : countBreaks(m_text, start, end);
    if (toEnd) {
        // Cut and the terminator put back: the string keeps its room after the text, so a text
        // emptied and written again (a design text expanded) is written in place.
        const QChar terminator = m_text.back();
        m_text.truncate(start);
        m_text.append(terminator);
    } else {
        m_text.remove(start, end - start);
    }
    m_formatOfChar.erase(m_formatOfChar.begin() + start, m_formatOfChar.begin() + end);
    m_paragraphs.erase(m_paragraphs.begin() + paragraph + 1, m_paragraphs.begin() + paragraph + 1 + breaks);
}

// The reference points into the format table and lasts only until an edit changes that table.
const CharFormat& RichText::formatAt(int position) const
{
    position = std::clamp(position, 0, length() - 1);
    return m_formats[std::size_t(m_formatOfChar[std::size_t(position)])];
}

// The values are those of the first character; the mask tells which of the asked fields hold for
// the whole range. An empty range answers the format that typing there would take.
CharFormat RichText::charFormat(int start, int end, std::uint32_t askMask) const
{
    start = std::clamp(start, 0, length());
    end = std::clamp(end, 0, length());
    if (end < start)
        std::swap(start, end);
    CharFormat result;
    if (start == end) {
        result = m_hasInsertion ? m_insertion : formatAt(start > 0 ? start - 1 : 0);
        result.mask = askMask & CfmAll;
        return result;
    }
    result = formatAt(start);
    std::uint32_t uniform = askMask & CfmAll;
    int previous = m_formatOfChar[std::size_t(start)];
    for (int i = start + 1; i < end && uniform; ++i) {
        const int index = m_formatOfChar[std::size_t(i)];
        if (index == previous)
            continue;
        const CharFormat& other = m_formats[std::size_t(index)];
        // Each field is checked by itself against the first character, not the previous one. Bold
        // text followed by plain text of the same size loses CfmBold from the mask and keeps
        // CfmSize.
        for (std::uint32_t bit = 1; bit <= CfmFlags; bit <<= 1) {
            if ((uniform & bit) && !result.sameAs(other, bit))
                uniform &= ~bit;
        }
        previous = index;
    }
    result.mask = uniform;
    return result;
}

// Changes the fields in the format's mask over a range, or the pending insertion format when the
// range is empty. Unlike in insert, a mask of 0 changes no field here.
void RichText::setCharFormat(int start, int end, const CharFormat& format)
{
    start = std::clamp(start, 0, length());
    end = std::clamp(end, 0, length());
    if (end < start)
        std::swap(start, end);
    if (start == end) {
        CharFormat insertion = m_hasInsertion ? m_insertion : formatAt(start > 0 ? start - 1 : 0);
        insertion.apply(format, format.mask);
        setInsertionFormat(insertion);
        return;
    }
    // Characters sharing a format share the changed one too.
    std::vector<int> changed(m_formats.size(), -1);
    // `changed` maps an old index to its new one, so each format in use is worked out once. An
    // index is read before it is overwritten, so the change is not applied twice to a character.
    for (int i = start; i < end; ++i) {
        const int index = m_formatOfChar[std::size_t(i)];
        if (changed[std::size_t(index)] < 0) {
            CharFormat updated = m_formats[std::size_t(index)];
            updated.apply(format, format.mask);
            changed[std::size_t(index)] = formatIndex(updated);
            changed.resize(m_formats.size(), -1);
        }
        m_formatOfChar[std::size_t(i)] = changed[std::size_t(index)];
    }
    compactFormats();
}

void RichText::setInsertionFormat(const CharFormat& format)
{
    // Fields outside the mask come from the last character before the terminator, or from the
    // terminator in an empty text, and not from an earlier pending format.
    m_insertion = formatAt(std::max(0, length() - 2));
    m_insertion.apply(format, format.mask == 0 ? CfmAll : format.mask);
    m_insertion.mask = CfmAll;
    m_hasInsertion = true;
}

void RichText::setInsertionState(int state)
{
    // Only 0 has an effect: it drops the pending format, which insertions otherwise go on using.
    if (state == 0)
        m_hasInsertion = false;
}

// A paragraph's index is the number of breaks before the position, so a break belongs to the
// paragraph it ends. In "ab\rcd\r", position 2 is in paragraph 0 and position 3 in paragraph 1.
int RichText::paragraphOf(int position) const
{
    position = std::clamp(position, 0, length() - 1);
    // Text written from its start (the page templates) asks at the end on every append: the
    // last paragraph is known without counting, which keeps such writing linear.
    if (position == length() - 1)
        return paragraphCount() - 1;
    return countBreaks(m_text, 0, position);
}

ParagraphAlignment RichText::paragraphAlignment(int paragraph) const
{
    if (paragraph < 0 || paragraph >= paragraphCount())
        return ParagraphAlignment::Left;
    return m_paragraphs[std::size_t(paragraph)];
}

ParagraphFormat RichText::paragraphFormat(int start, int end) const
{
    if (end < start)
        std::swap(start, end);
    const int first = paragraphOf(start);
    // The end is exclusive: 0 .. 3 of "ab\rcd\r" stops at the break and leaves the second
    // paragraph out. The maximum lets an empty range still name the paragraph it stands in.
    const int last = paragraphOf(std::max(start, end - 1));
    ParagraphFormat result;
    result.alignment = paragraphAlignment(first);
    result.mask = 1;
    for (int p = first + 1; p <= last; ++p) {
        // Mixed alignments clear the mask, and the first paragraph's value stays in the result.
        if (paragraphAlignment(p) != result.alignment)
            result.mask = 0;
    }
    return result;
}

void RichText::setParagraphFormat(int start, int end, const ParagraphFormat& format)
{
    if (!(format.mask & 1))
        return;
    const int value = int(format.alignment);
    const ParagraphAlignment alignment = (value >= 0 && value <= 2) ? format.alignment : ParagraphAlignment::Left;
    if (end < start)
        std::swap(start, end);
    const int first = paragraphOf(start);
    const int last = paragraphOf(std::max(start, end - 1));
    for (int p = first; p <= last; ++p)
        m_paragraphs[std::size_t(p)] = alignment;
}

// All or nothing: a wrong count or a single value out of range leaves every alignment as it was.
bool RichText::setParagraphAlignments(const std::vector<ParagraphAlignment>& alignments)
{
    if (alignments.size() != m_paragraphs.size())
        return false;
    for (const auto alignment : alignments) {
        if (int(alignment) < 0 || int(alignment) > 2)
            return false;
    }
    m_paragraphs = alignments;
    return true;
}

// Runs cover the text without gaps, terminator included. They are split by index, so neighbouring
// characters with equal formats stored twice give two runs.
std::vector<TextRun> RichText::runs() const
{
    std::vector<TextRun> result;
    const int* const formatOfChar = m_formatOfChar.data();
    const int count = length();
    for (int start = 0; start < count;) {
        const int index = formatOfChar[start];
        int end = start + 1;
        // Eight at a time while all eight match: a long run costs a fraction of a step a character.
#if defined(__SSE2__)
        const __m128i wanted = _mm_set1_epi32(index);
        while (end + 8 <= count) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(formatOfChar + end));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(formatOfChar + end + 4));
            const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(low, wanted), _mm_cmpeq_epi32(high, wanted));
            // All sixteen mask bits are set only when all eight indexes match; otherwise the plain
            // loop below finds where the run ends.
            if (_mm_movemask_epi8(same) != 0xFFFF)
                break;
            end += 8;
        }
#endif
        while (end < count && formatOfChar[end] == index)
            ++end;
        result.push_back(TextRun{start, end - start, m_formats[std::size_t(index)]});
        start = end;
    }
    return result;
}

// Shortens each paragraph to `most` characters and keeps the first `paragraphs` of them:
// "abcdef\rxy\rz\r" cut to 3 and 2 gives "abc\rxy\r". At least one paragraph is kept, so the
// result still has its terminator.
RichText RichText::cutParagraphs(int most, int paragraphs) const
{
    most = std::max(0, most);
    paragraphs = std::max(1, paragraphs);
    RichText cut;
    // A new text starts with a terminator of its own, which would otherwise stand before the
    // copied paragraphs.
    cut.m_text.clear();
    cut.m_formatOfChar.clear();
    cut.m_paragraphs.clear();
    // The table is copied whole, so the copied indexes stay valid without renumbering.
    cut.m_formats = m_formats;
    cut.m_insertion = m_insertion;
    cut.m_hasInsertion = m_hasInsertion;
    cut.m_compactAt = m_compactAt;
    int position = 0;
    for (int p = 0; p < paragraphCount() && p < paragraphs; ++p) {
        // The terminator ends the last paragraph.
        const int end = int(m_text.indexOf(kParagraphBreak, position));
        const int kept = std::min(end - position, most);
        cut.m_text.append(QStringView(m_text).mid(position, kept));
        cut.m_text.append(kParagraphBreak);
        cut.m_formatOfChar.insert(cut.m_formatOfChar.end(), m_formatOfChar.begin() + position,
                                  m_formatOfChar.begin() + position + kept);
        cut.m_formatOfChar.push_back(m_formatOfChar[std::size_t(end)]);
        cut.m_paragraphs.push_back(m_paragraphs[std::size_t(p)]);
        position = end + 1;
    }
    return cut;
}

double RichText::largestSize() const
{
    // The terminator's size is left out unless it is all there is.
    const int end = std::max(1, length() - 1);
    double largest = 0.0;
    for (int i = 0; i < end; ++i)
        largest = std::max(largest, m_formats[std::size_t(m_formatOfChar[std::size_t(i)])].size);
    return largest;
}

double RichText::smallestSize() const
{
    // The formats are few; the characters are looked at only for which of them are in use.
    std::vector<bool> used(m_formats.size(), false);
    // The terminator counts here, unlike in largestSize, so at least one format is in use and the
    // result is not left at infinity.
    for (const int index : m_formatOfChar)
        used[std::size_t(index)] = true;
    double smallest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < m_formats.size(); ++i) {
        if (used[i])
            smallest = std::min(smallest, m_formats[i].size);
    }
    return smallest;
}

void RichText::scaleSizes(double factor)
{
    if (!std::isfinite(factor) || factor <= 0.0)
        return;
    // Scaling the table reaches each format once, however many characters share it. The pending
    // format lies outside the table and is scaled separately.
    for (auto& format : m_formats)
        format.size *= factor;
    if (m_hasInsertion)
        m_insertion.size *= factor;
}

bool operator==(const RichText& a, const RichText& b)
{
    if (a.m_text != b.m_text || a.m_paragraphs != b.m_paragraphs)
        return false;
    // Formats are compared by value, since two equal texts may number theirs differently. The
    // pending insertion format does not count.
    for (int i = 0; i < a.length(); ++i) {
        const CharFormat& x = a.formatAt(i);
        const CharFormat& y = b.formatAt(i);
        if (!x.sameAs(y, CfmAll) || x.face != y.face)
            return false;
    }
    return true;
}

} // namespace vekImage
