/*
 * Replaces the global allocation functions so that tests can count the heap calls made on one
 * thread. A thread-local total rises only while countingDepth is positive, that is, while a
 * ScopedAllocationCounter is alive. Each counter records the total when it is built and reports
 * the difference. Build flags choose what is hooked: malloc and its relatives on glibc when no
 * sanitizer runtime owns malloc, and operator new unless ThreadSanitizer is in use. When malloc is
 * hooked, operator new does not count for itself, because its own malloc call is already counted.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

// Counts every heap allocation of the calling thread: operator new and, where the C
// library allows replacing it (glibc, no sanitizer runtime owning malloc), malloc and
// its relatives too, since JUCE's HeapBlock allocates with std::malloc.
#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define CINDERMOOR_SANITIZER_OWNS_MALLOC 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define CINDERMOOR_SANITIZER_OWNS_MALLOC 1
#endif

#if defined(__GLIBC__) && ! defined(CINDERMOOR_SANITIZER_OWNS_MALLOC)
 #define CINDERMOOR_COUNT_MALLOC 1
#else
 #define CINDERMOOR_COUNT_MALLOC 0
#endif

// ThreadSanitizer's runtime defines operator new itself: nothing is counted there.
#if defined(__SANITIZE_THREAD__)
 #define CINDERMOOR_COUNT_NEW 0
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define CINDERMOOR_COUNT_NEW 0
 #endif
#endif
#ifndef CINDERMOOR_COUNT_NEW
 #define CINDERMOOR_COUNT_NEW 1
#endif

namespace
{
    // Thread-local, so allocations made on other threads never reach a counter.
    thread_local std::size_t allocations = 0;
    thread_local int countingDepth = 0;

    void count() noexcept
    {
        // A depth rather than a flag, so counters can nest: when an inner one ends, the outer one
        // keeps counting.
        if (countingDepth > 0)
            ++allocations;
    }

   #if CINDERMOOR_COUNT_NEW
    void* allocate (std::size_t size)
    {
       #if ! CINDERMOOR_COUNT_MALLOC
        count();
       #endif

        // A zero-byte request still asks for one byte, so malloc is not called with size 0.
        if (void* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }
   #endif
}

#if CINDERMOOR_COUNT_MALLOC
extern "C"
{
    // glibc's own allocation entry points, which do the real work beneath the counting
    // replacements below.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);

    void* malloc (std::size_t size) { count(); return __libc_malloc (size); }
    void* calloc (std::size_t n, std::size_t size) { count(); return __libc_calloc (n, size); }
    void* realloc (void* p, std::size_t size) { count(); return __libc_realloc (p, size); }
    void* aligned_alloc (std::size_t alignment, std::size_t size) { count(); return __libc_memalign (alignment, size); }
    void* memalign (std::size_t alignment, std::size_t size) { count(); return __libc_memalign (alignment, size); }
    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        count();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : 12; // ENOMEM
    }
}
#endif

#if CINDERMOOR_COUNT_NEW
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms turn a thrown bad_alloc into nullptr.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
// Memory from allocate comes from std::malloc, so it is returned with std::free, sized forms
// included.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#endif

ScopedAllocationCounter::ScopedAllocationCounter() : startCount (allocations) { ++countingDepth; }
ScopedAllocationCounter::~ScopedAllocationCounter() { --countingDepth; }
// Counts everything since construction, including allocations made while an inner counter was
// alive.
std::size_t ScopedAllocationCounter::count() const { return allocations - startCount; }
bool ScopedAllocationCounter::countsMalloc() { return CINDERMOOR_COUNT_MALLOC != 0; }
bool ScopedAllocationCounter::countsNew() { return CINDERMOOR_COUNT_NEW != 0; }
