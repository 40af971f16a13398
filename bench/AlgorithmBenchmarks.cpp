#include "AlgorithmTable.h"
#include "BenchHelpers.h"
#include "Parameters.h"
#include "ProcessorFactory.h"

// Every algorithm alone, made through the factory as the processor makes it, under one naming
// scheme ("alone/<reverbType choice>/<settings>") that scripts/bench.sh reads.
namespace
{
    const bool registered = []
    {
        const auto names = reverbTypeChoices();

        for (int index = 0; index < numAlgorithms; ++index)
        {
            for (const auto settings : { bench::Settings::defaults, bench::Settings::heavy })
            {
                const auto name = "alone/" + names[index].toStdString() + "/" + bench::settingsName (settings);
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
