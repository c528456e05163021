// Detail tags: the four label slots (a kind byte and a text each) of folders, subjects and
// images; slot 1 holds the label pattern.
#pragma once

#include <QString>

#include <array>
#include <cstdint>

namespace vek {
class Archive;
}

class DetailsTags {
public:
    struct Slot {
        std::uint8_t kind = 0;
        QString text;
    };
    static constexpr int kSlotCount = 4;
    static constexpr int kPatternSlot = 1;

    DetailsTags() = default;

    const Slot& GetSlot(int index) const { return m_slots.at(std::size_t(index)); }
    void SetSlot(int index, std::uint8_t kind, const QString& text) { m_slots.at(std::size_t(index)) = {kind, text}; }
    // The label pattern (slot 1's text).
    const QString& GetPattern() const { return m_slots[kPatternSlot].text; }

    // Equal kinds in every slot, and equal texts where the kind is 0.
    bool operator==(const DetailsTags& other) const;
    bool operator!=(const DetailsTags& other) const { return !(*this == other); }

    vek::Archive& Write(vek::Archive& archive) const;
    vek::Archive& Read(vek::Archive& archive);

private:
    std::array<Slot, kSlotCount> m_slots;
};
