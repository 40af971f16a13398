#include "ProcessorFactory.h"

#include "AlgorithmTable.h"

std::unique_ptr<ReverbProcessorBase> ProcessorFactory::create (int index) const
{
    const auto entry = processorMapping.find (index);

    if (entry == processorMapping.end() || ! entry->second)
        return {};

    return entry->second();
}

ProcessorFactory::Mapping ProcessorFactory::algorithmMapping()
{
    Mapping mapping;
    for (int index = 0; index < numAlgorithms; ++index)
        mapping[index] = algorithmTable[(size_t) index].make;
    return mapping;
}
