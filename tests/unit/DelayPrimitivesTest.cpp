/*
 * Unit tests for the delay line with sample access, the non-negative integer wrap and the allpass
 * section, run on hand-traced inputs. The read rule is checked both through getSampleAtDelay and
 * through setDelay plus popSample, so the two paths must agree. The allpass tests follow its
 * output and feedback through single-sample pushes and pops, and check what reset keeps. The last
 * test drives a section and a cursor lent from a second section with the same seeded random
 * actions, and compares them exactly.
 */
#include "CustomDelays.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
    const juce::dsp::ProcessSpec oneChannel { 44100.0, 512, 1 };

    // Builds a fresh line with the given maximum, prepares it for one channel and pushes the
    // samples on channel 0 in order, so each case starts from its own state.
    DelayLineWithSampleAccess<float> pushed (int maximumDelay, std::initializer_list<float> samples)
    {
        DelayLineWithSampleAccess<float> line (maximumDelay);
        line.prepare (oneChannel);
        for (auto s : samples)
            line.pushSample (0, s);
        return line;
    }
}

TEST (WrapInt, IsNonNegativeModulo)
{
    // Each row is value, modulus, expected: -1 and -5 both give 3, unlike the built-in % that
    // would give -1.
    const int cases[][3] = { { 5, 4, 1 }, { -1, 4, 3 }, { -4, 4, 0 }, { -5, 4, 3 }, { 0, 4, 0 }, { 3, 4, 3 } };
    for (const auto& c : cases)
        EXPECT_EQ (wrapInt (c[0], c[1]), c[2]) << c[0] << " mod " << c[1];
}

TEST (DelayLineWithSampleAccess, HoldsMaximumPlusOneAndAtLeastFourSlots)
{
    // A maximum of 0 or 2 still yields 4 slots, while 22050 yields 22051, the maximum plus one.
    EXPECT_EQ (DelayLineWithSampleAccess<float> (0).getNumSamples(), 4);
    EXPECT_EQ (DelayLineWithSampleAccess<float> (22050).getNumSamples(), 22051);
    EXPECT_EQ (DelayLineWithSampleAccess<double> (2).getNumSamples(), 4);
}

TEST (DelayLineWithSampleAccess, ReadRuleWrapsDistances)
{
    struct Case { std::initializer_list<float> pushes; int distance; float expected; };
    // With maximum 0 the line has 4 slots. After pushing 1, 2, 3, distance 1 reads the newest (3)
    // and 3 the oldest (1), while 4 and 0 land on the slot never written (0). Distance 5 wraps to
    // 1 (3) and -1 wraps to 3 (1). Five pushes overwrite the 1, so distances 4 and 0 both read 2.
    const Case cases[] = {
        { { 1, 2, 3 }, 1, 3 },  { { 1, 2, 3 }, 3, 1 },  { { 1, 2, 3 }, 4, 0 },
        { { 1, 2, 3 }, 0, 0 },  { { 1, 2, 3 }, 5, 3 },  { { 1, 2, 3 }, -1, 1 },
        { { 1, 2, 3, 4, 5 }, 4, 2 }, { { 1, 2, 3, 4, 5 }, 0, 2 },
    };

    for (const auto& c : cases)
    {
        auto line = pushed (0, c.pushes);
        EXPECT_EQ (line.getSampleAtDelay (0, c.distance), c.expected) << "distance " << c.distance;

        // popSample at the set delay must give what getSampleAtDelay gave for the same distance.
        line.setDelay (c.distance);
        EXPECT_EQ (line.popSample (0), c.expected) << "popSample at distance " << c.distance;
    }
}

TEST (DelayLineWithSampleAccess, ResetClearsButKeepsTheDelay)
{
    auto line = pushed (0, { 1, 2, 3, 4, 5 });
    line.setDelay (2);
    line.reset();

    EXPECT_EQ (line.getDelay(), 2);
    // Distances 0 to 5 cover all four slots and two wrapped distances.
    for (int d = 0; d < 6; ++d)
        EXPECT_EQ (line.getSampleAtDelay (0, d), 0.0f);

    // At delay 2 a pop reads the push before the newest: first the cleared slot (0), then the 7.
    line.pushSample (0, 7.0f);
    EXPECT_EQ (line.popSample (0), 0.0f);
    line.pushSample (0, 8.0f);
    EXPECT_EQ (line.popSample (0), 7.0f);
}

TEST (DelayLineWithSampleAccess, ChannelsAreIndependentAndDoublesWork)
{
    DelayLineWithSampleAccess<double> line (10);
    // Channel 1 gets two pushes and channel 0 one, so distances count per channel: distance 1 on
    // each reads its own newest sample.
    line.prepare ({ 48000.0, 64, 2 });
    line.pushSample (0, 0.25);
    line.pushSample (1, -0.5);
    line.pushSample (1, 0.75);

    EXPECT_EQ (line.getSampleAtDelay (0, 1), 0.25);
    EXPECT_EQ (line.getSampleAtDelay (1, 1), 0.75);
    EXPECT_EQ (line.getSampleAtDelay (1, 2), -0.5);
}

TEST (Allpass, GainIsClampedToUnitRange)
{
    Allpass<float> allpass;
    // Each row is requested, expected: 1.5 clamps to 1, -0.2 to 0 and 0.7 passes unchanged.
    const float cases[][2] = { { 1.5f, 1.0f }, { -0.2f, 0.0f }, { 0.7f, 0.7f } };
    for (const auto& c : cases)
    {
        allpass.setGain (c[0]);
        EXPECT_EQ (allpass.getGain(), c[1]);
    }
}

// With the line at a delay of 1 sample, push x then pop: d is the previous push (plus its
// feedback), the output is (1 - g) d - x and g d goes into the next push.
TEST (Allpass, OutputAndFeedbackFollowTheSectionForm)
{
    // g = 0 checks the same trace with no feedback, where the fourth output drops to 0.
    for (const float g : { 0.5f, 0.0f })
    {
        Allpass<float> allpass;
        allpass.prepare (oneChannel);
        allpass.setMaximumDelayInSamples (16);
        allpass.setGain (g);
        allpass.setDelay (1.0f);

        allpass.pushSample (0, 1.0f);
        EXPECT_FLOAT_EQ (allpass.popSample (0, -1.0f, true), -1.0f) << "d = 0, so the output is -x";

        allpass.pushSample (0, 0.0f);
        const float d = 1.0f;
        EXPECT_FLOAT_EQ (allpass.popSample (0, -1.0f, true), (1.0f - g) * d) << "g = " << g;

        // The feedback g d of that pop enters the next push and comes out one sample later.
        allpass.pushSample (0, 0.0f);
        // The third pop reads the second push, whose feedback came from the first pop where d was
        // 0, so it stays 0.
        EXPECT_FLOAT_EQ (allpass.popSample (0, -1.0f, true), 0.0f);
        allpass.pushSample (0, 0.0f);
        EXPECT_FLOAT_EQ (allpass.popSample (0, -1.0f, true), (1.0f - g) * (g * d)) << "g = " << g;
    }
}

TEST (Allpass, ResetKeepsLastInputAndFeedback)
{
    Allpass<double> allpass;
    allpass.prepare (oneChannel);
    allpass.setDelay (1.0);
    allpass.pushSample (0, 1.0);
    allpass.popSample (0, -1.0, true);
    allpass.pushSample (0, 0.5);
    allpass.popSample (0, -1.0, true); // d = 1, feedback 0.5
    // The gain is never set here; it does not matter, because the cleared line gives d = 0 and
    // only the kept input remains.
    allpass.reset();

    // The cleared line yields 0, the old last input 0.5 is still subtracted.
    EXPECT_DOUBLE_EQ (allpass.popSample (0, -1.0, true), -0.5);
}

// A section lent to a sample loop as a cursor must do what its own calls do, and leave the
// line, the last input and the feedback where those calls would have left them.
TEST (Allpass, ChannelCursorMatchesTheSectionsOwnCallsBitForBit)
{
    const juce::dsp::ProcessSpec spec { 48000.0, 512, 2 };
    // A fixed seed makes every run replay the same sequence of actions.
    std::mt19937 random (11);
    // Delays from -2 to 40 go past the maximum of 31 on both sides, so out-of-range delays must
    // also match.
    std::uniform_real_distribution<float> value (-1.0f, 1.0f), delay (-2.0f, 40.0f), gain (0.0f, 1.0f);
    // Stretch lengths include 0, so an empty stretch must leave the cursor's write-back harmless.
    std::uniform_int_distribution<int> action (0, 2), length (0, 50);

    Allpass<float> section, sectionByCursor;
    for (auto* s : { &section, &sectionByCursor })
    {
        s->prepare (spec);
        s->setMaximumDelayInSamples (31);
    }

    for (int stretch = 0; stretch < 400; ++stretch)
    {
        // Alternating channels per stretch checks that writing back one channel leaves the other
        // alone.
        const int ch = stretch % 2;
        const float d = delay (random), g = gain (random);
        for (auto* s : { &section, &sectionByCursor })
        {
            s->setDelay (d);
            s->setGain (g);
        }

        {
            // The inner braces end the cursor's life before the objects' own calls resume below.
            auto cursor = sectionByCursor.channel (ch);

            for (int n = length (random); n > 0; --n)
            {
                switch (action (random))
                {
                    case 0:
                    {
                        const float x = value (random);
                        section.pushSample (ch, x);
                        cursor.push (x);
                        break;
                    }
                    case 1:
                        // ASSERT_EQ compares floats exactly, so any difference in the order of
                        // arithmetic fails.
                        ASSERT_EQ (cursor.pop(), section.popSample (ch));
                        break;
                    default:
                    {
                        const float at = delay (random);
                        ASSERT_EQ (cursor.pop (at), section.popSample (ch, at));
                        break;
                    }
                }
            }
        }

        // Written back: the objects' own calls carry on alike.
        section.pushSample (ch, 0.25f);
        sectionByCursor.pushSample (ch, 0.25f);
        ASSERT_EQ (sectionByCursor.popSample (ch), section.popSample (ch));
    }
}
