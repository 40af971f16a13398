#pragma once

#include "AllocationCounter.h"
#include "ProcessorFactory.h"

#include <benchmark/benchmark.h>

// Under valgrind's callgrind (scripts/instructions.sh) only the timed loop is instrumented, so
// that building an algorithm in a chain's first block never counts towards a block's cost.
#if __has_include(<valgrind/callgrind.h>)
 #include <valgrind/callgrind.h>
 #define CINDERMOOR_COUNT_ONLY_FROM_HERE() CALLGRIND_START_INSTRUMENTATION
 #define CINDERMOOR_COUNT_NO_FURTHER() CALLGRIND_STOP_INSTRUMENTATION
#else
 #define CINDERMOOR_COUNT_ONLY_FROM_HERE()
 #define CINDERMOOR_COUNT_NO_FURTHER()
#endif

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace bench
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int numChannels = 2;

    /** The block of the switch and restart benchmarks: a short host block, so that building or
        restarting the algorithm, not the audio, is most of what it costs. */
    constexpr int shortBlockSize = 64;

    /** Blocks run before a steady-state measurement, so that whatever the first blocks after
        prepare do once (building an algorithm, first-block set-up) is not counted. */
    constexpr int warmUpBlocks = 4;

    inline juce::AudioBuffer<float> noise (int numFrames = blockSize)
    {
        juce::Random random (1234);
        juce::AudioBuffer<float> buffer (numChannels, numFrames);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numFrames; ++i)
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

    /** Reports heap allocations per iteration (per block), counted over the timed loop. */
    inline void reportAllocations (benchmark::State& state, std::size_t allocations)
    {
        state.counters["allocs_per_block"] = benchmark::Counter ((double) allocations, benchmark::Counter::kAvgIterations);
    }

    /** The parameter sets the benchmarks use: the processor's defaults as the chain hands them
        over, and a heavy one (feedback 0.99, full modulation, open damping, largest room). */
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

    /** A benchmark of this suite: in microseconds, and with as many iterations as
        CINDERMOOR_BENCH_ITERATIONS says when it is set (so that instruction counts compare
        the very same blocks from run to run), else as many as Google Benchmark picks. */
    inline benchmark::internal::Benchmark* configured (benchmark::internal::Benchmark* b)
    {
        b->Unit (benchmark::kMicrosecond);
        if (const char* iterations = std::getenv ("CINDERMOOR_BENCH_ITERATIONS"))
            b->Iterations (std::max (1, std::atoi (iterations)));
        return b;
    }

    /** A configured benchmark run as nine repetitions and reported as their mean, median and
        spread only: a one-off block cost varies more from run to run than a steady state. Each
        repetition times 0.1 s of blocks (unless the iterations are fixed), which is thousands
        of them and keeps the nine within seconds. */
    inline benchmark::internal::Benchmark* repeated (benchmark::internal::Benchmark* b)
    {
        configured (b)->Repetitions (9)->ReportAggregatesOnly (true);
        if (std::getenv ("CINDERMOOR_BENCH_ITERATIONS") == nullptr)
            b->MinTime (0.1);
        return b;
    }

    enum class Settings { defaults, heavy };

    inline const char* settingsName (Settings settings) { return settings == Settings::heavy ? "heavy" : "default"; }

    inline ReverbProcessorParameters parametersFor (Settings settings)
    {
        return settings == Settings::heavy ? heavySettings() : defaultSettings();
    }

    /** Runs `runBlock` for the warm-up blocks, then once per iteration of the timed loop while
        counting heap allocations, and reports the frame and allocation counters. */
    template <typename RunBlock>
    void measureBlocks (benchmark::State& state, RunBlock&& runBlock)
    {
        for (int i = 0; i < warmUpBlocks; ++i)
            runBlock();

        std::size_t allocations = 0;
        {
            ScopedAllocationCounter counter;
            CINDERMOOR_COUNT_ONLY_FROM_HERE();
            for (auto _ : state)
                runBlock();
            CINDERMOOR_COUNT_NO_FURTHER();
            allocations = counter.count();
        }

        reportFrames (state);
        reportAllocations (state, allocations);
    }

    using AlgorithmMaker = std::function<AlgorithmPointer()>;

    /** One algorithm alone: stereo, 48 kHz, 512-sample blocks, handed its parameters before
        every block as the processor does. */
    inline void algorithmAlone (benchmark::State& state, const AlgorithmMaker& make, Settings settings)
    {
        auto algorithm = make();

        if (algorithm == nullptr)
        {
            state.SkipWithError ("no algorithm");
            return;
        }

        algorithm->prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels });
        const auto parameters = parametersFor (settings);
        const auto input = noise();
        juce::AudioBuffer<float> buffer (numChannels, blockSize);
        juce::MidiBuffer midi;

        measureBlocks (state, [&]
        {
            buffer.makeCopyOf (input, true);
            algorithm->setParameters (parameters);
            algorithm->processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        });
    }
}
