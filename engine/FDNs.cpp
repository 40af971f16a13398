#include "FDNs.h"

#include "CutoffLimit.h"
#include "Lanes.h"
#include "Schedule.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

//==============================================================================
// The numbers of the four networks.

namespace
{
    constexpr int maxOrder = FDNConfiguration::maxOrder;
    using Matrix = FDNConfiguration::Matrix;

    // Anderson's pairs: each row is the sum or the difference of two lines; with the scale
    // 1/sqrt(2) the matrix is orthogonal.
    constexpr Matrix andersonPairs { {
        { 0, 0, 0, 0, 0, 0, 1,  1 },
        { 0, 0, 0, 0, 0, 0, 1, -1 },
        { 1,  1, 0, 0, 0, 0, 0, 0 },
        { 1, -1, 0, 0, 0, 0, 0, 0 },
        { 0, 0, 1,  1, 0, 0, 0, 0 },
        { 0, 0, 1, -1, 0, 0, 0, 0 },
        { 0, 0, 0, 0, 1,  1, 0, 0 },
        { 0, 0, 0, 0, 1, -1, 0, 0 },
    } };

    // 1 / sqrt (2) as it comes out in float, 1.0f / std::sqrt (2.0f).
    constexpr float inverseRootTwo = 0.70710678f;

    // First row of the circulant matrix; each further row is the one above rotated right.
    constexpr std::array<float, maxOrder> circulantRow { -0.068631f, -0.36213f, 0.107569f, 0.317339f,
                                                         -0.336464f, 0.569046f, 0.297526f, 0.475744f };

    // Kept at four digits: the rows' norm is 1.00013 rather than exactly 1.
    constexpr float hadamardMagnitude = 0.3536f;

    constexpr Matrix householderReflection { {
        { 0.90075f, -0.190233f, -0.220427f, -0.240878f, -0.141037f, -0.14154f, -0.049417f, -0.059027f },
        { -0.190233f, 0.635382f, -0.422492f, -0.46169f, -0.270325f, -0.271289f, -0.094718f, -0.113138f },
        { -0.220427f, -0.422492f, 0.510449f, -0.534971f, -0.313231f, -0.314348f, -0.109751f, -0.131095f },
        { -0.240878f, -0.46169f, -0.534971f, 0.415394f, -0.342293f, -0.343514f, -0.119934f, -0.143258f },
        { -0.141037f, -0.270325f, -0.313231f, -0.342293f, 0.799584f, -0.201131f, -0.070223f, -0.083879f },
        { -0.14154f, -0.271289f, -0.314348f, -0.343514f, -0.201131f, 0.798152f, -0.070473f, -0.084178f },
        { -0.049417f, -0.094718f, -0.109751f, -0.119934f, -0.070223f, -0.070473f, 0.975395f, -0.02939f },
        { -0.059027f, -0.113138f, -0.131095f, -0.143258f, -0.083879f, -0.084178f, -0.02939f, 0.964894f },
    } };

    constexpr Matrix circulant()
    {
        Matrix matrix {};
        for (int l = 0; l < maxOrder; ++l)
            for (int m = 0; m < maxOrder; ++m)
                matrix[(size_t) l][(size_t) m] = circulantRow[(size_t) ((m - l + maxOrder) % maxOrder)];
        return matrix;
    }

    // Sylvester order: the sign of entry (l, m) is the parity of the bits that l and m share.
    constexpr Matrix hadamard()
    {
        Matrix matrix {};
        for (int l = 0; l < maxOrder; ++l)
            for (int m = 0; m < maxOrder; ++m)
            {
                bool odd = false;
                for (unsigned shared = (unsigned) (l & m); shared != 0; shared &= shared - 1)
                    odd = ! odd;

                matrix[(size_t) l][(size_t) m] = odd ? -hadamardMagnitude : hadamardMagnitude;
            }
        return matrix;
    }

    constexpr std::array<int, maxOrder> andersonLengths { 561, 2664, 410, 1343, 210, 3931, 158, 995 };
    constexpr std::array<int, maxOrder> primeLengths { 271, 487, 823, 1487, 2003, 2719, 3203, 3923 };

    // The name table and the networks, both in the order of the types 1 to 4: matrix, scale,
    // lengths, the lines fed by channels 0 and 1, the lines swept by the LFO's output and by
    // its quadrature.
    const char* const matrixNames[] = { "Anderson", "circulant", "Hadamard", "Householder" };

    constexpr FDNConfiguration networks[] = {
        { andersonPairs,         inverseRootTwo, andersonLengths, { 4, 6 }, { 1, 3 } },
        { circulant(),           1.0f,           primeLengths,    { 0, 1 }, { 3, 7 } },
        { hadamard(),            1.0f,           primeLengths,    { 0, 1 }, { 3, 7 } },
        { householderReflection, 1.0f,           primeLengths,    { 0, 1 }, { 3, 7 } },
    };

    constexpr int numNetworks = (int) std::size (networks);
}

int GeneralizedFDN::matrixType (const std::string& matrixName)
{
    for (int type = 1; type <= numNetworks; ++type)
        if (matrixName == matrixNames[type - 1])
            return type;

    return 1;
}

FDNConfiguration GeneralizedFDN::configuration (int type)
{
    return networks[type >= 1 && type <= numNetworks ? type - 1 : 0];
}

//==============================================================================
namespace
{
    // Every line, whatever the order, holds what a line of the maximum delay holds; lines past
    // the order are laid out too and stay silent.
    constexpr LockstepLayout<maxOrder> layout { equalLockstepCapacities<maxOrder> (GeneralizedFDN::maximumDelayInSamples) };

    // Where a sample's writes land: every line at distance 0. (Formed where it is used, so
    // that the lines' places fold into the slot arithmetic.)
    std::array<LockstepTap, maxOrder> writeTaps() noexcept
    {
        std::array<LockstepTap, maxOrder> taps {};
        for (size_t l = 0; l < (size_t) maxOrder; ++l)
            taps[l] = { layout[l], 0u };
        return taps;
    }

    /** Where a swept line reads, after its push, at each sample of a stretch: the delay
        base + 16 x the LFO value narrowed to float, handed over as a delay line's pop takes it. */
    void sweptReads (const double* lfoValues, int n, float base, SweptDelay& held, SweptReads& reads) noexcept
    {
        for (size_t k = 0; k < (size_t) n; ++k)
            reads.delay[k] = base + GeneralizedFDN::modulationDepthInSamples * (float) lfoValues[k];

        reads.readDelays (n, GeneralizedFDN::maximumDelayInSamples, false, held);
    }

    template <typename Delays>
    bool sameBits (const Delays& a, const Delays& b) noexcept
    {
        return std::memcmp (a.data(), b.data(), sizeof (a)) == 0;
    }
}

GeneralizedFDN::GeneralizedFDN (int order, std::string matrixName, MemorySource& memoryToUse)
    // The tables hold eight lines, so no more can be built; a smaller order uses their leading
    // rows, columns and lengths.
    : ReverbAlgorithm (1.75f, memoryToUse), order (std::clamp (order, 1, maxOrder))
{
    const auto chosen = configuration (matrixType (matrixName));
    delayLengths = chosen.delayLengths;
    inputLines = chosen.inputLines;

    for (size_t s = 0; s < sweptLines.size(); ++s)
        sweptLines[s] = chosen.modulatedLines[s] < this->order ? chosen.modulatedLines[s] : -1;

    for (size_t l = 0; l < (size_t) maxOrder; ++l)
        for (size_t m = 0; m < (size_t) maxOrder; ++m)
            scaledColumns[m][l] = chosen.mixingMatrix[l][m] * chosen.matrixScale;
}

void GeneralizedFDN::prepareAlgorithm (const juce::dsp::ProcessSpec& spec)
{
    channels.resize ((size_t) spec.numChannels);
    for (auto& channel : channels)
    {
        channel.lines.prepare (layout.totalSize);
        channel.lineOutputs = {};
    }

    lowPassFilters.resize ((size_t) order);
    for (auto& filter : lowPassFilters)
        filter.prepare (spec);

    lfos.prepare ((int) spec.numChannels, spec.sampleRate);

    reset();
}

void GeneralizedFDN::reset()
{
    for (auto& channel : channels)
        channel.lines.clear();

    for (auto& filter : lowPassFilters)
        filter.reset();
}

void GeneralizedFDN::restart()
{
    reset();

    for (auto& channel : channels)
    {
        channel.lineOutputs = {};
        channel.sweptDelays = {};
    }

    lfos.restart();
    swept = {};
}

int GeneralizedFDN::inputLineOf (int c) const noexcept
{
    // Channels 2 and up take no input; an entry at or above the order picks no line.
    if (c >= 2 || inputLines[(size_t) c] >= order)
        return -1;

    return inputLines[(size_t) c];
}

const SweptReads* GeneralizedFDN::sweepOf (int l) const noexcept
{
    // Were both swept lines the same, the quadrature would win.
    using Sweep = FDNConfiguration::Sweep;

    return l == sweptLines[Sweep::byQuadrature] ? &sweeps[Sweep::byQuadrature]
         : l == sweptLines[Sweep::byOutput]     ? &sweeps[Sweep::byOutput]
                                                : nullptr;
}

//==============================================================================
/* The network, the same for the four configurations. Per sample, in signal order:

       mix:   each line's sum of what the lines gave at the step before, times its row of the
              matrix
       write: v = low-pass (mix x decay); at the channel's input line v += x; push v
       read:  each line at its base delay (the two swept lines along their sweeps), kept as
              the line's output
       sum:   the sample is replaced by the sum of the line outputs

   The mix and the write are one stage, taken in one loop over the lanes of the lines: a loop
   of its own for the mix would store and load every sample's matrix outputs once more. Where
   the swept lines read (the LFO's part) is formed for the whole stretch before the network
   runs, in formSweptReads.

   Every order from 1 to 8 takes these same stages over all eight lanes. The lines at and above
   the order are never read: their outputs stay +0 in lineOutputs, and they are not summed.
   What their lanes add cannot change a bit of the lines below the order:
   - The mix adds their products, +0 x entry, each a zero. A zero added to a sum that is not a
     zero leaves it exactly, and added to a zero gives a zero: the line's mix is the one over
     its leading columns, or both are zeros of perhaps different signs. (For the same reason
     the mix starts at its first product rather than at 0 + it.) Scaled by decay, a zero stays
     a zero.
   - The low-pass passes on no sign of a zero: with state s and input +0 or -0, v = G (x - s)
     is G (-s) either way when s is not a zero; when s is -0, x - s = x + (+0) is +0 either
     way; when s is +0, v is a zero, the output v + s is +0 and the new state (v + s) + v is +0
     either way. So the line's output and state come out the same bits.
   - The lanes of the lines past the order compute values nobody keeps: they are pushed into
     their lines, which are laid out for eight and never read, and their states are not kept. */

namespace
{
    /** The network's stages, in signal order: the mix and the write, the read, the sum. */
    enum class Stage { mixAndWrite, read, sum };
    constexpr int numStages = 3;

    /** Runs start at the read, the stage behind the cut. A run no longer than the cut (the
        shortest distance any line is read back at) reads only samples pushed before the run,
        so its reads can all come first, then the sum, the mix and the write, each one loop
        over the run: every read still meets the sample signal order gives it, the mix of
        sample j takes the outputs read at j - 1, and no stage's arithmetic changes. So the
        rotated order gives the bits of runs of one sample in signal order. */
    constexpr Stage runsStartAt = Stage::read;
}

/** One channel's pass over one stretch: takes the network's stages as the schedule hands them
    over, each over the n samples of one run from sample `from` of the stretch; the channel's
    lines stand at the run's first sample until ran moves them on. Takes the channel's line
    outputs and low-pass states, and keeps them back when it goes. */
class GeneralizedFDN::Pass
{
public:
    Pass (GeneralizedFDN& fdnToUse, int channelToUse, float* samplesToUse, int numSamples) noexcept
        : fdn (fdnToUse), channel (channelToUse), samples (samplesToUse),
          lines (fdn.channels[(size_t) channel].lines.cursor()), inputLine (fdn.inputLineOf (channel))
    {
        for (size_t l = 0; l < (size_t) fdn.order; ++l)
        {
            outputOf (l)[-1] = fdn.channels[(size_t) channel].lineOutputs[l];
            states[l] = fdn.lowPassFilters[l].getState (channel);
        }

        // A run taken from the read on replaces its samples by their sums before its write
        // takes them as the input, so the write takes the input from a copy.
        if (inputLine >= 0)
            std::copy (samples, samples + numSamples, fdn.stretchInput);
    }

    ~Pass()
    {
        for (size_t l = 0; l < (size_t) fdn.order; ++l)
        {
            fdn.channels[(size_t) channel].lineOutputs[l] = outputOf (l)[-1];
            fdn.lowPassFilters[l].setState (channel, states[l]);
        }
    }

    Pass (const Pass&) = delete;
    Pass& operator= (const Pass&) = delete;

    /** One stage over the n samples of a run from `from` on. Kept out of line: inlined, its
        values would stay in registers around the sine calls of the LFO's loop before it. */
    CINDERMOOR_OUT_OF_LINE void take (Stage stage, int from, int n) noexcept
    {
        switch (stage)
        {
            case Stage::mixAndWrite: mixAndWrite (from, n); break;
            case Stage::read:        read (from, n); break;
            case Stage::sum:         sum (from, n); break;
        }
    }

    /** The lines move on by the run; its last outputs become those of the step before. */
    void ran (int n) noexcept
    {
        lines.advance (n);

        for (size_t l = 0; l < (size_t) maxOrder; ++l)
            outputOf (l)[-1] = outputOf (l)[n - 1];
    }

private:
    /** Mix: each line's sum of what the lines gave at the step before, times its row. Write:
        v = low-pass (mix x decay); at the channel's input line v += x; push v. */
    void mixAndWrite (int from, int n) noexcept
    {
        LineLanes state = load (states), coefficient = load (fdn.block.coefficients);
        const auto decay = FloatLanes::expand (fdn.block.decay);

        for (int j = 0; j < n; ++j)
        {
            // The mix, all lines side by side: the columns added in order, zero entries included.
            const auto weighted = [this, j] (size_t m, size_t r)
            {
                return FloatLanes::expand (stepBefore (m)[j]) * FloatLanes::fromRawArray (&fdn.scaledColumns[m][r * floatLaneWidth]);
            };

            LineLanes mix;
            for (size_t r = 0; r < laneRegisters; ++r)
                mix[r] = weighted (0, r);

            for (size_t m = 1; m < (size_t) maxOrder; ++m)
                for (size_t r = 0; r < laneRegisters; ++r)
                    mix[r] = mix[r] + weighted (m, r);

            // v = low-pass (mix x decay)
            float* const v = pushed (j);
            for (size_t r = 0; r < laneRegisters; ++r)
                OnePoleTPTFilter<float>::lowPassStep (state[r], coefficient[r], mix[r] * decay).copyToRawArray (v + r * floatLaneWidth);
        }

        store (state, states);

        // At the channel's input line v += x; push v. The rows become the lines' samples, the
        // input line's by way of a column of its own, where x is added as v is pushed: one
        // loop over a segment, where adding x in the rows would take a step through them per
        // sample.
        const float* const x = fdn.stretchInput + from;
        float* const inputColumn = fdn.inputLineColumn;

        lines.forEachSlotSegment (lines.getPosition(), n, writeTaps(), [&] (int at, int count, auto slots)
        {
            float* const inputLineSlots = inputLine >= 0 ? std::exchange (slots[(size_t) inputLine], inputColumn) : nullptr;
            LaneTranspose::rowsToColumns<maxOrder> (pushed (at), slots, count);

            if (inputLineSlots != nullptr)
                for (int j = 0; j < count; ++j)
                    inputLineSlots[j] = x[at + j] + inputColumn[j];
        });
    }

    /** Each line at its base delay or along its sweep: the line's output at each sample of the
        run. */
    void read (int from, int n) noexcept
    {
        const unsigned first = lines.getPosition();

        for (int l = 0; l < fdn.order; ++l)
        {
            float* const y = outputOf ((size_t) l);
            const auto line = layout[(size_t) l];

            if (const auto* sweep = fdn.sweepOf (l))
            {
                const auto k = (size_t) from;
                lines.readAhead (line, &sweep->first[k], &sweep->second[k], &sweep->fraction[k], n, y);
            }
            else
            {
                const auto where = fdn.block.baseReads[(size_t) l];
                enum Sample : size_t { firstSample, secondSample };
                const std::array<LockstepTap, 2> taps {{ { line, where.first }, { line, where.second } }};

                lines.forEachSegment (first, n, taps, [y, fraction = where.fraction] (int at, int count, const auto& sources)
                {
                    for (int j = 0; j < count; ++j)
                        y[at + j] = Lines::interpolate (sources[firstSample][j], sources[secondSample][j], fraction);
                });
            }
        }
    }

    /** Each sample of the run is replaced by the sum of the line outputs, added in line order
        from 0; the lines past the order are not summed. sumWidth samples at a time, a lane each
        (the lanes past the run add what the lines held there, and are dropped). */
    void sum (int from, int n) noexcept
    {
        for (int j = 0; j < n; j += sumWidth)
        {
            std::array<FloatLanes, sumRegisters> sums;
            sums.fill (FloatLanes::expand (0.0f));

            for (size_t l = 0; l < (size_t) fdn.order; ++l)
                for (size_t r = 0; r < sumRegisters; ++r)
                    sums[r] = sums[r] + FloatLanes::fromRawArray (outputOf (l) + j + r * floatLaneWidth);

            for (size_t r = 0; r < sumRegisters; ++r)
                sums[r].copyToRawArray (fdn.outputSums + j + r * floatLaneWidth);
        }

        std::copy (fdn.outputSums, fdn.outputSums + n, samples + from);
    }

    /** What line l gives at sample j of the run: outputOf (l)[j]; at the step before the run:
        outputOf (l)[-1]. */
    float* outputOf (size_t l) noexcept { return fdn.lineOutputs[l] + sampleZero; }

    /** What line l gave at the step before sample j of the run: stepBefore (l)[j]. */
    const float* stepBefore (size_t l) noexcept { return outputOf (l) - 1; }

    /** v at sample j of the run, a row of lanes: pushed (j)[l] is what line l is given. */
    float* pushed (int j) noexcept { return fdn.pushedRows[j]; }

    using Lines = Cursor<LockstepLines>;
    static constexpr size_t laneRegisters = (size_t) maxOrder / floatLaneWidth;
    static_assert ((size_t) maxOrder % floatLaneWidth == 0);
    static_assert (sampleZero % (int) floatLaneWidth == 0 && (sampleZero + stretchCapacity + lanePadding) % (int) floatLaneWidth == 0,
                   "every line's sample 0 on a 16-byte boundary");
    using LineLanes = std::array<FloatLanes, laneRegisters>;
    static constexpr size_t sumRegisters = 4;
    static constexpr int sumWidth = (int) (sumRegisters * floatLaneWidth);
    static_assert (sumWidth <= lanePadding, "a sum loads no further than the rows reach");

    static LineLanes load (const float (&values)[maxOrder]) noexcept
    {
        LineLanes lanes;
        for (size_t r = 0; r < laneRegisters; ++r)
            lanes[r] = FloatLanes::fromRawArray (values + r * floatLaneWidth);
        return lanes;
    }

    static void store (const LineLanes& lanes, float (&values)[maxOrder]) noexcept
    {
        for (size_t r = 0; r < laneRegisters; ++r)
            lanes[r].copyToRawArray (values + r * floatLaneWidth);
    }

    GeneralizedFDN& fdn;
    const int channel;
    float* const samples;
    Lines lines;
    const int inputLine;
    alignas (16) float states[maxOrder] {}; // the low-passes'; the lanes past the order are not kept
};

//==============================================================================
void GeneralizedFDN::process (juce::AudioBuffer<float>& buffer, int numChannels)
{
    const int numSamples = buffer.getNumSamples();

    for (size_t l = 0; l < (size_t) order; ++l)
        block.baseDelays[l] = (float) delayLengths[l] * parameters.roomSize;

    const float cutoff = limitCutoff (parameters.damping, sampleRate);
    for (size_t l = 0; l < lowPassFilters.size(); ++l)
    {
        lowPassFilters[l].setCutoffFrequency (cutoff);
        block.coefficients[l] = lowPassFilters[l].getCoefficient();
    }

    block.decay = parameters.decay;

    // Every line is read after its push; one that is not swept reads at its base delay all block.
    for (size_t l = 0; l < (size_t) order; ++l)
        block.baseReads[l] = fractionalRead (block.baseDelays[l], maximumDelayInSamples, false);

    for (size_t s = 0; s < sweptLines.size(); ++s)
        block.sweptBase[s] = sweptLines[s] >= 0 ? block.baseDelays[(size_t) sweptLines[s]] : 0.0f;

    for (auto& channel : channels)
        for (size_t s = 0; s < sweptLines.size(); ++s)
            channel.sweptDelays[s] = { block.sweptBase[s] };

    lfos.forEachStretch (numChannels, numSamples, (double) parameters.modRate, true,
                         [&] (int start, int n, const LfoValues& lfo)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            formSweptReads (c, n, lfo);

            Pass pass (*this, c, buffer.getWritePointer (c) + start, n);
            Schedule<Stage, numStages> { swept.cut, runsStartAt }.take (n, pass);
        }
    });
}

void GeneralizedFDN::formSweptReads (int c, int n, const LfoValues& lfo) noexcept
{
    auto& channel = channels[(size_t) c];

    // A channel whose LFO is in step with channel 0's has channel 0's very values for the
    // stretch; from the same held delays its swept reads come out as those formed last did,
    // when they too were formed from channel 0's values.
    const bool inStep = lfo.inStepWithFirst (c);

    if (c > 0 && inStep && swept.fromFirstValues && sameBits (channel.sweptDelays, swept.before))
    {
        channel.sweptDelays = swept.after;
        return;
    }

    const auto& values = lfo.of (c);
    swept.fromFirstValues = inStep;
    swept.before = channel.sweptDelays;

    // Base + 16 x the LFO value narrowed to float, a negative (or NaN) delay keeping the one
    // before, as a delay line's pop does.
    const PerSweep<const double*> lfoValues { values.output.data(), values.quadrature.data() };
    for (size_t s = 0; s < sweeps.size(); ++s)
        sweptReads (lfoValues[s], n, block.sweptBase[s], channel.sweptDelays[s], sweeps[s]);

    swept.after = channel.sweptDelays;
    swept.cut = shortestReadBack (n);
}

int GeneralizedFDN::shortestReadBack (int n) const noexcept
{
    // Read after the push, a line returns at distance d what was pushed d steps ago, so a run
    // of at most the shortest distance never reads its own pushes. (The distances count modulo
    // the lines' capacity, as the lines address them; none is longer than the mask.)
    const unsigned mask = layout[0].mask;
    unsigned shortest = mask;

    for (int l = 0; l < order; ++l)
    {
        if (const auto* sweep = sweepOf (l))
        {
            for (size_t k = 0; k < (size_t) n; ++k)
                shortest = std::min ({ shortest, sweep->first[k] & mask, sweep->second[k] & mask });
        }
        else
        {
            const auto& where = block.baseReads[(size_t) l];
            shortest = std::min ({ shortest, where.first & mask, where.second & mask });
        }
    }

    return (int) shortest;
}
