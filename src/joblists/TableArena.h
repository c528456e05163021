// The memory of a link table's arrays: one block, sized when a stream's pair count is known,
// handed out in order; what does not fit (and every allocation once the block is used up) comes
// from the heap. A table read from a stream so makes one allocation instead of a dozen growing
// ones, and hands the allocator back one block, which the next table read can take again whole
// instead of faulting fresh pages in.
#pragma once

#include <cstddef>
#include <memory_resource>

class TableArena final : public std::pmr::memory_resource {
public:
    TableArena() = default;
    // A copy is an empty arena: a block belongs to the arrays of its own table.
    TableArena(const TableArena&) : TableArena() {}
    TableArena& operator=(const TableArena&) { return *this; }
    ~TableArena() override { Renew(0); }

    // Drops the block and takes a new one of bytes (none for 0). Only while no array holds
    // memory of the old block.
    void Renew(std::size_t bytes);
    std::size_t BlockBytes() const { return m_size; }

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* pointer, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::byte* m_block = nullptr;
    std::size_t m_size = 0;
    std::size_t m_used = 0;
};
