#include "AlgorithmTable.h"
#include "AllocationCounter.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstdint>

// Each algorithm built in a region of the size the tally counts for it takes all of the region
// and nothing from the heap, with every block of it aligned; built in too small a region, it takes
// the rest from the heap and runs the same.
TEST (MemoryRegion, HoldsWhatTheTallyCountsAndServesTheRestFromTheHeap)
{
    const juce::dsp::ProcessSpec spec { 48000.0, 64, 2 };
    const ProcessorFactory factory { ProcessorFactory::algorithmMapping() };
    const auto input = test::noiseThenSilence (2, 2000, 6000);
    const auto parameters = test::extremeSettings (1.0f);

    for (int index = 0; index < numAlgorithms; ++index)
    {
        SCOPED_TRACE (algorithmTable[(size_t) index].choice);

        MemoryTally tally;
        factory.create (index, tally)->prepare (spec);

        MemoryRegion region;
        region.setAside (tally.bytesCarved());
        {
            ScopedAllocationCounter allocations;
            auto algorithm = factory.create (index, region);
            algorithm->prepare (spec);
            EXPECT_EQ (allocations.count(), 0u);
            EXPECT_EQ (region.bytesUsed(), region.capacity());
            EXPECT_EQ (reinterpret_cast<std::uintptr_t> (algorithm.get()) % MemorySource::alignment, 0u);
        }
        region.release();

        auto onTheHeap = factory.create (index);
        onTheHeap->prepare (spec);
        const auto expected = test::process (*onTheHeap, input, parameters, 64);

        MemoryRegion small;
        small.setAside (tally.bytesCarved() / 2);
        auto algorithm = factory.create (index, small);
        algorithm->prepare (spec);
        EXPECT_TRUE (test::sameBuffers (test::process (*algorithm, input, parameters, 64), expected));
    }
}
