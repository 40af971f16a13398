#pragma once

#include <cstddef>

/** Counts heap allocations made on the calling thread while an instance is alive. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    std::size_t count() const;

    /** Whether malloc and its relatives are counted too (not under sanitizers). */
    static bool countsMalloc();

    /** Whether operator new is counted (not under ThreadSanitizer). */
    static bool countsNew();

private:
    std::size_t startCount;
};
