/*
 * Builds an algorithm by looking up the index's creator and running it on the given memory source.
 * largestFootprint builds each mapped algorithm into its own MemoryTally, prepares it and keeps
 * the largest byte count. The static mapping stores each table entry's maker under its position.
 */
#include "ProcessorFactory.h"

#include "AlgorithmTable.h"

#include <algorithm>

AlgorithmPointer ProcessorFactory::create (int index, MemorySource& memory) const
{
    const auto entry = processorMapping.find (index);

    // An index that is mapped but holds an empty creator is treated like an index with no entry.
    if (entry == processorMapping.end() || ! entry->second)
        return {};

    return entry->second (memory);
}

std::size_t ProcessorFactory::largestFootprint (const juce::dsp::ProcessSpec& spec) const
{
    std::size_t largest = 0;

    for (const auto& [index, creator] : processorMapping)
    {
        // A fresh tally for each index, declared before the algorithm so the algorithm, whose
        // deleter hands memory back to the tally, is destroyed first.
        MemoryTally tally;

        if (auto algorithm = create (index, tally))
        {
            algorithm->prepare (spec);
            largest = std::max (largest, tally.bytesCarved());
        }
    }

    return largest;
}

ProcessorFactory::Mapping ProcessorFactory::algorithmMapping()
{
    Mapping mapping;
    for (int index = 0; index < numAlgorithms; ++index)
        mapping[index] = algorithmTable[(size_t) index].make;
    return mapping;
}
