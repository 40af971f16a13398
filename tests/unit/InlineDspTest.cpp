/*
 * Checks that the engine's inline DSP pieces give exactly the output of the objects they replace,
 * and that their faster access paths give exactly what their plain calls give. The linear delay
 * line is run against the test::Juce8LinearLine model and, when the build's JUCE sizes lines by
 * the same rule, against juce::dsp::DelayLine. The one-pole filter is run against
 * juce::dsp::FirstOrderTPTFilter, and the tap line against a plain modulo reference. Each pair
 * gets identical seeded random inputs and call sequences, and results are compared with exact
 * equality or memcmp. Channel cursors, stretch calls and LaneTranspose layouts are checked the
 * same way, with guard values or follow-up calls showing the state each path leaves behind.
 */
#include "CustomDelays.h"
#include "LFO.h"
#include "Lanes.h"
#include "OnePoleTPTFilter.h"
#include "ReferenceModels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

// The engine's inline delay line and one-pole filter stand in for JUCE's classes in every
// algorithm; these tests run both side by side on random call sequences and demand the very
// same output bits, so that swapping them can never change the sound. The same holds for the
// LFO's output-only and block renders against its full render.

namespace
{
    using JuceLinearLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

    // One random-run configuration: maximumDelay goes to both constructors, channels to prepare,
    // and largestDelay is the top of the random delay range, which may lie beyond what the line
    // can hold.
    struct LineCase { int maximumDelay; int channels; float largestDelay; };

    /** Random pushes, pops with and without an explicit delay (negative, fractional, whole, out
        of range), multi-tap pops that leave the read position, set delays and resets. */
    template <typename Ours, typename Theirs, typename Sample>
    void runLinesSideBySide (Ours& ours, Theirs& theirs, const LineCase& c, unsigned seed)
    {
        // A fixed seed makes a failing step reproducible, and both lines see the same values,
        // channels and actions in the same order.
        std::mt19937 random (seed);
        std::uniform_real_distribution<Sample> value (Sample (-1), Sample (1));
        // The range starts at -2, so negative delays are drawn too, and it reaches largestDelay,
        // which some cases set above the line's limit.
        std::uniform_real_distribution<Sample> delay (Sample (-2), (Sample) c.largestDelay);
        std::uniform_int_distribution<int> action (0, 99);
        std::uniform_int_distribution<int> channel (0, c.channels - 1);

        // The action value splits the steps: 0-39 push, 40-79 pop at the set delay, 80-89 pop with
        // an explicit delay, 90-98 set a delay, and 99 reset, about once per hundred steps.
        for (int step = 0; step < 40000; ++step)
        {
            const int ch = channel (random);
            const int a = action (random);

            if (a < 40)
            {
                const Sample x = value (random);
                ours.pushSample (ch, x);
                theirs.pushSample (ch, x);
            }
            else if (a < 80)
            {
                // ASSERT_EQ on floating-point values is an exact comparison, so any difference in
                // rounding order between the two lines fails here.
                ASSERT_EQ (ours.popSample (ch), theirs.popSample (ch)) << "step " << step;
            }
            else if (a < 90)
            {
                // Values 80-84 pass a fractional delay and 85-89 a whole one through std::floor; a
                // draw of -1.3, for example, becomes -2, so whole negative delays occur too.
                const Sample d = a < 85 ? delay (random) : std::floor (delay (random));
                // Even action values pass true as the third popSample argument, odd ones false, so
                // both settings of that flag are compared.
                const bool move = a % 2 == 0;
                ASSERT_EQ (ours.popSample (ch, d, move), theirs.popSample (ch, d, move)) << "step " << step;
                // A pop with an explicit delay may also change the stored delay, so both lines
                // must report the same delay after it.
                ASSERT_EQ (ours.getDelay(), theirs.getDelay());
            }
            else if (a < 99)
            {
                const Sample d = delay (random);
                ours.setDelay (d);
                theirs.setDelay (d);
                ASSERT_EQ (ours.getDelay(), theirs.getDelay());
            }
            else
            {
                // Both are reset together, so the comparison carries on from matching cleared
                // states.
                ours.reset();
                theirs.reset();
            }
        }
    }

    const LineCase lineCases[] = {
        { 0, 1, 6.0f },          // the four-sample minimum, delays beyond it clamp
        { 7, 2, 9.0f },          // short: every read wraps often
        { 1000, 3, 1200.0f },    // longer, three channels, some delays clamped
    };
}

namespace
{
    // JUCE's own DelayLine follows the rule the engine's lines take from JUCE 7.0.6 on.
   #if JUCE_MAJOR_VERSION > 7 || (JUCE_MAJOR_VERSION == 7 && (JUCE_MINOR_VERSION > 0 || JUCE_BUILDNUMBER >= 6))
    constexpr bool juceLinesFollowTheRule = true;
   #else
    // With an older JUCE the build's DelayLine is never compared; only the model stands in for it.
    constexpr bool juceLinesFollowTheRule = false;
   #endif

    // Builds both lines with the same maximum and the same channel count, checks they report the
    // same limit, then runs the random comparison on them.
    template <typename Sample, typename Other>
    void runAgainst (const LineCase& c, unsigned seed)
    {
        const juce::dsp::ProcessSpec spec { 48000.0, 512, (juce::uint32) c.channels };
        LinearDelayLine<Sample> ours (c.maximumDelay);
        Other theirs (c.maximumDelay);
        ours.prepare (spec);

        // The model's prepare takes a channel count, while the JUCE-style lines take a
        // ProcessSpec, so the call is chosen at compile time.
        if constexpr (std::is_same_v<Other, test::Juce8LinearLine<Sample>>)
            theirs.prepare (c.channels);
        else
            theirs.prepare (spec);

        // EXPECT rather than ASSERT, so a limit mismatch is reported and the random run still
        // shows where the outputs part.
        EXPECT_EQ (ours.getMaximumDelayInSamples(), theirs.getMaximumDelayInSamples());
        runLinesSideBySide<LinearDelayLine<Sample>, Other, Sample> (ours, theirs, c, seed);
    }
}

// The engine's line and the model must both size lines by the rule in the comment below and match
// each other bit for bit.
TEST (LinearDelayLine, FollowsJuce8sRuleBitForBit)
{
    // max (4, maximum + 2) samples, delays limited to size - 2.
    const int sizes[][2] = { { 0, 2 }, { 1, 2 }, { 2, 2 }, { 3, 3 }, { 441, 441 }, { 22050, 22050 } };
    // Each pair is (requested maximum, reported limit). A request of 0 gives a size of max (4, 2)
    // = 4 and a limit of 2; a request of 3 gives a size of 5 and a limit of 3.
    for (const auto& [maximum, limit] : sizes)
    {
        EXPECT_EQ (LinearDelayLine<float> (maximum).getMaximumDelayInSamples(), limit) << maximum;
        EXPECT_EQ (test::Juce8LinearLine<float> (maximum).getMaximumDelayInSamples(), limit) << maximum;
    }

    // The seed goes up for every run, so the float and double runs and each case get different
    // sequences.
    unsigned seed = 1;
    for (const auto& c : lineCases)
    {
        runAgainst<float, test::Juce8LinearLine<float>> (c, seed++);
        runAgainst<double, test::Juce8LinearLine<double>> (c, seed++);
    }
}

TEST (LinearDelayLine, MatchesTheBuildsJuceDelayLineBitForBit)
{
    // if constexpr keeps the JUCE comparison out of the build when JUCE uses the older rule, and
    // the test reports itself skipped.
    if constexpr (! juceLinesFollowTheRule)
    {
        GTEST_SKIP() << "JUCE " << JUCE_MAJOR_VERSION << "." << JUCE_MINOR_VERSION << "." << JUCE_BUILDNUMBER
                     << " sizes its DelayLine by an older rule; the model above stands in for it";
    }
    else
    {
        unsigned seed = 1;
        for (const auto& c : lineCases)
        {
            runAgainst<float, JuceLinearLine> (c, seed++);
            runAgainst<double, juce::dsp::DelayLine<double, juce::dsp::DelayLineInterpolationTypes::Linear>> (c, seed++);
        }
    }
}

namespace
{
    /** A two-channel line, resized after prepare as the algorithms do, run beside `theirs`; then
        shrunk below the delay it holds, which stays set, and read again. Channel 1 holds other
        values than channel 0, so a read that left channel 0's row would show. */
    template <typename Theirs>
    void resizeBesideAndShrink (Theirs& theirs)
    {
        // Default-constructed, prepared, and only then given its size, which is the order the
        // algorithms use.
        LinearDelayLine<float> ours;
        ours.prepare ({ 44100.0, 512, 2 });
        ours.setMaximumDelayInSamples (300);
        theirs.setMaximumDelayInSamples (300);
        EXPECT_EQ (ours.getMaximumDelayInSamples(), 300);
        // Delays reach 320, above the 300-sample maximum, so clamping after a resize is exercised.
        runLinesSideBySide<LinearDelayLine<float>, Theirs, float> (ours, theirs, { 300, 2, 320.0f }, 99);

        // The delay is set to 290.5 before the line shrinks to 10, so the line holds a delay far
        // larger than its new limit.
        ours.setDelay (290.5f);
        theirs.setDelay (290.5f);
        ours.setMaximumDelayInSamples (10);
        theirs.setMaximumDelayInSamples (10);
        // Both must still report the same delay once the line is shorter than it.
        ASSERT_EQ (ours.getDelay(), theirs.getDelay()) << "the delay outlives the shorter line";

        for (int step = 0; step < 60; ++step)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                // Channel 0 receives step + 1 and channel 1 receives -100 times that; at step 4
                // these are 5 and -500, so a read from the wrong channel differs in sign and size.
                const float x = (float) (step + 1) * (ch == 0 ? 1.0f : -100.0f);
                ours.pushSample (ch, x);
                theirs.pushSample (ch, x);
            }

            // Every third step (2, 5, 8, ...) reads channel 0 through a cursor made for one pop
            // and then dropped, so the state the cursor leaves must match the object's own pop.
            if (step % 3 == 2)
            {
                auto cursor = ours.channel (0);
                ASSERT_EQ (cursor.pop(), theirs.popSample (0)) << "step " << step << ", through the cursor";
            }
            else
            {
                ASSERT_EQ (ours.popSample (0), theirs.popSample (0)) << "step " << step;
            }

            ASSERT_EQ (ours.popSample (1), theirs.popSample (1)) << "step " << step;
        }
    }
}

TEST (LinearDelayLine, ResizedAndShrunkBelowItsDelayItStillReadsInsideTheLine)
{
    // The model takes its channel count in prepare, not a ProcessSpec.
    test::Juce8LinearLine<float> model;
    model.prepare (2);
    resizeBesideAndShrink (model);

    // The build's own DelayLine is run only when it follows the same sizing rule.
    if constexpr (juceLinesFollowTheRule)
    {
        JuceLinearLine juceLine;
        juceLine.prepare ({ 44100.0, 512, 2 });
        resizeBesideAndShrink (juceLine);
    }
}

// Runs each filter type at four sample rates through 40 blocks of 64 samples on two channels,
// comparing every output exactly.
TEST (OnePoleTPTFilter, MatchesJuceFirstOrderTPTFilterBitForBit)
{
    using JuceType = juce::dsp::FirstOrderTPTFilterType;
    const double sampleRates[] = { 8000.0, 44100.0, 48000.0, 192000.0 };
    // 3919.99 is not a round value; at 8000 Hz it falls just below the cap of 0.49 times the rate.
    const float cutoffs[] = { 20.0f, 200.0f, 1000.0f, 13500.0f, 3919.99f };

    std::mt19937 random (7);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);

    for (const auto type : { JuceType::lowpass, JuceType::highpass, JuceType::allpass })
        for (const double rate : sampleRates)
        {
            const juce::dsp::ProcessSpec spec { rate, 512, 2 };
            OnePoleTPTFilter<float> ours;
            juce::dsp::FirstOrderTPTFilter<float> theirs;
            ours.prepare (spec);
            theirs.prepare (spec);
            ours.setType (type);
            theirs.setType (type);

            for (int block = 0; block < 40; ++block)
            {
                // Repeated cutoffs included: a cutoff set again must leave the coefficient as it is.
                const float cutoff = std::min (cutoffs[(size_t) block % std::size (cutoffs)], (float) (0.49 * rate));
                ours.setCutoffFrequency (cutoff);
                theirs.setCutoffFrequency (cutoff);

                for (int n = 0; n < 64; ++n)
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        // Every 16th sample is zero, and in every third block the input is scaled
                        // by 1e-9, so the states become very small before snapToZero runs.
                        const float x = n % 16 == 0 ? 0.0f : value (random) * (block % 3 == 0 ? 1.0e-9f : 1.0f);
                        ASSERT_EQ (ours.processSample (ch, x), theirs.processSample (ch, x));
                    }

                ours.snapToZero();
                theirs.snapToZero();

                // One reset midway through, at block 20, so both filters restart from cleared
                // states and must still agree.
                if (block == 20)
                {
                    ours.reset();
                    theirs.reset();
                }
            }
        }
}

// Checks getSampleAtDelay at every distance from three line lengths behind to three ahead, and
// popSample at the set delay, against a plain buffer indexed by modulo.
TEST (DelayLineWithSampleAccess, TapReadsFollowTheModuloRuleAtEveryDistance)
{
    // A reference written with the plain modulo the read rule is defined by.
    const int maximumDelay = 12;
    // The reference buffer has maximumDelay + 1 = 13 slots per channel.
    const int length = maximumDelay + 1;
    const juce::dsp::ProcessSpec spec { 48000.0, 512, 2 };
    DelayLineWithSampleAccess<float> line (maximumDelay);
    line.prepare (spec);

    std::vector<std::vector<float>> reference (2, std::vector<float> ((size_t) length, 0.0f));
    // Per channel, the next slot the reference writes to.
    std::vector<int> writeIndex (2, 0);

    std::mt19937 random (3);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);

    for (int step = 0; step < 200; ++step)
        for (int ch = 0; ch < 2; ++ch)
        {
            const float x = value (random);
            line.pushSample (ch, x);
            reference[(size_t) ch][(size_t) writeIndex[(size_t) ch]] = x;
            // The reference stores the sample, then advances its index modulo the length, so after
            // a push the index points past the newest sample.
            writeIndex[(size_t) ch] = (writeIndex[(size_t) ch] + 1) % length;

            // Distances run from -39 to 39, so every distance wraps at least once in both
            // directions.
            for (int distance = -3 * length; distance <= 3 * length; ++distance)
            {
                // C++ % keeps the sign of its left operand, so a negative remainder is shifted up
                // by the length. With writeIndex 2 and distance 5, (2 - 5) % 13 is -3, which gives
                // slot 10.
                const int r = (writeIndex[(size_t) ch] - distance) % length;
                const float expected = reference[(size_t) ch][(size_t) (r < 0 ? r + length : r)];
                ASSERT_EQ (line.getSampleAtDelay (ch, distance), expected) << "distance " << distance;
            }

            // Delays run from 0 to 14, so some exceed the 13-slot buffer.
            line.setDelay (step % (length + 2));
            // The expected slot uses getDelay rather than step % 15, so the check follows whatever
            // delay the line kept.
            const int r = (writeIndex[(size_t) ch] - line.getDelay()) % length;
            ASSERT_EQ (line.popSample (ch), reference[(size_t) ch][(size_t) (r < 0 ? r + length : r)]);
        }
}

// Four LFOs with the same phase and rate: one uses render, one renderOutput, and two render ahead
// in blocks. Every sample must match render exactly.
TEST (LFO, OutputOnlyAndBlockRendersGiveRenderBitForBit)
{
    for (const auto shape : { LfoShape::sine, LfoShape::triangle, LfoShape::saw })
    {
        LFO full;
        full.start (shape, 3.7, 44100.0);
        // The copies are made after start, so all four begin at the same phase and rate.
        LFO outputOnly (full), byBlocks (full), outputsByBlocks (full);

        std::mt19937 random (11);
        // Block lengths run from 0 to the full LfoStretch capacity, so empty and full blocks both
        // occur.
        std::uniform_int_distribution<int> length (0, LfoStretch::capacity);
        LfoStretch ahead, outputsAhead;

        for (int n = 0; n < 100000;)
        {
            // The frequency check makes the change happen once: after it, frequencyHz is 0.25 and
            // this branch is skipped.
            if (n >= 50000 && full.getParameters().frequencyHz != 0.25)
            {
                // A rate change mid-way: all carry on from the same phase.
                for (auto* lfo : { &full, &outputOnly, &byBlocks, &outputsByBlocks })
                    lfo->setFrequency (0.25);
            }

            const int stretch = length (random);
            // Both block renders produce the whole stretch before the per-sample loop compares it
            // sample by sample against render.
            byBlocks.renderBlock (ahead.output.data(), ahead.quadrature.data(), stretch);
            outputsByBlocks.renderOutputBlock (outputsAhead.output.data(), stretch);

            // n advances here too, so it counts samples; the outer loop ends once at least 100000
            // samples are compared.
            for (int i = 0; i < stretch; ++i, ++n)
            {
                const auto expected = full.render();
                ASSERT_EQ (outputOnly.renderOutput(), expected.output) << "sample " << n;
                ASSERT_EQ (ahead.output[(size_t) i], expected.output) << "sample " << n;
                ASSERT_EQ (ahead.quadrature[(size_t) i], expected.quadratureOutput) << "sample " << n;
                ASSERT_EQ (outputsAhead.output[(size_t) i], expected.output) << "sample " << n;
            }
        }
    }
}

// Sample loops borrow one channel of a line or filter as a cursor held in registers; what a
// cursor does over a stretch, and what it leaves behind, must be what the object's own calls
// would have done.
TEST (ChannelCursors, MatchTheObjectsOwnCallsBitForBit)
{
    // Each object is paired with a twin: one is driven through its own calls, the other through a
    // cursor, and every result is compared.
    const juce::dsp::ProcessSpec spec { 48000.0, 512, 2 };
    std::mt19937 random (5);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    std::uniform_real_distribution<float> delay (-2.0f, 40.0f);
    std::uniform_int_distribution<int> action (0, 3), distance (-5, 40), length (0, 50);

    // Maximum delay 31 for both line types.
    LinearDelayLine<float> interpolated (31), interpolatedByCursor (31);
    DelayLineWithSampleAccess<float> taps (31), tapsByCursor (31);
    OnePoleTPTFilter<float> filter, filterByCursor;

    for (auto* line : { &interpolated, &interpolatedByCursor })
        line->prepare (spec);

    for (auto* line : { &taps, &tapsByCursor })
        line->prepare (spec);

    for (auto* f : { &filter, &filterByCursor })
    {
        f->prepare (spec);
        f->setType (juce::dsp::FirstOrderTPTFilterType::highpass);
        f->setCutoffFrequency (700.0f);
    }

    for (int stretch = 0; stretch < 400; ++stretch)
    {
        const int ch = stretch % 2;
        interpolated.setDelay (delay (random));
        // The twin is given the delay the first line kept rather than the random draw, so both
        // start each stretch with the same delay.
        interpolatedByCursor.setDelay (interpolated.getDelay());
        // Tap delays run from 0 to 32, one more than the lines' maximum of 31.
        taps.setDelay (stretch % 33);
        tapsByCursor.setDelay (taps.getDelay());

        // New cursors are taken at each stretch, after the delays are set, and dropped at its end.
        // Each stretch therefore starts from whatever the previous stretch's cursors left in the
        // object.
        auto line = interpolatedByCursor.channel (ch);
        auto tapLine = tapsByCursor.channel (ch);
        auto filterChannel = filterByCursor.channel (ch);

        // Each stretch has 0 to 50 random actions on one channel, alternating channels between
        // stretches.
        for (int n = length (random); n > 0; --n)
        {
            const float x = value (random);

            // Actions: 0 pushes to both line types, 1 pops at the set delay, 2 pops at an explicit
            // delay (possibly negative) and reads a tap at -5..40, and 3 runs the filter.
            switch (action (random))
            {
                case 0:
                    interpolated.pushSample (ch, x);
                    line.push (x);
                    taps.pushSample (ch, x);
                    tapLine.push (x);
                    break;
                case 1:
                    ASSERT_EQ (line.pop(), interpolated.popSample (ch));
                    ASSERT_EQ (tapLine.pop(), taps.popSample (ch));
                    break;
                case 2:
                {
                    const float d = delay (random);
                    ASSERT_EQ (line.pop (d), interpolated.popSample (ch, d));
                    const int k = distance (random);
                    ASSERT_EQ (tapLine.at (k), taps.getSampleAtDelay (ch, k));
                    break;
                }
                default:
                    ASSERT_EQ (filterChannel.process (x), filter.processSample (ch, x));
                    break;
            }
        }
    }

    // What the cursors wrote back: positions, delays and states carry on alike.
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < 40; ++n)
        {
            const float x = value (random);
            // Popping before pushing shows both the read position and the stored samples that the
            // cursors left behind.
            ASSERT_EQ (interpolatedByCursor.popSample (ch), interpolated.popSample (ch));
            interpolated.pushSample (ch, x);
            interpolatedByCursor.pushSample (ch, x);
            ASSERT_EQ (tapsByCursor.getSampleAtDelay (ch, n), taps.getSampleAtDelay (ch, n));
            taps.pushSample (ch, x);
            tapsByCursor.pushSample (ch, x);
            ASSERT_EQ (filterByCursor.processSample (ch, x), filter.processSample (ch, x));
        }

    // The delay after popping with explicit delays through the cursor must also match.
    EXPECT_EQ (interpolatedByCursor.getDelay(), interpolated.getDelay());
}

// Stage-by-stage loops read and write a line a stretch at a time; each stretch call must give
// what the same number of single calls gives, across wraps, clamped and refused delays, and
// stretches longer than the line.
TEST (LinearDelayLineStretches, MatchTheCursorsSingleCallsBitForBit)
{
    // longestStretch bounds the stretch length, so some stretches exceed the line's length.
    struct Case { int maximumDelay; float largestDelay; int longestStretch; };

    for (const auto& c : { Case { 31, 40.0f, 80 }, Case { 1000, 300.0f, 300 } })
    {
        SCOPED_TRACE (c.maximumDelay);
        const juce::dsp::ProcessSpec spec { 48000.0, 512, 2 };
        std::mt19937 random ((unsigned) c.maximumDelay);
        std::uniform_real_distribution<float> value (-1.0f, 1.0f);
        // anyDelay can be negative; takenDelay never is.
        std::uniform_real_distribution<float> anyDelay (-2.0f, c.largestDelay), takenDelay (0.0f, c.largestDelay);
        // A stride of 1 to 3 makes pushSamples read interleaved input.
        std::uniform_int_distribution<int> action (0, 3), length (0, c.longestStretch), stride (1, 3);

        LinearDelayLine<float> single (c.maximumDelay), stretched (c.maximumDelay);
        single.prepare (spec);
        stretched.prepare (spec);

        // in holds 3 * longestStretch values, so the last strided index (n - 1) * 3 stays inside
        // it.
        std::vector<float> in ((size_t) c.longestStretch * 3), delays ((size_t) c.longestStretch),
                           expected ((size_t) c.longestStretch), got ((size_t) c.longestStretch);

        for (int step = 0; step < 3000; ++step)
        {
            const int ch = step % 2;
            const int n = length (random);
            const int a = action (random);
            single.setDelay (anyDelay (random));
            // The stretched line takes the delay the single line kept, so both agree even when the
            // draw was negative.
            stretched.setDelay (single.getDelay());

            // Both sides go through a cursor: one makes single calls, the other makes stretch
            // calls.
            auto one = single.channel (ch);
            auto many = stretched.channel (ch);

            if (a == 0)
            {
                // Only every s-th slot of in is filled and pushed; with s = 2 and n = 3, slots 0,
                // 2 and 4 are used.
                const int s = stride (random);
                for (int j = 0; j < n; ++j)
                {
                    in[(size_t) (j * s)] = value (random);
                    one.push (in[(size_t) (j * s)]);
                }
                many.pushSamples (in.data(), n, s);
                // A push produces no output, so nothing is compared for this step.
                continue;
            }

            if (a == 1)
            {
                for (int j = 0; j < n; ++j)
                    expected[(size_t) j] = one.pop();
                many.popSamples (got.data(), n);
            }
            else
            {
                // Either every delay taken, or some refused (negative or NaN) along the way.
                for (int j = 0; j < n; ++j)
                    delays[(size_t) j] = a == 2 ? takenDelay (random)
                                                : (j % 7 == 3 ? std::numeric_limits<float>::quiet_NaN() : anyDelay (random));
                for (int j = 0; j < n; ++j)
                    expected[(size_t) j] = one.pop (delays[(size_t) j]);
                many.popSamples (got.data(), delays.data(), n);
            }

            // memcmp compares the bits, so NaN outputs must match exactly as well. With n = 0 it
            // compares nothing and passes.
            ASSERT_EQ (std::memcmp (expected.data(), got.data(), sizeof (float) * (size_t) n), 0) << "step " << step;
        }

        // Positions and delays carry on alike.
        for (int ch = 0; ch < 2; ++ch)
            for (int j = 0; j < 2 * c.maximumDelay; ++j)
            {
                // Twice the maximum delay in pops and pushes per channel, so both lines read
                // through all their stored samples and then through samples pushed afterwards.
                ASSERT_EQ (stretched.popSample (ch), single.popSample (ch));
                const float x = value (random);
                single.pushSample (ch, x);
                stretched.pushSample (ch, x);
            }

        EXPECT_EQ (stretched.getDelay(), single.getDelay());
    }
}

// Lane loops change layout between one array per lane and one row of lanes per sample; the
// values must arrive with every bit as it was (NaN payloads, signed zeros and denormals too),
// and nothing outside the rows and columns named may be written.
namespace
{
    // Each float gets 32 random bits copied in whole, so the values include NaNs with payloads,
    // infinities, denormals and both zeros.
    std::vector<float> randomBits (size_t count, unsigned seed)
    {
        std::mt19937 random (seed);
        std::vector<float> values (count);

        for (auto& v : values)
        {
            const auto bits = (std::uint32_t) random();
            std::memcpy (&v, &bits, sizeof (float));
        }

        return values;
    }

    template <size_t Lanes>
    void checkBlockTransposes (int n, unsigned seed)
    {
        SCOPED_TRACE (testing::Message() << Lanes << " lanes, " << n << " samples");
        // count is the number of values in the row layout; guard is how many fill values must stay
        // unchanged around each written area.
        const size_t count = Lanes * (size_t) n, guard = 5;

        // Columns at odd offsets within one buffer, so that no load or store is aligned.
        const auto source = randomBits (Lanes * ((size_t) n + guard) + 1, seed);
        // Column l starts at offset 1 + l * (n + 5) in one buffer, so each column is followed by 5
        // values that belong to no column.
        std::array<const float*, Lanes> columns;
        for (size_t l = 0; l < Lanes; ++l)
            columns[l] = source.data() + 1 + l * ((size_t) n + guard);

        const float fill = -12345.0f;
        // The row buffer has 5 fill values on each side of the count values that columnsToRows may
        // write.
        std::vector<float> rows (count + 2 * guard, fill);
        LaneTranspose::columnsToRows (columns, rows.data() + guard, n);

        // Row layout: element i * Lanes + l holds sample i of column l.
        for (int i = 0; i < n; ++i)
            for (size_t l = 0; l < Lanes; ++l)
                ASSERT_EQ (std::memcmp (&rows[guard + (size_t) i * Lanes + l], &columns[l][i], sizeof (float)), 0)
                    << "sample " << i << ", lane " << l;

        for (size_t g = 0; g < guard; ++g)
        {
            EXPECT_EQ (rows[g], fill);
            EXPECT_EQ (rows[guard + count + g], fill);
        }

        // And back, into arrays that hold guard values around each column.
        std::vector<float> back (Lanes * ((size_t) n + 2 * guard), fill);
        std::array<float*, Lanes> backColumns;
        for (size_t l = 0; l < Lanes; ++l)
            backColumns[l] = back.data() + guard + l * ((size_t) n + 2 * guard);

        LaneTranspose::rowsToColumns (rows.data() + guard, backColumns, n);

        for (size_t l = 0; l < Lanes; ++l)
        {
            ASSERT_EQ (std::memcmp (backColumns[l], columns[l], sizeof (float) * (size_t) n), 0) << "lane " << l;

            for (size_t g = 1; g <= guard; ++g)
            {
                // A negative index reads the guard values just before the column's start.
                EXPECT_EQ (backColumns[l][-(std::ptrdiff_t) g], fill);
                // For g from 1 to 5 this covers the five values just after the column's last
                // sample.
                EXPECT_EQ (backColumns[l][(size_t) n + g - 1], fill);
            }
        }
    }
}

TEST (LaneTranspose, FourByFourMovesEveryBitAcross)
{
    for (unsigned seed = 1; seed <= 50; ++seed)
    {
        // Indices 3, 6 and 9 fall inside the 4x4 block: from[0][2], from[1][0] and from[1][3].
        auto values = randomBits (33, seed);
        values[3] = -0.0f;
        values[6] = std::numeric_limits<float>::denorm_min();
        values[9] = std::numeric_limits<float>::quiet_NaN();

        // Runs at uneven offsets with gaps between them that must stay untouched.
        const std::array<const float*, 4> from { values.data() + 1, values.data() + 6, values.data() + 11, values.data() + 16 };
        std::vector<float> out (19, 0.0f);
        // The destination runs cover indices 1-4, 5-8, 10-13 and 14-17, leaving 0, 9 and 18
        // unwritten.
        const std::array<float*, 4> to { out.data() + 1, out.data() + 5, out.data() + 10, out.data() + 14 };
        LaneTranspose::transpose4x4 (from, to);

        for (size_t r = 0; r < 4; ++r)
            for (size_t c = 0; c < 4; ++c)
                ASSERT_EQ (std::memcmp (&to[c][r], &from[r][c], sizeof (float)), 0) << "row " << r << ", column " << c;

        for (const size_t untouched : { 0, 9, 18 })
            EXPECT_EQ (out[untouched], 0.0f);
    }
}

TEST (LaneTranspose, BlockTransposesMatchOneByOneCopiesAtEveryLength)
{
    unsigned seed = 100;

    // Lengths include 0, values just below, at and above 4, 8 and 256, and odd lengths such as 63.
    for (const int n : { 0, 1, 3, 4, 5, 7, 8, 63, 255, 256, 257 })
    {
        checkBlockTransposes<4> (n, seed++);
        checkBlockTransposes<8> (n, seed++);
        checkBlockTransposes<16> (n, seed++);
    }
}
