#include "BenchHelpers.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr double benchmarkSampleRate = bench::sampleRate;
    constexpr int benchmarkBlockSize = bench::blockSize;

    /** The whole chain, stereo, 48 kHz, 512-sample blocks, with the algorithm of the index. */
    void wholeChain (benchmark::State& state)
    {
        CindermoorAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (benchmarkSampleRate, benchmarkBlockSize);
        auto* type = processor.getValueTreeState().getParameter ("reverbType");
        type->setValueNotifyingHost (type->convertTo0to1 ((float) state.range (0)));
        processor.prepareToPlay (benchmarkSampleRate, benchmarkBlockSize);

        const auto input = bench::noise();
        juce::AudioBuffer<float> buffer (2, benchmarkBlockSize);
        juce::MidiBuffer midi;

        for (auto _ : state)
        {
            buffer.makeCopyOf (input, true);
            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        bench::reportFrames (state);
    }
}

BENCHMARK (wholeChain)->DenseRange (0, 11)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
