// The field template language of design texts: a text item's own characters and formats are the
// template; field codes (@key, @scope:key), style codes (^key^), conditional blocks
// {condition|then|else} and repeat blocks [body|separator] are expanded through an info source
// and written back into the same text object, literal characters keeping their formats.
#pragma once

#include "imaging/text/TextModel.h"

#include <QString>

#include <map>
#include <memory>

class CInfoSource;

namespace vekImage {
class ITextObject;
}

// The template as it stood before the text was emptied: characters (with the terminator), the
// character format in effect from each format change on, and each paragraph's format.
struct TextSnapshot {
    QString characters;
    std::map<int, vekImage::CharFormat> formats;
    std::map<int, vekImage::ParagraphFormat> paragraphs;

    static TextSnapshot of(const vekImage::ITextObject& text);
    // 0 at or past the end.
    QChar at(int position) const
    {
        return position >= 0 && position < length() ? characters[position] : QChar(0);
    }
    int length() const { return int(characters.size()); }
    const vekImage::CharFormat& formatAt(int position) const;
    const vekImage::ParagraphFormat& paragraphAt(int position) const;
};

// A half-open range of template positions; (-1, -1) is empty.
struct CharRange {
    int start = -1;
    int end = -1;

    bool empty() const { return start < 0 || end <= start; }
    void extend(int position)
    {
        if (start < 0)
            start = position;
        end = position + 1;
    }
};

struct FieldToken {
    CharRange range;
    bool hasScope = false;
    QString scope;
    QString key;
    bool quoted = false;
};

struct ConditionBlock {
    CharRange range;
    QString condition;
    CharRange thenPart;
    CharRange elsePart;
};

struct RepeatBlock {
    CharRange range;
    CharRange body;
    CharRange separator;
};

// The most characters a paragraph of an expanded text (or a name of a names table) takes. A frame
// shows far fewer, even at the smallest size worth drawing (a name's frame at two device pixels to
// the em, a few thousand): an overlong value (a roster's unclosed quote running on for millions of
// characters) is not copied whole into every text and table that shows it, nor into each copy the
// print makes of them.
constexpr int kMostParagraphCharacters = 65'536;
// The text with each paragraph (or line) cut to its first `most` characters; the text itself,
// not copied, when none is longer.
QString CutOverlongParagraphs(const QString& text, int most = kMostParagraphCharacters);

// Blocks nested deeper than this are written as literal text: a design cannot exhaust the stack.
constexpr int kMaxTemplateNesting = 64;

// p is the position after "@" or "^"; terminator 0 for none.
FieldToken ScanFieldToken(const TextSnapshot& snapshot, int position, int end, QChar terminator);
ConditionBlock ScanConditionBlock(const TextSnapshot& snapshot, int position, int end, bool multiple);
RepeatBlock ScanRepeatBlock(const TextSnapshot& snapshot, int position, int end);

// Rebuilds the text from its own template through the source. A null text is ignored. When the
// source repeats over several subjects the text is switched to its several-lines form.
void RenderTextItem(const std::shared_ptr<vekImage::ITextObject>& text, CInfoSource& source);

// Appends the expansion of one template range to the text (recursive for blocks; depth counts
// the blocks around the range).
void ExpandTextRange(TextSnapshot& snapshot, vekImage::ITextObject& text, CInfoSource& source, CharRange range,
                     bool multiple, int depth = 0);
