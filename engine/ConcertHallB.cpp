#include "ConcertHallB.h"

#include "CutoffLimit.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
#endif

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
        every factor and differ only in their lines, so each step is one two-lane operation.
        Every lane computes exactly what the scalar step would (the same products in double,
        rounded to float where stored). */
    namespace lanes
    {
       #if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
        struct Floats { __m128 v; };   // lanes 0 and 1 in use, the others zero or ignored
        struct Doubles { __m128d v; };

        inline Floats make (float a, float b) noexcept { return { _mm_unpacklo_ps (_mm_set_ss (a), _mm_set_ss (b)) }; }
        inline Doubles splat (double a) noexcept { return { _mm_set1_pd (a) }; }
        inline float lane0 (Floats a) noexcept { return _mm_cvtss_f32 (a.v); }
        inline float lane1 (Floats a) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (a.v, a.v, 1)); }

        inline Floats operator+ (Floats a, Floats b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
        inline Floats operator- (Floats a, Floats b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
        inline Floats operator* (Floats a, Floats b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
        inline Doubles operator+ (Doubles a, Doubles b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
        inline Doubles operator* (Doubles a, Doubles b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }

        inline Doubles widen (Floats a) noexcept { return { _mm_cvtps_pd (a.v) }; }
        inline Floats narrow (Doubles a) noexcept { return { _mm_cvtpd_ps (a.v) }; }
       #else
        struct Floats { float a, b; };
        struct Doubles { double a, b; };

        inline Floats make (float a, float b) noexcept { return { a, b }; }
        inline Doubles splat (double a) noexcept { return { a, a }; }
        inline float lane0 (Floats x) noexcept { return x.a; }
        inline float lane1 (Floats x) noexcept { return x.b; }

        inline Floats operator+ (Floats x, Floats y) noexcept { return { x.a + y.a, x.b + y.b }; }
        inline Floats operator- (Floats x, Floats y) noexcept { return { x.a - y.a, x.b - y.b }; }
        inline Floats operator* (Floats x, Floats y) noexcept { return { x.a * y.a, x.b * y.b }; }
        inline Doubles operator+ (Doubles x, Doubles y) noexcept { return { x.a + y.a, x.b + y.b }; }
        inline Doubles operator* (Doubles x, Doubles y) noexcept { return { x.a * y.a, x.b * y.b }; }

        inline Doubles widen (Floats x) noexcept { return { (double) x.a, (double) x.b }; }
        inline Floats narrow (Doubles x) noexcept { return { (float) x.a, (float) x.b }; }
       #endif
    }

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

    using Tank = LockstepDelays::Cursor;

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

    /** One sample of a run of the block's fixed reads, which wrap nowhere in the run. */
    struct Run
    {
        const std::array<const float*, (size_t) numStreams>& sources;
        int j;

        float at (int stream) const noexcept { return sources[(size_t) stream][j]; }
    };

    inline void push (Tank& tank, Place place, Floats x) noexcept
    {
        tank.push (tankLayout[linesOf[place][0]], lanes::lane0 (x));
        tank.push (tankLayout[linesOf[place][1]], lanes::lane1 (x));
    }

    inline Floats read (const Tank& tank, Place place, const std::array<FractionalRead, 2>& at, Floats fraction) noexcept
    {
        const auto line0 = tankLayout[linesOf[place][0]], line1 = tankLayout[linesOf[place][1]];
        const auto value1 = lanes::make (tank.back (line0, at[0].first), tank.back (line1, at[1].first));
        const auto value2 = lanes::make (tank.back (line0, at[0].second), tank.back (line1, at[1].second));
        return value1 + fraction * (value2 - value1);
    }

    /** One tank allpass on m, given its lines' output d for this sample. `inner` is the next
        allpass of a nest: it runs between this line's read and its push, so each outer line
        stores the output of the steps nested in it. Products are formed in double and rounded
        where stored. */
    template <typename Inner>
    inline Floats allpassStep (Tank& tank, Place place, Floats d, Floats m, const AllpassFactors& factors, Inner&& inner) noexcept
    {
        const Doubles wideD = lanes::widen (d);
        m = m + lanes::narrow (factors.diffused * wideD);
        const Floats f = lanes::narrow (factors.negatedDiffused * lanes::widen (m));
        push (tank, place, inner (m));
        return lanes::narrow (factors.decayed * wideD + lanes::widen (f));
    }

    /** A place's two lines read at their fixed distances. */
    inline Floats fixedRead (const Run& run, Place place, const TankSettings& settings) noexcept
    {
        const int stream = firstStreamOf[place];
        const auto value1 = lanes::make (run.at (stream), run.at (stream + 2));
        const auto value2 = lanes::make (run.at (stream + 1), run.at (stream + 3));
        return value1 + settings.reads[place].fraction * (value2 - value1);
    }

    template <typename Inner>
    inline Floats allpass (Tank& tank, const Run& run, Place place, Floats m, const TankSettings& settings,
                           const AllpassFactors& factors, Inner&& inner) noexcept
    {
        return allpassStep (tank, place, fixedRead (run, place, settings), m, factors, inner);
    }

    const auto noInnerStep = [] (Floats m) noexcept { return m; };

    /** A stage's closing delay: pushed, then read at its delay. */
    inline Floats stageDelay (Tank& tank, const Run& run, Place place, Floats m) noexcept
    {
        push (tank, place, m);
        const int stream = firstStreamOf[place];
        return lanes::make (run.at (stream), run.at (stream + 1));
    }

    /** Both tank halves from their start values to their end values. The innermost allpass of
        the last stage reads at a swept delay, smoothed by a two-tap filter, 0.781 d[n] + 0.219 d[n-1]. */
    inline Floats tankHalves (Tank& tank, const Run& run, Floats m, const TankSettings& settings,
                              const FractionalRead& swept0, const FractionalRead& swept1) noexcept
    {
        m = allpass (tank, run, first, m, settings, settings.entry, noInnerStep);
        m = stageDelay (tank, run, firstStage, m);

        m = allpass (tank, run, second, m, settings, settings.second, noInnerStep);
        m = stageDelay (tank, run, secondStage, m);

        m = allpass (tank, run, thirdOuter, m, settings, settings.outer, [&] (Floats inner) noexcept
        {
            return allpass (tank, run, thirdInner, inner, settings, settings.inner, noInnerStep);
        });
        m = stageDelay (tank, run, thirdStage, m);

        m = allpass (tank, run, fourthOuter, m, settings, settings.outer, [&] (Floats middle) noexcept
        {
            return allpass (tank, run, fourthMiddle, middle, settings, settings.inner, [&] (Floats innermost) noexcept
            {
                Floats d = read (tank, modulated, { swept0, swept1 }, lanes::make (swept0.fraction, swept1.fraction));
                push (tank, modulationFilter, d);
                d = lanes::narrow (lanes::splat (0.781) * lanes::widen (d));
                d = lanes::narrow (lanes::widen (d) + lanes::splat (0.219) * lanes::widen (fixedRead (run, modulationFilter, settings)));
                return allpassStep (tank, modulated, d, innermost, settings.inner, noInnerStep);
            });
        });
        return stageDelay (tank, run, fourthStage, m);
    }

    struct InputSettings
    {
        FractionalRead beforePush, afterPush;
        double endDecay, filteredDecay;
    };

    /** A channel's input stage for sample x; `feedback` holds the other half's end value and
        leaves filtered. */
    inline float inputStage (LockstepDelays::Cursor& lines, OnePoleTPTFilter<float>::Channel& damping, float x,
                             float& feedback, const InputSettings& settings) noexcept
    {
        float input = lines.read (inputLayout[lowPass], settings.beforePush);
        lines.push (inputLayout[lowPass], (float) (0.812 * x + 0.188 * input));

        lines.push (inputLayout[inputDelay], input);
        input = (float) (0.5 * lines.read (inputLayout[inputDelay], settings.afterPush));

        input = (float) (input + feedback * settings.endDecay);
        feedback = (float) (-0.125 * feedback + 0.875 * lines.read (inputLayout[feedbackFilter], settings.beforePush));
        lines.push (inputLayout[feedbackFilter], feedback);
        input = (float) (input + feedback * settings.filteredDecay);

        lines.advance();
        return damping.process (input);
    }

    using StageTap = LockstepTap;

    /** A tap after its stage's push, at a distance that wraps on the stage's line. */
    StageTap stageTap (TankLine line, int distance) noexcept
    {
        return { tankLayout[line], wholeRead (distance, maximumOf (line), false) };
    }
}

LargeConcertHallB::LargeConcertHallB() = default;

void LargeConcertHallB::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = (int) spec.sampleRate;
    cutoffSampleRate = spec.sampleRate;
    preparedChannels = (int) spec.numChannels;

    const juce::dsp::ProcessSpec monoSpec { spec.sampleRate, spec.maximumBlockSize, 1 };

    for (auto& stage : inputStages)
    {
        stage.lines.prepare (inputLayout.totalSize);
        stage.damping.prepare (monoSpec);
    }

    tank.prepare (tankLayout.totalSize);

    lfo.start (LfoShape::sine, 0.5, spec.sampleRate);
}

void LargeConcertHallB::reset()
{
    for (auto& stage : inputStages)
    {
        stage.lines.clear();
        stage.damping.reset();
    }

    tank.clear();

    lfo.reset ((double) sampleRate);
}

void LargeConcertHallB::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto block = beginBlock (buffer);

    // The damping cutoff reaches 20 kHz, which is not below half of sample rates up to 40 kHz.
    for (auto& stage : inputStages)
        stage.damping.setCutoffFrequency (limitCutoff (parameters.damping, cutoffSampleRate));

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

    const int numChannels = block.numChannels;
    const float* const in0 = block.channels[0];
    const float* const in1 = block.channels[1];

    auto lines = tank.cursor();
    auto lines0 = inputStages[0].lines.cursor(), lines1 = inputStages[1].lines.cursor();
    auto damping0 = inputStages[0].damping.channel (0), damping1 = inputStages[1].damping.channel (0);

    float input0 = channelInput[0], input1 = channelInput[1];
    float feedback0 = channelFeedback[0], feedback1 = channelFeedback[1];

    forEachStretch (block.numSamples, (float) lengthOf[modulated][0] * rs, (float) lengthOf[modulated][1] * rs,
                    modulationSamples, allpassMaximum,
                    [&] (int from, int count)
    {
        const unsigned first = lines.getPosition();

        lines.forEachRun (first, count, fixedReads, [&] (int runStart, int runLength, const auto& sources)
        {
            for (int j = 0; j < runLength; ++j)
            {
                const int k = runStart + j;
                const int i = from + k;

                if (numChannels > 0)
                    input0 = inputStage (lines0, damping0, in0[i], feedback0, input);

                if (numChannels > 1)
                    input1 = inputStage (lines1, damping1, in1[i], feedback1, input);

                const auto ends = tankHalves (lines, Run { sources, j }, lanes::make (input0, input1), settings,
                                              modulatedReads.left[(size_t) k], modulatedReads.right[(size_t) k]);
                feedback1 = lanes::lane0 (ends);
                feedback0 = lanes::lane1 (ends);
                lines.advance();
            }
        });

        // The taps only leave the tank, so they are summed once the stretch has run (and has
        // read its input): every tapped sample is still held.
        if (numChannels > 0)
        {
            lines.forEachTapRun (first, count, toLeftTaps, [out = block.channels[0] + from] (int at, int n, const auto& t)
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

        if (numChannels > 1)
        {
            lines.forEachTapRun (first, count, toRightTaps, [out = block.channels[1] + from] (int at, int n, const auto& t)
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

    channelInput = { input0, input1 };
    channelFeedback = { feedback0, feedback1 };
}
