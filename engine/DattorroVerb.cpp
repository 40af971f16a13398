#include "DattorroVerb.h"

#include "CutoffLimit.h"

#include <cmath>

namespace
{
    /** The allpass of the plate, given the line's output d for this sample: leaves
        (1 - g) d - s in s, with g = k x diffusion, and returns what goes into the line
        (s plus g d, so the loop is exactly the line's delay long). */
    inline float allpassStep (float& s, float d, float k, float diffusion) noexcept
    {
        const float allpassDelayed = d;
        const float allpassFeedback = (d * k) * diffusion;
        const float allpassFeedforward = -allpassFeedback - s;
        const float toLine = s + allpassFeedback;
        s = allpassDelayed + allpassFeedforward;
        return toLine;
    }

    /** A tap's contribution to a running output sum, summed in double. */
    inline float addTap (float sum, double sign, float tap) noexcept
    {
        return (float) (sum + sign * (DattorroPlate::tapGain * tap));
    }

    // The lines, all of the plate's maximum delay, advancing together.
    enum LineIndex
    {
        input0, input1, input2, input3,
        modulatedLeft, allpassLeft, left1, left2,
        modulatedRight, allpassRight, right1, right2,
        numLines
    };

    constexpr LockstepLayout<numLines> layout { equalLockstepCapacities<numLines> (DattorroPlate::maximumDelay) };

    // Output taps in the order they are read: samples before room-size scaling.
    enum TapIndex
    {
        left1To0a, left1To0b, left1To1,
        allpassLeftTo0, allpassLeftTo1,
        left2To0, left2To1,
        right1To0, right1To1a, right1To1b,
        allpassRightTo0, allpassRightTo1,
        right2To0, right2To1,
        numTaps
    };

    constexpr std::array<int, numTaps> tapLengths { 394, 4401, 3124, 2831, 496, 2954, 179,
                                                    2945, 522, 5368, 277, 1817, 1578, 3956 };

    // Each output channel's seven taps in the order they are summed.
    constexpr std::array<std::pair<LineIndex, TapIndex>, 7> leftOutputTaps {{
        { left1, left1To0a }, { left1, left1To0b }, { allpassLeft, allpassLeftTo0 }, { left2, left2To0 },
        { right1, right1To0 }, { allpassRight, allpassRightTo0 }, { right2, right2To0 } }};

    constexpr std::array<std::pair<LineIndex, TapIndex>, 7> rightOutputTaps {{
        { left1, left1To1 }, { allpassLeft, allpassLeftTo1 }, { left2, left2To1 }, { right1, right1To1a },
        { right1, right1To1b }, { allpassRight, allpassRightTo1 }, { right2, right2To1 } }};

    constexpr float inputGain0 = 1.0f, inputGain1 = 1.0f, inputGain2 = 0.83f, inputGain3 = 0.83f;
    constexpr float leftGain = 0.93f, rightGain = 0.67f;

    /** The largest decay at which the ring cannot grow.

        The plate's allpass sections pass (z^-L - 1) / (1 - g z^-L): at their comb peaks they
        amplify by 2 / (1 + g), up to 2 with no diffusion. Four of them sit in the ring, which
        applies decay five times and otherwise only attenuates, so the ring's gain is at most
        decay^5 x the product of the four peaks. Above the decay that makes this product
        ringGainLimit the tail would grow without bound (up to infinity and NaN at the top of
        the feedback range); below it the decay passes unchanged. */
    float ringDecayLimit (float diffusion) noexcept
    {
        const auto peak = [diffusion] (float k) { return 2.0 / (1.0 + (double) k * diffusion); };
        const double sectionsGain = std::pow (peak (leftGain) * peak (rightGain), 2.0);
        return (float) std::pow (DattorroPlate::ringGainLimit / sectionsGain, 1.0 / 5.0);
    }

    using OutputTaps = std::array<LockstepTap, 7>;

    // Whether each output channel's taps are taken away from its sum, in the order they are summed.
    constexpr std::array<bool, 7> leftOutputSigns { false, false, true, false, true, true, true };
    constexpr std::array<bool, 7> rightOutputSigns { true, true, true, false, false, true, false };

    /** One output channel over a run of n samples, from its seven taps: the first one's product,
        then each other one's added or taken away, the sum rounded to float after every step. A
        loop per tap keeps the conversions to double in wide steps. */
    void sumOutputTaps (float* out, const std::array<const float*, 7>& taps, const std::array<bool, 7>& negative, int n) noexcept
    {
        const float* const firstTap = taps[0];

        if (negative[0])
            for (int j = 0; j < n; ++j)
                out[j] = (float) (-(DattorroPlate::tapGain * firstTap[j]));
        else
            for (int j = 0; j < n; ++j)
                out[j] = (float) (DattorroPlate::tapGain * firstTap[j]);

        for (size_t k = 1; k < taps.size(); ++k)
        {
            const float* const t = taps[k];

            if (negative[k])
                for (int j = 0; j < n; ++j)
                    out[j] = addTap (out[j], -1.0, t[j]);
            else
                for (int j = 0; j < n; ++j)
                    out[j] = addTap (out[j], 1.0, t[j]);
        }
    }

    /** Where one output channel's taps read, after their lines' pushes. */
    OutputTaps outputTaps (const std::array<std::pair<LineIndex, TapIndex>, 7>& order, const std::array<int, numTaps>& tap) noexcept
    {
        OutputTaps taps {};

        for (size_t k = 0; k < order.size(); ++k)
            taps[k] = { layout[order[k].first], wholeRead (tap[order[k].second], DattorroPlate::maximumDelay, false) };

        return taps;
    }

    using Ring = Cursor<LockstepLines>;
    using StageTaps2 = std::array<LockstepTap, 2>;
    using StageTaps3 = std::array<LockstepTap, 3>;

    /** One stage's samples of a piece of a block. */
    using StageSignal = std::array<float, LfoStretch::capacity>;

    /** Calls op (from, n, slots) over the samples [0, count) of a stage that begins at the ring's
        position, in spans of at most `span` samples split further where a line wraps:
        slots[k][j] is the slot of taps[k] at sample from + j. A span no longer than the shortest
        distance a line is read back before its push keeps each span from reading what it pushes
        itself, so that the span's loop runs over independent samples. */
    template <std::size_t numTaps, typename Op>
    void forEachSpan (Ring& ring, int count, int span, const std::array<LockstepTap, numTaps>& taps, Op&& op)
    {
        for (int from = 0; from < count; from += span)
            ring.forEachSlotRun (ring.getPosition() + (unsigned) from, std::min (span, count - from), taps,
                                 [&op, from] (int at, int n, const auto& slots) { op (from + at, n, slots); });
    }

    /** An input diffuser over a stage: signal in and out, its line read at `where` before each push. */
    void diffuseStage (Ring& ring, LockstepLine line, const FractionalRead& where, float k, float diffusion,
                       float* signal, int count) noexcept
    {
        const StageTaps3 taps {{ { line, where.first }, { line, where.second }, { line, 0u } }};

        forEachSpan (ring, count, (int) std::min (where.first, where.second), taps,
                      [signal, fraction = where.fraction, k, diffusion] (int from, int n, const auto& slots)
        {
            float* const x = signal + from;
            float* const toLine = slots[2];

            for (int j = 0; j < n; ++j)
                toLine[j] = allpassStep (x[j], Ring::interpolate (slots[0][j], slots[1][j], fraction), k, diffusion);
        });
    }

    /** A fixed allpass of the tank over a stage, its line read `distance` back before each push;
        what leaves it is pushed into `next`. */
    void fixedAllpassStage (Ring& ring, LockstepLine line, unsigned distance, LockstepLine next, float k,
                            float diffusion, float* signal, int count) noexcept
    {
        const StageTaps3 taps {{ { line, distance }, { line, 0u }, { next, 0u } }};

        forEachSpan (ring, count, (int) distance, taps, [signal, k, diffusion] (int from, int n, const auto& slots)
        {
            float* const x = signal + from;
            float* const toLine = slots[1];
            float* const toNext = slots[2];

            for (int j = 0; j < n; ++j)
            {
                toLine[j] = allpassStep (x[j], slots[0][j], k, diffusion);
                toNext[j] = x[j];
            }
        });
    }

    /** A modulated allpass of the tank over a stage, read where `reads` says; what leaves it is
        pushed into `next` (and only there). Its sweep may reach back into the stage itself, so
        each read follows the pushes before it. */
    void modulatedAllpassStage (Ring& ring, LockstepLine line, const SweptReads& reads, LockstepLine next,
                                float k, float diffusion, const float* signal, int count) noexcept
    {
        const StageTaps2 taps {{ { line, 0u }, { next, 0u } }};

        ring.forEachSlotRun (ring.getPosition(), count, taps, [&] (int from, int n, const auto& slots)
        {
            float* const toLine = slots[0];
            float* const toNext = slots[1];

            for (int j = 0; j < n; ++j)
            {
                const int at = from + j;
                const auto sweep = (std::size_t) at;
                const float d = Ring::interpolate (ring.back (line, reads.first[sweep] - (unsigned) at),
                                                   ring.back (line, reads.second[sweep] - (unsigned) at),
                                                   reads.fraction[sweep]);
                float x = signal[at];
                toLine[j] = allpassStep (x, d, k, diffusion);
                toNext[j] = x;
            }
        });
    }
}

DattorroPlate::DattorroPlate() : TankReverb (0.25) {}

void DattorroPlate::prepareAlgorithm (const juce::dsp::ProcessSpec& spec)
{
    const juce::dsp::ProcessSpec monoSpec { spec.sampleRate, spec.maximumBlockSize, 1 };

    lines.prepare (layout.totalSize);

    for (auto* filter : { &bandwidthFilter, &dampingFilterLeft, &dampingFilterRight })
        filter->prepare (monoSpec);

    lfos.prepare (1, spec.sampleRate);

    reset();
}

void DattorroPlate::reset()
{
}

float DattorroPlate::limitedDecay() noexcept
{
    if (parameters.diffusion != decayLimitDiffusion)
    {
        decayLimitDiffusion = parameters.diffusion;
        decayLimit = ringDecayLimit (parameters.diffusion);
    }

    return std::min (parameters.decay, decayLimit);
}

void DattorroPlate::process (juce::AudioBuffer<float>& buffer, int numChannels)
{
    const auto block = beginBlock (buffer, numChannels);

    // The band limit must stay below half the sample rate (at 27 kHz and below it would not).
    bandwidthFilter.setCutoffFrequency (limitCutoff (bandwidthCutoffHz, sampleRate));

    const float roomSize = parameters.roomSize;
    const auto whole = [roomSize] (int length) { return (int) ((float) length * roomSize); };
    const auto before = [] (float delay) { return fractionalRead (delay, maximumDelay, true); };
    const auto fixedAt = [] (int distance, bool beforePush) { return wholeRead (distance, maximumDelay, beforePush); };

    const FractionalRead read0 = before (210.0f * roomSize), read1 = before (158.0f * roomSize),
                         read2 = before (561.0f * roomSize), read3 = before (410.0f * roomSize);

    const unsigned left1Out = fixedAt (whole (6241), false), allpassLeftOut = fixedAt (whole (3931), true),
                   left2Out = fixedAt (whole (6590), false), right1Out = fixedAt (whole (4641), false),
                   allpassRightOut = fixedAt (whole (2664), true), right2Out = fixedAt (whole (5505), false);

    std::array<int, numTaps> tap {};
    for (size_t k = 0; k < tap.size(); ++k)
        tap[k] = whole (tapLengths[k]);

    const auto toLeftTaps = outputTaps (leftOutputTaps, tap);
    const auto toRightTaps = outputTaps (rightOutputTaps, tap);

    const float decay = limitedDecay();
    const float diffusion = parameters.diffusion;
    const float leftCentre = 1343.0f * roomSize, rightCentre = 995.0f * roomSize;

    float* const out0 = block.channels[0];
    float* const out1 = block.channels[1];

    auto ring = lines.cursor();
    auto bandwidth = bandwidthFilter.channel (0), dampingLeft = dampingFilterLeft.channel (0),
         dampingRight = dampingFilterRight.channel (0);

    float right = rightTankOutput;

    // The taps only leave the ring, so they are summed once a piece or stretch of the block has
    // run (and has read its input): every tapped sample is still held.
    const auto sumTaps = [&] (unsigned first, int from, int count)
    {
        if (out0 != nullptr)
            ring.forEachTapRun (first, count, toLeftTaps, [out = out0 + from] (int at, int n, const auto& t)
                                { sumOutputTaps (out + at, t, leftOutputSigns, n); });

        if (out1 != nullptr)
            ring.forEachTapRun (first, count, toRightTaps, [out = out1 + from] (int at, int n, const auto& t)
                                { sumOutputTaps (out + at, t, rightOutputSigns, n); });
    };

    // The ring runs stage by stage, each stage over a whole piece of the block, as long as no
    // stage needs what a later one pushes within the piece: the damping low-passes read their
    // lines a piece back or more, and the left half takes the right half's output from a piece
    // back or more. Every other read either follows the pushes it needs (a later stage reads an
    // earlier one's line) or belongs to the stage's own line. A room size that brings a damping
    // read to the very sample pushed leaves no such piece (nor does a NaN one, which sends the
    // diffusers' reads outside their lines): then the ring runs sample by sample.
    const int piece = std::isnan (roomSize) ? 0 : (int) std::min ({ left1Out, right1Out, right2Out + 1u,
                                                                     (unsigned) LfoStretch::capacity });

    if (piece > 0)
    {
        const double modDepth = (double) parameters.modDepth;
        SweptDelay leftSweep { leftCentre }, rightSweep { rightCentre };
        StageSignal mono, left, leftDamped, rightDamped;

        // The LFO in a local copy for the block: the stores of the stages cannot then be taken
        // to change its phase.
        auto lfo = lfos[0];

        for (int from = 0; from < block.numSamples; from += piece)
        {
            const int n = std::min (piece, block.numSamples - from);
            const unsigned first = ring.getPosition();

            for (int j = 0; j < n; ++j)
                mono[(size_t) j] = block.mono (from + j);

            // The LFO and the three low-passes side by side: the low-passes are the only
            // recurrences left within a piece, and the loop around the sine calls has room for
            // them. The LFO is rendered and the swept reads set piece by piece, as forEachStretch
            // does stretch by stretch.
            ring.forEachRun (first, n, StageTaps2 {{ { layout[left1], left1Out }, { layout[right1], right1Out } }},
                             [&] (int at, int m, const auto& slots)
            {
                for (int j = 0; j < m; ++j)
                {
                    const auto i = (size_t) (at + j);
                    const auto sweep = lfo.render();
                    lfoValues.output[i] = sweep.output;
                    lfoValues.quadrature[i] = sweep.quadratureOutput;

                    left[i] = bandwidth.process (mono[i]);
                    leftDamped[i] = dampingLeft.process (slots[0][j]) * decay;
                    rightDamped[i] = dampingRight.process (slots[1][j]) * decay;
                }
            });

            modulatedReads.left.sweep (lfoValues.output.data(), n, leftCentre, modulationSamples, modDepth, maximumDelay, leftSweep);
            modulatedReads.right.sweep (lfoValues.quadrature.data(), n, rightCentre, modulationSamples, modDepth, maximumDelay, rightSweep);

            diffuseStage (ring, layout[input0], read0, inputGain0, diffusion, left.data(), n);
            diffuseStage (ring, layout[input1], read1, inputGain1, diffusion, left.data(), n);
            diffuseStage (ring, layout[input2], read2, inputGain2, diffusion, left.data(), n);
            diffuseStage (ring, layout[input3], read3, inputGain3, diffusion, left.data(), n);

            // The right half's output of the sample before: the last one kept, then its last line.
            left[0] = left[0] + right * decay;
            for (int j = 1; j < n; ++j)
                left[(size_t) j] = left[(size_t) j] + ring.back (layout[right2], right2Out + 1u - (unsigned) j) * decay;

            modulatedAllpassStage (ring, layout[modulatedLeft], modulatedReads.left, layout[left1], leftGain,
                                   diffusion, left.data(), n);
            fixedAllpassStage (ring, layout[allpassLeft], allpassLeftOut, layout[left2], leftGain, diffusion,
                               leftDamped.data(), n);

            // The right half's input, in place of the mono signal it adds to.
            ring.forEachRun (first, n, std::array<LockstepTap, 1> {{ { layout[left2], left2Out } }},
                             [&] (int at, int m, const auto& slots)
            {
                for (int j = 0; j < m; ++j)
                    mono[(size_t) (at + j)] = mono[(size_t) (at + j)] + (slots[0][j] * decay) * decay;
            });

            modulatedAllpassStage (ring, layout[modulatedRight], modulatedReads.right, layout[right1], rightGain,
                                   diffusion, mono.data(), n);
            fixedAllpassStage (ring, layout[allpassRight], allpassRightOut, layout[right2], rightGain, diffusion,
                               rightDamped.data(), n);

            right = ring.back (layout[right2], right2Out - (unsigned) (n - 1));

            for (int j = 0; j < n; ++j)
                ring.advance();

            sumTaps (first, from, n);
        }

        lfos[0] = lfo;
        rightTankOutput = right;
        return;
    }

    const auto allpass = [&ring, diffusion] (LineIndex line, float& s, float k, float d)
    {
        ring.push (layout[line], allpassStep (s, d, k, diffusion));
    };

    // The reads at distances fixed for the block, walked as plain arrays between wraps.
    enum FixedRead
    {
        input0First, input0Second, input1First, input1Second, input2First, input2Second, input3First, input3Second,
        left1Read, allpassLeftRead, left2Read, right1Read, allpassRightRead, right2Read,
        numFixedReads
    };

    const std::array<LockstepTap, numFixedReads> fixedReads {{
        { layout[input0], read0.first }, { layout[input0], read0.second }, { layout[input1], read1.first }, { layout[input1], read1.second },
        { layout[input2], read2.first }, { layout[input2], read2.second }, { layout[input3], read3.first }, { layout[input3], read3.second },
        { layout[left1], left1Out }, { layout[allpassLeft], allpassLeftOut }, { layout[left2], left2Out },
        { layout[right1], right1Out }, { layout[allpassRight], allpassRightOut }, { layout[right2], right2Out } }};

    forEachStretch (block.numSamples, leftCentre, rightCentre, modulationSamples, maximumDelay,
                    [&] (int from, int count)
    {
        const unsigned first = ring.getPosition();

        ring.forEachRun (first, count, fixedReads, [&] (int runStart, int runLength, const auto& fixed)
        {
            for (int j = 0; j < runLength; ++j)
            {
                const int k = runStart + j;
                const auto at = [&fixed, j] (FixedRead r) { return fixed[(size_t) r][j]; };
                const auto interpolated = [&at] (FixedRead r, const FractionalRead& where)
                {
                    return Cursor<LockstepLines>::interpolate (at (r), at ((FixedRead) (r + 1)), where.fraction);
                };

                const float mono = block.mono (from + k);

                // Left half: band limit, four diffusers, the right half's output, the modulated allpass.
                float s = bandwidth.process (mono);
                allpass (input0, s, inputGain0, interpolated (input0First, read0));
                allpass (input1, s, inputGain1, interpolated (input1First, read1));
                allpass (input2, s, inputGain2, interpolated (input2First, read2));
                allpass (input3, s, inputGain3, interpolated (input3First, read3));

                s = s + right * decay;
                allpass (modulatedLeft, s, leftGain, ring.read (layout[modulatedLeft], modulatedReads.left[(size_t) k]));

                ring.push (layout[left1], s);
                s = dampingLeft.process (at (left1Read)) * decay;

                allpass (allpassLeft, s, leftGain, at (allpassLeftRead));

                ring.push (layout[left2], s);
                s = at (left2Read) * decay;

                // Right half: the plain mono input plus the left half's output, scaled by decay once more.
                float r = mono + s * decay;
                allpass (modulatedRight, r, rightGain, ring.read (layout[modulatedRight], modulatedReads.right[(size_t) k]));

                ring.push (layout[right1], r);
                r = dampingRight.process (at (right1Read)) * decay;

                allpass (allpassRight, r, rightGain, at (allpassRightRead));

                // The right half's last delay is the one line whose output decay does not scale.
                ring.push (layout[right2], r);
                right = at (right2Read);

                ring.advance();
            }
        });

        sumTaps (first, from, count);
    });

    rightTankOutput = right;
}
