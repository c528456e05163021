// Stable storage for the rows of the match table and the subjects list: chunks that double in
// size, so that a row never moves once stored (references handed out stay valid as rows are
// added), a large table costs a few allocations instead of one per handful of rows (a deque's
// lot for rows as large as these), and a row is found by its position in O(1).
#pragma once

#include "foundation/MemoryPages.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

template <class Row>
class MatchRows {
public:
    MatchRows() = default;
    MatchRows(const MatchRows&) = delete;
    MatchRows& operator=(const MatchRows&) = delete;
    ~MatchRows() { clear(); }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    Row& operator[](std::size_t index) { return *slot(index); }
    const Row& operator[](std::size_t index) const { return *slot(index); }
    const Row& at(std::size_t index) const
    {
        if (index >= m_size)
            throw std::out_of_range("MatchRows::at");
        return *slot(index);
    }
    Row& at(std::size_t index)
    {
        if (index >= m_size)
            throw std::out_of_range("MatchRows::at");
        return *slot(index);
    }
    Row& back() { return *slot(m_size - 1); }
    const Row& back() const { return *slot(m_size - 1); }

    // Strong guarantee: on an exception nothing is added.
    Row& push_back(Row&& row) { return emplace_back(std::move(row)); }
    template <class... Args>
    Row& emplace_back(Args&&... args)
    {
        if (m_size == m_capacity)
            grow();
        Row* place = slot(m_size);
        new (place) Row(std::forward<Args>(args)...);
        ++m_size;
        return *place;
    }

    void pop_back()
    {
        slot(m_size - 1)->~Row();
        --m_size;
    }

    void clear()
    {
        for (std::size_t i = m_size; i > 0; --i)
            slot(i - 1)->~Row();
        m_size = 0;
        for (std::size_t k = 0; k < m_chunks.size(); ++k)
            FreeLargeBlock(m_chunks[k], chunkRows(k) * sizeof(Row), alignof(Row));
        m_chunks.clear();
        m_capacity = 0;
    }

private:
    // Chunk k holds kFirstRows << k rows, from position kFirstRows * (2^k - 1) on.
    static constexpr std::size_t kFirstShift = 5;
    static constexpr std::size_t kFirstRows = std::size_t(1) << kFirstShift;

    static std::size_t chunkRows(std::size_t chunk) { return kFirstRows << chunk; }

    Row* slot(std::size_t index) const
    {
        const std::size_t scaled = (index >> kFirstShift) + 1;
        const std::size_t chunk = std::size_t(std::bit_width(scaled)) - 1;
        const std::size_t first = kFirstRows * ((std::size_t(1) << chunk) - 1);
        return m_chunks[chunk] + (index - first);
    }

    void grow()
    {
        const std::size_t chunk = m_chunks.size();
        m_chunks.reserve(chunk + 1);
        // Raw memory: rows are built as they come, so that the untouched end of the last chunk
        // costs nothing (in whole huge pages for a chunk mapped on its own).
        void* memory = AllocateLargeBlock(chunkRows(chunk) * sizeof(Row), alignof(Row));
        m_chunks.push_back(static_cast<Row*>(memory));
        m_capacity += chunkRows(chunk);
    }

    std::vector<Row*> m_chunks;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};
