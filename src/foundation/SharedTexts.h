// Short texts made by the tens of thousands as a list is read (subject ids and labels), kept in
// blocks they share instead of an allocation each. Each is an ordinary QString: copied, compared,
// hashed and changed as any other (a change copies it out first, as for any shared text). A
// block goes when the last text in it does.
#pragma once

#include <QString>

#include <cstdint>

class SharedTexts {
public:
    SharedTexts() = default;
    SharedTexts(const SharedTexts&) = delete;
    SharedTexts& operator=(const SharedTexts&) = delete;

    // The text of length Latin-1 bytes. An empty text is QString::fromLatin1's; a text too long
    // to be worth a place in a block is an allocation of its own.
    QString FromLatin1(const char* bytes, qsizetype length);
    // Stored narrow bytes as the archive decodes them: ASCII, nearly every id and label, reads
    // the same in every code page and goes into the blocks; any other text, the empty one
    // included, is made as the archive makes it. Also an archive's short-text decoder
    // (vek::Archive::ShortTextDecoder), whose context is the SharedTexts.
    QString DecodeNarrow(const char* bytes, std::uint32_t length);
    static QString Decode(const char* bytes, std::uint32_t length, void* texts)
    {
        return static_cast<SharedTexts*>(texts)->DecodeNarrow(bytes, length);
    }

    // The units one block holds (two bytes each, a text's terminating zero included).
    static constexpr qsizetype kBlockUnits = 16 * 1024;
    // Longer texts are made on their own: a block is not to be held by a stray long one.
    static constexpr qsizetype kLongest = 256;

private:
    QString m_block;            // holds one reference to the block that is being filled
    char16_t* m_units = nullptr; // that block's units: written only where no text lies yet
    qsizetype m_used = 0;
};
