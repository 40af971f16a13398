#include "Memory.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <new>

namespace
{
    std::byte* alignedUp (std::byte* p) noexcept
    {
        const auto address = reinterpret_cast<std::uintptr_t> (p);
        const auto aligned = (address + MemorySource::alignment - 1) / MemorySource::alignment * MemorySource::alignment;
        return p + (aligned - address);
    }

    /** Plain operator new with the block aligned inside it, the pointer operator new gave
        kept just before the block: aligned operator new needs a newer macOS than the design's
        builds run on. */
    class HeapMemory final : public MemorySource
    {
    public:
        void* allocate (std::size_t bytes) override
        {
            auto* raw = static_cast<std::byte*> (::operator new (bytes + alignment));
            auto* block = alignedUp (raw + sizeof (void*));
            reinterpret_cast<void**> (block)[-1] = raw;
            return block;
        }

        void deallocate (void* memory, std::size_t) noexcept override
        {
            if (memory != nullptr)
                ::operator delete (static_cast<void**> (memory)[-1]);
        }
    };

    // alignment leaves room for the kept pointer in front of every block.
    static_assert (MemorySource::alignment >= 2 * sizeof (void*));
}

MemorySource& heapMemory() noexcept
{
    static HeapMemory heap;
    return heap;
}

//==============================================================================
void MemoryRegion::setAside (std::size_t bytes)
{
    jassert (live == 0);

    block.reset();
    start = nullptr;
    size = used = 0;

    if (bytes == 0)
        return;

    size = footprint (bytes);
    block.reset (new std::byte[size + alignment]);
    start = alignedUp (block.get());

    // One write a page (no page is smaller than 4 KiB): the system then backs the whole block
    // now rather than at the first write to each page, which could come on the audio thread.
    constexpr std::size_t smallestPage = 4096;
    auto* const pages = reinterpret_cast<volatile unsigned char*> (start);
    for (std::size_t at = 0; at < size; at += smallestPage)
        pages[at] = 0;
}

void MemoryRegion::release() noexcept
{
    jassert (live == 0);
    used = 0;
}

bool MemoryRegion::holds (const void* memory) const noexcept
{
    // As addresses: the pointer may come from anywhere on the heap.
    const auto p = reinterpret_cast<std::uintptr_t> (memory);
    const auto first = reinterpret_cast<std::uintptr_t> (start);
    return start != nullptr && p >= first && p - first < size;
}

void* MemoryRegion::allocate (std::size_t bytes)
{
    const auto taken = footprint (bytes);

    // Sized too small for what is built in it: still correct, but no longer free of heap calls.
    if (taken > size - used)
        return heapMemory().allocate (bytes);

    auto* const memory = start + used;
    used += taken;
    ++live;
    return memory;
}

void MemoryRegion::deallocate (void* memory, std::size_t bytes) noexcept
{
    if (memory == nullptr)
        return;

    if (! holds (memory))
    {
        heapMemory().deallocate (memory, bytes);
        return;
    }

    --live;
}

//==============================================================================
void* MemoryTally::allocate (std::size_t bytes)
{
    carved += footprint (bytes);
    return heapMemory().allocate (bytes);
}

void MemoryTally::deallocate (void* memory, std::size_t bytes) noexcept
{
    heapMemory().deallocate (memory, bytes);
}
