#include "AllocationCounter.h"
#include "ConcertHallB.h"
#include "DattorroVerb.h"
#include "LFO.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

namespace
{
constexpr double rate = 44100.0;

/** The processor's defaults as an algorithm receives them (room size still 0..1). */
ReverbProcessorParameters processorDefaults()
{
    return test::handedOver (10100.0f, 0.35f, 0.67f, 0.5f, 2.25f, 0.5f);
}

/** The first output of the plate's band limit for a unit impulse. */
float bandLimitedImpulse()
{
    juce::dsp::FirstOrderTPTFilter<float> filter;
    filter.prepare ({ rate, 512, 1 });
    filter.setCutoffFrequency (DattorroPlate::bandwidthCutoffHz);
    return filter.processSample (0, 1.0f);
}

void expectSilentBefore (const juce::AudioBuffer<float>& buffer, int channel, int end)
{
    for (int i = 0; i < end; ++i)
        ASSERT_EQ (buffer.getSample (channel, i), 0.0f) << "channel " << channel << ", sample " << i;
}

bool sameChannel (const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b, int channelB)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        if (a.getSample (channelA, i) != b.getSample (channelB, i))
            return false;
    return true;
}

juce::AudioBuffer<float> firstChannels (const juce::AudioBuffer<float>& source, int numChannels)
{
    juce::AudioBuffer<float> result (numChannels, source.getNumSamples());
    for (int c = 0; c < numChannels; ++c)
        result.copyFrom (c, 0, source, c, 0, source.getNumSamples());
    return result;
}

//==============================================================================
// An impulse in both channels reaches channel 1 first through the right half's 522 tap, with
// the right modulated allpass's -1 scaled by 0.6, and channel 0 through the left half's 394 tap,
// negative; tap positions follow the room size, and no other control moves either arrival.
struct PlateArrival
{
    const char* name;
    ReverbProcessorParameters parameters;
    int firstLeft, firstRight;
};

void PrintTo (const PlateArrival& c, std::ostream* os) { *os << c.name; }

class DattorroPlateArrival : public ::testing::TestWithParam<PlateArrival> {};

TEST_P (DattorroPlateArrival, ImpulseReachesEachChannelAtItsFirstTap)
{
    const auto& c = GetParam();
    DattorroPlate plate;
    const auto out = test::render (plate, test::impulse (2, 2048), c.parameters, rate);

    expectSilentBefore (out, 1, c.firstRight);
    EXPECT_FLOAT_EQ (out.getSample (1, c.firstRight), -0.6f);

    expectSilentBefore (out, 0, c.firstLeft);
    EXPECT_LT (out.getSample (0, c.firstLeft), 0.0f);
    EXPECT_FLOAT_EQ (out.getSample (0, c.firstLeft), (float) (-0.6 * bandLimitedImpulse()));
}

INSTANTIATE_TEST_SUITE_P (Cases, DattorroPlateArrival, ::testing::Values (
    PlateArrival { "UnitRoom", processorDefaults(), 393, 521 },
    PlateArrival { "UnitRoomExtremeControls", test::handedOver (200.0f, 0.99f, 0.99f, 1.0f, 5.0f, 0.5f), 393, 521 },
    PlateArrival { "UnitRoomNoDiffusion", test::handedOver (20000.0f, 0.35f, 0.0f, 0.0f, 0.35f, 0.5f), 393, 521 },
    PlateArrival { "SmallestRoom", test::handedOver (10100.0f, 0.35f, 0.75f, 1.0f, 5.0f, 0.0f), 97, 129 },
    PlateArrival { "LargestRoom", test::handedOver (10100.0f, 0.35f, 0.75f, 1.0f, 5.0f, 1.0f), 688, 912 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The right half takes the plain mono input: its modulated allpass (995 samples at the unit
// room, gain 0.67 x diffusion) sends -1, then 1 - g, then g - g^2 into the first right delay,
// which channel 1 hears 521 samples later. With no diffusion the allpass is d - s and feeds
// nothing back. With no modulation depth the echoes land on whole samples whatever the rate.
class DattorroPlateRightHalf : public ::testing::TestWithParam<float> {};

TEST_P (DattorroPlateRightHalf, ModulatedAllpassEchoesAtItsLengthWithTheDiffusionGain)
{
    const float diffusion = GetParam();
    DattorroPlate plate;
    const auto out = test::render (plate, test::impulse (2, 4096), test::handedOver (20000.0f, 0.35f, diffusion, 0.0f, 5.0f, 0.5f), rate);

    const float g = 0.67f * diffusion;
    const float second = 1.0f - g;
    const float third = g - (g * 0.67f) * diffusion;
    const std::vector<std::pair<int, float>> echoes { { 521, -0.6f },
                                                      { 521 + 995, (float) (0.6 * second) },
                                                      { 521 + 2 * 995, (float) (0.6 * third) } };

    // Until the left half's first tap on channel 1 (3124 samples) only these echoes sound.
    for (int i = 0; i < 3123; ++i)
    {
        float expected = 0.0f;
        for (const auto& [position, value] : echoes)
            if (i == position)
                expected = value;

        ASSERT_FLOAT_EQ (out.getSample (1, i), expected) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Diffusion, DattorroPlateRightHalf, ::testing::Values (0.0f, 0.75f));

//==============================================================================
// A direct model of the plate at the unit room, where every fixed delay is a whole number of
// samples: each line is the history of what was written into it, read back at the delay (the
// two swept ones interpolated linearly), in double precision. The implementation must follow
// it sample by sample.
struct PlateModelCase
{
    const char* name;
    float decay, diffusion, modDepth;
};

void PrintTo (const PlateModelCase& c, std::ostream* os) { *os << c.name; }

class DattorroPlateModel : public ::testing::TestWithParam<PlateModelCase> {};

TEST_P (DattorroPlateModel, FollowsTheRingSampleBySample)
{
    const auto& c = GetParam();
    const int length = 60000;

    juce::AudioBuffer<float> input (2, length);
    input.clear();
    input.setSample (0, 0, 1.0f);
    input.setSample (1, 100, 0.5f);

    DattorroPlate plate;
    const auto out = test::render (plate, input, test::handedOver (20000.0f, c.decay, c.diffusion, c.modDepth, 5.0f, 0.5f), rate);

    struct History
    {
        std::vector<double> written = std::vector<double> ((size_t) length, 0.0);
        double operator() (int n) const { return n >= 0 ? written[(size_t) n] : 0.0; }

        // What a linearly interpolating line returns at a fractional delay.
        double operator() (int n, float delay) const
        {
            const int whole = (int) std::floor (delay);
            const double fraction = delay - (float) whole;
            const double newer = (*this) (n - whole);
            return newer + fraction * ((*this) (n - whole - 1) - newer);
        }
    };

    LFO lfo;
    lfo.setParameters ({ LfoShape::sine, 0.25 });
    lfo.reset (rate);
    lfo.setParameters ({ LfoShape::sine, 5.0f });

    const auto makeLowPass = [] (double cutoff)
    {
        juce::dsp::FirstOrderTPTFilter<double> filter;
        filter.prepare ({ rate, 512, 1 });
        filter.setCutoffFrequency (cutoff);
        return filter;
    };

    auto bandLimit = makeLowPass (13500.0), dampLeft = makeLowPass (1000.0), dampRight = makeLowPass (1000.0);
    const double decay = c.decay, diffusion = c.diffusion;

    std::array<History, 4> inputAllpasses;
    const std::array<int, 4> inputLengths { 210, 158, 561, 410 };
    const std::array<double, 4> inputGains { 1.0, 1.0, 0.83f, 0.83f };
    History modLeft, left1, allpassLeft, left2, modRight, right1, allpassRight, right2;

    // (1 - g) d - s, with s + g d written into the line.
    const auto allpass = [diffusion] (History& line, int n, float delay, double k, double s)
    {
        const double d = line (n, delay);
        const double feedback = d * k * diffusion;
        line.written[(size_t) n] = s + feedback;
        return d - feedback - s;
    };

    double rightEnd = 0.0;
    const double k93 = 0.93f, k67 = 0.67f;

    for (int n = 0; n < length; ++n)
    {
        const double mono = 0.5 * ((double) input.getSample (0, n) + input.getSample (1, n));
        const auto sweep = lfo.render();

        double s = bandLimit.processSample (0, mono);
        for (size_t a = 0; a < 4; ++a)
            s = allpass (inputAllpasses[a], n, (float) inputLengths[a], inputGains[a], s);

        s = allpass (modLeft, n, (float) (1343.0 + sweep.output * 24.0 * c.modDepth), k93, s + rightEnd * decay);
        left1.written[(size_t) n] = s;
        s = dampLeft.processSample (0, left1 (n - 6240)) * decay;
        s = allpass (allpassLeft, n, 3931.0f, k93, s);
        left2.written[(size_t) n] = s;
        s = left2 (n - 6589) * decay;

        double r = allpass (modRight, n, (float) (995.0 + sweep.quadratureOutput * 24.0 * c.modDepth), k67, mono + s * decay);
        right1.written[(size_t) n] = r;
        r = dampRight.processSample (0, right1 (n - 4640)) * decay;
        r = allpass (allpassRight, n, 2664.0f, k67, r);
        right2.written[(size_t) n] = r;
        rightEnd = right2 (n - 5504);

        // A tap at position p reads what was written p - 1 samples before.
        const double expectedLeft = 0.6 * (left1 (n - 393) + left1 (n - 4400) - allpassLeft (n - 2830) + left2 (n - 2953)
                                           - right1 (n - 2944) - allpassRight (n - 276) - right2 (n - 1577));
        const double expectedRight = 0.6 * (-left1 (n - 3123) - allpassLeft (n - 495) - left2 (n - 178) + right1 (n - 521)
                                            + right1 (n - 5367) - allpassRight (n - 1816) + right2 (n - 3955));

        ASSERT_NEAR (out.getSample (0, n), expectedLeft, 2.0e-6) << "sample " << n;
        ASSERT_NEAR (out.getSample (1, n), expectedRight, 2.0e-6) << "sample " << n;
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, DattorroPlateModel, ::testing::Values (
    // No decay: nothing crosses between the halves, only the taps of the first delay of each half sound.
    PlateModelCase { "NoDecayNoDiffusion", 0.0f, 0.0f, 0.0f },
    PlateModelCase { "NoDecay", 0.0f, 0.75f, 0.0f },
    PlateModelCase { "DefaultDecay", 0.35f, 0.67f, 0.0f },
    PlateModelCase { "LongDecay", 0.75f, 0.99f, 0.0f },
    PlateModelCase { "FullModulation", 0.6f, 0.75f, 1.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (DattorroPlate, DampingControlChangesNothing)
{
    const auto input = test::noise (2, 30000);
    auto parameters = processorDefaults();

    DattorroPlate reference;
    const auto expected = test::render (reference, input, parameters, rate);

    for (float damping : { 200.0f, 20000.0f })
    {
        parameters.damping = damping;
        DattorroPlate plate;
        const auto out = test::render (plate, input, parameters, rate);
        EXPECT_TRUE (sameChannel (out, 0, expected, 0) && sameChannel (out, 1, expected, 1)) << damping << " Hz";
    }
}

TEST (DattorroPlate, MonoBufferGivesTheLeftOutputOfEqualStereoChannels)
{
    const auto mono = test::noise (1, 30000);
    juce::AudioBuffer<float> stereo (2, mono.getNumSamples());
    stereo.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
    stereo.copyFrom (1, 0, mono, 0, 0, mono.getNumSamples());

    DattorroPlate monoPlate, stereoPlate;
    const auto monoOut = test::render (monoPlate, mono, processorDefaults(), rate);
    const auto stereoOut = test::render (stereoPlate, stereo, processorDefaults(), rate);

    EXPECT_TRUE (sameChannel (monoOut, 0, stereoOut, 0));
}

TEST (DattorroPlate, ResetLeavesTheTailRunning)
{
    const auto input = test::noise (2, 4096);
    const auto silence = test::impulse (2, 8192, 0, 0.0f);

    DattorroPlate plain, reset;
    test::render (plain, input, processorDefaults(), rate);
    test::render (reset, input, processorDefaults(), rate);
    reset.reset();

    const auto expected = test::process (plain, silence, processorDefaults(), 512);
    const auto out = test::process (reset, silence, processorDefaults(), 512);

    EXPECT_GT (test::peak (expected), 0.0f);
    EXPECT_TRUE (sameChannel (out, 0, expected, 0) && sameChannel (out, 1, expected, 1));
}

TEST (DattorroPlate, FeedbackSaturatesWhereTheRingCouldGrow)
{
    // Without diffusion the four tank allpasses can each double a comb peak, so any decay above
    // about 0.57 could let the ring grow; with diffusion 0.99 the ring stays below unity up to
    // about 0.91, and decays up to there keep their own sound.
    const auto input = test::noise (2, 30000);

    const auto renderWith = [&input] (float decay, float diffusion)
    {
        DattorroPlate plate;
        return test::render (plate, input, test::handedOver (10100.0f, decay, diffusion, 0.5f, 2.25f, 0.5f), rate);
    };

    const auto saturatedLow = renderWith (0.6f, 0.0f);
    const auto saturatedHigh = renderWith (0.99f, 0.0f);
    EXPECT_TRUE (sameChannel (saturatedLow, 0, saturatedHigh, 0) && sameChannel (saturatedLow, 1, saturatedHigh, 1));

    const auto belowLimitLow = renderWith (0.85f, 0.99f);
    const auto belowLimitHigh = renderWith (0.9f, 0.99f);
    EXPECT_FALSE (sameChannel (belowLimitLow, 0, belowLimitHigh, 0));
}

//==============================================================================
// What both allpass-ring algorithms share.
struct RingAlgorithm
{
    const char* name;
    std::function<std::unique_ptr<ReverbProcessorBase>()> make;
};

const RingAlgorithm ringAlgorithms[] {
    { "DattorroPlate", [] { return std::unique_ptr<ReverbProcessorBase> (new DattorroPlate()); } },
    { "LargeConcertHallB", [] { return std::unique_ptr<ReverbProcessorBase> (new LargeConcertHallB()); } },
};

std::string ringName (const RingAlgorithm& algorithm) { return algorithm.name; }
void PrintTo (const RingAlgorithm& algorithm, std::ostream* os) { *os << algorithm.name; }

class AllpassRing : public ::testing::TestWithParam<RingAlgorithm> {};

TEST_P (AllpassRing, EnergyFallsWindowByWindowWithDefaultDecay)
{
    auto algorithm = GetParam().make();
    const int window = 22050;
    const auto out = test::render (*algorithm, test::impulse (2, 8 * window), processorDefaults(), rate);

    for (int w = 0; w + 1 < 8; ++w)
    {
        const double current = test::energy (out, w * window, window);
        if (current < 1.0e-30)
            break;

        EXPECT_LT (test::energy (out, (w + 1) * window, window), current) << "window " << w;
    }
}

TEST_P (AllpassRing, SilenceInGivesSilenceOut)
{
    auto algorithm = GetParam().make();
    const auto out = test::render (*algorithm, test::impulse (2, 40000, 0, 0.0f), processorDefaults(), rate);
    EXPECT_EQ (test::peak (out), 0.0f);
}

TEST_P (AllpassRing, BlockSizesDoNotChangeTheOutput)
{
    const auto input = test::noise (2, 20000);
    auto reference = GetParam().make();
    const auto expected = test::render (*reference, input, processorDefaults(), rate, 512);

    for (int blockSize : { 1, 61, 4096 })
    {
        auto algorithm = GetParam().make();
        const auto out = test::render (*algorithm, input, processorDefaults(), rate, blockSize);
        EXPECT_TRUE (sameChannel (out, 0, expected, 0) && sameChannel (out, 1, expected, 1)) << blockSize;
    }
}

TEST_P (AllpassRing, WithoutModulationDepthTheRateChangesNothing)
{
    const auto input = test::noise (2, 30000);
    auto parameters = processorDefaults();
    parameters.modDepth = 0.0f;

    const auto renderWithRate = [&] (float modRate, float modDepth)
    {
        auto algorithm = GetParam().make();
        auto p = parameters;
        p.modRate = modRate;
        p.modDepth = modDepth;
        return test::render (*algorithm, input, p, rate);
    };

    const auto slow = renderWithRate (0.1f, 0.0f);
    const auto fast = renderWithRate (5.0f, 0.0f);
    EXPECT_TRUE (sameChannel (slow, 0, fast, 0) && sameChannel (slow, 1, fast, 1));

    const auto modulated = renderWithRate (5.0f, 1.0f);
    EXPECT_FALSE (sameChannel (modulated, 0, fast, 0));
}

TEST_P (AllpassRing, SteadyStateBlocksDoNotAllocate)
{
    auto algorithm = GetParam().make();
    algorithm->prepare ({ rate, 512, 2 });
    juce::MidiBuffer midi;

    auto warmUp = test::noise (2, 512);
    algorithm->setParameters (processorDefaults());
    algorithm->processBlock (warmUp, midi);

    auto block = test::noise (2, 512, 7);
    auto longerBlock = test::noise (2, 2048, 8);
    auto changed = processorDefaults();
    changed.roomSize = 0.9f;
    changed.modRate = 4.0f;

    ScopedAllocationCounter allocations;
    algorithm->setParameters (changed);
    algorithm->processBlock (block, midi);
    algorithm->setParameters (processorDefaults());
    algorithm->processBlock (longerBlock, midi);
    EXPECT_EQ (allocations.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P (Algorithms, AllpassRing, ::testing::ValuesIn (ringAlgorithms),
                          [] (const auto& info) { return ringName (info.param); });

//==============================================================================
// Channel layouts: only channels 0 and 1, and only those prepare was given, are processed;
// the output there equals a run with just those channels, and every other channel keeps its input.
struct ChannelLayout
{
    int prepared, carried;
};

void PrintTo (const ChannelLayout& layout, std::ostream* os) { *os << layout.prepared << " prepared, " << layout.carried << " carried"; }

class AllpassRingChannels : public ::testing::TestWithParam<std::tuple<RingAlgorithm, ChannelLayout>> {};

TEST_P (AllpassRingChannels, OnlyPreparedChannelsZeroAndOneAreProcessed)
{
    const auto& [ring, layout] = GetParam();
    const int processed = std::min ({ layout.prepared, layout.carried, 2 });
    const auto input = test::noise (layout.carried, 20000);

    auto algorithm = ring.make();
    algorithm->prepare ({ rate, 512, (juce::uint32) layout.prepared });
    const auto out = test::process (*algorithm, input, processorDefaults(), 512);

    auto reference = ring.make();
    const auto expected = test::render (*reference, firstChannels (input, processed), processorDefaults(), rate);

    ASSERT_GT (test::peak (expected), 0.0f);
    for (int c = 0; c < processed; ++c)
        EXPECT_TRUE (sameChannel (out, c, expected, c)) << "channel " << c;

    for (int c = processed; c < layout.carried; ++c)
        EXPECT_TRUE (sameChannel (out, c, input, c)) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P (Layouts, AllpassRingChannels,
                          ::testing::Combine (::testing::ValuesIn (ringAlgorithms),
                                              ::testing::Values (ChannelLayout { 3, 3 },
                                                                 ChannelLayout { 1, 2 }, ChannelLayout { 2, 3 })),
                          [] (const auto& info)
                          {
                              const auto& layout = std::get<1> (info.param);
                              return ringName (std::get<0> (info.param)) + "_prepared" + std::to_string (layout.prepared)
                                     + "_carried" + std::to_string (layout.carried);
                          });

//==============================================================================
// At the extreme settings the processor can send (feedback 0.99, full modulation depth and
// rate, damping cutoff 20 kHz) an impulse's tail stays finite and bounded and dies away.
class AllpassRingExtremes : public ::testing::TestWithParam<std::tuple<RingAlgorithm, float, float>> {};

TEST_P (AllpassRingExtremes, ImpulseTailStaysBoundedAndDecays)
{
    const auto& [ring, roomSize, diffusion] = GetParam();
    const int window = 22050;
    const int windows = 16;

    auto algorithm = ring.make();
    const auto out = test::render (*algorithm, test::impulse (2, windows * window),
                                   test::handedOver (20000.0f, 0.99f, diffusion, 1.0f, 5.0f, roomSize), rate);

    ASSERT_TRUE (test::allFinite (out));
    EXPECT_LT (test::peak (out), 2.0f);

    const double early = test::energy (out, window, window);
    const double late = test::energy (out, (windows - 1) * window, window);
    EXPECT_GT (early, 0.0);
    EXPECT_LT (late, 0.1 * early);
}

INSTANTIATE_TEST_SUITE_P (Settings, AllpassRingExtremes,
                          ::testing::Combine (::testing::ValuesIn (ringAlgorithms),
                                              ::testing::Values (0.0f, 0.25f, 0.5f, 0.75f, 1.0f),
                                              ::testing::Values (0.0f, 0.99f)),
                          [] (const auto& info)
                          {
                              return ringName (std::get<0> (info.param))
                                     + "_room" + std::to_string ((int) (std::get<1> (info.param) * 100))
                                     + "_diffusion" + std::to_string ((int) (std::get<2> (info.param) * 100));
                          });

// Lengths do not follow the sample rate, but every filter cutoff must stay below half of it.
class AllpassRingSampleRates : public ::testing::TestWithParam<std::tuple<RingAlgorithm, double>> {};

TEST_P (AllpassRingSampleRates, OutputStaysFiniteAndBounded)
{
    const auto& [ring, sampleRate] = GetParam();
    auto input = test::noise (2, 88200);
    for (int c = 0; c < 2; ++c)
        input.clear (c, 4410, input.getNumSamples() - 4410);

    auto algorithm = ring.make();
    const auto out = test::render (*algorithm, input, test::handedOver (20000.0f, 0.99f, 0.99f, 1.0f, 5.0f, 1.0f), sampleRate);

    ASSERT_TRUE (test::allFinite (out));
    EXPECT_LT (test::peak (out), 10.0f);
    EXPECT_GT (test::peak (out), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Rates, AllpassRingSampleRates,
                          ::testing::Combine (::testing::ValuesIn (ringAlgorithms),
                                              ::testing::Values (8000.0, 11025.0, 16000.0, 22050.0, 27000.0, 32000.0,
                                                                 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0)),
                          [] (const auto& info)
                          {
                              return ringName (std::get<0> (info.param)) + "_" + std::to_string ((int) std::get<1> (info.param));
                          });
} // namespace
