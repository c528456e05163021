/*
 * Hands out the block by moving m_used forward. On release, the pointer's address tells whether it
 * came from the block or from the heap.
 */
#include "joblists/TableArena.h"

#include <new>

void TableArena::Renew(std::size_t bytes)
{
    if (m_block)
        ::operator delete(m_block);
    // Emptied before the new block is requested, so a throwing allocation leaves an empty arena.
    m_block = nullptr;
    m_size = 0;
    m_used = 0;
    if (bytes == 0)
        return;
    m_block = static_cast<std::byte*>(::operator new(bytes));
    m_size = bytes;
}

void* TableArena::do_allocate(std::size_t bytes, std::size_t alignment)
{
    // Rounds up to the alignment: m_used 13 with alignment 8 gives (13 + 7) & ~7 = 16.
    const std::size_t start = (m_used + alignment - 1) & ~(alignment - 1);
    if (m_block && alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ && start <= m_size && bytes <= m_size - start) {
        m_used = start + bytes;
        return m_block + start;
    }
    return ::operator new(bytes, std::align_val_t(alignment));
}

void TableArena::do_deallocate(void* pointer, std::size_t bytes, std::size_t alignment)
{
    auto* p = static_cast<std::byte*>(pointer);
    if (m_block && p >= m_block && p < m_block + m_size) {
        // Space inside the block comes back only from its end (an array grown last); the rest
        // goes with the block.
        if (p + bytes == m_block + m_used)
            m_used = std::size_t(p - m_block);
        return;
    }
    ::operator delete(pointer, std::align_val_t(alignment));
}
