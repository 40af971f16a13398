#pragma once

#include "ReverbProcessorBase.h"

#include <functional>
#include <map>
#include <memory>

/** Turns an algorithm index (the reverbType choice index) into a new algorithm object. */
class ProcessorFactory
{
public:
    using Creator = std::function<std::unique_ptr<ReverbProcessorBase>()>;
    using Mapping = std::map<int, Creator>;

    explicit ProcessorFactory (Mapping mapping) : processorMapping (std::move (mapping)) {}

    /** A new, unprepared object for the index, or an empty pointer for an index without an
        entry. Allocates the object. */
    std::unique_ptr<ReverbProcessorBase> create (int index) const;

    /** Every algorithm of AlgorithmTable.h under its index. */
    static Mapping algorithmMapping();

private:
    Mapping processorMapping;
};
