#include "AlgorithmTable.h"
#include "BenchHelpers.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

// The whole processor (cut filters, pre-delay, early reflections, algorithm, both mixers) with
// each algorithm selected, and the cost of the block that switches to an algorithm and of the
// block that restarts it after a host's reset.
namespace
{
    void setParameter (CindermoorAudioProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.getValueTreeState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void prepare (CindermoorAudioProcessor& processor, int blockSize = bench::blockSize)
    {
        processor.setRateAndBufferSizeDetails (bench::sampleRate, blockSize);
        processor.prepareToPlay (bench::sampleRate, blockSize);
    }

    /** Host values that hand the algorithm the heavy set: feedback 0.99, full modulation,
        damping open (20000 Hz), the largest room; the early reflections at their largest too. */
    void applyHeavySettings (CindermoorAudioProcessor& processor)
    {
        setParameter (processor, ParameterIDs::feedback, 0.99f);
        setParameter (processor, ParameterIDs::modDepth, 1.0f);
        setParameter (processor, ParameterIDs::modRate, 5.0f);
        setParameter (processor, ParameterIDs::damping, 0.0f);
        setParameter (processor, ParameterIDs::diffusion, 0.99f);
        setParameter (processor, ParameterIDs::roomSize, 1.0f);
        setParameter (processor, ParameterIDs::earlySize, 1.0f);
        setParameter (processor, ParameterIDs::earlyDecay, 0.99f);
        setParameter (processor, ParameterIDs::preDelay, 150.0f);
        setParameter (processor, ParameterIDs::earlyLateMix, 0.5f);
    }

    void wholeChain (benchmark::State& state, int index, bench::Settings settings)
    {
        CindermoorAudioProcessor processor;
        setParameter (processor, ParameterIDs::reverbType, (float) index);
        if (settings == bench::Settings::heavy)
            applyHeavySettings (processor);
        prepare (processor);

        const auto input = bench::noise();
        juce::AudioBuffer<float> buffer (bench::numChannels, bench::blockSize);
        juce::MidiBuffer midi;

        // The first block builds and prepares the algorithm.
        bench::measureBlocks (state, [&]
        {
            buffer.makeCopyOf (input, true);
            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        });
    }

    /** Builds the processor's algorithm in a first block of 64 frames, then times one block per
        iteration after `setUp` has run untimed, counting the heap allocations of the timed
        blocks as `allocationCounter` (per block). */
    template <typename SetUp>
    void measureTheBlockAfter (benchmark::State& state, CindermoorAudioProcessor& processor, SetUp&& setUp, const char* allocationCounter)
    {
        prepare (processor, bench::shortBlockSize);

        const auto input = bench::noise (bench::shortBlockSize);
        juce::AudioBuffer<float> buffer (bench::numChannels, bench::shortBlockSize);
        juce::MidiBuffer midi;
        buffer.makeCopyOf (input, true);
        processor.processBlock (buffer, midi);

        if (processor.getCurrentAlgorithm() == nullptr)
        {
            state.SkipWithError ("no algorithm");
            return;
        }

        std::size_t allocations = 0;

        for (auto _ : state)
        {
            state.PauseTiming();
            setUp();
            buffer.makeCopyOf (input, true);
            state.ResumeTiming();

            ScopedAllocationCounter counter;
            processor.processBlock (buffer, midi);
            allocations += counter.count();
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        state.counters[allocationCounter] = benchmark::Counter ((double) allocations, benchmark::Counter::kAvgIterations);
    }

    /** One block in which the chain replaces its algorithm by a new one of the index: the
        factory builds it, the chain prepares it and runs it, and the old one is destroyed.
        Every choice of this processor's factory makes the same algorithm, so that toggling
        the choice between two values switches on every block and the cost does not depend
        on which algorithm is destroyed. */
    void algorithmSwitch (benchmark::State& state, int index)
    {
        ProcessorFactory::Mapping mapping;
        for (int i = 0; i < numAlgorithms; ++i)
            mapping[i] = algorithmTable[(size_t) index].make;

        CindermoorAudioProcessor processor { ProcessorFactory { std::move (mapping) } };
        int choice = 0;

        measureTheBlockAfter (state, processor, [&]
        {
            choice = 1 - choice;
            setParameter (processor, ParameterIDs::reverbType, (float) choice);
        }, "allocs_per_switch");
    }

    /** The block after a host's reset: the chain clears its own state, restarts the algorithm
        of the index in place and runs the block. */
    void algorithmRestart (benchmark::State& state, int index)
    {
        CindermoorAudioProcessor processor;
        setParameter (processor, ParameterIDs::reverbType, (float) index);

        measureTheBlockAfter (state, processor, [&] { processor.reset(); }, "allocs_per_restart");
    }

    const bool registered = []
    {
        for (int index = 0; index < numAlgorithms; ++index)
        {
            const std::string algorithm = algorithmTable[(size_t) index].choice;

            for (const auto settings : { bench::Settings::defaults, bench::Settings::heavy })
                bench::configured (benchmark::RegisterBenchmark (("chain/" + algorithm + "/" + bench::settingsName (settings)).c_str(),
                                                                 wholeChain, index, settings));

            bench::repeated (benchmark::RegisterBenchmark (("switch/" + algorithm).c_str(), algorithmSwitch, index));
            bench::repeated (benchmark::RegisterBenchmark (("restart/" + algorithm).c_str(), algorithmRestart, index));
        }

        return true;
    }();
}

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    // The processor's parameter tree runs timers and expects an initialised JUCE, as in a host.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
