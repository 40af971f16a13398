// What every algorithm the factory makes must do, whatever its family: stay finite and bounded
// at every sample rate and at the extreme settings, let its tail die away, give silence for
// silence, not allocate in steady-state blocks, give the same output however the blocks are
// cut, restart in place as a fresh one, and leave the channels it was not prepared for alone.

#include "AlgorithmTable.h"
#include "AllocationCounter.h"
#include "ProcessorFactory.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace
{
    /** Where an algorithm's own bounds differ: the tail at the extremes is heard from an impulse
        or a noise burst, measured in windows whose energy must fall by `windowRatio` from each
        window to the next. */
    struct Bounds
    {
        float peakAtEveryRate;        // after a noise burst, at any settings
        double secondsAtEveryRate;    // how long that is rendered; 0: 88200 samples
        double burstSeconds;          // 0: an impulse
        double lengthSeconds;
        double windowSeconds;
        std::vector<double> windowStarts;
        double windowRatio;
        float peakAtExtremes;         // 0: below the peak during the burst itself
        bool decaysWithinFourSeconds; // at every rate, even at the extremes
        bool readsDiffusion;
        std::vector<double> extremeRates = { 44100.0, 48000.0, 96000.0 };
        bool extremeWithoutModulation = true;
    };

    const Bounds allpassRing { 10.0f, 0.0, 0.0, 8.0, 0.5, { 0.5, 7.5 }, 0.1, 2.0f, false, true };
    const Bounds schroeder { 4.0f, 2.0, 0.25, 4.0, 0.5, { 0.5, 3.5 }, 0.9, 4.0f, false, false };
    const Bounds fdn { 10.0f, 4.0, 0.1, 12.0, 1.0, { 1.0, 11.0 }, 0.1, 10.0f, true, false };
    const Bounds constellation { 8.0f, 0.5, 0.5, 12.0, 1.0, { 0.5, 11.0 }, 0.01, 8.0f, false, false };
    // With every section's gain at 0.99 the tail rings for about a minute at the largest room
    // size: its energy halves from each ten-second window to the next.
    const Bounds eventHorizon { 8.0f, 0.5, 0.5, 36.0, 1.0, { 5.0, 15.0, 25.0, 35.0 }, 0.5, 0.0f, false, false };

    /** What one algorithm is: its family's bounds, and where it differs from its family. */
    struct Algorithm
    {
        const Bounds& bounds;
        bool growsForALargerBlock;       // scratch sized in prepare grows once for a larger block
        bool preparedMonoHearsOnlyItself; // prepared for one channel, a wider buffer's channel 1 does not enter it
    };

    /** The algorithm at a factory index, found by its reverbType choice string; nullptr for an
        algorithm that has no row here yet. */
    const Algorithm* findAlgorithm (int index)
    {
        static const std::map<std::string, Algorithm> byChoice {
            { "DattorroPlate", { allpassRing, false, true } },
            { "DattorroHall", { allpassRing, false, true } },
            { "SmallRoom", { schroeder, false, true } },
            { "MediumRoom", { schroeder, true, true } },
            { "LargeRoom", { schroeder, false, true } },
            { "Freeverb", { schroeder, true, true } },
            { "Anderson8xFDN", { fdn, false, true } },
            { "circulant8xFDN", { fdn, false, true } },
            { "Hadamard8xFDN", { fdn, false, true } },
            { "Householder8xFDN", { fdn, false, true } },
            { "Constellation", { constellation, false, true } },
            // Event Horizon's series chain runs on the mean of the buffer's first two channels.
            { "EventHorizon", { eventHorizon, true, false } },
        };
        const auto found = byChoice.find (algorithmTable[(size_t) index].choice);
        return found != byChoice.end() ? &found->second : nullptr;
    }

    const Algorithm& algorithmAt (int index) { return *findAlgorithm (index); }

    const Bounds& boundsOf (int index) { return algorithmAt (index).bounds; }

    const double everySampleRate[] = { 8000.0, 11025.0, 16000.0, 22050.0, 27000.0, 32000.0,
                                       44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

    /** Moderate settings the family tests have used. */
    ReverbProcessorParameters quietSettings() { return test::handedOver (10100.0f, 0.35f, 0.75f, 0.0f, 0.35f, 0.5f); }
    ReverbProcessorParameters openSettings() { return test::handedOver (20000.0f, 0.5f, 0.75f, 0.0f, 0.35f, 0.5f); }
    ReverbProcessorParameters sweptSettings() { return test::handedOver (6000.0f, 0.8f, 0.75f, 1.0f, 3.0f, 0.4f); }

    /** At 44.1 kHz the extreme set at every room size, and with one control at a time moved back
        from its extreme: the corners where a family's stability is hardest to keep. At the other
        rates the extreme set at the smallest and the largest room. */
    std::vector<std::pair<std::string, ReverbProcessorParameters>> extremeCorners (double sampleRate, bool withoutModulation)
    {
        std::vector<std::pair<std::string, ReverbProcessorParameters>> corners;
        if (sampleRate != 44100.0)
        {
            for (const float roomSize : { 0.0f, 1.0f })
                corners.emplace_back ("room size " + std::to_string (roomSize), test::extremeSettings (roomSize));
            return corners;
        }

        for (const float roomSize : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
        {
            const auto name = "room size " + std::to_string (roomSize);
            auto p = test::extremeSettings (roomSize);
            corners.emplace_back (name, p);
            p.diffusion = 0.0f;
            corners.emplace_back (name + ", no diffusion", p);
            p = test::extremeSettings (roomSize);
            p.damping = 200.0f;
            corners.emplace_back (name + ", damping 200 Hz", p);
            p = test::extremeSettings (roomSize);
            p.modDepth = 0.0f;
            if (withoutModulation)
                corners.emplace_back (name + ", no modulation", p);
        }
        return corners;
    }

    AlgorithmPointer make (int index)
    {
        static const ProcessorFactory factory { ProcessorFactory::algorithmMapping() };
        return factory.create (index);
    }

    /** Runs `input` in blocks whose sizes repeat `sizes` (a 0 is an empty block), handing the
        parameters over before every block, after preparing for `prepared` samples. */
    juce::AudioBuffer<float> processInBlocks (int index, const juce::AudioBuffer<float>& input,
                                              const ReverbProcessorParameters& parameters, double sampleRate,
                                              int prepared, const std::vector<int>& sizes)
    {
        auto algorithm = make (index);
        algorithm->prepare ({ sampleRate, (juce::uint32) prepared, (juce::uint32) input.getNumChannels() });

        juce::AudioBuffer<float> output;
        output.makeCopyOf (input);
        juce::MidiBuffer midi;
        for (int start = 0, k = 0; start < output.getNumSamples(); ++k)
        {
            const int size = std::min (sizes[(size_t) k % sizes.size()], output.getNumSamples() - start);
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, size);
            algorithm->setParameters (parameters);
            algorithm->processBlock (block, midi);
            start += size;
        }
        return output;
    }
}

class AlgorithmProperties : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        ASSERT_NE (findAlgorithm (GetParam()), nullptr)
            << algorithmTable[(size_t) GetParam()].choice << " has no expectations in this file: add its row";
    }
};

// Below 40 kHz the 20 kHz damping cutoff is not under half the sample rate and must be limited;
// lengths that do not follow the rate meet their filters at other frequencies.
TEST_P (AlgorithmProperties, FiniteBoundedAndAudibleAtEverySampleRate)
{
    const auto& bounds = boundsOf (GetParam());

    for (const double sampleRate : everySampleRate)
    {
        const int second = (int) sampleRate;
        // The family's burst; the allpass rings are excited by 4410 samples at every rate.
        const int burst = bounds.burstSeconds > 0.0 ? (int) (bounds.burstSeconds * sampleRate) : 4410;
        const int length = bounds.secondsAtEveryRate > 0.0 ? (int) (bounds.secondsAtEveryRate * sampleRate) : 88200;
        const auto input = test::noiseThenSilence (2, burst, length);

        for (const auto& parameters : { quietSettings(), test::processorDefaults(), test::extremeSettings (0.0f),
                                        test::extremeSettings (1.0f) })
        {
            auto algorithm = make (GetParam());
            const auto out = test::render (*algorithm, input, parameters, sampleRate, 512);

            SCOPED_TRACE (testing::Message() << sampleRate << " Hz, decay " << parameters.decay << ", room size "
                                             << parameters.roomSize);
            ASSERT_TRUE (test::allFinite (out));
            EXPECT_GT (test::peak (out), 0.0f);
            EXPECT_LT (test::peak (out), bounds.peakAtEveryRate);

            if (bounds.decaysWithinFourSeconds)
            {
                EXPECT_LT (test::energy (out, 3 * second, second), 0.5 * test::energy (out, 0, second));
            }
        }
    }
}

TEST_P (AlgorithmProperties, StaysBoundedAndDecaysAtTheExtremes)
{
    const auto& bounds = boundsOf (GetParam());

    for (const double sampleRate : bounds.extremeRates)
    {
        const int length = (int) (bounds.lengthSeconds * sampleRate);
        const int burst = (int) (bounds.burstSeconds * sampleRate);
        const int window = (int) (bounds.windowSeconds * sampleRate);
        const auto input = burst > 0 ? test::noiseThenSilence (2, burst, length) : test::impulse (2, length);

        for (const auto& [name, parameters] : extremeCorners (sampleRate, bounds.extremeWithoutModulation))
        {
            auto algorithm = make (GetParam());
            const auto out = test::render (*algorithm, input, parameters, sampleRate, 512);

            SCOPED_TRACE (testing::Message() << sampleRate << " Hz, " << name);
            ASSERT_TRUE (test::allFinite (out));
            if (bounds.peakAtExtremes > 0.0f)
            {
                EXPECT_LT (test::peak (out), bounds.peakAtExtremes);
            }
            else
            {
                EXPECT_LT (test::peak (out, burst), test::peak (out, 0, burst));
            }

            double previous = test::energy (out, (int) (bounds.windowStarts[0] * sampleRate), window);
            EXPECT_GT (previous, 0.0);
            for (size_t w = 1; w < bounds.windowStarts.size(); ++w)
            {
                const double current = test::energy (out, (int) (bounds.windowStarts[w] * sampleRate), window);
                EXPECT_LT (current, bounds.windowRatio * previous) << "window at " << bounds.windowStarts[w] << " s";
                previous = current;
            }
        }
    }
}

TEST_P (AlgorithmProperties, SilenceInGivesSilenceOut)
{
    for (const int channels : { 1, 2, 3 })
    {
        for (const auto& parameters : { test::processorDefaults(), test::extremeSettings (0.0f), test::extremeSettings (1.0f) })
        {
            auto algorithm = make (GetParam());
            const auto out = test::render (*algorithm, test::silence (channels, 40000), parameters);
            EXPECT_EQ (test::peak (out), 0.0f) << channels << " channel(s), room size " << parameters.roomSize;
        }
    }
}

// From the first block after prepare on, with the settings and the block length changing between
// blocks and empty blocks among them. A block larger than the prepared maximum may grow scratch
// once where the algorithm keeps some; from then on such blocks do not allocate either.
TEST_P (AlgorithmProperties, SteadyStateBlocksDoNotAllocate)
{
    auto changed = test::processorDefaults();
    changed.roomSize = 0.9f;
    changed.modRate = 4.0f;
    const ReverbProcessorParameters settings[] = { test::processorDefaults(), test::extremeSettings (0.5f), openSettings(),
                                                   test::extremeSettings (1.0f), test::extremeSettings (0.3f), changed,
                                                   quietSettings() };

    for (const double sampleRate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (testing::Message() << sampleRate << " Hz");
        auto algorithm = make (GetParam());
        algorithm->prepare ({ sampleRate, 512, 2 });
        auto buffer = test::noise (2, 2048);
        juce::MidiBuffer midi;

        const auto runBlocks = [&] (const std::vector<int>& sizes)
        {
            ScopedAllocationCounter allocations;
            for (size_t block = 0; block < 2 * sizes.size(); ++block)
            {
                juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), 2, 0, sizes[block % sizes.size()]);
                algorithm->setParameters (settings[block % std::size (settings)]);
                algorithm->processBlock (part, midi);
            }
            return allocations.count();
        };

        EXPECT_EQ (runBlocks ({ 512, 100, 512, 1, 0, 512, 256 }), 0u) << "blocks up to the prepared size";

        const auto larger = runBlocks ({ 2048 });
        if (! algorithmAt (GetParam()).growsForALargerBlock)
        {
            EXPECT_EQ (larger, 0u) << "the first blocks larger than prepared";
        }

        EXPECT_EQ (runBlocks ({ 2048, 512, 100, 2048, 1, 0, 512 }), 0u) << "after a larger block";
    }
}

// With the parameters held, the output must not depend on how the audio is cut into blocks, on
// the prepared maximum, on empty blocks between them or on blocks larger than the maximum.
TEST_P (AlgorithmProperties, OutputDoesNotDependOnHowTheBlocksAreCut)
{
    struct Setting { double sampleRate; ReverbProcessorParameters parameters; };
    const Setting settings[] = {
        { 44100.0, test::handedOver (6000.0f, 0.8f, 0.6f, 0.7f, 3.0f, 0.4f) },
        { 44100.0, test::handedOver (5000.0f, 0.9f, 0.75f, 1.0f, 5.0f, 0.8f) },
        { 44100.0, test::processorDefaults() },
        { 44100.0, test::handedOver (8000.0f, 0.95f, 0.75f, 0.0f, 4.0f, 0.7f) },
        { 44100.0, sweptSettings() },
        { 48000.0, test::extremeSettings (0.5f) },
        { 48000.0, test::extremeSettings (0.7f) },
    };

    struct Cut { int prepared; std::vector<int> sizes; };
    constexpr int length = 40000;
    const Cut cuts[] = {
        { length, { length } }, { 512, { 1 } }, { 512, { 37 } }, { 512, { 61 } }, { 512, { 500 } },
        { 1, { 1 } }, { 37, { 37 } }, { 61, { 61 } }, { 4096, { 4096 } },
        { 512, { 37, 0, 512, 2000, 1, 300 } }, { 512, { 0, 512 } }, { length, { 4000, 0, length } }, { 64, { 1024 } },
    };

    const auto input = test::noiseThenSilence (2, 30000, length);

    for (const auto& s : settings)
    {
        const auto reference = processInBlocks (GetParam(), input, s.parameters, s.sampleRate, 512, { 512 });

        for (const auto& cut : cuts)
        {
            const auto out = processInBlocks (GetParam(), input, s.parameters, s.sampleRate, cut.prepared, cut.sizes);
            EXPECT_TRUE (test::sameBuffers (out, reference))
                << s.sampleRate << " Hz, decay " << s.parameters.decay << ", prepared for " << cut.prepared
                << ", first block " << cut.sizes[0];
        }
    }
}

// The same where the algorithms' runs meet their limits: the smallest and the largest room with
// fast modulation, a room below the smallest (lines shorter than one sample, where the networks
// go sample by sample), 8 kHz (swept lines closer than one sample) and 192 kHz (the longest lines
// clamped at their ends), mono and three channels.
TEST_P (AlgorithmProperties, OutputDoesNotDependOnTheBlockSizeWhereRunsMeetTheirLimits)
{
    struct Edge { const char* name; double sampleRate; int channels; ReverbProcessorParameters parameters; };

    const auto extreme = [] (float roomSize, float modDepth, float modRate)
    {
        auto p = test::extremeSettings (roomSize);
        p.modDepth = modDepth;
        p.modRate = modRate;
        return p;
    };

    // The handed-over room size that maps the rooms' and rings' multiplier to 0.00025: every
    // length far below one sample. No modulation there, as a sweep below zero keeps the delay
    // before it, which a new block sets afresh.
    const float belowTheSmallest = -0.1665f;

    const Edge edges[] = {
        { "smallest room, fast modulation", 44100.0, 2, extreme (0.0f, 1.0f, 10.0f) },
        { "largest room, fast modulation, three channels", 48000.0, 3, extreme (1.0f, 1.0f, 8.0f) },
        { "below the smallest room", 48000.0, 2, extreme (belowTheSmallest, 0.0f, 0.0f) },
        { "8 kHz, smallest room, full depth", 8000.0, 2, extreme (0.0f, 1.0f, 5.0f) },
        { "192 kHz, largest room", 192000.0, 2, extreme (1.0f, 1.0f, 2.0f) },
        { "mono", 44100.0, 1, test::handedOver (20000.0f, 0.99f, 0.75f, 0.6f, 0.7f, 0.5f) },
    };

    for (const auto& edge : edges)
    {
        const auto input = test::noiseThenSilence (edge.channels, 3000, 12000);
        const auto reference = processInBlocks (GetParam(), input, edge.parameters, edge.sampleRate, 512, { 512 });

        for (const int blockSize : { 1, 7, 257, 4096 })
        {
            const auto out = processInBlocks (GetParam(), input, edge.parameters, edge.sampleRate, blockSize, { blockSize });
            EXPECT_TRUE (test::sameBuffers (out, reference)) << edge.name << ", blocks of " << blockSize;
        }
    }
}

// Restarted in place, whatever it held, an algorithm runs on as a freshly prepared one does with
// the same settings handed over: the lines, filters and feedback cleared, the LFOs at their start
// phase. Its settings stay, so the cases hand over new ones after the restart, and the same ones.
// The restart itself makes no heap call.
TEST_P (AlgorithmProperties, RestartedInPlaceItRunsAsAFreshlyPreparedOne)
{
    struct Case { const char* name; double sampleRate; int channels; ReverbProcessorParameters before, after; };
    const Case cases[] = {
        { "swept, the same settings after", 48000.0, 2, sweptSettings(), sweptSettings() },
        { "the extremes, then the defaults", 44100.0, 2, test::extremeSettings (1.0f), test::processorDefaults() },
        { "the defaults, then the extremes", 44100.0, 2, test::processorDefaults(), test::extremeSettings (0.3f) },
        { "mono at 96 kHz", 96000.0, 1, test::extremeSettings (0.6f), test::extremeSettings (0.6f) },
        { "three channels", 48000.0, 3, sweptSettings(), openSettings() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::dsp::ProcessSpec spec { c.sampleRate, 512, (juce::uint32) c.channels };
        const auto input = test::noiseThenSilence (c.channels, 3000, 20000, 3);

        auto algorithm = make (GetParam());
        algorithm->prepare (spec);
        const auto held = test::process (*algorithm, test::noise (c.channels, 30011), c.before, 512);
        ASSERT_GT (test::peak (held, 30011 - 512), 0.0f) << "a tail rings when the restart comes";

        {
            ScopedAllocationCounter allocations;
            algorithm->restart();
            EXPECT_EQ (allocations.count(), 0u);
        }

        auto fresh = make (GetParam());
        fresh->prepare (spec);
        EXPECT_TRUE (test::sameBuffers (test::process (*algorithm, input, c.after, 512),
                                        test::process (*fresh, input, c.after, 512)));
    }
}

// Channels the algorithm was not prepared for keep their input; the prepared ones come out as
// from a run with those channels alone.
TEST_P (AlgorithmProperties, ChannelsBeyondThePreparedCountAreLeftUnchanged)
{
    struct Layout { int prepared, carried; };
    const auto input = test::noise (3, 20000);

    for (const auto& layout : { Layout { 1, 2 }, Layout { 1, 3 }, Layout { 2, 3 } })
    {
        for (const auto& parameters : { sweptSettings(), test::processorDefaults(), quietSettings(), openSettings(),
                                        test::handedOver (20000.0f, 0.8f, 0.75f, 0.0f, 0.35f, 0.5f) })
        {
            SCOPED_TRACE (testing::Message() << layout.prepared << " prepared, " << layout.carried << " carried, decay "
                                             << parameters.decay);
            const auto carried = test::firstChannels (input, layout.carried);

            auto algorithm = make (GetParam());
            algorithm->prepare ({ 44100.0, 512, (juce::uint32) layout.prepared });
            const auto out = test::process (*algorithm, carried, parameters, 512);

            auto alone = make (GetParam());
            const auto expected = test::render (*alone, test::firstChannels (input, layout.prepared), parameters);

            const bool heardAlone = layout.prepared > 1 || algorithmAt (GetParam()).preparedMonoHearsOnlyItself;
            for (int c = 0; c < layout.prepared; ++c)
            {
                if (heardAlone)
                {
                    EXPECT_TRUE (test::sameChannel (out, c, expected, c)) << "channel " << c;
                }
                EXPECT_FALSE (test::sameChannel (out, c, carried, c)) << "channel " << c << " is processed";
            }
            for (int c = layout.prepared; c < layout.carried; ++c)
                EXPECT_TRUE (test::sameChannel (out, c, carried, c)) << "channel " << c;
        }
    }
}

// Only the allpass rings read the diffusion; every other family's output ignores it.
TEST_P (AlgorithmProperties, DiffusionMattersOnlyWhereTheAlgorithmReadsIt)
{
    const auto input = test::noiseThenSilence (2, 6000, 12000);

    for (auto parameters : { test::handedOver (8000.0f, 0.7f, 0.0f, 0.5f, 1.0f, 0.5f), quietSettings() })
    {
        parameters.diffusion = 0.0f;
        auto algorithm = make (GetParam());
        const auto reference = test::render (*algorithm, input, parameters);
        ASSERT_GT (test::peak (reference), 0.0f);

        for (const float diffusion : { 0.1f, 0.75f, 0.99f })
        {
            parameters.diffusion = diffusion;
            auto other = make (GetParam());
            const auto out = test::render (*other, input, parameters);
            if (boundsOf (GetParam()).readsDiffusion)
            {
                EXPECT_FALSE (test::sameBuffers (out, reference)) << "diffusion " << diffusion;
            }
            else
            {
                EXPECT_TRUE (test::sameBuffers (out, reference)) << "diffusion " << diffusion;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Factory, AlgorithmProperties, ::testing::Range (0, numAlgorithms),
                          [] (const auto& info) { return std::string (algorithmTable[(size_t) info.param].choice); });
