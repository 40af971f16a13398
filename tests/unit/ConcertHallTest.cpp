#include "ConcertHallB.h"
#include "LFO.h"
#include "ReferenceModels.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr float arrivalDiffusion = 0.75f;

/** What an impulse leaves after the input stage: 0.5 x 0.812 through the damping low-pass. */
double inputStageImpulse (float dampingHz)
{
    juce::dsp::FirstOrderTPTFilter<float> damping;
    damping.prepare ({ rate, 512, 1 });
    damping.setCutoffFrequency (dampingHz);
    return damping.processSample (0, (float) (0.5 * 0.812f));
}

//==============================================================================
// An impulse reaches the tank two samples late (input low-pass memory, then the one-sample
// delay). The immediate path through each allpass is -g x diffusion (the delayed paths are still
// empty), each stage delay D passes after D - 1 samples, and the first stage delay of each
// half (D = 2 x room and 1 x room, truncated, on a ring of nine slots) reads its oldest slot
// when D is 0, 8 samples back. Whatever the decay and modulation, the first output of a
// channel is therefore one exact sample.
struct HallArrival
{
    const char* name;
    float roomSize;          // handed over, 0..1
    int numChannels;
    int impulseChannel;
    int listenedChannel;
    int first;
    double outputGain;       // the tap gain times 3
    std::vector<double> allpassGains;
};

void PrintTo (const HallArrival& c, std::ostream* os) { *os << c.name; }

class ConcertHallArrival : public ::testing::TestWithParam<HallArrival> {};

TEST_P (ConcertHallArrival, FirstOutputFollowsTheStageDelaysOfTheRoomSize)
{
    const auto& c = GetParam();

    juce::AudioBuffer<float> input (c.numChannels, 4096);
    input.clear();
    input.setSample (c.impulseChannel, 0, 1.0f);

    LargeConcertHallB hall;
    const auto out = test::render (hall, input, test::handedOver (20000.0f, 0.99f, arrivalDiffusion, 1.0f, 5.0f, c.roomSize), rate);

    for (int ch = 0; ch < c.numChannels; ++ch)
        EXPECT_EQ (out.getSample (ch, 0), 0.0f) << "channel " << ch;

    ASSERT_EQ (test::firstNonZero (out, c.listenedChannel), c.first);

    double expected = c.outputGain * inputStageImpulse (20000.0f);
    for (double g : c.allpassGains)
        expected *= -g * arrivalDiffusion;

    EXPECT_NEAR (out.getSample (c.listenedChannel, c.first), expected, 1.0e-5 * std::abs (expected));
}

INSTANTIATE_TEST_SUITE_P (Cases, ConcertHallArrival, ::testing::Values (
    // Half 1 into channel 0: two input samples, the first stage delay of half 1 (8 samples below
    // the unit room, none from it on), then the 625 tap after the second stage ...
    HallArrival { "HalfOneBelowUnitRoom", 0.25f, 2, 1, 0, 2 + 8 + 624, 3.0 * 0.938, { 0.375, 0.312 } },
    HallArrival { "HalfOneAtUnitRoom", 0.5f, 2, 1, 0, 2 + 0 + 624, 3.0 * 0.938, { 0.375, 0.312 } },
    HallArrival { "HalfOneAtLargestRoom", 1.0f, 2, 1, 0, 2 + 0 + 624, 3.0 * 0.938, { 0.375, 0.312 } },
    // ... except in the smallest room, where the last stage's 8 tap comes first: 2 + 8, then
    // stage delays 365 and 125, then the tap on what enters the last stage delay.
    HallArrival { "HalfOneAtSmallestRoom", 0.0f, 2, 1, 0, 2 + 8 + 364 + 124 + 7, 3.0 * 0.125, { 0.375, 0.312, 0.406, 0.406 } },
    // Half 0 into channel 1: two input samples, the first stage delay of half 0 (8 samples below
    // room 0.5, then 0, 1 and 2 samples), then the second stage delay 1055 x room.
    HallArrival { "HalfZeroAtSmallestRoom", 0.0f, 2, 0, 1, 2 + 8 + 262, 3.0 * 0.938, { 0.375, 0.312 } },
    HallArrival { "HalfZeroBelowUnitRoom", 0.25f, 2, 0, 1, 2 + 0 + 658, 3.0 * 0.938, { 0.375, 0.312 } },
    HallArrival { "HalfZeroAtUnitRoom", 0.5f, 2, 0, 1, 2 + 1 + 1054, 3.0 * 0.938, { 0.375, 0.312 } },
    HallArrival { "HalfZeroAboveUnitRoom", 0.75f, 2, 0, 1, 2 + 1 + 1449, 3.0 * 0.938, { 0.375, 0.312 } },
    HallArrival { "HalfZeroAtLargestRoom", 1.0f, 2, 0, 1, 2 + 2 + 1845, 3.0 * 0.938, { 0.375, 0.312 } },
    // A mono buffer feeds half 0 only: channel 0 first hears half 0's third stage through its
    // 276 tap, not half 1's second stage.
    HallArrival { "MonoFeedsHalfZeroOnly", 0.5f, 1, 0, 0, 2 + 1 + 1054 + 275, 3.0 * 0.938, { 0.375, 0.312, 0.406 } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A direct model of the hall at the unit room, where every fixed delay is a whole number of
// samples: each line is the history of what was written into it, read back at its delay (the
// two swept ones interpolated linearly), in double precision. The implementation must follow
// it sample by sample.
struct HallModelCase
{
    const char* name;
    float decay, diffusion, damping, modDepth;
};

void PrintTo (const HallModelCase& c, std::ostream* os) { *os << c.name; }

class ConcertHallModel : public ::testing::TestWithParam<HallModelCase> {};

TEST_P (ConcertHallModel, FollowsTheTankSampleBySample)
{
    const auto& c = GetParam();
    constexpr int length = 40000;

    juce::AudioBuffer<float> input (2, length);
    input.clear();
    input.setSample (0, 0, 1.0f);
    input.setSample (1, 300, -0.5f);

    LargeConcertHallB hall;
    const auto out = test::render (hall, input, test::handedOver (c.damping, c.decay, c.diffusion, c.modDepth, 5.0f, 0.5f), rate);

    using History = test::WrittenHistory<length>;

    LFO lfo;
    lfo.setParameters ({ LfoShape::sine, 0.5 });
    lfo.reset (rate);
    lfo.setParameters ({ LfoShape::sine, 5.0f });
    SignalGenData sweep;

    const double decay = c.decay, diffusion = c.diffusion;

    std::array<juce::dsp::FirstOrderTPTFilter<double>, 2> damping;
    for (auto& filter : damping)
    {
        filter.prepare ({ rate, 512, 1 });
        filter.setCutoffFrequency (c.damping);
    }

    std::array<History, 2> lowPass, feedbackFilter;
    std::array<double, 2> endValue { 0.0, 0.0 }; // half 1's end for channel 0, half 0's for channel 1
    std::array<History, 14> allpassLine;
    std::array<History, 8> stageLine;
    std::array<History, 2> rawModulated;

    const std::array<int, 14> allpassLength { 239, 392, 1944, 612, 1333, 819, 1264, 205, 329, 2032, 368, 1457, 688, 1340 };
    const std::array<int, 8> stageLength { 2, 1055, 344, 1572, 1, 1460, 500, 16 };

    // The allpass with its line's output d: m + g d is written (after any inner step), k decay d - g m leaves.
    const auto allpassWith = [&] (int line, int n, double d, double m, double g, double k, const std::function<double (double)>& inner)
    {
        m = m + g * diffusion * d;
        const double f = -g * diffusion * m;
        allpassLine[(size_t) line].written[(size_t) n] = inner (m);
        return k * decay * d + f;
    };
    const auto identity = [] (double m) { return m; };
    const auto allpass = [&] (int line, int n, double m, double g, double k, const std::function<double (double)>& inner)
    {
        return allpassWith (line, n, allpassLine[(size_t) line] (n - allpassLength[(size_t) line]), m, g, k, inner);
    };
    const auto modulated = [&] (int line, int half, int n, double m)
    {
        auto& raw = rawModulated[(size_t) half];
        const double v = half == 0 ? sweep.output : sweep.quadratureOutput;
        raw.written[(size_t) n] = allpassLine[(size_t) line] (n, (float) (allpassLength[(size_t) line] + v * 150.0 * c.modDepth));
        return allpassWith (line, n, 0.781 * raw (n) + 0.219 * raw (n - 1), m, 0.25, 0.938, identity);
    };
    // A stage delay D returns what was written D - 1 samples before; a tap p what was written p - 1 before.
    const auto stage = [&] (int line, int n, double m)
    {
        stageLine[(size_t) line].written[(size_t) n] = m;
        return stageLine[(size_t) line] (n - (stageLength[(size_t) line] - 1));
    };
    const auto tap = [&] (int line, int n, int position) { return stageLine[(size_t) line] (n - (position - 1)); };

    for (int n = 0; n < length; ++n)
    {
        sweep = lfo.render();
        std::array<double, 2> start {};

        for (size_t ch = 0; ch < 2; ++ch)
        {
            lowPass[ch].written[(size_t) n] = 0.812 * input.getSample ((int) ch, n) + 0.188 * lowPass[ch] (n - 1);
            double x = 0.5 * lowPass[ch] (n - 2) + endValue[ch] * decay * 0.688;
            const double filtered = -0.125 * endValue[ch] + 0.875 * feedbackFilter[ch] (n - 1);
            feedbackFilter[ch].written[(size_t) n] = filtered;
            x += filtered * decay * 0.312;
            start[ch] = damping[ch].processSample (0, x);
        }

        std::array<double, 2> output {};

        double m = stage (0, n, allpass (0, n, start[0], 0.375, 0.844, identity));
        m = stage (1, n, allpass (1, n, m, 0.312, 0.906, identity));
        output[1] = 0.938 * m;
        m = stage (2, n, allpass (3, n, m, 0.406, 0.844, [&] (double inner) { return allpass (2, n, inner, 0.25, 0.938, identity); }));
        output[0] = 0.938 * tap (2, n, 276) - 0.438 * tap (2, n, 312);
        output[1] += 0.438 * tap (2, n, 40);
        m = stage (3, n, allpass (6, n, m, 0.406, 0.844, [&] (double middle)
        {
            return allpass (5, n, middle, 0.25, 0.938, [&] (double innermost) { return modulated (4, 0, n, innermost); });
        }));
        output[1] += 0.469 * tap (3, n, 36) + 0.125 * tap (3, n, 1572);
        endValue[1] = m;

        m = stage (4, n, allpass (7, n, start[1], 0.375, 0.844, identity));
        m = stage (5, n, allpass (8, n, m, 0.312, 0.906, identity));
        output[0] += 0.938 * tap (5, n, 625);
        m = stage (6, n, allpass (10, n, m, 0.406, 0.844, [&] (double inner) { return allpass (9, n, inner, 0.25, 0.938, identity); }));
        output[0] += 0.438 * tap (6, n, 468);
        output[1] += 0.938 * tap (6, n, 24) - 0.438 * tap (6, n, 192);
        m = stage (7, n, allpass (13, n, m, 0.406, 0.844, [&] (double middle)
        {
            return allpass (12, n, middle, 0.25, 0.938, [&] (double innermost) { return modulated (11, 1, n, innermost); });
        }));
        output[0] += 0.125 * tap (7, n, 8);
        endValue[0] = m;

        ASSERT_NEAR (out.getSample (0, n), 3.0 * output[0], 2.0e-6) << "sample " << n;
        ASSERT_NEAR (out.getSample (1, n), 3.0 * output[1], 2.0e-6) << "sample " << n;
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, ConcertHallModel, ::testing::Values (
    HallModelCase { "NoDecay", 0.0f, 0.75f, 20000.0f, 0.0f },
    HallModelCase { "DefaultsDark", 0.35f, 0.67f, 2000.0f, 0.0f },
    HallModelCase { "LongDecay", 0.99f, 0.99f, 20000.0f, 0.0f },
    HallModelCase { "FullModulation", 0.8f, 0.75f, 10100.0f, 1.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (ConcertHall, ResetClearsTheLinesButKeepsTheEndValues)
{
    const auto input = test::noise (2, 8192);
    const auto silence = test::impulse (2, 8192, 0, 0.0f);
    const auto parameters = test::handedOver (10100.0f, 0.8f, 0.67f, 0.5f, 2.25f, 0.5f);

    LargeConcertHallB plain, reset;
    test::render (plain, input, parameters, rate);
    test::render (reset, input, parameters, rate);
    reset.reset();

    const auto tail = test::process (plain, silence, parameters, 512);
    const auto afterReset = test::process (reset, silence, parameters, 512);

    // The end values of the last sample still enter the input stages: the cleared tank is not silent,
    // but it no longer carries the tail.
    EXPECT_GT (test::peak (afterReset), 0.0f);
    EXPECT_LT (test::energy (afterReset, 0, 8192), 0.5 * test::energy (tail, 0, 8192));
}

TEST (ConcertHall, ResetRestartsTheModulation)
{
    // After silence the tank and its end values hold nothing, so once reset has restarted the LFO
    // the hall answers like a fresh one, swept delays included.
    const auto parameters = test::handedOver (10100.0f, 0.8f, 0.67f, 1.0f, 5.0f, 0.5f);
    const auto silence = test::impulse (2, 10000, 0, 0.0f);
    const auto impulse = test::impulse (2, 20000);

    LargeConcertHallB fresh, used;
    const auto expected = test::render (fresh, impulse, parameters, rate);

    test::render (used, silence, parameters, rate);
    const auto withoutReset = test::process (used, impulse, parameters, 512);

    LargeConcertHallB restarted;
    test::render (restarted, silence, parameters, rate);
    restarted.reset();
    const auto out = test::process (restarted, impulse, parameters, 512);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << ", sample " << i;

    EXPECT_GT (test::peak (withoutReset, 0, 20000), 0.0f);
    bool differs = false;
    for (int i = 0; i < withoutReset.getNumSamples() && ! differs; ++i)
        differs = withoutReset.getSample (0, i) != expected.getSample (0, i);
    EXPECT_TRUE (differs);
}

TEST (ConcertHall, DampingCutoffShapesTheTail)
{
    const auto input = test::noise (2, 20000);

    LargeConcertHallB bright, dark;
    const auto brightOut = test::render (bright, input, test::handedOver (20000.0f, 0.5f, 0.67f, 0.5f, 2.25f, 0.5f), rate);
    const auto darkOut = test::render (dark, input, test::handedOver (200.0f, 0.5f, 0.67f, 0.5f, 2.25f, 0.5f), rate);

    EXPECT_LT (test::energy (darkOut, 0, 20000), 0.5 * test::energy (brightOut, 0, 20000));
}
} // namespace
