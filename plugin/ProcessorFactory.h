#pragma once

#include "Memory.h"
#include "ReverbProcessorBase.h"

#include <functional>
#include <map>
#include <memory>
#include <new>
#include <utility>

/** Destroys an algorithm where it was built and hands its memory back to the source it came from. */
class AlgorithmDeleter
{
public:
    AlgorithmDeleter() = default;
    AlgorithmDeleter (MemorySource& sourceToUse, void* placeToUse, std::size_t bytesToUse) noexcept
        : source (&sourceToUse), place (placeToUse), bytes (bytesToUse)
    {
    }

    void operator() (ReverbProcessorBase* algorithm) const noexcept
    {
        algorithm->~ReverbProcessorBase();
        source->deallocate (place, bytes);
    }

private:
    MemorySource* source = nullptr;
    void* place = nullptr;
    std::size_t bytes = 0;
};

/** An algorithm object and its owner, in the memory it was built in. */
using AlgorithmPointer = std::unique_ptr<ReverbProcessorBase, AlgorithmDeleter>;

/** A new Algorithm built from `args` in `memory`: the object itself and all it allocates, since
    an algorithm takes its memory source as its last constructor argument. Allocates only from
    `memory`. */
template <typename Algorithm, typename... Args>
AlgorithmPointer makeAlgorithm (MemorySource& memory, Args&&... args)
{
    static_assert (alignof (Algorithm) <= MemorySource::alignment);
    void* const place = memory.allocate (sizeof (Algorithm));

    try
    {
        auto* const algorithm = ::new (place) Algorithm (std::forward<Args> (args)..., memory);
        return AlgorithmPointer (algorithm, AlgorithmDeleter (memory, place, sizeof (Algorithm)));
    }
    catch (...)
    {
        memory.deallocate (place, sizeof (Algorithm));
        throw;
    }
}

/** Turns an algorithm index (the reverbType choice index) into a new algorithm object. */
class ProcessorFactory
{
public:
    using Creator = std::function<AlgorithmPointer (MemorySource&)>;
    using Mapping = std::map<int, Creator>;

    explicit ProcessorFactory (Mapping mapping) : processorMapping (std::move (mapping)) {}

    /** A new, unprepared object for the index, built in `memory`, or an empty pointer for an
        index without an entry. Allocates from `memory` only. */
    AlgorithmPointer create (int index, MemorySource& memory = heapMemory()) const;

    /** What the hungriest of the factory's algorithms takes from a MemoryRegion once built and
        prepared for `spec`: each is built, prepared and destroyed in turn to count it. Allocates;
        for prepareToPlay, not the audio thread. */
    std::size_t largestFootprint (const juce::dsp::ProcessSpec& spec) const;

    /** Every algorithm of AlgorithmTable.h under its index. */
    static Mapping algorithmMapping();

private:
    Mapping processorMapping;
};
