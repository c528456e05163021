// The id index of a list whose records live in a container of their own: the positions of the
// records, in a table probed by a seeded hash of the id text. It holds no copy of an id, so
// filing a record costs no allocation, and a stored file cannot steer its ids onto one probe
// chain.
#pragma once

#include "foundation/PositionHash.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

class RecordIdIndex {
public:
    static constexpr std::size_t npos = std::size_t(-1);

    // The position filed under text, or npos; idAt(position) gives a filed record's id text.
    template <class IdAt>
    std::size_t Find(QStringView text, const IdAt& idAt) const
    {
        const std::uint32_t found = m_table.Find(hashOf(text), sameAs(text, idAt));
        return found == PositionHash::kNone ? npos : found;
    }

    // Files position under its id unless the id is filed already: the first record keeps it.
    template <class IdAt>
    void Insert(std::size_t position, const IdAt& idAt)
    {
        Insert(position, HashOf(idAt(position)), idAt);
    }
    // Insert with the id's hash (HashOf), taken beforehand.
    template <class IdAt>
    void Insert(std::size_t position, std::uint32_t hash, const IdAt& idAt)
    {
        if (position >= PositionHash::kNone)
            throw std::length_error("RecordIdIndex: too many records");
        const QStringView text(idAt(position));
        m_table.FindOrAdd(hash, sameAs(text, idAt), [&] { return std::uint32_t(position); });
    }
    static std::uint32_t HashOf(QStringView text) { return hashOf(text); }
    // Starts loading the slot an id of this hash is filed at, for a reader that files it after
    // reading the rest of its record.
    void Prefetch(std::uint32_t hash) const { m_table.Prefetch(hash); }

    // Room for count records without growing on the way.
    void Reserve(std::size_t count) { m_table.Reserve(count); }
    void Clear() { m_table.Clear(); }

private:
    static std::uint32_t hashOf(QStringView text)
    {
        return HashText(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
    }
    template <class IdAt>
    static auto sameAs(QStringView text, const IdAt& idAt)
    {
        return [text, &idAt](std::uint32_t position) { return QStringView(idAt(position)) == text; };
    }

    PositionHash m_table;
};
