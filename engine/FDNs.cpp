#include "FDNs.h"

#include "CutoffLimit.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <optional>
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
    /** sums[l] = 0 + o[0] c[0][l] + o[1] c[1][l] + ... + o[lines-1] c[lines-1][l] for all
        eight l at once, each product rounded before its addition: the same arithmetic as
        the plain loop, lane by lane. The lanes past `lines` hold values nobody reads. */
    inline void mixColumns (const float (&c)[maxOrder][maxOrder], const float* o, int lines, float* sums) noexcept
    {
       #if JUCE_USE_SIMD
        using Lanes = juce::dsp::SIMDRegister<float>;
        constexpr size_t width = Lanes::SIMDNumElements;
        static_assert (maxOrder % width == 0 && width * sizeof (float) <= 32);
        constexpr size_t registers = (size_t) maxOrder / width;

        Lanes sum[registers];
        for (auto& r : sum)
            r = Lanes::expand (0.0f);

        for (int m = 0; m < lines; ++m)
        {
            const auto om = Lanes::expand (o[m]);
            for (size_t r = 0; r < registers; ++r)
                sum[r] = sum[r] + om * Lanes::fromRawArray (&c[m][r * width]);
        }

        for (size_t r = 0; r < registers; ++r)
            sum[r].copyToRawArray (sums + r * width);
       #else
        for (size_t l = 0; l < (size_t) maxOrder; ++l)
            sums[l] = 0.0f;

        for (int m = 0; m < lines; ++m)
            for (size_t l = 0; l < (size_t) maxOrder; ++l)
                sums[l] += o[m] * c[m][l];
       #endif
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

GeneralizedFDN::GeneralizedFDN (int order, std::string matrixName) : order (order)
{
    // The tables hold eight lines; a smaller order uses their leading rows, columns and lengths.
    jassert (this->order >= 1 && this->order <= maxOrder);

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

void GeneralizedFDN::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    const auto numChannels = (size_t) spec.numChannels;

    lineOutputs.assign (numChannels, LineValues {});

    delayLines.resize (numChannels);
    for (auto& lines : delayLines)
        lines.prepare (layout.totalSize);

    lowPassFilters.resize ((size_t) order);
    for (auto& filter : lowPassFilters)
        filter.prepare (spec);

    lfos.resize (numChannels);
    for (auto& lfo : lfos)
        lfo.start (LfoShape::sine, initialLfoRateHz, spec.sampleRate);

    reset();
}

void GeneralizedFDN::reset()
{
    for (auto& lines : delayLines)
        lines.clear();

    for (auto& filter : lowPassFilters)
        filter.reset();
}

void GeneralizedFDN::setParameters (const ReverbProcessorParameters& newParameters)
{
    if (! handover.apply (newParameters, parameters))
        return;
}

void GeneralizedFDN::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    // Only the prepared channels have state; further channels pass through untouched.
    const int numChannels = std::min (buffer.getNumChannels(), (int) lineOutputs.size());

    for (auto& lfo : lfos)
        lfo.setFrequency ((double) parameters.modRate);

    for (size_t l = 0; l < (size_t) order; ++l)
        baseDelays[l] = (float) delayLengths[l] * parameters.roomSize;

    // The first-order low-pass is undefined at and above half the sample rate, which a
    // 20 kHz damping cutoff reaches at 40 kHz and below.
    const float cutoff = limitCutoff (parameters.damping, sampleRate);
    for (auto& filter : lowPassFilters)
        filter.setCutoffFrequency (cutoff);

    const float decay = parameters.decay;

    for (int c = 0; c < numChannels; ++c)
    {
        float* samples = buffer.getWritePointer (c);

        if (order == maxOrder)
            processChannel<maxOrder> (samples, numSamples, c, decay);
        else
            processChannel<0> (samples, numSamples, c, decay);
    }
}

template <int FixedOrder>
void GeneralizedFDN::processChannel (float* samples, int numSamples, int c, float decay)
{
    const int lines = FixedOrder > 0 ? FixedOrder : order;
    auto& lfo = lfos[(size_t) c];

    // An entry at or above the order picks no line; channels 2 and up take no input. Were both
    // swept lines the same, the quadrature would win.
    const auto lineOrNone = [lines] (int l) { return l < lines ? l : -1; };
    const int inputLine = c < 2 ? lineOrNone (inputLines[(size_t) c]) : -1;
    const int sweptByOutput = lineOrNone (modulatedLines[0]);
    const int sweptByQuadrature = lineOrNone (modulatedLines[1]);
    const float outputBase = sweptByOutput >= 0 ? baseDelays[(size_t) sweptByOutput] : 0.0f;
    const float quadratureBase = sweptByQuadrature >= 0 ? baseDelays[(size_t) sweptByQuadrature] : 0.0f;

    // Every line is read after its push; one that is not swept reads at its base delay all block.
    std::array<FractionalRead, maxOrder> baseReads {};
    for (size_t l = 0; l < (size_t) lines; ++l)
        baseReads[l] = fractionalRead (baseDelays[l], maximumDelayInSamples, false);

    // Local, aligned copies: the delay lines' sample stores cannot alias them.
    alignas (32) float columns[maxOrder][maxOrder];
    for (size_t m = 0; m < (size_t) maxOrder; ++m)
        for (size_t l = 0; l < (size_t) maxOrder; ++l)
            columns[m][l] = scaledColumns[m][l];

    alignas (32) float outputs[maxOrder];
    std::copy (lineOutputs[(size_t) c].begin(), lineOutputs[(size_t) c].end(), outputs);

    // Channel c's lines and low-passes, lent for the block.
    auto ring = delayLines[(size_t) c].cursor();
    std::array<std::optional<OnePoleTPTFilter<float>::Channel>, maxOrder> lowPass;
    for (int l = 0; l < lines; ++l)
        lowPass[(size_t) l].emplace (lowPassFilters[(size_t) l], c);

    // The two swept lines' reads for a stretch: base + 16 x the LFO value narrowed to float,
    // a negative (or NaN) delay keeping the one before, as a delay line's pop does.
    SweptDelay outputDelay { outputBase }, quadratureDelay { quadratureBase };
    SweptReads outputReads, quadratureReads;

    for (int start = 0; start < numSamples; start += LfoStretch::capacity)
    {
        const int stretch = std::min (LfoStretch::capacity, numSamples - start);
        lfo.renderBlock (lfoValues.output.data(), lfoValues.quadrature.data(), stretch);

        sweptReads (lfoValues.output.data(), stretch, outputBase, outputDelay, outputReads);
        sweptReads (lfoValues.quadrature.data(), stretch, quadratureBase, quadratureDelay, quadratureReads);

        float* const block = samples + start;

        for (int k = 0; k < stretch; ++k)
        {
            const float x = block[k];

            // Every line mixes the outputs of the previous step, zero entries included. Column
            // by column, so that all lines' sums advance together; each line's sum still adds
            // its products in column order.
            alignas (32) float sums[maxOrder];
            mixColumns (columns, outputs, lines, sums);

            // The input joins after the low-pass and is not scaled by decay.
            forEachLine<FixedOrder> (lines, [&] (int l)
            {
                float v = lowPass[(size_t) l]->process (sums[l] * decay);
                if (l == inputLine)
                    v = x + v;
                ring.push (layout[(size_t) l], v);
            });

            // Written before read: a delay of d returns what was pushed d steps ago.
            float out = 0.0f;
            forEachLine<FixedOrder> (lines, [&] (int l)
            {
                const FractionalRead where = l == sweptByQuadrature ? quadratureReads[(size_t) k]
                                  : l == sweptByOutput     ? outputReads[(size_t) k]
                                                           : baseReads[(size_t) l];
                const float y = ring.read (layout[(size_t) l], where);
                outputs[l] = y;
                out += y;
            });

            ring.advance();
            block[k] = out;
        }
    }

    std::copy (outputs, outputs + maxOrder, lineOutputs[(size_t) c].begin());
}
