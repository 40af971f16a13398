#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

/** Where an engine object takes the memory that its constructor and prepare size: the heap, or
    a region set aside ahead of time, so that an algorithm built on the audio thread makes no
    heap call.

    An engine class that owns memory takes its source as the last argument of its constructors
    (the heap when none is given), keeps its containers in EngineVector and EngineArray, and
    hands the source on to every member that owns memory in turn. Those constructors are
    explicit, so that braces around a source never read as a list of elements. (The engine's own interface
    rather than std::pmr: libc++ ships the pmr runtime only from macOS 14 on.) */
class MemorySource
{
public:
    /** Every allocation is aligned to at least this, as much as malloc gives and a cache line
        more, and to no more. */
    static constexpr std::size_t alignment = 64;

    virtual ~MemorySource() = default;

    virtual void* allocate (std::size_t bytes) = 0;
    virtual void deallocate (void* memory, std::size_t bytes) noexcept = 0;

    /** bytes rounded up to whole alignment units, at least one: what one allocation takes. */
    static constexpr std::size_t footprint (std::size_t bytes) noexcept
    {
        return bytes == 0 ? alignment : (bytes + alignment - 1) / alignment * alignment;
    }
};

/** The heap: operator new and delete, aligned by hand. */
MemorySource& heapMemory() noexcept;

/** One block of memory set aside ahead of time: allocations are carved from it in order, and
    all of it is free again once release() is called. Nothing is handed back before: a build
    that frees and allocates again uses more of the region than it holds at the end, which a
    MemoryTally counts in the same way.

    What does not fit comes from the heap and goes back there, so a region sized too small
    still works, only with heap calls. */
class MemoryRegion final : public MemorySource
{
public:
    MemoryRegion() = default;
    MemoryRegion (const MemoryRegion&) = delete;
    MemoryRegion& operator= (const MemoryRegion&) = delete;

    /** A block of `bytes` in place of the one held (allocates; nothing may be carved from the
        region at the time). Every page of it is written here, so that its first use takes no
        page fault. */
    void setAside (std::size_t bytes);

    /** All of the block free again; whatever was carved from it must have been handed back. */
    void release() noexcept;

    std::size_t capacity() const noexcept { return size; }
    std::size_t bytesUsed() const noexcept { return used; }

    void* allocate (std::size_t bytes) override;
    void deallocate (void* memory, std::size_t bytes) noexcept override;

private:
    bool holds (const void* memory) const noexcept;

    std::unique_ptr<std::byte[]> block;
    std::byte* start = nullptr; // the block's first aligned byte
    std::size_t size = 0, used = 0;
    int live = 0;               // allocations carved and not yet handed back
};

/** Counts what a build would carve from a MemoryRegion, taking the memory from the heap
    meanwhile: the size a region needs for that build. */
class MemoryTally final : public MemorySource
{
public:
    std::size_t bytesCarved() const noexcept { return carved; }

    void* allocate (std::size_t bytes) override;
    void deallocate (void* memory, std::size_t bytes) noexcept override;

private:
    std::size_t carved = 0;
};

/** A standard allocator over a MemorySource. As with std::pmr's, a container keeps the source it
    was built with (copies of a container go to the heap), and an element that owns memory
    itself is built from its container's source: the source is added as the element's last
    constructor argument wherever the element takes one there. */
template <typename T>
class MemoryAllocator
{
public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::false_type;
    using propagate_on_container_swap = std::false_type;

    MemoryAllocator() noexcept : source (&heapMemory()) {}
    MemoryAllocator (MemorySource& sourceToUse) noexcept : source (&sourceToUse) {}

    template <typename Other>
    MemoryAllocator (const MemoryAllocator<Other>& other) noexcept : source (&other.getSource()) {}

    T* allocate (std::size_t n)
    {
        static_assert (alignof (T) <= MemorySource::alignment);
        return static_cast<T*> (source->allocate (n * sizeof (T)));
    }

    void deallocate (T* memory, std::size_t n) noexcept { source->deallocate (memory, n * sizeof (T)); }

    template <typename Element, typename... Args>
    void construct (Element* where, Args&&... args)
    {
        if constexpr (std::is_constructible_v<Element, Args&&..., MemorySource&>)
            ::new ((void*) where) Element (std::forward<Args> (args)..., *source);
        else
            ::new ((void*) where) Element (std::forward<Args> (args)...);
    }

    MemoryAllocator select_on_container_copy_construction() const noexcept { return {}; }

    MemorySource& getSource() const noexcept { return *source; }

    template <typename Other>
    bool operator== (const MemoryAllocator<Other>& other) const noexcept { return source == &other.getSource(); }

    template <typename Other>
    bool operator!= (const MemoryAllocator<Other>& other) const noexcept { return ! (*this == other); }

private:
    MemorySource* source;
};

/** A std::vector whose memory comes from a MemorySource. */
template <typename T>
class EngineVector : public std::vector<T, MemoryAllocator<T>>
{
public:
    using std::vector<T, MemoryAllocator<T>>::vector;

    explicit EngineVector (MemorySource& memory) : std::vector<T, MemoryAllocator<T>> (MemoryAllocator<T> (memory)) {}
};

/** N objects that own memory, each built from one MemorySource; otherwise a std::array. */
template <typename T, std::size_t N>
class EngineArray : public std::array<T, N>
{
public:
    explicit EngineArray (MemorySource& memory) : EngineArray (memory, std::make_index_sequence<N>()) {}

private:
    template <std::size_t... I>
    EngineArray (MemorySource& memory, std::index_sequence<I...>) : std::array<T, N> { { ((void) I, T (memory))... } }
    {
    }
};
