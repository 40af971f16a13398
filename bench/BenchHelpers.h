#pragma once

#include "ReverbProcessorBase.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace bench
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int numChannels = 2;

    inline juce::AudioBuffer<float> noise()
    {
        juce::Random random (1234);
        juce::AudioBuffer<float> buffer (numChannels, blockSize);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
        return buffer;
    }

    /** Reports ns per stereo frame and seconds of audio per second of CPU. */
    inline void reportFrames (benchmark::State& state)
    {
        const auto frames = (double) state.iterations() * blockSize;
        state.counters["ns_per_frame"] = benchmark::Counter (frames / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["x_realtime"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
    }

    /** The parameter sets the benchmarks use: the processor's defaults and a heavy one. */
    inline ReverbProcessorParameters defaultSettings()
    {
        ReverbProcessorParameters p;
        p.damping = 10100.0f; p.decay = 0.35f; p.diffusion = 0.67f; p.modDepth = 0.5f; p.modRate = 2.25f; p.roomSize = 0.5f;
        return p;
    }

    inline ReverbProcessorParameters heavySettings()
    {
        ReverbProcessorParameters p;
        p.damping = 20000.0f; p.decay = 0.99f; p.diffusion = 0.99f; p.modDepth = 1.0f; p.modRate = 5.0f; p.roomSize = 1.0f;
        return p;
    }

    /** One algorithm alone: stereo, 48 kHz, 512-sample blocks; range(0) 0 = defaults, 1 = heavy. */
    inline void algorithmAlone (benchmark::State& state, const std::function<std::unique_ptr<ReverbProcessorBase>()>& make)
    {
        auto algorithm = make();
        algorithm->prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels });
        const auto parameters = state.range (0) == 0 ? defaultSettings() : heavySettings();
        const auto input = noise();
        juce::AudioBuffer<float> buffer (numChannels, blockSize);
        juce::MidiBuffer midi;

        for (auto _ : state)
        {
            buffer.makeCopyOf (input, true);
            algorithm->setParameters (parameters);
            algorithm->processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        reportFrames (state);
    }
}

/** Registers a benchmark of one algorithm alone, with default and heavy settings. */
#define CINDERMOOR_ALGORITHM_BENCHMARK(name, ...)                                                          \
    static void name (benchmark::State& state)                                                            \
    {                                                                                                     \
        bench::algorithmAlone (state, [] { return std::unique_ptr<ReverbProcessorBase> (new __VA_ARGS__); }); \
    }                                                                                                     \
    BENCHMARK (name)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond)
