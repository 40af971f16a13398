#include "AllocationCounter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

// The allocation tests are only as good as the counter: it must see both C++ and
// C-style allocations (JUCE's buffers allocate with malloc).
TEST (AllocationCounter, SeesNewAndMalloc)
{
    if (! ScopedAllocationCounter::countsNew())
        GTEST_SKIP() << "the sanitizer runtime owns operator new in this build";

    {
        ScopedAllocationCounter counter;
        auto object = std::make_unique<int> (3);
        EXPECT_GE (counter.count(), 1u);
    }

    if (! ScopedAllocationCounter::countsMalloc())
        GTEST_SKIP() << "the sanitizer runtime owns malloc in this build";

    ScopedAllocationCounter counter;
    juce::HeapBlock<float> block (1000);
    block[999] = 1.0f;
    const std::size_t counted = counter.count();
    EXPECT_EQ (block[999], 1.0f);
    EXPECT_GE (counted, 1u);
}
