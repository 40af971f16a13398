#include "DattorroVerb.h"

#include "CutoffLimit.h"
#include "Schedule.h"

#include <cmath>

namespace
{
    //==============================================================================
    // The plate's network: its lines with their lengths and gains, its output taps and its
    // stages. What takes them follows further down.

    /** Every line of the plate in signal order: the four input allpasses, then each tank half's
        modulated allpass, first delay, fixed allpass and second delay. */
    enum Line
    {
        inputAllpass0, inputAllpass1, inputAllpass2, inputAllpass3,
        modulatedAllpassLeft, tankDelayLeft1, tankAllpassLeft, tankDelayLeft2,
        modulatedAllpassRight, tankDelayRight1, tankAllpassRight, tankDelayRight2,
        numLines
    };

    /** A line's length in samples before the room size scales it (a modulated allpass's: the
        centre of its sweep) and, for an allpass's line, its gain factor k: the gain is
        k x diffusion. */
    struct LineDesign
    {
        int length;
        float gainFactor;
    };

    constexpr float plainDelay = 0.0f;

    constexpr std::array<LineDesign, numLines> lineDesign {{
        // inputAllpass0, inputAllpass1, inputAllpass2, inputAllpass3
        { 210, 1.0f }, { 158, 1.0f }, { 561, 0.83f }, { 410, 0.83f },
        // modulatedAllpassLeft, tankDelayLeft1, tankAllpassLeft, tankDelayLeft2
        { 1343, 0.93f }, { 6241, plainDelay }, { 3931, 0.93f }, { 6590, plainDelay },
        // modulatedAllpassRight, tankDelayRight1, tankAllpassRight, tankDelayRight2
        { 995, 0.67f }, { 4641, plainDelay }, { 2664, 0.67f }, { 5505, plainDelay } }};

    constexpr std::array<Line, 4> inputAllpasses { inputAllpass0, inputAllpass1, inputAllpass2, inputAllpass3 };

    /** One half of the tank, its lines in signal order. */
    struct TankHalf
    {
        Line modulatedAllpass, delay1, allpass, delay2;
    };

    constexpr TankHalf leftHalf { modulatedAllpassLeft, tankDelayLeft1, tankAllpassLeft, tankDelayLeft2 };
    constexpr TankHalf rightHalf { modulatedAllpassRight, tankDelayRight1, tankAllpassRight, tankDelayRight2 };

    /** An output tap: the line it reads, its position before room-size scaling, the output
        channel it goes to, and whether it is taken away from that channel's sum. */
    struct OutputTap
    {
        Line line = tankDelayLeft1;
        int length = 0;
        int channel = 0;
        bool subtracts = false;
    };

    // In the order they are read; each channel sums its own in this order, the first assigning.
    constexpr std::array<OutputTap, 14> outputTaps {{
        { tankDelayLeft1, 394, 0, false }, { tankDelayLeft1, 4401, 0, false }, { tankDelayLeft1, 3124, 1, true },
        { tankAllpassLeft, 2831, 0, true }, { tankAllpassLeft, 496, 1, true },
        { tankDelayLeft2, 2954, 0, false }, { tankDelayLeft2, 179, 1, true },
        { tankDelayRight1, 2945, 0, true }, { tankDelayRight1, 522, 1, false }, { tankDelayRight1, 5368, 1, false },
        { tankAllpassRight, 277, 0, true }, { tankAllpassRight, 1817, 1, true },
        { tankDelayRight2, 1578, 0, true }, { tankDelayRight2, 3956, 1, false } }};

    constexpr std::size_t tapsPerChannel = 7;

    constexpr std::array<OutputTap, tapsPerChannel> tapsOf (int channel) noexcept
    {
        std::array<OutputTap, tapsPerChannel> taps {};
        std::size_t k = 0;

        for (const auto& tap : outputTaps)
            if (tap.channel == channel)
                taps[k++] = tap;

        return taps;
    }

    constexpr std::array<std::array<OutputTap, tapsPerChannel>, 2> tapsOfChannel { tapsOf (0), tapsOf (1) };

    /** The network's stages, in signal order: the input (the mono signal band-limited and
        diffused for the left half, plain for the right); the left half, which takes the right
        half's output of the sample before; the right half, which takes the left half's. */
    enum class Stage { input, leftHalf, rightHalf };
    constexpr int numStages = 3;

    //==============================================================================
    // The machinery.

    // The lines, all of the plate's maximum delay, advancing together.
    constexpr LockstepLayout<numLines> layout { equalLockstepCapacities<numLines> (DattorroPlate::maximumDelay) };

    /** The largest decay at which the ring cannot grow.

        The plate's allpass sections pass (z^-L - 1) / (1 - g z^-L): at their comb peaks they
        amplify by 2 / (1 + g), up to 2 with no diffusion. Four of them sit in the ring, two of
        each half's gain, which applies decay five times and otherwise only attenuates, so the
        ring's gain is at most decay^5 x the product of the four peaks. Above the decay that
        makes this product ringGainLimit the tail would grow without bound (up to infinity and
        NaN at the top of the feedback range); below it the decay passes unchanged. */
    float ringDecayLimit (float diffusion) noexcept
    {
        const auto peak = [diffusion] (Line allpass) { return 2.0 / (1.0 + (double) lineDesign[allpass].gainFactor * diffusion); };
        const double sectionsGain = std::pow (peak (leftHalf.allpass) * peak (rightHalf.allpass), 2.0);
        return (float) std::pow (DattorroPlate::ringGainLimit / sectionsGain, 1.0 / 5.0);
    }

    /** Where the plate reads its lines during a block of one room size. */
    struct Reads
    {
        // The input allpasses', before each push.
        std::array<FractionalRead, inputAllpasses.size()> inputAllpass {};

        // The tank's fixed lines', by line: a delay's after its push, an allpass's before.
        std::array<unsigned, numLines> output {};

        // Each output channel's taps in the order they are summed, after their lines' pushes.
        std::array<std::array<LockstepTap, tapsPerChannel>, 2> taps {};

        explicit Reads (float roomSize) noexcept
        {
            constexpr int maximum = DattorroPlate::maximumDelay;
            const auto whole = [roomSize] (int length) { return (int) ((float) length * roomSize); };

            for (std::size_t a = 0; a < inputAllpasses.size(); ++a)
                inputAllpass[a] = fractionalRead ((float) lineDesign[inputAllpasses[a]].length * roomSize, maximum, true);

            for (const auto& half : { leftHalf, rightHalf })
            {
                output[half.delay1] = wholeRead (whole (lineDesign[half.delay1].length), maximum, false);
                output[half.allpass] = wholeRead (whole (lineDesign[half.allpass].length), maximum, true);
                output[half.delay2] = wholeRead (whole (lineDesign[half.delay2].length), maximum, false);
            }

            for (std::size_t c = 0; c < taps.size(); ++c)
                for (std::size_t k = 0; k < tapsPerChannel; ++k)
                {
                    const auto& tap = tapsOfChannel[c][k];
                    taps[c][k] = { layout[tap.line], wholeRead (whole (tap.length), maximum, false) };
                }
        }
    };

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

    /** One output channel over n samples, from its seven taps: the first one's product, then
        each other one's added or taken away, the sum rounded to float after every step. A loop
        per tap keeps the conversions to double in wide steps. */
    void sumOutputTaps (float* out, const std::array<const float*, tapsPerChannel>& taps,
                        const std::array<OutputTap, tapsPerChannel>& order, int n) noexcept
    {
        const float* const firstTap = taps[0];

        if (order[0].subtracts)
            for (int j = 0; j < n; ++j)
                out[j] = (float) (-(DattorroPlate::tapGain * firstTap[j]));
        else
            for (int j = 0; j < n; ++j)
                out[j] = (float) (DattorroPlate::tapGain * firstTap[j]);

        for (std::size_t k = 1; k < taps.size(); ++k)
        {
            const float* const t = taps[k];

            if (order[k].subtracts)
                for (int j = 0; j < n; ++j)
                    out[j] = addTap (out[j], -1.0, t[j]);
            else
                for (int j = 0; j < n; ++j)
                    out[j] = addTap (out[j], 1.0, t[j]);
        }
    }

    using Ring = Cursor<LockstepLines>;
    using Damping = Cursor<OnePoleTPTFilter<float>>;

    /** One signal's samples of a run. */
    using RunSignal = std::array<float, LfoStretch::capacity>;

    using OneTap = std::array<LockstepTap, 1>;

    /** Calls op (from, n, slots) over the `count` samples of a run that begins at the ring's
        position, for a stage that reads its own line `ownDistance` back before each push: in
        segments, each ending where that read would reach a push of the same loop or where a line
        wraps, so that each of op's loops runs over independent samples. slots[k][j] is the slot
        of taps[k] at sample from + j. However far or near the read, every segment is at least
        one sample long. */
    template <std::size_t numTaps, typename Op>
    void forEachStageSegment (Ring& ring, int count, unsigned ownDistance, const std::array<LockstepTap, numTaps>& taps, Op&& op)
    {
        const int longest = (int) std::clamp (ownDistance, 1u, (unsigned) count);

        for (int from = 0; from < count; from += longest)
            ring.forEachSlotSegment (ring.getPosition() + (unsigned) from, std::min (longest, count - from), taps,
                                 [&op, from] (int at, int n, const auto& slots) { op (from + at, n, slots); });
    }

    /** An input allpass over a run: signal in and out, its line read at `where` before each push. */
    void inputAllpassStage (Ring& ring, Line line, const FractionalRead& where, float diffusion, float* signal,
                            int count) noexcept
    {
        const std::array<LockstepTap, 3> taps {{ { layout[line], where.first }, { layout[line], where.second },
                                                 { layout[line], 0u } }};

        forEachStageSegment (ring, count, std::min (where.first, where.second), taps,
                         [signal, fraction = where.fraction, k = lineDesign[line].gainFactor, diffusion]
                         (int from, int n, const auto& slots)
        {
            float* const x = signal + from;
            float* const toLine = slots[2];

            for (int j = 0; j < n; ++j)
                toLine[j] = allpassStep (x[j], Ring::interpolate (slots[0][j], slots[1][j], fraction), k, diffusion);
        });
    }

    /** A tank half's modulated allpass over a run, read where `sweep` says from sample
        `sweepFrom` of its stretch on; what leaves it is pushed into the half's first delay. Its
        sweep may reach back into the run itself, so each read follows the pushes before it. */
    void modulatedAllpassStage (Ring& ring, const TankHalf& half, const SweptReads& sweep, int sweepFrom,
                                float diffusion, const float* signal, int count) noexcept
    {
        const LockstepLine line = layout[half.modulatedAllpass];
        const float k = lineDesign[half.modulatedAllpass].gainFactor;
        const std::array<LockstepTap, 2> taps {{ { line, 0u }, { layout[half.delay1], 0u } }};

        ring.forEachSlotSegment (ring.getPosition(), count, taps, [&] (int from, int n, const auto& slots)
        {
            float* const toLine = slots[0];
            float* const toDelay = slots[1];

            for (int j = 0; j < n; ++j)
            {
                const int at = from + j;
                const auto s = (std::size_t) (sweepFrom + at);
                const float d = Ring::interpolate (ring.back (line, sweep.first[s] - (unsigned) at),
                                                   ring.back (line, sweep.second[s] - (unsigned) at),
                                                   sweep.fraction[s]);
                float x = signal[at];
                toLine[j] = allpassStep (x, d, k, diffusion);
                toDelay[j] = x;
            }
        });
    }

    /** A tank half's first delay over a run, after the modulated allpass has pushed it: its
        output through the damping low-pass, scaled by decay, through the fixed allpass and
        pushed into the second delay. */
    void dampedAllpassStage (Ring& ring, const TankHalf& half, const Reads& reads, Damping& damping, float decay,
                             float diffusion, int count) noexcept
    {
        const LockstepLine allpass = layout[half.allpass];
        const std::array<LockstepTap, 4> taps {{ { layout[half.delay1], reads.output[half.delay1] },
                                                 { allpass, reads.output[half.allpass] }, { allpass, 0u },
                                                 { layout[half.delay2], 0u } }};

        forEachStageSegment (ring, count, reads.output[half.allpass], taps,
                         [&damping, decay, k = lineDesign[half.allpass].gainFactor, diffusion] (int, int n, const auto& slots)
        {
            float* const toLine = slots[2];
            float* const toDelay = slots[3];

            for (int j = 0; j < n; ++j)
            {
                float s = damping.process (slots[0][j]) * decay;
                toLine[j] = allpassStep (s, slots[1][j], k, diffusion);
                toDelay[j] = s;
            }
        });
    }

    //==============================================================================
    // The schedule.

    /** The network's one loop closes where the left half takes the right half's output, one
        sample further back than the second right delay's read: that read is the cut. Every other
        read is of a line an earlier stage of the run has pushed, or of the stage's own line
        (which the stage splits into segments there). Round from the right half, the stage behind
        the cut is the input: it reads nothing of the loop, and the left half takes the run's
        diffused input from it, so a run goes through the stages in signal order. A room size
        that brings the second right delay's read to the sample just pushed gives a cut of one
        sample; a NaN one, whose reads give no distance to plan by, a cut of 0. Either leaves
        runs of one sample. */
    Schedule<Stage, numStages> scheduleFor (const Reads& reads, float roomSize) noexcept
    {
        if (std::isnan (roomSize))
            return { 0, Stage::input };

        return { (int) reads.output[tankDelayRight2] + 1, Stage::input };
    }

    /** What takes the network's stages over a block: the block's reads and settings, the
        cursors of the ring and the filters, and each half's working signal over a run. */
    struct Pass
    {
        Ring& ring;
        Damping& bandwidth;
        Damping& dampingLeft;
        Damping& dampingRight;
        const Reads& reads;
        const StereoBlock& block;
        const ModulatedReads& sweeps;
        float decay, diffusion;

        // The right half's output, which enters the left half at the next sample.
        float& rightTankOutput;

        // Where in the block the stretch being taken starts.
        int stretchStart = 0;

        // Each half's working signal over a run.
        RunSignal left {}, right {};

        /** One stage over the n samples of the stretch from `from` on. Kept out of line:
            inlined, its values would stay in registers around the sine calls of the LFO's
            loop before it. */
        CINDERMOOR_OUT_OF_LINE void take (Stage stage, int from, int n) noexcept
        {
            switch (stage)
            {
                case Stage::input:
                    // The mono input, in both halves' working signals: band-limited and diffused
                    // for the left half, plain for the right.
                    block.mono (stretchStart + from, n, right.data());

                    for (int j = 0; j < n; ++j)
                        left[(std::size_t) j] = bandwidth.process (right[(std::size_t) j]);

                    for (std::size_t a = 0; a < inputAllpasses.size(); ++a)
                        inputAllpassStage (ring, inputAllpasses[a], reads.inputAllpass[a], diffusion, left.data(), n);

                    break;

                case Stage::leftHalf:
                {
                    // The right half's output of the sample before, scaled by decay: for the
                    // run's first sample the one kept, then the second right delay's.
                    const OneTap rightOutputBefore {{ { layout[tankDelayRight2], reads.output[tankDelayRight2] + 1u } }};
                    left[0] = left[0] + rightTankOutput * decay;

                    ring.forEachSegment (ring.getPosition() + 1u, n - 1, rightOutputBefore, [this] (int at, int m, const auto& slots)
                    {
                        for (int j = 0; j < m; ++j)
                            left[(std::size_t) (1 + at + j)] = left[(std::size_t) (1 + at + j)] + slots[0][j] * decay;
                    });

                    modulatedAllpassStage (ring, leftHalf, sweeps.left, from, diffusion, left.data(), n);
                    dampedAllpassStage (ring, leftHalf, reads, dampingLeft, decay, diffusion, n);
                    break;
                }

                case Stage::rightHalf:
                {
                    // The left half's output (the second left delay's, scaled by decay), scaled
                    // by decay once more.
                    const OneTap leftOutput {{ { layout[tankDelayLeft2], reads.output[tankDelayLeft2] } }};

                    ring.forEachSegment (ring.getPosition(), n, leftOutput, [this] (int at, int m, const auto& slots)
                    {
                        for (int j = 0; j < m; ++j)
                            right[(std::size_t) (at + j)] = right[(std::size_t) (at + j)] + (slots[0][j] * decay) * decay;
                    });

                    modulatedAllpassStage (ring, rightHalf, sweeps.right, from, diffusion, right.data(), n);
                    dampedAllpassStage (ring, rightHalf, reads, dampingRight, decay, diffusion, n);

                    // The right half's output: its second delay's, not scaled by decay.
                    rightTankOutput = ring.back (layout[tankDelayRight2], reads.output[tankDelayRight2] - (unsigned) (n - 1));
                    break;
                }
            }
        }

        /** The run has taken every stage: the lines move on past it. */
        void ran (int n) noexcept { ring.advance (n); }
    };
}

DattorroPlate::DattorroPlate (MemorySource& memory) : TankReverb (0.25, memory), decayLimit (ringDecayLimit (parameters.diffusion)) {}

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

void DattorroPlate::restart()
{
    lines.clear();

    for (auto* filter : { &bandwidthFilter, &dampingFilterLeft, &dampingFilterRight })
        filter->reset();

    rightTankOutput = 0.0f;
    lfos.restart();
}

void DattorroPlate::parametersChanged()
{
    decayLimit = ringDecayLimit (parameters.diffusion);
}

void DattorroPlate::process (juce::AudioBuffer<float>& buffer, int numChannels)
{
    const StereoBlock block (buffer, numChannels);

    // The band limit must stay below half the sample rate (at 27 kHz and below it would not).
    bandwidthFilter.setCutoffFrequency (limitCutoff (bandwidthCutoffHz, sampleRate));

    const float roomSize = parameters.roomSize;
    const Reads reads (roomSize);
    const float decay = std::min (parameters.decay, decayLimit);
    const float diffusion = parameters.diffusion;

    auto ring = lines.cursor();
    auto bandwidth = bandwidthFilter.channel (0), dampingLeft = dampingFilterLeft.channel (0),
         dampingRight = dampingFilterRight.channel (0);

    Pass pass { ring, bandwidth, dampingLeft, dampingRight, reads, block, modulatedReads, decay, diffusion, rightTankOutput };
    const auto schedule = scheduleFor (reads, roomSize);

    float* const out0 = block.channels[0];
    float* const out1 = block.channels[1];

    modulatedReads.beginBlock ((float) lineDesign[leftHalf.modulatedAllpass].length * roomSize,
                               (float) lineDesign[rightHalf.modulatedAllpass].length * roomSize, modulationSamples,
                               (double) parameters.modDepth, maximumDelay);

    lfos.forEachStretch (1, block.numSamples, (double) parameters.modRate, true, [&] (int from, int count, const LfoValues& lfo)
    {
        modulatedReads.sweep (lfo.of (0), count);
        const unsigned first = ring.getPosition();

        pass.stretchStart = from;
        schedule.take (count, pass);

        // The taps only leave the ring, so they are summed once the stretch has run (and has
        // read its input): every tapped sample is still held.
        const auto sumTaps = [&] (float* out, std::size_t channel)
        {
            if (out != nullptr)
                ring.forEachTapSegment (first, count, reads.taps[channel], [out = out + from, &order = tapsOfChannel[channel]] (int at, int n, const auto& t)
                                    { sumOutputTaps (out + at, t, order, n); });
        };

        sumTaps (out0, 0);
        sumTaps (out1, 1);
    });
}
