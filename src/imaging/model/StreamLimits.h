// What one stored engine object may hold. The reader refuses more as damage, so that a crafted or
// broken stream cannot exhaust the call stack or the memory; the writer refuses to store more, so
// that whatever it stores can be read back. Both sides take their figures from here alone.
#pragma once

#include <QString>

#include <cstdint>

namespace vekImage {

// Objects within objects (composite items, named objects, objects held by attributes or as a
// picture's background), the outermost one counted.
inline constexpr int kMaxObjectNesting = 64;
// The characters of one text, its closing paragraph mark counted: a text can hold one fewer.
inline constexpr int kMaxTextLength = 1 << 18;
// Runs of one character format within one text.
inline constexpr int kMaxTextRuns = 1 << 16;
// The items of one composite, and its named objects.
inline constexpr std::uint32_t kMaxCompositeItems = 1u << 20;
// The elements of one array value of an attribute, and its dimensions.
inline constexpr std::int64_t kMaxArrayElements = 1 << 20;
inline constexpr std::uint32_t kMaxArrayDimensions = 8;
// Array values within array values of an attribute, the attribute's own value at 0.
inline constexpr int kMaxValueNesting = 4;
// The rows of one names table.
inline constexpr std::uint32_t kMaxNamesTableRows = 100000;
// The layer effects of one object.
inline constexpr int kMaxLayerEffects = 1024;
// The stored bytes of one object's own content.
inline constexpr std::uint32_t kMaxContentBytes = 1u << 30;

// A count written with the digits grouped, as the messages of a refused store show it.
QString limitText(std::int64_t count);

// The writer's refusal to store what the reader would refuse, in a sentence that names the limit
// ("A text of more than 262,143 characters cannot be stored"); the code is STG_E_DOCFILETOOLARGE.
[[noreturn]] void throwOverStreamLimit(const QString& sentence);

} // namespace vekImage
