#include "FDNs.h"

#include "CutoffLimit.h"
#include "Lanes.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{
    constexpr int maxOrder = FDNConfiguration::maxOrder;

    // Anderson's pairs: each row is the sum or the difference of two lines; with the scale
    // 1/sqrt(2) the matrix is orthogonal.
    constexpr FDNConfiguration::Matrix andersonPairs { {
        { 0, 0, 0, 0, 0, 0, 1,  1 },
        { 0, 0, 0, 0, 0, 0, 1, -1 },
        { 1,  1, 0, 0, 0, 0, 0, 0 },
        { 1, -1, 0, 0, 0, 0, 0, 0 },
        { 0, 0, 1,  1, 0, 0, 0, 0 },
        { 0, 0, 1, -1, 0, 0, 0, 0 },
        { 0, 0, 0, 0, 1,  1, 0, 0 },
        { 0, 0, 0, 0, 1, -1, 0, 0 },
    } };

    // First row of the circulant matrix; each further row is the one above rotated right.
    constexpr std::array<float, maxOrder> circulantRow { -0.068631f, -0.36213f, 0.107569f, 0.317339f,
                                                         -0.336464f, 0.569046f, 0.297526f, 0.475744f };

    // Kept at four digits: the rows' norm is 1.00013 rather than exactly 1.
    constexpr float hadamardMagnitude = 0.3536f;

    constexpr FDNConfiguration::Matrix householderReflection { {
        { 0.90075f, -0.190233f, -0.220427f, -0.240878f, -0.141037f, -0.14154f, -0.049417f, -0.059027f },
        { -0.190233f, 0.635382f, -0.422492f, -0.46169f, -0.270325f, -0.271289f, -0.094718f, -0.113138f },
        { -0.220427f, -0.422492f, 0.510449f, -0.534971f, -0.313231f, -0.314348f, -0.109751f, -0.131095f },
        { -0.240878f, -0.46169f, -0.534971f, 0.415394f, -0.342293f, -0.343514f, -0.119934f, -0.143258f },
        { -0.141037f, -0.270325f, -0.313231f, -0.342293f, 0.799584f, -0.201131f, -0.070223f, -0.083879f },
        { -0.14154f, -0.271289f, -0.314348f, -0.343514f, -0.201131f, 0.798152f, -0.070473f, -0.084178f },
        { -0.049417f, -0.094718f, -0.109751f, -0.119934f, -0.070223f, -0.070473f, 0.975395f, -0.02939f },
        { -0.059027f, -0.113138f, -0.131095f, -0.143258f, -0.083879f, -0.084178f, -0.02939f, 0.964894f },
    } };

    constexpr std::array<int, maxOrder> andersonLengths { 561, 2664, 410, 1343, 210, 3931, 158, 995 };
    constexpr std::array<int, maxOrder> primeLengths { 271, 487, 823, 1487, 2003, 2719, 3203, 3923 };

    FDNConfiguration::Matrix circulant()
    {
        FDNConfiguration::Matrix matrix {};
        for (int l = 0; l < maxOrder; ++l)
            for (int m = 0; m < maxOrder; ++m)
                matrix[(size_t) l][(size_t) m] = circulantRow[(size_t) ((m - l + maxOrder) % maxOrder)];
        return matrix;
    }

    // Sylvester order: the sign of entry (l, m) is the parity of the bits that l and m share.
    FDNConfiguration::Matrix hadamard()
    {
        FDNConfiguration::Matrix matrix {};
        for (int l = 0; l < maxOrder; ++l)
            for (int m = 0; m < maxOrder; ++m)
                matrix[(size_t) l][(size_t) m] = std::bitset<8> ((unsigned) (l & m)).count() % 2 == 0 ? hadamardMagnitude
                                                                                                     : -hadamardMagnitude;
        return matrix;
    }
}

int GeneralizedFDN::matrixType (const std::string& matrixName)
{
    if (matrixName == "circulant")   return 2;
    if (matrixName == "Hadamard")    return 3;
    if (matrixName == "Householder") return 4;
    return 1;
}

FDNConfiguration GeneralizedFDN::configuration (int type)
{
    FDNConfiguration result;

    switch (type)
    {
        case 2:  result.mixingMatrix = circulant(); break;
        case 3:  result.mixingMatrix = hadamard(); break;
        case 4:  result.mixingMatrix = householderReflection; break;
        default: type = 1; break;
    }

    if (type == 1)
    {
        result.mixingMatrix = andersonPairs;
        result.matrixScale = 1.0f / std::sqrt (2.0f);
        result.delayLengths = andersonLengths;
        result.inputLines = { 4, 6 };
        result.modulatedLines = { 1, 3 };
    }
    else
    {
        result.matrixScale = 1.0f;
        result.delayLengths = primeLengths;
        result.inputLines = { 0, 1 };
        result.modulatedLines = { 3, 7 };
    }

    return result;
}

namespace
{
    static_assert (maxOrder % floatLaneWidth == 0);
    constexpr size_t laneRegisters = (size_t) maxOrder / floatLaneWidth;

    /** sums[l] = 0 + o[0] c[0][l] + o[1] c[1][l] + ... + o[lines-1] c[lines-1][l] for all
        eight l at once, each product rounded before its addition: the same arithmetic as
        the plain loop, lane by lane. The lanes past `lines` hold values nobody reads. */
    inline void mixColumns (const float (&c)[maxOrder][maxOrder], const float* o, int lines, float* sums) noexcept
    {
        FloatLanes sum[laneRegisters];
        for (auto& r : sum)
            r = FloatLanes::expand (0.0f);

        for (int m = 0; m < lines; ++m)
        {
            const auto om = FloatLanes::expand (o[m]);
            for (size_t r = 0; r < laneRegisters; ++r)
                sum[r] = sum[r] + om * FloatLanes::fromRawArray (&c[m][r * floatLaneWidth]);
        }

        for (size_t r = 0; r < laneRegisters; ++r)
            sum[r].copyToRawArray (sums + r * floatLaneWidth);
    }
}

namespace
{
    template <typename Function, size_t... L>
    inline void forLines (Function& f, std::index_sequence<L...>) { (f ((int) L), ...); }

    /** f (l) for every line l below `lines`; written out line by line when FixedOrder fixes the count. */
    template <int FixedOrder, typename Function>
    inline void forEachLine (int lines, Function&& f)
    {
        if constexpr (FixedOrder > 0)
            forLines (f, std::make_index_sequence<(size_t) FixedOrder>());
        else
            for (int l = 0; l < lines; ++l)
                f (l);
    }
}

namespace
{
    // Every line, whatever the order, holds what a line of the maximum delay holds; lines past
    // the order are laid out too and stay silent.
    constexpr LockstepLayout<maxOrder> layout { equalLockstepCapacities<maxOrder> (GeneralizedFDN::maximumDelayInSamples) };

    /** Where a swept line reads, after its push, at each sample of a stretch: the delay
        base + 16 x the LFO value narrowed to float, handed over as a delay line's pop takes it. */
    void sweptReads (const double* lfoValues, int n, float base, SweptDelay& held, SweptReads& reads) noexcept
    {
        for (size_t k = 0; k < (size_t) n; ++k)
            reads.delay[k] = base + GeneralizedFDN::modulationDepthInSamples * (float) lfoValues[k];

        reads.readDelays (n, GeneralizedFDN::maximumDelayInSamples, false, held);
    }
}

GeneralizedFDN::GeneralizedFDN (int order, std::string matrixName)
    // The tables hold eight lines, so no more can be run; a smaller order uses their leading
    // rows, columns and lengths.
    : ReverbAlgorithm (1.75f), order (std::clamp (order, 1, maxOrder))
{

    const auto chosen = configuration (matrixType (matrixName));
    matrixScale = chosen.matrixScale;
    mixingMatrix = chosen.mixingMatrix;
    delayLengths = chosen.delayLengths;
    inputLines = chosen.inputLines;
    modulatedLines = chosen.modulatedLines;

    for (size_t l = 0; l < (size_t) maxOrder; ++l)
        for (size_t m = 0; m < (size_t) maxOrder; ++m)
            scaledColumns[m][l] = mixingMatrix[l][m] * matrixScale;
}

void GeneralizedFDN::prepareAlgorithm (const juce::dsp::ProcessSpec& spec)
{
    channels.resize ((size_t) spec.numChannels);
    for (auto& channel : channels)
    {
        channel.lines.prepare (layout.totalSize);
        channel.outputs = {};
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

int GeneralizedFDN::inputLineOf (int c) const noexcept
{
    // Channels 2 and up take no input; an entry at or above the order picks no line.
    if (c >= 2 || inputLines[(size_t) c] >= order)
        return -1;

    return inputLines[(size_t) c];
}

void GeneralizedFDN::process (juce::AudioBuffer<float>& buffer, int numChannels)
{
    const int numSamples = buffer.getNumSamples();

    for (size_t l = 0; l < (size_t) order; ++l)
        block.baseDelays[l] = (float) delayLengths[l] * parameters.roomSize;

    // The first-order low-pass is undefined at and above half the sample rate, which a
    // 20 kHz damping cutoff reaches at 40 kHz and below.
    const float cutoff = limitCutoff (parameters.damping, sampleRate);
    for (size_t l = 0; l < lowPassFilters.size(); ++l)
    {
        lowPassFilters[l].setCutoffFrequency (cutoff);
        block.coefficients[l] = lowPassFilters[l].getCoefficient();
    }

    block.decay = parameters.decay;

    // Were both swept lines the same, the quadrature would win.
    const auto lineOrNone = [this] (int l) { return l < order ? l : -1; };
    block.sweptByOutput = lineOrNone (modulatedLines[0]);
    block.sweptByQuadrature = lineOrNone (modulatedLines[1]);

    // Every line is read after its push; one that is not swept reads at its base delay all block.
    for (size_t l = 0; l < (size_t) order; ++l)
        block.baseReads[l] = fractionalRead (block.baseDelays[l], maximumDelayInSamples, false);

    const float outputBase = block.sweptByOutput >= 0 ? block.baseDelays[(size_t) block.sweptByOutput] : 0.0f;
    const float quadratureBase = block.sweptByQuadrature >= 0 ? block.baseDelays[(size_t) block.sweptByQuadrature] : 0.0f;

    for (auto& channel : channels)
    {
        channel.outputDelay = { outputBase };
        channel.quadratureDelay = { quadratureBase };
    }

    lfos.forEachStretch (numChannels, numSamples, (double) parameters.modRate, true,
                         [&] (int c, int start, int n, const LfoStretch& values)
    {
        formSweptReads (c, n, values);
        float* samples = buffer.getWritePointer (c) + start;

        if (order == maxOrder)
            processStretch<maxOrder> (samples, n, c);
        else
            processStretch<0> (samples, n, c);
    });
}

namespace
{
    bool sameBits (const SweptDelay& a, const SweptDelay& b) noexcept
    {
        return std::memcmp (&a.delay, &b.delay, sizeof (float)) == 0;
    }
}

void GeneralizedFDN::formSweptReads (int c, int n, const LfoStretch& values) noexcept
{
    auto& channel = channels[(size_t) c];

    // A channel whose LFO is in step with channel 0's is handed channel 0's very values for
    // the stretch; from the same held delays its swept reads come out as channel 0's did.
    if (c > 0 && &values == swept.values && sameBits (channel.outputDelay, swept.outputBefore)
        && sameBits (channel.quadratureDelay, swept.quadratureBefore))
    {
        channel.outputDelay = swept.outputAfter;
        channel.quadratureDelay = swept.quadratureAfter;
        return;
    }

    swept.values = c == 0 ? &values : nullptr;
    swept.outputBefore = channel.outputDelay;
    swept.quadratureBefore = channel.quadratureDelay;

    // Base + 16 x the LFO value narrowed to float, a negative (or NaN) delay keeping the one
    // before, as a delay line's pop does.
    const auto& base = block.baseDelays;
    sweptReads (values.output.data(), n, block.sweptByOutput >= 0 ? base[(size_t) block.sweptByOutput] : 0.0f,
                channel.outputDelay, outputReads);
    sweptReads (values.quadrature.data(), n, block.sweptByQuadrature >= 0 ? base[(size_t) block.sweptByQuadrature] : 0.0f,
                channel.quadratureDelay, quadratureReads);

    swept.outputAfter = channel.outputDelay;
    swept.quadratureAfter = channel.quadratureDelay;
    swept.run = order == maxOrder ? longestRun (n) : 0;
}

template <int FixedOrder>
void GeneralizedFDN::processStretch (float* samples, int n, int c)
{
    auto& channel = channels[(size_t) c];

    LineValues outputs = channel.outputs;
    LineValues states {};
    for (int l = 0; l < order; ++l)
        states[(size_t) l] = lowPassFilters[(size_t) l].getState (c);

    if constexpr (FixedOrder == maxOrder)
    {
        if (const int run = swept.run; run > 0)
        {
            for (int from = 0; from < n; from += run)
                processRun (channel.lines, samples, from, std::min (run, n - from), c, outputs, states);
        }
        else
        {
            processSamples<FixedOrder> (channel.lines, samples, n, c, outputs, states);
        }
    }
    else
    {
        processSamples<FixedOrder> (channel.lines, samples, n, c, outputs, states);
    }

    for (int l = 0; l < order; ++l)
        lowPassFilters[(size_t) l].setState (c, states[(size_t) l]);

    channel.outputs = outputs;
}

int GeneralizedFDN::longestRun (int n) const noexcept
{
    // Read after the push, a line returns at distance d what was pushed d steps ago: a run no
    // longer than every distance read in it never reads its own pushes. (The distances count
    // modulo the ring's capacity, as the ring addresses them.)
    const unsigned mask = layout[0].mask;
    unsigned shortest = (unsigned) n;

    for (int l = 0; l < maxOrder; ++l)
    {
        if (l == block.sweptByOutput || l == block.sweptByQuadrature)
            continue;

        const auto& where = block.baseReads[(size_t) l];
        shortest = std::min ({ shortest, where.first & mask, where.second & mask });
    }

    for (const auto* sweep : { &outputReads, &quadratureReads })
        for (int k = 0; k < n; ++k)
            shortest = std::min ({ shortest, sweep->first[(size_t) k] & mask, sweep->second[(size_t) k] & mask });

    return (int) shortest;
}

template <int FixedOrder>
void GeneralizedFDN::processSamples (LockstepLines& lines, float* samples, int n, int c,
                                     LineValues& lineOutputs, LineValues& states) noexcept
{
    auto ring = lines.cursor();
    const int numLines = FixedOrder > 0 ? FixedOrder : order;
    const int inputLine = inputLineOf (c);
    const int sweptByOutput = block.sweptByOutput, sweptByQuadrature = block.sweptByQuadrature;
    const float decay = block.decay;

    // Local, aligned copies: the delay lines' sample stores cannot alias them.
    alignas (32) float columns[maxOrder][maxOrder];
    for (size_t m = 0; m < (size_t) maxOrder; ++m)
        for (size_t l = 0; l < (size_t) maxOrder; ++l)
            columns[m][l] = scaledColumns[m][l];

    alignas (32) float outputs[maxOrder];
    std::copy (lineOutputs.begin(), lineOutputs.end(), outputs);

    for (int k = 0; k < n; ++k)
    {
        const float x = samples[k];

        // Every line mixes the outputs of the previous step, zero entries included. Column
        // by column, so that all lines' sums advance together; each line's sum still adds
        // its products in column order.
        alignas (32) float sums[maxOrder];
        mixColumns (columns, outputs, numLines, sums);

        // The input joins after the low-pass and is not scaled by decay.
        forEachLine<FixedOrder> (numLines, [&] (int l)
        {
            float v = OnePoleTPTFilter<float>::lowPassStep (states[(size_t) l], block.coefficients[(size_t) l], sums[l] * decay);
            if (l == inputLine)
                v = x + v;
            ring.push (layout[(size_t) l], v);
        });

        // Written before read: a delay of d returns what was pushed d steps ago.
        float out = 0.0f;
        forEachLine<FixedOrder> (numLines, [&] (int l)
        {
            const FractionalRead where = l == sweptByQuadrature ? quadratureReads[(size_t) k]
                              : l == sweptByOutput     ? outputReads[(size_t) k]
                                                       : block.baseReads[(size_t) l];
            const float y = ring.read (layout[(size_t) l], where);
            outputs[l] = y;
            out += y;
        });

        ring.advance();
        samples[k] = out;
    }

    std::copy (outputs, outputs + maxOrder, lineOutputs.begin());
}

void GeneralizedFDN::processRun (LockstepLines& lines, float* samples, int from, int n, int c,
                                 LineValues& outputs, LineValues& states) noexcept
{
    auto ring = lines.cursor();
    using Ring = Cursor<LockstepLines>;
    const int inputLine = inputLineOf (c);
    const float decay = block.decay;
    float* const x = samples + from;

    // 1. Every line's reads for the run (none of them sees what the run pushes); reads[l][0]
    //    holds what line l gave at the step before the run.
    const unsigned first = ring.getPosition();

    for (int l = 0; l < maxOrder; ++l)
    {
        float* const y = reads[l] + 1;
        const auto line = layout[(size_t) l];
        reads[l][0] = outputs[(size_t) l];

        const SweptReads* sweep = l == block.sweptByQuadrature ? &quadratureReads
                                : l == block.sweptByOutput     ? &outputReads
                                                               : nullptr;
        if (sweep != nullptr)
        {
            const auto k = (size_t) from;
            ring.readAhead (line, &sweep->first[k], &sweep->second[k], &sweep->fraction[k], n, y);
        }
        else
        {
            const auto where = block.baseReads[(size_t) l];
            const std::array<LockstepTap, 2> taps {{ { line, where.first }, { line, where.second } }};

            ring.forEachRun (first, n, taps, [y, fraction = where.fraction] (int at, int count, const auto& sources)
            {
                for (int j = 0; j < count; ++j)
                    y[at + j] = Ring::interpolate (sources[0][j], sources[1][j], fraction);
            });
        }
    }

    // 2. Step by step, only the low-passes' own recursion left: the mix of the step before
    //    (each line's sum adding its products in column order; it starts at its first product
    //    rather than at 0 + it, which differ only in the sign of a zero that the low-pass does
    //    not pass on), scaled by decay, low-passed and pushed. The input joins the line it
    //    feeds after its low-pass, unscaled (that line's push is made again with it).
    {
        alignas (16) float columns[maxOrder][maxOrder];
        alignas (16) float laneStates[maxOrder], laneCoefficients[maxOrder];
        for (size_t m = 0; m < (size_t) maxOrder; ++m)
        {
            for (size_t l = 0; l < (size_t) maxOrder; ++l)
                columns[m][l] = scaledColumns[m][l];

            laneStates[m] = states[m];
            laneCoefficients[m] = block.coefficients[m];
        }

        FloatLanes state[laneRegisters], coefficient[laneRegisters];
        for (size_t r = 0; r < laneRegisters; ++r)
        {
            state[r] = FloatLanes::fromRawArray (laneStates + r * floatLaneWidth);
            coefficient[r] = FloatLanes::fromRawArray (laneCoefficients + r * floatLaneWidth);
        }

        const auto decayLanes = FloatLanes::expand (decay);
        const auto fedLine = layout[(size_t) std::max (inputLine, 0)];

        for (int j = 0; j < n; ++j)
        {
            FloatLanes sum[laneRegisters];
            {
                const auto o = FloatLanes::expand (reads[0][j]);
                for (size_t r = 0; r < laneRegisters; ++r)
                    sum[r] = o * FloatLanes::fromRawArray (&columns[0][r * floatLaneWidth]);
            }

            for (size_t m = 1; m < (size_t) maxOrder; ++m)
            {
                const auto o = FloatLanes::expand (reads[m][j]);
                for (size_t r = 0; r < laneRegisters; ++r)
                    sum[r] = sum[r] + o * FloatLanes::fromRawArray (&columns[m][r * floatLaneWidth]);
            }

            alignas (16) float v[maxOrder];
            for (size_t r = 0; r < laneRegisters; ++r)
            {
                const auto y = OnePoleTPTFilter<float>::lowPassStep (state[r], coefficient[r], sum[r] * decayLanes);
                y.copyToRawArray (v + r * floatLaneWidth);
            }

            for (size_t l = 0; l < (size_t) maxOrder; ++l)
                ring.push (layout[l], v[l]);

            if (inputLine >= 0)
                ring.push (fedLine, x[j] + v[inputLine]);

            ring.advance();
        }

        for (size_t r = 0; r < laneRegisters; ++r)
            state[r].copyToRawArray (laneStates + r * floatLaneWidth);

        std::copy (laneStates, laneStates + maxOrder, states.begin());
    }

    // 3. Each sample becomes the sum of the line outputs, in line order.
    for (int j = 0; j < n; ++j)
    {
        float out = 0.0f;
        for (int l = 0; l < maxOrder; ++l)
            out += reads[l][j + 1];
        x[j] = out;
    }

    for (int l = 0; l < maxOrder; ++l)
        outputs[(size_t) l] = reads[l][n];
}
