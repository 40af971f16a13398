/*
 * Checks lockstep delay lines against reference delay lines one sample at a time, comparing float
 * bit patterns so that signed zeros and the exact rounding count. Each parameterised case puts the
 * line under test second in a buffer it shares with another line. It pushes the same input into
 * that line and into its reference, and reads either before or after that sample's push. The
 * cursor advances once per sample. Further tests check that per-segment runs and a stretch read
 * ahead give what per-sample reads give across the ring's wrap, and that a stereo block reads at
 * most two channels and folds them to mono.
 */
#include "LockstepLines.h"
#include "TankReverb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{
// One channel, so each reference is pushed and read on channel 0 only.
const juce::dsp::ProcessSpec oneChannel { 48000.0, 512, 1 };

std::uint32_t bitsOf (float value)
{
    std::uint32_t bits;
    // Copying the bits lets the asserts tell -0.0 from +0.0 and compare NaNs, which comparing the
    // floats as floats cannot do.
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

/** Input with signed zeros among the values, so that the 0 x (b - a) of an unmoved fraction counts. */
float inputAt (int n)
{
    // Samples 3, 10, 17 and every seventh after them are negative zero.
    if (n % 7 == 3)
        return -0.0f;

    // Otherwise the value is a whole number of eighths from -11/8 to 11/8, so each value is exact
    // in float. For example, n = 1 gives 37 % 23 = 14 and (14 - 11) * 0.125 = 0.375. When (n * 37)
    // % 23 is 11, the value is positive zero.
    return (float) ((n * 37) % 23 - 11) * 0.125f;
}

/** Delays a test sweeps per sample: below zero (which keeps the delay before), NaN (likewise),
    zero, fractions, the maximum and beyond it. */
float delayAt (int n, int maximumDelay)
{
    const float sweep[] = { -2.5f, 0.0f, 0.25f, 1.0f, 1.5f, (float) maximumDelay - 0.5f, (float) maximumDelay,
                            (float) maximumDelay + 3.0f, 2.75f, std::numeric_limits<float>::quiet_NaN(), (float) maximumDelay - 1.0f };
    // Each delay is held for three samples and the sweep repeats every 33 samples. For example, n
    // = 0..2 get -2.5 and n = 30..32 get maximumDelay - 1.
    return sweep[(n / 3) % 11];
}

int distanceAt (int n, int maximumDelay)
{
    const int size = tapLineSizeFor (maximumDelay);
    // Distances at, just below and past the line's size, plus negative ones, so the reference and
    // the lockstep line must agree at and beyond their bounds.
    const int sweep[] = { 0, 1, 2, size - 1, size, size + 2, -1, -size - 3, 3 };
    // Each distance is held for two samples and the sweep repeats every 18 samples.
    return sweep[(n / 2) % 9];
}

// Two lines share a buffer, so that the layout's places count; the second is the one checked.
constexpr int otherMaximum = 30;

/** Two lockstep lines in one cleared buffer, for the given maximum delays. */
struct TwoLines
{
    // The layout places two lines of the given capacities one after the other, and the buffer is
    // prepared to their total size.
    TwoLines (int firstMaximum, int secondMaximum)
        : layout { { lockstepCapacityFor (firstMaximum), lockstepCapacityFor (secondMaximum) } }
    {
        delays.prepare (layout.totalSize);
    }

    const LockstepLayout<2> layout;
    LockstepLines delays;
};

struct LineCase
{
    const char* name;
    int maximumDelay;
    // True reads each sample before that sample's push; false reads it after.
    bool beforePush;
};

// Lets googletest print a case by its name rather than by its bytes.
void PrintTo (const LineCase& c, std::ostream* os) { *os << c.name; }

class LockstepLineReads : public ::testing::TestWithParam<LineCase> {};

/** Runs a lockstep line beside `reference` for 400 samples; `lockstepRead` and `referenceRead`
    give each side's value at sample n (before or after that sample's push). */
void expectSameReads (const LineCase& c,
                      const std::function<float (Cursor<LockstepLines>&, LockstepLine, int)>& lockstepRead,
                      const std::function<void (float)>& referencePush,
                      const std::function<float (int)>& referenceRead)
{
    // The line under test comes after a line of maximum 30, so it does not start at the buffer's
    // beginning.
    TwoLines lines { otherMaximum, c.maximumDelay };
    const auto& layout = lines.layout;
    auto cursor = lines.delays.cursor();

    for (int n = 0; n < 400; ++n)
    {
        const float x = inputAt (n);
        // The first line is fed the negated input, so a read that strayed into it would give a
        // different value.
        cursor.push (layout[0], -x);

        float expected, actual;

        // Both sides keep the same order, so the reference and the lockstep line are each read at
        // the same point relative to the push.
        if (c.beforePush)
        {
            expected = referenceRead (n);
            actual = lockstepRead (cursor, layout[1], n);
            referencePush (x);
            cursor.push (layout[1], x);
        }
        else
        {
            referencePush (x);
            cursor.push (layout[1], x);
            expected = referenceRead (n);
            actual = lockstepRead (cursor, layout[1], n);
        }

        // Stops at the first sample whose bits differ, so later mismatches do not flood the log.
        ASSERT_EQ (bitsOf (actual), bitsOf (expected)) << "sample " << n;
        // Advances only after both reads and pushes for sample n, keeping the cursor one step per
        // sample.
        cursor.advance();
    }
}

TEST_P (LockstepLineReads, InterpolatedReadsGiveWhatTheLinearLineGives)
{
    const auto& c = GetParam();
    LinearDelayLine<float> reference (c.maximumDelay);
    reference.prepare (oneChannel);
    // held starts at the reference's own delay and is fed the same sweep the reference's popSample
    // gets.
    SweptDelay held { reference.getDelay() };

    expectSameReads (c,
        [&] (Cursor<LockstepLines>& cursor, LockstepLine line, int n)
        {
            // The held delay, the line's maximum and the read order together form the fractional
            // read place that the cursor reads.
            return cursor.read (line, fractionalRead (held.next (delayAt (n, c.maximumDelay)), c.maximumDelay, c.beforePush));
        },
        [&] (float x) { reference.pushSample (0, x); },
        [&] (int n) { return reference.popSample (0, delayAt (n, c.maximumDelay)); });
}

TEST_P (LockstepLineReads, WholeReadsGiveWhatTheTappedLineGives)
{
    const auto& c = GetParam();
    DelayLineWithSampleAccess<float> reference (c.maximumDelay);
    reference.prepare (oneChannel);

    expectSameReads (c,
        [&] (Cursor<LockstepLines>& cursor, LockstepLine line, int n)
        {
            // The same distance the reference is asked for, turned into a whole read for this
            // line's maximum and read order.
            return cursor.back (line, wholeRead (distanceAt (n, c.maximumDelay), c.maximumDelay, c.beforePush));
        },
        [&] (float x) { reference.pushSample (0, x); },
        [&] (int n) { return reference.getSampleAtDelay (0, distanceAt (n, c.maximumDelay)); });
}

INSTANTIATE_TEST_SUITE_P (Lines, LockstepLineReads, ::testing::Values (
    LineCase { "SmallestBeforePush", 3, true },
    LineCase { "SmallestAfterPush", 3, false },
    LineCase { "SizeOfAPowerOfTwoBeforePush", 15, true },
    LineCase { "SizeOfAPowerOfTwoAfterPush", 15, false },
    LineCase { "LongerBeforePush", 100, true },
    LineCase { "LongerAfterPush", 100, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (LockstepRuns, GiveEachSampleWhatItsLineHeldAcrossTheWrap)
{
    constexpr int maximumDelay = 20;
    TwoLines lines { maximumDelay, otherMaximum };
    const auto& layout = lines.layout;
    auto cursor = lines.delays.cursor();

    // Two taps on the first line, at distances 0 and 5, and one on the second line at distance 11.
    const std::array<std::pair<LockstepLine, unsigned>, 3> taps {{ { layout[0], 0 }, { layout[0], 5 }, { layout[1], 11 } }};

    // Several stretches, so that every tap's run wraps at some point.
    for (int stretch = 0; stretch < 8; ++stretch)
    {
        constexpr int count = 9;
        // The stretch's start position, so forEachSegment can replay the stretch once it has been
        // pushed.
        const unsigned first = cursor.getPosition();
        std::vector<std::array<float, 3>> expected;

        for (int n = 0; n < count; ++n)
        {
            cursor.push (layout[0], inputAt (stretch * count + n));
            cursor.push (layout[1], inputAt (stretch * count + n + 100));
            // What each tap gives right after both of the sample's pushes is what the segments
            // must reproduce.
            expected.push_back ({ cursor.back (taps[0].first, taps[0].second), cursor.back (taps[1].first, taps[1].second),
                                  cursor.back (taps[2].first, taps[2].second) });
            cursor.advance();
        }

        int covered = 0;
        // The segments must come in order and touch each other, which the running count covered
        // checks; each one hands over n values per tap.
        cursor.forEachSegment (first, count, taps, [&] (int from, int n, const auto& sources)
        {
            EXPECT_EQ (from, covered);
            for (int j = 0; j < n; ++j)
                for (size_t k = 0; k < taps.size(); ++k)
                    EXPECT_EQ (bitsOf (sources[k][j]), bitsOf (expected[(size_t) (from + j)][k]))
                        << "stretch " << stretch << ", sample " << from + j << ", tap " << k;
            covered += n;
        });
        EXPECT_EQ (covered, count);
    }
}

// A swept line's reads for a whole stretch, formed before the stretch pushes anything, are what
// each sample's own read gives once the samples before it have been pushed (every distance
// reaching past the stretch's pushes), across the ring's wrap and stretches of any length.
TEST (LockstepRuns, ReadsAheadGiveWhatEachSampleReadsInTurn)
{
    constexpr int maximumDelay = 100;
    TwoLines lines { otherMaximum, maximumDelay };
    const auto& layout = lines.layout;
    auto cursor = lines.delays.cursor();
    int pushed = 0;

    for (int stretch = 0; stretch < 12; ++stretch)
    {
        // Stretch lengths cycle 7, 7, 70, giving 336 pushes over the 12 stretches.
        const int count = stretch % 3 == 2 ? 70 : 7;
        std::vector<unsigned> first, second;
        std::vector<float> fraction, ahead ((size_t) count);

        for (int j = 0; j < count; ++j)
        {
            // The first distance is at least j + 1, so it reaches back past this stretch's pushes.
            // For example, stretch 0 gives 1 at j = 0, and 5 + 12 = 17 at j = 4.
            first.push_back ((unsigned) (j + 1 + (stretch * 5 + j * 3) % 50));
            // Every fifth second distance is one less than the first and the others are one more,
            // so both orders are covered.
            second.push_back (j % 5 == 4 ? first.back() - 1 : first.back() + 1);
            // At j = 6, 13 and so on the fraction is -0.0; otherwise it is 0.125 times j % 8, for
            // example 0.375 at j = 3.
            fraction.push_back (j % 7 == 6 ? -0.0f : 0.125f * (float) (j % 8));
        }

        // All count reads are formed before the stretch pushes anything.
        cursor.readAhead (layout[1], first.data(), second.data(), fraction.data(), count, ahead.data());

        for (int j = 0; j < count; ++j)
        {
            cursor.push (layout[0], -inputAt (pushed));
            cursor.push (layout[1], inputAt (pushed++));
            const FractionalRead where { first[(size_t) j], second[(size_t) j], fraction[(size_t) j] };
            ASSERT_EQ (bitsOf (ahead[(size_t) j]), bitsOf (cursor.read (layout[1], where)))
                << "stretch " << stretch << ", sample " << j;
            cursor.advance();
        }
    }

    // More pushes than the line's capacity prove that the read-ahead was checked after the ring
    // had wrapped.
    EXPECT_GT (pushed, layout[1].capacity());
}

TEST (StereoBlock, ReadsAtMostTwoPreparedChannelsAndSumsThemToMono)
{
    struct Case { int bufferChannels, preparedChannels, expectedChannels; float expectedMono; };
    // Channel 0 holds 0.5 and channel 1 holds -1.0 at frame 2, so two channels give (0.5 - 1.0) /
    // 2 = -0.25. One channel gives 0.5, and none gives 0. With three channels, the third is left
    // out.
    const Case cases[] = { { 0, 2, 0, 0.0f }, { 1, 2, 1, 0.5f }, { 2, 1, 1, 0.5f }, { 2, 2, 2, -0.25f }, { 3, 3, 2, -0.25f } };

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> buffer (c.bufferChannels, 4);
        for (int ch = 0; ch < c.bufferChannels; ++ch)
            buffer.setSample (ch, 2, ch == 0 ? 0.5f : -1.0f);

        const StereoBlock block (buffer, std::min (c.bufferChannels, c.preparedChannels));
        EXPECT_EQ (block.numChannels, c.expectedChannels) << c.bufferChannels << " in a block, " << c.preparedChannels << " prepared";
        // Prefilled with 1.0 so that a write beyond the one sample asked for would show.
        float mono[2] = { 1.0f, 1.0f };
        block.mono (2, 1, mono);
        EXPECT_EQ (mono[0], c.expectedMono) << c.bufferChannels << " in a block, " << c.preparedChannels << " prepared";
        EXPECT_EQ (mono[1], 1.0f) << "only the samples asked for";
    }
}
}
