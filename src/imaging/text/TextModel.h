// Rich text as the engine's text objects hold it: characters with a character format each,
// paragraphs with an alignment, a final terminator that is always there, and the insertion
// format for appended text. Reading formats back over a range reports mixed properties by
// clearing their mask bits.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace vekImage {

// Mask bits of a character format: which properties a record carries (or, read back over a
// range, which are uniform).
enum CharFormatMask : std::uint32_t {
    CfmSize = 0x001,
    CfmBold = 0x002,
    CfmItalic = 0x004,
    CfmUnderline = 0x008,
    CfmStrike = 0x010,
    CfmColour = 0x020,
    CfmCodePage = 0x040,
    CfmFace = 0x100,
    CfmFlags = 0x200,
    CfmAll = 0x37F,
};

enum CharEffect : std::uint32_t {
    CfeBold = 0x1,
    CfeItalic = 0x2,
    CfeUnderline = 0x4,
    CfeStrike = 0x8,
};

// The mark flag set on characters that stand at the end of a repeated or conditional block.
enum CharFlag : std::uint8_t {
    CharFlagMark = 0x1,
};

enum class ParagraphAlignment : std::int32_t { Left = 0, Centre = 1, Right = 2 };

struct CharFormat {
    std::uint32_t mask = 0;
    double size = 1.0;              // relative to the text object's frame height
    std::uint32_t effects = 0;      // CharEffect bits
    std::uint32_t colour = 0;       // 0x00BBGGRR
    std::uint8_t charSet = 0;       // goes with the face
    std::uint16_t codePage = 0;
    QString face;                   // at most 31 characters are kept
    std::uint8_t flags = 0;         // CharFlag bits

    // The format every new text starts with: size 1, black, "Times New Roman".
    static CharFormat defaults();

    bool bold() const { return effects & CfeBold; }
    bool italic() const { return effects & CfeItalic; }
    bool underline() const { return effects & CfeUnderline; }
    bool strike() const { return effects & CfeStrike; }

    // Copies the properties `mask` names from `other`.
    void apply(const CharFormat& other, std::uint32_t mask);
    // Equal in every property that `mask` names.
    bool sameAs(const CharFormat& other, std::uint32_t mask) const;

    friend bool operator==(const CharFormat&, const CharFormat&) = default;
};

struct ParagraphFormat {
    std::uint32_t mask = 0;         // 0x1: alignment
    ParagraphAlignment alignment = ParagraphAlignment::Left;

    friend bool operator==(const ParagraphFormat&, const ParagraphFormat&) = default;
};

// A stretch of characters with one format.
struct TextRun {
    int start = 0;
    int length = 0;
    CharFormat format;
};

// A stretch of an inserted text: its length and the index of its format in a table.
struct FormatSpan {
    int length = 0;
    int format = 0;
};

class RichText {
public:
    static constexpr QChar kParagraphBreak = QChar(u'\r');
    static constexpr int kToEnd = 0x7FFFFFFF;

    RichText();

    // Characters counted with the final terminator.
    int length() const { return int(m_text.size()); }
    // The characters without the terminator.
    QString text() const { return m_text.left(m_text.size() - 1); }
    // Characters of a range (clamped; the terminator included when the range reaches it).
    QString characters(int start, int end) const;

    // Replaces the whole text; it takes the insertion format (or the first character's).
    void setText(const QString& text);
    // Inserts at a position (clamped before the terminator). Without a format the characters
    // take the pending insertion format, else the format of the character before them.
    void insert(int position, const QString& text);
    void insert(int position, const QString& text, const CharFormat& format);
    // Inserts text whose stretches carry their own formats, in one step and with the same result
    // as inserting the stretches one after the other with their formats: the spans cut the text
    // into consecutive stretches, each applying the masked properties (all for mask 0) of its
    // entry in `formats` over the format of the character before it; characters past the spans,
    // or of a span naming no entry, take the format before them. Line feeds become breaks within
    // each stretch. `alignments`, when given, sets the paragraph the text lands in and then each
    // paragraph a break of the text starts (a missing one takes the one before), even for an
    // empty text; without them new paragraphs take the alignment of the one they split.
    void insertRuns(int position, const QString& text, const std::vector<CharFormat>& formats,
                    const std::vector<FormatSpan>& spans, const std::vector<ParagraphAlignment>& alignments = {});
    // Appends before the terminator, as insert at the end.
    void append(const QString& text);
    // Removes a range; the terminator is never removed.
    void remove(int start, int end);

    // The format of a range: the first character's properties, with a mask bit cleared for
    // every property in which the range is mixed (and for those not asked in askMask). An
    // empty range reports the format that typing there would give.
    CharFormat charFormat(int start, int end, std::uint32_t askMask = CfmAll) const;
    // Sets the properties named by format.mask on every character of the range (the
    // terminator too when the range reaches it). An empty range sets the insertion format.
    void setCharFormat(int start, int end, const CharFormat& format);

    // Insertion: setInsertionFormat makes the next inserted text take that format;
    // setInsertionState(0) drops a pending insertion format.
    void setInsertionFormat(const CharFormat& format);
    void setInsertionState(int state);
    bool hasInsertionFormat() const { return m_hasInsertion; }
    const CharFormat& insertionFormat() const { return m_insertion; }

    // Paragraphs end at carriage returns. The alignment of a range is mixed (mask 0) when its
    // paragraphs differ. Setting applies to every paragraph the range touches.
    ParagraphFormat paragraphFormat(int start, int end) const;
    void setParagraphFormat(int start, int end, const ParagraphFormat& format);
    int paragraphCount() const { return int(m_paragraphs.size()); }
    // Every paragraph's alignment at once; false (and nothing changed) when the count differs.
    bool setParagraphAlignments(const std::vector<ParagraphAlignment>& alignments);
    int paragraphOf(int position) const;
    ParagraphAlignment paragraphAlignment(int paragraph) const;
    // Every paragraph's alignment, first to last.
    const std::vector<ParagraphAlignment>& paragraphAlignments() const { return m_paragraphs; }

    // The runs of uniform format over the text and its terminator.
    std::vector<TextRun> runs() const;
    // The format of one character (the terminator's for positions at or past the end).
    const CharFormat& formatAt(int position) const;

    // The text with no more than its first `paragraphs` paragraphs, each cut to its first `most`
    // characters; the characters kept keep their formats, and each paragraph its alignment and
    // the format of its break.
    RichText cutParagraphs(int most, int paragraphs) const;

    // The largest character size of the text (the terminator's when the text is empty).
    double largestSize() const;
    // The smallest character size of the text, its breaks and terminator counted.
    double smallestSize() const;
    // Multiplies every character's size.
    void scaleSizes(double factor);

    // Same characters, formats and paragraphs (the insertion state is not compared).
    friend bool operator==(const RichText& a, const RichText& b);

private:
    int formatIndex(const CharFormat& format);
    void compactFormats();

    QString m_text;                          // always ends with the terminator
    std::vector<int> m_formatOfChar;         // per character, index into m_formats
    std::vector<CharFormat> m_formats;
    std::vector<ParagraphAlignment> m_paragraphs;
    CharFormat m_insertion;
    bool m_hasInsertion = false;
    std::size_t m_compactAt = 64;            // format table size that triggers a clean-up
};

} // namespace vekImage
