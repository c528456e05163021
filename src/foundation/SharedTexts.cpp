#include "foundation/SharedTexts.h"

#include "foundation/CodePage.h"

QString SharedTexts::FromLatin1(const char* bytes, qsizetype length)
{
    if (length <= 0 || length > kLongest)
        return QString::fromLatin1(bytes, length);
    if (!m_units || m_used + length + 1 > kBlockUnits) {
        m_block = QString(kBlockUnits, Qt::Uninitialized);
        m_units = reinterpret_cast<char16_t*>(m_block.data());
        m_used = 0;
    }
    // The text goes where no text of the block lies yet, so that no other text sees it change;
    // its zero is there for utf16(), which hands out the units in place.
    char16_t* units = m_units + m_used;
    for (qsizetype i = 0; i < length; ++i)
        units[i] = static_cast<unsigned char>(bytes[i]);
    units[length] = 0;
    m_used += length + 1;
    // One more holder of the block: a text that is changed while others share it is copied out
    // first, and the last one alone may change the block in place, where no other text is left.
    auto* block = m_block.data_ptr().d_ptr();
    block->ref();
    return QString(QString::DataPointer(block, units, length));
}

QString SharedTexts::DecodeNarrow(const char* bytes, std::uint32_t length)
{
    unsigned char seen = 0;
    for (std::uint32_t i = 0; i < length; ++i)
        seen |= static_cast<unsigned char>(bytes[i]);
    if (length == 0 || seen >= 0x80)
        return vek::decodeNarrow(bytes, qsizetype(length));
    return FromLatin1(bytes, qsizetype(length));
}
