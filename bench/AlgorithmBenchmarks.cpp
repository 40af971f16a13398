#include "AlgorithmTable.h"
#include "BenchHelpers.h"
#include "ProcessorFactory.h"

// Every algorithm alone, made through the factory as the processor makes it, under one naming
// scheme ("alone/<reverbType choice>/<settings>", in algorithm index order) from which
// scripts/bench.sh takes its list of algorithms.
namespace
{
    const bool registered = []
    {
        for (int index = 0; index < numAlgorithms; ++index)
        {
            for (const auto settings : { bench::Settings::defaults, bench::Settings::heavy })
            {
                const auto name = std::string ("alone/") + algorithmTable[(size_t) index].choice + "/" + bench::settingsName (settings);
                bench::configured (benchmark::RegisterBenchmark (name.c_str(), [index, settings] (benchmark::State& state)
                {
                    const ProcessorFactory factory { ProcessorFactory::algorithmMapping() };
                    bench::algorithmAlone (state, [&] { return factory.create (index); }, settings);
                }));
            }
        }

        return true;
    }();
}
