#include "ProcessorFactory.h"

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
    // ALGORITHM ENTRIES
    return mapping;
}
