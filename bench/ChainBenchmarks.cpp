#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr double benchmarkSampleRate = 48000.0;
    constexpr int benchmarkBlockSize = 512;

    void fillNoise (juce::AudioBuffer<float>& buffer)
    {
        juce::Random random (1234);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    }

    /** The whole chain, stereo, 48 kHz, 512-sample blocks, with the algorithm of the index. */
    void wholeChain (benchmark::State& state)
    {
        CindermoorAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (benchmarkSampleRate, benchmarkBlockSize);
        auto* type = processor.getValueTreeState().getParameter ("reverbType");
        type->setValueNotifyingHost (type->convertTo0to1 ((float) state.range (0)));
        processor.prepareToPlay (benchmarkSampleRate, benchmarkBlockSize);

        juce::AudioBuffer<float> input (2, benchmarkBlockSize), buffer (2, benchmarkBlockSize);
        fillNoise (input);
        juce::MidiBuffer midi;

        for (auto _ : state)
        {
            buffer.makeCopyOf (input, true);
            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        const auto frames = (double) state.iterations() * benchmarkBlockSize;
        state.counters["ns_per_frame"] = benchmark::Counter (frames / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["x_realtime"] = benchmark::Counter (frames / benchmarkSampleRate, benchmark::Counter::kIsRate);
    }
}

BENCHMARK (wholeChain)->DenseRange (0, 11)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
