/*
 * Compares the four label slots and stores them as a schema word, then each slot's own schema
 * word, kind byte and text, an order Write and Read must share.
 */
#include "details/DetailsTags.h"

#include "_common/include/ObjectID.h"
#include "foundation/Archive.h"

bool DetailsTags::operator==(const DetailsTags& other) const
{
    for (int i = 0; i < kSlotCount; ++i) {
        const Slot& a = m_slots[std::size_t(i)];
        const Slot& b = other.m_slots[std::size_t(i)];
        if (a.kind != b.kind)
            return false;
        // Two slots of kind 2 holding "a" and "b" compare equal, though Write stores both texts.
        if (a.kind == 0 && a.text != b.text)
            return false;
    }
    return true;
}

vek::Archive& DetailsTags::Write(vek::Archive& archive) const
{
    archive.WriteWord(0x0100);
    for (const Slot& slot : m_slots) {
        archive.WriteWord(0x0100);
        archive.WriteByte(slot.kind);
        WriteArchiveString(archive, slot.text);
    }
    return archive;
}

vek::Archive& DetailsTags::Read(vek::Archive& archive)
{
    ReadSchema(archive, "DetailsTags.cpp", 60);
    for (Slot& slot : m_slots) {
        ReadSchema(archive, "DetailsTags.cpp", 43);
        // Slots are filled in place, so an exception midway leaves earlier ones already
        // overwritten.
        slot.kind = archive.ReadByte();
        slot.text = archive.ReadString();
    }
    return archive;
}
