// The tone tables that LUT settings hand over, read back from the settings array (4 rows of 256
// bytes: master, red, green, blue), as an engine applying them would.
#pragma once

#include "imaging/pixels/Corrections.h"
#include "platform/com/Variant.h"

#include <cstddef>
#include <cstdint>

namespace colour::test {

inline vekImage::ToneTables tablesOf(const com::Variant& settings)
{
    vekImage::ToneTables tables{};
    const auto& array = settings.array();
    for (std::size_t i = 0; i < 1024; ++i)
        tables[i / 256][i % 256] = std::uint8_t(array->at(i).toInt());
    return tables;
}

} // namespace colour::test
