#include "ConcertHallB.h"

#include "CutoffLimit.h"
#include "Lanes.h"


namespace
{
    constexpr int allpassMaximum = 4410, modulationFilterMaximum = 1764;
    constexpr int stageMaximum = 4410, shortStageMaximum = 8, inputMaximum = 4;

    enum TankLine
    {
        allpass0, allpass1, allpass2, allpass3, allpass4, allpass5, allpass6,
        allpass7, allpass8, allpass9, allpass10, allpass11, allpass12, allpass13,
        modulationFilter0, modulationFilter1,
        stage0, stage1, stage2, stage3, stage4, stage5, stage6, stage7,
        numTankLines
    };

    constexpr int maximumOf (int line) noexcept
    {
        return line < modulationFilter0 ? allpassMaximum
             : line < stage0            ? modulationFilterMaximum
             : (line == stage0 || line == stage4) ? shortStageMaximum : stageMaximum;
    }

    constexpr auto tankCapacities = []
    {
        std::array<int, numTankLines> c {};
        for (int line = 0; line < numTankLines; ++line)
            // The two short stages get a long line's room too: their reads are then walked as
            // plain arrays for as long as the others', instead of wrapping every 16 samples.
            c[(size_t) line] = lockstepCapacityFor (std::max (maximumOf (line), stageMaximum));
        return c;
    }();

    constexpr LockstepLayout<numTankLines> tankLayout { tankCapacities };

    enum InputLine { lowPass, inputDelay, feedbackFilter, numInputLines };

    constexpr LockstepLayout<numInputLines> inputLayout { { lockstepCapacityFor (inputMaximum),
                                                            lockstepCapacityFor (inputMaximum),
                                                            lockstepCapacityFor (inputMaximum) } };

    /** The two halves run side by side, half 0 in lane 0 and half 1 in lane 1: they share
        every factor and differ only in their lines, so each step is one two-lane operation. */
    namespace lanes = PairLanes;

    using lanes::Floats;
    using lanes::Doubles;

    /** The places of a tank half, in signal order, and each one's line in half 0 and half 1. */
    enum Place
    {
        first, firstStage, second, secondStage,
        thirdOuter, thirdInner, thirdStage,
        fourthOuter, fourthMiddle, modulated, modulationFilter, fourthStage,
        numPlaces
    };

    constexpr std::array<std::array<TankLine, 2>, numPlaces> linesOf {{
        { allpass0, allpass7 }, { stage0, stage4 }, { allpass1, allpass8 }, { stage1, stage5 },
        { allpass3, allpass10 }, { allpass2, allpass9 }, { stage2, stage6 },
        { allpass6, allpass13 }, { allpass5, allpass12 }, { allpass4, allpass11 },
        { modulationFilter0, modulationFilter1 }, { stage3, stage7 } }};

    /** Each place's length in samples before room-size scaling, in half 0 and half 1: an
        allpass's delay, the modulated allpass's centre, a stage's delay. */
    constexpr std::array<std::array<int, 2>, numPlaces> lengthOf {{
        { 239, 205 }, { 2, 1 }, { 392, 329 }, { 1055, 1460 },
        { 612, 368 }, { 1944, 2032 }, { 344, 500 },
        { 1264, 1340 }, { 819, 688 }, { 1333, 1457 }, { 1, 1 }, { 1572, 16 } }};

    constexpr bool isStage (int place) noexcept
    {
        return place == firstStage || place == secondStage || place == thirdStage || place == fourthStage;
    }

    /** An allpass's diffusion factor g and loss factor k, as the products the step forms with
        the block's diffusion and decay (each the leading product of its expression). */
    struct AllpassFactors
    {
        Doubles diffused, negatedDiffused, decayed;

        AllpassFactors (double g, double k, float diffusion, float decay) noexcept
            : diffused (lanes::splat (g * diffusion)), negatedDiffused (lanes::splat (-g * diffusion)),
              decayed (lanes::splat (k * decay)) {}
    };

    /** Where a place's two lines read: each lane's distances, and both fractions. */
    struct PairedRead
    {
        std::array<FractionalRead, 2> at {};
        Floats fraction = lanes::make (0.0f, 0.0f);

        PairedRead() = default;
        PairedRead (const FractionalRead& half0, const FractionalRead& half1) noexcept
            : at { half0, half1 }, fraction (lanes::make (half0.fraction, half1.fraction)) {}
    };

    /** Every factor and distance the tank's halves use in a block. */
    struct TankSettings
    {
        AllpassFactors entry, second, outer, inner;
        std::array<PairedRead, numPlaces> reads {};                   // the fixed allpasses and the filter
        std::array<std::array<unsigned, 2>, numPlaces> stageReads {}; // the stages, after their push
    };

    /** The reads at distances fixed for the block: an allpass place's four (lane 0's first and
        second sample, then lane 1's), a stage's two (lane 0's, lane 1's). */
    constexpr int numStreamsOf (int place) noexcept
    {
        return isStage (place) ? 2 : (place == modulated ? 0 : 4);
    }

    constexpr auto firstStreamOf = []
    {
        std::array<int, numPlaces + 1> first {};
        for (int place = 0; place < numPlaces; ++place)
            first[(size_t) place + 1] = first[(size_t) place] + numStreamsOf (place);
        return first;
    }();

    constexpr int numStreams = firstStreamOf[numPlaces];

    /** The slots of a run (see Cursor<LockstepLines>::forEachSlotRun) as two-lane values:
        base and base + 1 hold a line pair's slots, or base..base + 3 a place's fixed reads. */
    template <typename Slots>
    inline Floats fixedRead (const Slots& s, int base, int j, Floats fraction) noexcept
    {
        const auto value1 = lanes::make (s[(size_t) base][j], s[(size_t) base + 2][j]);
        const auto value2 = lanes::make (s[(size_t) base + 1][j], s[(size_t) base + 3][j]);
        return value1 + fraction * (value2 - value1);
    }

    template <typename Slots>
    inline void pushPair (const Slots& s, int base, int j, Floats x) noexcept
    {
        s[(size_t) base][j] = lanes::lane0 (x);
        s[(size_t) base + 1][j] = lanes::lane1 (x);
    }

    /** One tank allpass on m, given its lines' output d for this sample. `push` stores what the
        line takes: for a nest, the output of the steps nested in it, run between this line's
        read and its push. Products are formed in double and rounded where stored. */
    template <typename Push>
    inline Floats allpassStep (Floats d, Floats m, const AllpassFactors& factors, Push&& push) noexcept
    {
        const Doubles wideD = lanes::widen (d);
        m = m + lanes::narrow (factors.diffused * wideD);
        const Floats f = lanes::narrow (factors.negatedDiffused * lanes::widen (m));
        push (m);
        return lanes::narrow (factors.decayed * wideD + lanes::widen (f));
    }

    struct InputSettings
    {
        FractionalRead beforePush, afterPush;
        double endDecay, filteredDecay;
    };

    /** What a channel's three one-sample lines held one and two samples ago, kept in locals
        for a loop: each line is read at a delay of exactly 1 (distances 1 and 2, fraction 0). */
    struct InputHistory
    {
        float lowPass1, lowPass2, delay1, delay2, filter1, filter2;

        explicit InputHistory (const Cursor<LockstepLines>& lines) noexcept
            : lowPass1 (lines.back (inputLayout[lowPass], 1)), lowPass2 (lines.back (inputLayout[lowPass], 2)),
              delay1 (lines.back (inputLayout[inputDelay], 1)), delay2 (lines.back (inputLayout[inputDelay], 2)),
              filter1 (lines.back (inputLayout[feedbackFilter], 1)), filter2 (lines.back (inputLayout[feedbackFilter], 2))
        {
        }
    };

    /** A channel's input stage for sample x; `feedback` holds the other half's end value and
        leaves filtered. The lines still take every sample (for the next block); their reads
        come from `history`. */
    inline float inputStage (Cursor<LockstepLines>& lines, InputHistory& history, float& dampingState,
                             float dampingCoefficient, float x, float& feedback, const InputSettings& settings) noexcept
    {
        using Cursor = Cursor<LockstepLines>;

        float input = Cursor::interpolate (history.lowPass1, history.lowPass2, settings.beforePush.fraction);
        const auto lowPassed = (float) (0.812 * x + 0.188 * input);
        lines.push (inputLayout[lowPass], lowPassed);
        history.lowPass2 = history.lowPass1;
        history.lowPass1 = lowPassed;

        lines.push (inputLayout[inputDelay], input);
        const float delayed = Cursor::interpolate (history.delay1, history.delay2, settings.afterPush.fraction);
        history.delay2 = history.delay1;
        history.delay1 = input;
        input = (float) (0.5 * delayed);

        input = (float) (input + feedback * settings.endDecay);
        feedback = (float) (-0.125 * feedback + 0.875 * Cursor::interpolate (history.filter1, history.filter2, settings.beforePush.fraction));
        lines.push (inputLayout[feedbackFilter], feedback);
        history.filter2 = history.filter1;
        history.filter1 = feedback;
        input = (float) (input + feedback * settings.filteredDecay);

        lines.advance();
        return OnePoleTPTFilter<float>::lowPassStep (dampingState, dampingCoefficient, input);
    }

    using StageTap = LockstepTap;

    /** A tap after its stage's push, at a distance that wraps on the stage's line. */
    StageTap stageTap (TankLine line, int distance) noexcept
    {
        return { tankLayout[line], wholeRead (distance, maximumOf (line), false) };
    }
}

LargeConcertHallB::LargeConcertHallB() : TankReverb (0.5) {}

void LargeConcertHallB::prepareAlgorithm (const juce::dsp::ProcessSpec& spec)
{
    wholeSampleRate = (int) spec.sampleRate;

    const juce::dsp::ProcessSpec monoSpec { spec.sampleRate, spec.maximumBlockSize, 1 };

    for (auto& stage : inputStages)
    {
        stage.lines.prepare (inputLayout.totalSize);
        stage.damping.prepare (monoSpec);
    }

    tank.prepare (tankLayout.totalSize);

    lfos.prepare (1, spec.sampleRate);
}

void LargeConcertHallB::reset()
{
    for (auto& stage : inputStages)
    {
        stage.lines.clear();
        stage.damping.reset();
    }

    tank.clear();

    lfos.restart ((double) wholeSampleRate);
}

void LargeConcertHallB::process (juce::AudioBuffer<float>& buffer, int numChannels)
{
    const auto block = beginBlock (buffer, numChannels);

    // The damping cutoff reaches 20 kHz, which is not below half of sample rates up to 40 kHz.
    for (auto& stage : inputStages)
        stage.damping.setCutoffFrequency (limitCutoff (parameters.damping, sampleRate));

    const float rs = parameters.roomSize;
    const auto whole = [rs] (int length) { return (int) ((float) length * rs); };
    const float diffusion = parameters.diffusion, decay = parameters.decay;

    TankSettings settings { { 0.375, 0.844, diffusion, decay }, { 0.312, 0.906, diffusion, decay },
                            { 0.406, 0.844, diffusion, decay }, { 0.25, 0.938, diffusion, decay } };

    // Where each place reads, and the same distances as the block's fixed reads, walked as
    // plain arrays between wraps.
    std::array<LockstepTap, (size_t) numStreams> fixedReads {};

    for (int place = 0; place < numPlaces; ++place)
    {
        const auto at = (size_t) place;
        const auto& length = lengthOf[at];
        const auto line = [at] (int lane) { return tankLayout[linesOf[at][(size_t) lane]]; };
        auto* stream = fixedReads.data() + firstStreamOf[at];

        if (isStage (place))
        {
            settings.stageReads[at] = { stageTap (linesOf[at][0], whole (length[0])).second,
                                        stageTap (linesOf[at][1], whole (length[1])).second };

            for (int lane = 0; lane < 2; ++lane)
                *stream++ = { line (lane), settings.stageReads[at][(size_t) lane] };
        }
        else if (place != modulated)
        {
            if (place == modulationFilter)
                settings.reads[at] = { fractionalRead (1.0f, modulationFilterMaximum, false),
                                       fractionalRead (1.0f, modulationFilterMaximum, false) };
            else
                settings.reads[at] = { fractionalRead ((float) length[0] * rs, allpassMaximum, true),
                                       fractionalRead ((float) length[1] * rs, allpassMaximum, true) };

            for (int lane = 0; lane < 2; ++lane)
            {
                const auto& where = settings.reads[at].at[(size_t) lane];
                *stream++ = { line (lane), where.first };
                *stream++ = { line (lane), where.second };
            }
        }
    }

    const InputSettings input { fractionalRead (1.0f, inputMaximum, true), fractionalRead (1.0f, inputMaximum, false),
                                (double) decay * 0.688, (double) decay * 0.312 };

    // Channel 0's taps, then channel 1's: the first of channel 1 is stage 1's output itself.
    const std::array<StageTap, 5> toLeftTaps { stageTap (stage2, 276), stageTap (stage2, 312), stageTap (stage5, 625),
                                               stageTap (stage6, 468), stageTap (stage7, 8) };
    const std::array<StageTap, 6> toRightTaps { StageTap { tankLayout[stage1], settings.stageReads[secondStage][0] },
                                                stageTap (stage2, 40), stageTap (stage3, 36), stageTap (stage3, 1572),
                                                stageTap (stage6, 24), stageTap (stage6, 192) };

    const int tankChannels = block.numChannels;
    const float* const in0 = block.channels[0];
    const float* const in1 = block.channels[1];

    auto lines = tank.cursor();
    auto lines0 = inputStages[0].lines.cursor(), lines1 = inputStages[1].lines.cursor();
    // The damping low-passes' states, held in the input loop's locals (the damping is a low-pass).
    float dampingState0 = inputStages[0].damping.getState (0), dampingState1 = inputStages[1].damping.getState (0);
    const float dampingCoefficient0 = inputStages[0].damping.getCoefficient();
    const float dampingCoefficient1 = inputStages[1].damping.getCoefficient();

    float input0 = channelInput[0], input1 = channelInput[1];
    float feedback0 = channelFeedback[0], feedback1 = channelFeedback[1];

    // The tank runs in pieces, each in three passes over the piece's samples: the third stage,
    // the fourth, then the input stages with the first two stages. The third stage's input was
    // pushed more than a piece ago as long as a piece is no longer than its read distance (at
    // least 262 samples at the smallest room size), and the end values that enter the input
    // stages are then already in the last stage's lines, so the passes' chains overlap. Only a
    // room size far below the smallest (a distance of 0) needs the passes one sample at a time
    // in signal order.
    const int entryDistance = (int) std::min (settings.stageReads[secondStage][0], settings.stageReads[secondStage][1]);
    const bool entryLast = entryDistance > 0;
    const int pieceMaximum = entryLast ? entryDistance : 1;

    const auto slot = [] (TankLine line) { return LockstepTap { tankLayout[line], 0u }; };
    const auto streamsOf = [&fixedReads] (Place place, LockstepTap* out)
    {
        for (int k = 0; k < numStreamsOf (place); ++k)
            out[k] = fixedReads[(size_t) (firstStreamOf[place] + k)];
    };

    // The entry pass: first (4), firstStage (2), second (4), and its pushes.
    std::array<LockstepTap, 18> entryTaps {};
    streamsOf (first, entryTaps.data());
    streamsOf (firstStage, entryTaps.data() + 4);
    streamsOf (second, entryTaps.data() + 6);
    {
        const TankLine pushed[] { allpass0, allpass7, stage0, stage4, allpass1, allpass8, stage1, stage5 };
        for (int k = 0; k < 8; ++k)
            entryTaps[(size_t) (10 + k)] = slot (pushed[k]);
    }

    // The third stage's pass: secondStage (2), thirdOuter (4), thirdInner (4), its pushes.
    std::array<LockstepTap, 16> thirdTaps {};
    streamsOf (secondStage, thirdTaps.data());
    streamsOf (thirdOuter, thirdTaps.data() + 2);
    streamsOf (thirdInner, thirdTaps.data() + 6);
    {
        const TankLine pushed[] { allpass3, allpass10, allpass2, allpass9, stage2, stage6 };
        for (int k = 0; k < 6; ++k)
            thirdTaps[(size_t) (10 + k)] = slot (pushed[k]);
    }

    // The fourth stage's pass: thirdStage (2), fourthOuter (4), fourthMiddle (4),
    // modulationFilter (4), and its pushes.
    std::array<LockstepTap, 24> fourthTaps {};
    streamsOf (thirdStage, fourthTaps.data());
    streamsOf (fourthOuter, fourthTaps.data() + 2);
    streamsOf (fourthMiddle, fourthTaps.data() + 6);
    streamsOf (modulationFilter, fourthTaps.data() + 10);
    {
        const TankLine pushed[] { allpass6, allpass13, allpass5, allpass12, allpass4, allpass11,
                                  modulationFilter0, modulationFilter1, stage3, stage7 };
        for (int k = 0; k < 10; ++k)
            fourthTaps[(size_t) (14 + k)] = slot (pushed[k]);
    }

    // The end values of both halves, read after the last stage's push.
    const std::array<LockstepTap, 2> endTaps { LockstepTap { tankLayout[stage3], settings.stageReads[fourthStage][0] },
                                               LockstepTap { tankLayout[stage7], settings.stageReads[fourthStage][1] } };

    forEachStretch (block.numSamples, (float) lengthOf[modulated][0] * rs, (float) lengthOf[modulated][1] * rs,
                    modulationSamples, allpassMaximum,
                    [&] (int from, int count)
    {
        const unsigned stretchStart = lines.getPosition();

        for (int done = 0; done < count;)
        {
            const int n = std::min (pieceMaximum, count - done);
            const unsigned at = lines.getPosition();

            // The input stages first, as a loop of their own: their one-sample recurrences are
            // then all that is serial in it, and the allpasses after them overlap freely.
            std::array<float, LfoStretch::capacity> entry0, entry1;

            const auto entryPass = [&]
            {
                lines.forEachRun (at, n, endTaps, [&] (int runStart, int runLength, const auto& s)
                {
                    // Every recurrence of the loop in locals of its own, so in registers.
                    float x0 = input0, x1 = input1, f0 = feedback0, f1 = feedback1;
                    float state0 = dampingState0, state1 = dampingState1;
                    InputHistory history0 (lines0), history1 (lines1);

                    for (int j = 0; j < runLength; ++j)
                    {
                        const int k = runStart + j;
                        const int i = from + done + k;

                        if (tankChannels > 0)
                            x0 = inputStage (lines0, history0, state0, dampingCoefficient0, in0[i], f0, input);

                        if (tankChannels > 1)
                            x1 = inputStage (lines1, history1, state1, dampingCoefficient1, in1[i], f1, input);

                        entry0[(size_t) k] = x0;
                        entry1[(size_t) k] = x1;

                        // This sample's end values, which the last pass has already pushed.
                        f1 = s[0][j];
                        f0 = s[1][j];
                    }

                    input0 = x0; input1 = x1; feedback0 = f0; feedback1 = f1;
                    dampingState0 = state0; dampingState1 = state1;
                });

                lines.forEachSlotRun (at, n, entryTaps, [&] (int runStart, int runLength, const auto& s)
                {
                    for (int j = 0; j < runLength; ++j)
                    {
                        const auto k = (size_t) (runStart + j);
                        Floats m = lanes::make (entry0[k], entry1[k]);
                        m = allpassStep (fixedRead (s, 0, j, settings.reads[Place::first].fraction), m, settings.entry,
                                [&] (Floats x) noexcept { pushPair (s, 10, j, x); });
                        pushPair (s, 12, j, m);
                        m = lanes::make (s[4][j], s[5][j]);
                        m = allpassStep (fixedRead (s, 6, j, settings.reads[second].fraction), m, settings.second,
                                [&] (Floats x) noexcept { pushPair (s, 14, j, x); });
                        pushPair (s, 16, j, m);
                    }
                });
            };

            const auto thirdPass = [&]
            {
                lines.forEachSlotRun (at, n, thirdTaps, [&] (int, int runLength, const auto& s)
                {
                    for (int j = 0; j < runLength; ++j)
                    {
                        Floats m = lanes::make (s[0][j], s[1][j]);
                        m = allpassStep (fixedRead (s, 2, j, settings.reads[thirdOuter].fraction), m, settings.outer, [&] (Floats inner) noexcept
                        {
                            pushPair (s, 10, j, allpassStep (fixedRead (s, 6, j, settings.reads[thirdInner].fraction), inner, settings.inner,
                                                             [&] (Floats x) noexcept { pushPair (s, 12, j, x); }));
                        });
                        pushPair (s, 14, j, m);
                    }
                });
            };

            const auto fourthPass = [&]
            {
                lines.forEachSlotRun (at, n, fourthTaps, [&] (int runStart, int runLength, const auto& s)
                {
                    // The swept allpass lines read at a distance that changes every sample, from
                    // their first sample (found from this run's slot) and the sample's position.
                    const unsigned runPosition = at + (unsigned) runStart;
                    const auto mask0 = tankLayout[allpass4].mask, mask1 = tankLayout[allpass11].mask;
                    const float* const swept0 = s[18] - (runPosition & mask0);
                    const float* const swept1 = s[19] - (runPosition & mask1);

                    for (int j = 0; j < runLength; ++j)
                    {
                        const auto k = (size_t) (done + runStart + j);
                        const unsigned here = runPosition + (unsigned) j;

                        Floats m = lanes::make (s[0][j], s[1][j]);
                        m = allpassStep (fixedRead (s, 2, j, settings.reads[fourthOuter].fraction), m, settings.outer, [&] (Floats middle) noexcept
                        {
                            pushPair (s, 14, j, allpassStep (fixedRead (s, 6, j, settings.reads[fourthMiddle].fraction), middle, settings.inner,
                                                             [&] (Floats innermost) noexcept
                            {
                                const auto& left = modulatedReads.left;
                                const auto& right = modulatedReads.right;
                                const auto value1 = lanes::make (swept0[(here - left.first[k]) & mask0], swept1[(here - right.first[k]) & mask1]);
                                const auto value2 = lanes::make (swept0[(here - left.second[k]) & mask0], swept1[(here - right.second[k]) & mask1]);
                                Floats d = value1 + lanes::make (left.fraction[k], right.fraction[k]) * (value2 - value1);
                                pushPair (s, 20, j, d);
                                d = lanes::narrow (lanes::splat (0.781) * lanes::widen (d));
                                d = lanes::narrow (lanes::widen (d) + lanes::splat (0.219)
                                                                        * lanes::widen (fixedRead (s, 10, j, settings.reads[modulationFilter].fraction)));
                                pushPair (s, 16, j, allpassStep (d, innermost, settings.inner, [&] (Floats x) noexcept { pushPair (s, 18, j, x); }));
                            }));
                        });
                        pushPair (s, 22, j, m);
                    }
                });
            };

            if (entryLast)
            {
                thirdPass();
                fourthPass();
                entryPass();
            }
            else
            {
                entryPass();
                thirdPass();
                fourthPass();

                // The end values once this sample has reached them: at such room sizes they may
                // be the sample's own.
                lines.forEachRun (at, 1, endTaps, [&] (int, int, const auto& s)
                {
                    feedback1 = s[0][0];
                    feedback0 = s[1][0];
                });
            }

            for (int j = 0; j < n; ++j)
                lines.advance();

            done += n;
        }

        // The taps only leave the tank, so they are summed once the stretch has run (and has
        // read its input): every tapped sample is still held.
        if (tankChannels > 0)
        {
            lines.forEachTapRun (stretchStart, count, toLeftTaps, [out = block.channels[0] + from] (int at, int n, const auto& t)
            {
                for (int j = 0; j < n; ++j)
                {
                    auto sum = (float) (0.938 * t[0][j] - 0.438 * t[1][j]);
                    sum = (float) (sum + 0.938 * t[2][j]);
                    sum = (float) (sum + 0.438 * t[3][j]);
                    sum = (float) (sum + 0.125 * t[4][j]);
                    out[at + j] = (float) (outputGain * sum);
                }
            });
        }

        if (tankChannels > 1)
        {
            lines.forEachTapRun (stretchStart, count, toRightTaps, [out = block.channels[1] + from] (int at, int n, const auto& t)
            {
                for (int j = 0; j < n; ++j)
                {
                    auto sum = (float) (0.938 * t[0][j]);
                    sum = (float) (sum + 0.438 * t[1][j]);
                    sum = (float) (sum + (0.469 * t[2][j] + 0.125 * t[3][j]));
                    sum = (float) (sum + (0.938 * t[4][j] - 0.438 * t[5][j]));
                    out[at + j] = (float) (outputGain * sum);
                }
            });
        }
    });

    inputStages[0].damping.setState (0, dampingState0);
    inputStages[1].damping.setState (0, dampingState1);

    channelInput = { input0, input1 };
    channelFeedback = { feedback0, feedback1 };
}
