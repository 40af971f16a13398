#include "ConcertHallB.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    constexpr double rate = 44100.0;
    constexpr float diffusion = 0.75f;

    /** What an impulse leaves after the input stage: 0.5 x 0.812 through the damping low-pass. */
    double inputStageImpulse (float dampingHz)
    {
        juce::dsp::FirstOrderTPTFilter<float> damping;
        damping.prepare ({ rate, 512, 1 });
        damping.setCutoffFrequency (dampingHz);
        return damping.processSample (0, (float) (0.5 * 0.812f));
    }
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

class ConcertHallArrival : public ::testing::TestWithParam<HallArrival> {};

TEST_P (ConcertHallArrival, FirstOutputFollowsTheStageDelaysOfTheRoomSize)
{
    const auto& c = GetParam();

    juce::AudioBuffer<float> input (c.numChannels, 4096);
    input.clear();
    input.setSample (c.impulseChannel, 0, 1.0f);

    LargeConcertHallB hall;
    const auto out = test::render (hall, input, test::handedOver (20000.0f, 0.99f, diffusion, 1.0f, 5.0f, c.roomSize), rate);

    for (int ch = 0; ch < c.numChannels; ++ch)
        EXPECT_EQ (out.getSample (ch, 0), 0.0f) << "channel " << ch;

    ASSERT_EQ (test::firstNonZero (out, c.listenedChannel), c.first);

    double expected = c.outputGain * inputStageImpulse (20000.0f);
    for (double g : c.allpassGains)
        expected *= -g * diffusion;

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

TEST (ConcertHall, DampingCutoffShapesTheTail)
{
    const auto input = test::noise (2, 20000);

    LargeConcertHallB bright, dark;
    const auto brightOut = test::render (bright, input, test::handedOver (20000.0f, 0.5f, 0.67f, 0.5f, 2.25f, 0.5f), rate);
    const auto darkOut = test::render (dark, input, test::handedOver (200.0f, 0.5f, 0.67f, 0.5f, 2.25f, 0.5f), rate);

    EXPECT_LT (test::energy (darkOut, 0, 20000), 0.5 * test::energy (brightOut, 0, 20000));
}
