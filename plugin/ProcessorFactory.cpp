#include "ProcessorFactory.h"

// ALGORITHM INCLUDES (one line per algorithm family, added with the family)
#include "GardnerRooms.h"
#include "Freeverb.h"
#include "ConcertHallB.h"
#include "DattorroVerb.h"
#include "SpecialFX.h"
#include "FDNs.h"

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
    mapping[0] = make<DattorroPlate>();
    mapping[1] = make<LargeConcertHallB>();
    mapping[2] = make<GardnerSmallRoom>();
    mapping[3] = make<GardnerMediumRoom>();
    mapping[4] = make<GardnerLargeRoom>();
    mapping[5] = make<Freeverb>();
    mapping[6] = make<GeneralizedFDN> (8, std::string ("Anderson"));
    mapping[7] = make<GeneralizedFDN> (8, std::string ("circulant"));
    mapping[8] = make<GeneralizedFDN> (8, std::string ("Hadamard"));
    mapping[9] = make<GeneralizedFDN> (8, std::string ("Householder"));
    mapping[10] = make<Constellation>();
    mapping[11] = make<EventHorizon>();
    return mapping;
}
