#include "ProcessorFactory.h"

// ALGORITHM INCLUDES (one line per algorithm family, added with the family)

std::unique_ptr<ReverbProcessorBase> ProcessorFactory::create (int index) const
{
    const auto entry = processorMapping.find (index);

    if (entry == processorMapping.end() || ! entry->second)
        return {};

    return entry->second();
}

namespace
{
    template <typename Algorithm, typename... Args>
    ProcessorFactory::Creator make (Args... args)
    {
        return [=] { return std::unique_ptr<ReverbProcessorBase> (std::make_unique<Algorithm> (args...)); };
    }
}

ProcessorFactory::Mapping ProcessorFactory::algorithmMapping()
{
    Mapping mapping;
    // Each algorithm registers here under its index, in ascending order.
    // [0] DattorroPlate
    // [1] LargeConcertHallB
    // [2] GardnerSmallRoom
    // [3] GardnerMediumRoom
    // [4] GardnerLargeRoom
    // [5] Freeverb
    // [6] GeneralizedFDN (8, "Anderson")
    // [7] GeneralizedFDN (8, "circulant")
    // [8] GeneralizedFDN (8, "Hadamard")
    // [9] GeneralizedFDN (8, "Householder")
    // [10] Constellation
    // [11] EventHorizon
    return mapping;
}
