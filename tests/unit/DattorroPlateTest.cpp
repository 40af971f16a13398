#include "ConcertHallB.h"
#include "DattorroVerb.h"
#include "LFO.h"
#include "ReferenceModels.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ostream>
#include <vector>

namespace
{
constexpr double rate = 44100.0;

using test::processorDefaults;
using test::sameChannel;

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
// A direct model of the plate: each line is the history of what was written into it, read back
// at the delay (the fractional ones interpolated linearly), in double precision. The
// implementation must follow it sample by sample. At the unit room every fixed delay is a whole
// number of samples; the smallest room reads the input allpasses between samples; the rooms far
// below the smallest (a handed-over -0.1665 or -0.1664) bring the tank's delays down to one or
// two samples, so that the network's reads land on the samples just pushed.
struct PlateModelCase
{
    const char* name;
    float decay, diffusion, modDepth;
    float roomSize = 0.5f;   // as handed over
    int length = 60000;
};

void PrintTo (const PlateModelCase& c, std::ostream* os) { *os << c.name; }

class DattorroPlateModel : public ::testing::TestWithParam<PlateModelCase> {};

TEST_P (DattorroPlateModel, FollowsTheRingSampleBySample)
{
    const auto& c = GetParam();
    constexpr int maximumLength = 60000;
    ASSERT_LE (c.length, maximumLength);

    juce::AudioBuffer<float> input (2, c.length);
    input.clear();
    input.setSample (0, 0, 1.0f);
    input.setSample (1, 100, 0.5f);

    DattorroPlate plate;
    const auto out = test::render (plate, input, test::handedOver (20000.0f, c.decay, c.diffusion, c.modDepth, 5.0f, c.roomSize), rate);

    // Lengths are fixed sample counts times the stored room size: fractional for the input and
    // modulated allpasses, truncated for the rest.
    const float roomSize = plate.getParameters().roomSize;
    const auto scaled = [roomSize] (int length) { return (float) length * roomSize; };
    const auto whole = [roomSize] (int length) { return (int) ((float) length * roomSize); };

    using History = test::WrittenHistory<maximumLength>;

    // A line of whole samples read at `position` after this sample's write returns what was
    // written position - 1 samples before; at position 0 it reads its oldest sample, a whole
    // line (22050 samples) back, which no case reaches.
    const auto afterWrite = [] (const History& line, int n, int position)
    {
        return position > 0 ? line (n - (position - 1)) : 0.0;
    };

    auto lfo = test::algorithmLfo (rate, 5.0);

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

    // (1 - g) d - s, with s + g d written into the line; read before the write, a delay below
    // one sample reaches the sample not yet written (a whole line back: silence here).
    const auto allpass = [diffusion] (History& line, int n, float delay, double k, double s)
    {
        const double d = line (n, delay);
        const double feedback = d * k * diffusion;
        line.written[(size_t) n] = s + feedback;
        return d - feedback - s;
    };

    double rightEnd = 0.0;
    const double k93 = 0.93f, k67 = 0.67f;

    for (int n = 0; n < c.length; ++n)
    {
        const double mono = 0.5 * ((double) input.getSample (0, n) + input.getSample (1, n));
        const auto sweep = lfo.render();

        double s = bandLimit.processSample (0, mono);
        for (size_t a = 0; a < 4; ++a)
            s = allpass (inputAllpasses[a], n, scaled (inputLengths[a]), inputGains[a], s);

        s = allpass (modLeft, n, (float) (scaled (1343) + sweep.output * 24.0 * c.modDepth), k93, s + rightEnd * decay);
        left1.written[(size_t) n] = s;
        s = dampLeft.processSample (0, afterWrite (left1, n, whole (6241))) * decay;
        s = allpass (allpassLeft, n, (float) whole (3931), k93, s);
        left2.written[(size_t) n] = s;
        s = afterWrite (left2, n, whole (6590)) * decay;

        double r = allpass (modRight, n, (float) (scaled (995) + sweep.quadratureOutput * 24.0 * c.modDepth), k67, mono + s * decay);
        right1.written[(size_t) n] = r;
        r = dampRight.processSample (0, afterWrite (right1, n, whole (4641))) * decay;
        r = allpass (allpassRight, n, (float) whole (2664), k67, r);
        right2.written[(size_t) n] = r;
        rightEnd = afterWrite (right2, n, whole (5505));

        const auto tap = [&afterWrite, &whole, n] (const History& line, int position) { return afterWrite (line, n, whole (position)); };

        const double expectedLeft = 0.6 * (tap (left1, 394) + tap (left1, 4401) - tap (allpassLeft, 2831) + tap (left2, 2954)
                                           - tap (right1, 2945) - tap (allpassRight, 277) - tap (right2, 1578));
        const double expectedRight = 0.6 * (-tap (left1, 3124) - tap (allpassLeft, 496) - tap (left2, 179) + tap (right1, 522)
                                            + tap (right1, 5368) - tap (allpassRight, 1817) + tap (right2, 3956));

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
    PlateModelCase { "FullModulation", 0.6f, 0.75f, 1.0f },
    PlateModelCase { "SmallestRoom", 0.6f, 0.75f, 1.0f, 0.0f },
    // The modulated delays would fall below zero with any depth here, and a block starts such a
    // delay afresh from the centre, which the model does not follow: no modulation. Within
    // 20000 samples no read reaches a whole line back.
    PlateModelCase { "TankDelaysOfOneSample", 0.6f, 0.75f, 0.0f, -0.1665f, 20000 },
    PlateModelCase { "TankDelaysOfOneOrTwoSamples", 0.6f, 0.75f, 0.0f, -0.1664f, 20000 }),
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

// The property suite cuts every algorithm's blocks where its runs meet their limits; the plate
// alone keeps a sweep above zero at a room this small, so only here does a block size meet its
// modulated reads within a run of a tank that brings runs below a stretch.
TEST (DattorroPlate, OutputDoesNotDependOnTheBlockSizeWithModulatedReadsWithinARun)
{
    const auto input = test::noise (2, 12000);
    const auto parameters = test::extremeSettings (-0.15f);

    const auto renderInBlocksOf = [&] (int blockSize)
    {
        DattorroPlate plate;
        return test::render (plate, input, parameters, rate, blockSize);
    };

    const auto bySample = renderInBlocksOf (1);
    ASSERT_GT (test::peak (bySample), 0.0f);

    for (const int blockSize : { 300, 4096 })
        EXPECT_TRUE (test::sameBuffers (renderInBlocksOf (blockSize), bySample)) << "blocks of " << blockSize;
}

//==============================================================================
// What both allpass-ring algorithms share.
struct RingAlgorithm
{
    const char* name;
    test::Maker make;
};

const RingAlgorithm ringAlgorithms[] {
    { "DattorroPlate", test::maker<DattorroPlate>() },
    { "LargeConcertHallB", test::maker<LargeConcertHallB>() },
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

// Prepared for three channels, only channels 0 and 1 are processed, as in a stereo run; the third
// keeps its input.
TEST_P (AllpassRing, ThreePreparedChannelsProcessOnlyTheFirstTwo)
{
    const auto input = test::noise (3, 20000);

    auto algorithm = GetParam().make();
    const auto out = test::render (*algorithm, input, processorDefaults(), rate);

    auto reference = GetParam().make();
    const auto expected = test::render (*reference, test::firstChannels (input, 2), processorDefaults(), rate);

    ASSERT_GT (test::peak (expected), 0.0f);
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE (sameChannel (out, c, expected, c)) << "channel " << c;
    EXPECT_TRUE (sameChannel (out, 2, input, 2));
}

INSTANTIATE_TEST_SUITE_P (Algorithms, AllpassRing, ::testing::ValuesIn (ringAlgorithms),
                          [] (const auto& info) { return ringName (info.param); });
} // namespace
