#include "FDNs.h"
#include "LFO.h"
#include "ProcessorFactory.h"
#include "ReferenceModels.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <utility>
#include <vector>

namespace
{
    using Samples = std::vector<std::pair<int, float>>; // (index, value) of the non-zero samples

    struct Arrivals
    {
        float roomSize;            // as handed over, 0..1
        Samples channel0, channel1;
    };

    struct FDNCase
    {
        const char* name;
        int factoryIndex;
        std::vector<Arrivals> impulses; // decay 0: only the input line's delay
        // Decay above 0: the first value back from the loop, one step after the input line's
        // output, through the line with the shortest delay that the input line feeds.
        int firstReturn0;
        float weight0;             // matrix entry x scale from the input line to that line
        int firstReturn1;
        float weight1;
        int firstSweptSample;      // see SweptLinesFollowTheLfo
    };

    void PrintTo (const FDNCase& c, std::ostream* os) { *os << c.name; }

    constexpr float andersonWeight = 0.70710678f;

    const FDNCase cases[] = {
        { "Anderson", 6,
          { { 0.5f, { { 210, 1.0f } }, { { 158, 1.0f } } },
            { 0.0f, { { 52, 0.5f }, { 53, 0.5f } }, { { 39, 0.5f }, { 40, 0.5f } } },
            { 1.0f, { { 367, 0.5f }, { 368, 0.5f } }, { { 276, 0.5f }, { 277, 0.5f } } } },
          // line 4 feeds line 6 (158 samples), line 6 feeds line 0 (561 samples)
          210 + 1 + 158, andersonWeight, 158 + 1 + 561, andersonWeight,
          // 4 -> 6 -> 0 reaches line 3 at step 932, read at 1343 + 16
          932 + 1343 + 16 - 1 },
        { "circulant", 7,
          { { 0.5f, { { 271, 1.0f } }, { { 487, 1.0f } } },
            { 0.0f, { { 67, 0.25f }, { 68, 0.75f } }, { { 121, 0.25f }, { 122, 0.75f } } },
            { 1.0f, { { 474, 0.75f }, { 475, 0.25f } }, { { 852, 0.75f }, { 853, 0.25f } } } },
          // line 0 feeds itself first, line 1 feeds line 0
          271 + 1 + 271, -0.068631f, 487 + 1 + 271, -0.36213f,
          // line 0 reaches line 3 at step 272, read at 1487
          272 + 1487 },
        { "Hadamard", 8,
          { { 0.5f, { { 271, 1.0f } }, { { 487, 1.0f } } },
            { 0.0f, { { 67, 0.25f }, { 68, 0.75f } }, { { 121, 0.25f }, { 122, 0.75f } } },
            { 1.0f, { { 474, 0.75f }, { 475, 0.25f } }, { { 852, 0.75f }, { 853, 0.25f } } } },
          271 + 1 + 271, 0.3536f, 487 + 1 + 271, 0.3536f, 272 + 1487 },
        { "Householder", 9,
          { { 0.5f, { { 271, 1.0f } }, { { 487, 1.0f } } },
            { 0.0f, { { 67, 0.25f }, { 68, 0.75f } }, { { 121, 0.25f }, { 122, 0.75f } } },
            { 1.0f, { { 474, 0.75f }, { 475, 0.25f } }, { { 852, 0.75f }, { 853, 0.25f } } } },
          271 + 1 + 271, 0.90075f, 487 + 1 + 271, -0.190233f, 272 + 1487 },
    };

    ReverbProcessorParameters settings (float decay, float roomSize, float damping = 20000.0f, float modRate = 0.35f)
    {
        return test::handedOver (damping, decay, 0.75f, 0.0f, modRate, roomSize);
    }

    Samples nonZeroSamples (const juce::AudioBuffer<float>& buffer, int channel)
    {
        Samples result;
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (buffer.getSample (channel, i) != 0.0f)
                result.emplace_back (i, buffer.getSample (channel, i));
        return result;
    }

    ::testing::AssertionResult identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        return test::sameBuffers (a, b);
    }

    juce::AudioBuffer<float> renderNetwork (const std::string& name, const juce::AudioBuffer<float>& input,
                                            const ReverbProcessorParameters& parameters, double sampleRate = 44100.0,
                                            int blockSize = 512)
    {
        GeneralizedFDN network (8, name);
        return test::render (network, input, parameters, sampleRate, blockSize);
    }
}

namespace
{
    /** One channel of a network written out as its steps, one sample at a time: history lines,
        JUCE's low-pass and the channel's LFO. Every step keeps the network's precision and
        operation order, so the two agree bit for bit. (The mix here starts at 0, as its steps
        say, where the network starts at the first product: the two differ at most in the sign
        of a zero, which the comparison does not see and which no later step passes on.) */
    std::vector<float> networkWrittenOut (const std::string& name, int channel, const float* input, int numSamples,
                                          double sampleRate, const ReverbProcessorParameters& stored)
    {
        // As the network's processBlock, with denormals flushed to zero.
        const juce::ScopedNoDenormals noDenormals;
        constexpr size_t order = FDNConfiguration::maxOrder;
        const auto network = GeneralizedFDN::configuration (GeneralizedFDN::matrixType (name));

        std::array<test::HistoryLine, order> lines;
        std::array<juce::dsp::FirstOrderTPTFilter<float>, order> lowPasses;
        for (auto& lowPass : lowPasses)
            test::prepareDampingLowPass (lowPass, sampleRate, stored.damping);

        auto lfo = test::algorithmLfo (sampleRate, (double) stored.modRate);

        std::array<float, order> lineOutputs {}, matrixOutputs {};
        std::vector<float> out ((size_t) numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto lfoNow = lfo.renderAudioOutput();

            for (size_t l = 0; l < order; ++l)
            {
                matrixOutputs[l] = 0.0f;
                for (size_t m = 0; m < order; ++m)
                    matrixOutputs[l] += lineOutputs[m] * (network.mixingMatrix[l][m] * network.matrixScale);
            }

            for (size_t l = 0; l < order; ++l)
            {
                float v = lowPasses[l].processSample (0, matrixOutputs[l] * stored.decay);
                if (channel < 2 && (int) l == network.inputLines[(size_t) channel])
                    v = input[i] + v;
                lines[l].push (v);
            }

            float sum = 0.0f;
            for (size_t l = 0; l < order; ++l)
            {
                float u = 0.0f;
                if ((int) l == network.modulatedLines[0])
                    u = (float) lfoNow.output;
                if ((int) l == network.modulatedLines[1])
                    u = (float) lfoNow.quadratureOutput;

                const float baseDelay = (float) network.delayLengths[l] * stored.roomSize;
                lineOutputs[l] = lines[l].read (i, baseDelay + GeneralizedFDN::modulationDepthInSamples * u);
                sum += lineOutputs[l];
            }

            out[(size_t) i] = sum;
        }

        return out;
    }
}

class FDN : public ::testing::TestWithParam<FDNCase> {};

// With decay 0 nothing recirculates: each of the first two channels comes out once, after
// its input line's delay (interpolated when the room size makes it fractional). Channels
// from 2 on have no input line and stay silent.
TEST_P (FDN, DecayZeroPassesEachInputOnceThroughItsLine)
{
    const auto& param = GetParam();

    for (const auto& arrivals : param.impulses)
    {
        for (int channels : { 1, 2, 3 })
        {
            auto input = test::impulse (channels, 1200);
            if (channels == 3)
                input.copyFrom (2, 0, test::noise (1, 1200), 0, 0, 1200);

            const auto out = renderNetwork (param.name, input, settings (0.0f, arrivals.roomSize));
            const auto where = std::string (param.name) + ", room size " + std::to_string (arrivals.roomSize)
                               + ", channels " + std::to_string (channels);

            EXPECT_EQ (nonZeroSamples (out, 0), arrivals.channel0) << where;
            if (channels > 1)
            {
                EXPECT_EQ (nonZeroSamples (out, 1), arrivals.channel1) << where;
            }
            if (channels > 2)
            {
                EXPECT_EQ (nonZeroSamples (out, 2), Samples {}) << where;
            }
        }
    }
}

// A value goes once around the loop in its delay plus one step, weighted by the matrix
// entry, the decay and the damping low-pass; nothing comes out in between.
TEST_P (FDN, FirstReturnCarriesTheMatrixEntryThroughTheLowPass)
{
    const auto& param = GetParam();
    constexpr float decay = 0.5f;
    constexpr float damping = 5000.0f;
    const auto out = renderNetwork (param.name, test::impulse (2, 1000), settings (decay, 0.5f, damping));

    const int firstReturns[] = { param.firstReturn0, param.firstReturn1 };
    const float weights[] = { param.weight0, param.weight1 };
    const int arrivals[] = { param.impulses[0].channel0[0].first, param.impulses[0].channel1[0].first };

    for (int c = 0; c < 2; ++c)
    {
        juce::dsp::FirstOrderTPTFilter<float> lowPass;
        lowPass.prepare ({ 44100.0, 512, 1 });
        lowPass.setCutoffFrequency (damping);
        const float expected = lowPass.processSample (0, weights[c] * decay);

        EXPECT_EQ (test::firstNonZero (out, c), arrivals[c]) << param.name << " channel " << c;
        for (int i = arrivals[c] + 1; i < firstReturns[c]; ++i)
            ASSERT_EQ (out.getSample (c, i), 0.0f) << param.name << " channel " << c << " sample " << i;
        EXPECT_FLOAT_EQ (out.getSample (c, firstReturns[c]), expected) << param.name << " channel " << c;
    }
}

// Loop gain per pass is decay x low-pass x matrix; the Hadamard rows' norm of 1.00013 keeps
// it below 1 at decay 0.99.
// With modRate 0 the LFO stands at phase 0: the line swept by the sine stays at its base
// delay and the one swept by the quadrature 16 samples above it. A barely moving LFO
// (0.05 Hz) reads the first value to enter a swept line a fraction of a sample later
// (sine, rising from 0) or earlier (quadrature, falling from 1), so the two outputs
// agree exactly up to that read: Anderson's line 3 (quadrature) one sample before
// 932 + 1359, the others' line 3 (sine) at 272 + 1487.
TEST_P (FDN, SweptLinesFollowTheLfo)
{
    const auto& param = GetParam();
    const auto input = test::impulse (1, 4000);
    const auto still = renderNetwork (param.name, input, settings (0.5f, 0.5f, 20000.0f, 0.0f));
    const auto creeping = renderNetwork (param.name, input, settings (0.5f, 0.5f, 20000.0f, 0.05f));

    int firstDifference = -1;
    for (int i = 0; i < input.getNumSamples() && firstDifference < 0; ++i)
        if (still.getSample (0, i) != creeping.getSample (0, i))
            firstDifference = i;

    EXPECT_EQ (firstDifference, param.firstSweptSample) << param.name;
}

TEST_P (FDN, FactoryIndexBuildsThisNetwork)
{
    const auto& param = GetParam();
    const ProcessorFactory factory (ProcessorFactory::algorithmMapping());
    auto made = factory.create (param.factoryIndex);
    ASSERT_NE (dynamic_cast<GeneralizedFDN*> (made.get()), nullptr);

    const auto input = test::noise (2, 6000);
    const auto parameters = settings (0.9f, 0.3f, 12000.0f, 1.5f);
    EXPECT_TRUE (identical (test::render (*made, input, parameters), renderNetwork (param.name, input, parameters)));
}

TEST_P (FDN, DiffusionAndModDepthAreNotReadButModRateIs)
{
    const auto& param = GetParam();
    const auto input = test::noise (2, 8000);
    const auto reference = renderNetwork (param.name, input, test::handedOver (15000.0f, 0.9f, 0.75f, 0.0f, 2.0f, 0.5f));

    EXPECT_TRUE (identical (renderNetwork (param.name, input, test::handedOver (15000.0f, 0.9f, 0.1f, 1.0f, 2.0f, 0.5f)),
                            reference));
    EXPECT_FALSE (identical (renderNetwork (param.name, input, test::handedOver (15000.0f, 0.9f, 0.75f, 0.0f, 5.0f, 0.5f)),
                             reference));
}

// A network that was never prepared has no channels and leaves the whole buffer alone.
TEST_P (FDN, UnpreparedNetworkLeavesTheBufferUnchanged)
{
    const auto& param = GetParam();
    const auto input = test::noise (3, 2000);
    GeneralizedFDN unprepared (8, param.name);
    EXPECT_TRUE (identical (test::process (unprepared, input, settings (0.8f, 0.5f), 512), input)) << param.name;
}

// Read after its push, a line at a delay of zero gives the sample just written. With every
// delay at zero (a room-size multiplier of 0, below anything the host hands over) and decay 0,
// each of the first two channels comes straight back out through its input line.
TEST_P (FDN, ZeroDelaysReadTheSampleJustWritten)
{
    const auto& param = GetParam();
    const auto input = test::noise (3, 3000);
    const float noDelay = -0.25f / 1.5f; // the room size that maps to the multiplier 0.25 - 0.25
    const auto out = renderNetwork (param.name, input, settings (0.0f, noDelay), 48000.0, 512);

    EXPECT_TRUE (test::sameChannel (out, 0, input, 0)) << param.name;
    EXPECT_TRUE (test::sameChannel (out, 1, input, 1)) << param.name;
    EXPECT_EQ (nonZeroSamples (out, 2), Samples {}) << param.name;
}

// The network runs a stretch in runs as long as the shortest read allows, stage by stage, or
// sample by sample where a line reads the sample it has just been given; either way it gives
// the bits of its steps taken one sample at a time. The cases run runs that end inside a
// stretch and stretches that end inside a block, the sweep at rest and at its fastest, the
// cutoff held below half the sample rate, and (at the multiplier 0, below anything the host
// hands over) lines that read what they have just been given.
TEST_P (FDN, MatchesItsNetworkWrittenOutSampleBySample)
{
    struct Case
    {
        double sampleRate;
        float decay, damping, modRate, roomSize;
        int blockSize;
    };

    const Case cases[] = {
        { 44100.0, 0.35f, 20000.0f, 0.35f, 0.5f, 512 },
        { 48000.0, 0.99f, 20000.0f, 5.0f, 0.3f, 256 },
        { 44100.0, 0.8f, 7000.0f, 0.0f, 1.0f, 100 },
        { 96000.0, 0.7f, 3000.0f, 2.0f, 0.0f, 64 },
        { 22050.0, 0.5f, 20000.0f, 1.0f, 0.7f, 333 },
        { 48000.0, 0.6f, 12000.0f, 0.0f, -0.25f / 1.5f, 512 },
    };

    const auto& param = GetParam();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << param.name << ", " << c.sampleRate << " Hz, decay " << c.decay
                                         << ", rate " << c.modRate << ", room size " << c.roomSize
                                         << ", blocks of " << c.blockSize);
        const auto input = test::noiseThenSilence (3, 1500, 9000);
        GeneralizedFDN network (8, param.name);
        const auto out = test::render (network, input, settings (c.decay, c.roomSize, c.damping, c.modRate),
                                       c.sampleRate, c.blockSize);

        for (int ch = 0; ch < input.getNumChannels(); ++ch)
        {
            const auto expected = networkWrittenOut (param.name, ch, input.getReadPointer (ch), input.getNumSamples(),
                                                     c.sampleRate, network.getParameters());
            EXPECT_TRUE (test::sameAsReference (out, ch, expected)) << "channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Configurations, FDN, ::testing::ValuesIn (cases),
                          [] (const ::testing::TestParamInfo<FDNCase>& info) { return std::string (info.param.name); });

// The comparison is exact and case-sensitive; every other name builds the Anderson network.
TEST (FDNNames, UnknownNamesBuildTheAndersonNetwork)
{
    const std::pair<const char*, int> names[] = {
        { "Anderson", 1 }, { "circulant", 2 }, { "Hadamard", 3 }, { "Householder", 4 },
        { "Circulant", 1 }, { "", 1 }, { "hadamard", 1 }, { "Householder ", 1 },
    };
    for (const auto& [name, type] : names)
        EXPECT_EQ (GeneralizedFDN::matrixType (name), type) << '"' << name << '"';

    const auto input = test::noise (2, 6000);
    const auto parameters = settings (0.9f, 0.5f);
    const auto anderson = renderNetwork ("Anderson", input, parameters);
    for (const char* name : { "Circulant", "" })
        EXPECT_TRUE (identical (renderNetwork (name, input, parameters), anderson)) << '"' << name << '"';
}

TEST (FDNNames, LinesAndLengthsFollowTheType)
{
    const std::array<int, 8> anderson { 561, 2664, 410, 1343, 210, 3931, 158, 995 };
    const std::array<int, 8> others { 271, 487, 823, 1487, 2003, 2719, 3203, 3923 };

    for (int type : { 0, 1, 2, 3, 4, 5 })
    {
        const auto config = GeneralizedFDN::configuration (type);
        const bool isAnderson = type < 2 || type > 4;
        EXPECT_EQ (config.delayLengths, isAnderson ? anderson : others) << type;
        EXPECT_EQ (config.inputLines, (isAnderson ? std::array<int, 2> { 4, 6 } : std::array<int, 2> { 0, 1 })) << type;
        EXPECT_EQ (config.modulatedLines, (isAnderson ? std::array<int, 2> { 1, 3 } : std::array<int, 2> { 3, 7 })) << type;
        EXPECT_EQ (config.matrixScale, isAnderson ? 1.0f / std::sqrt (2.0f) : 1.0f) << type;
    }
    EXPECT_NEAR (GeneralizedFDN::configuration (1).matrixScale, 0.7071068, 1e-7);
}

namespace
{
    /** Largest deviation of (scale M)(scale M)^T from the identity. */
    double orthogonalityError (const FDNConfiguration& config)
    {
        double worst = 0.0;
        for (int a = 0; a < 8; ++a)
            for (int b = 0; b < 8; ++b)
            {
                double dot = 0.0;
                for (int m = 0; m < 8; ++m)
                    dot += (double) (config.mixingMatrix[(size_t) a][(size_t) m] * config.matrixScale)
                         * (double) (config.mixingMatrix[(size_t) b][(size_t) m] * config.matrixScale);
                worst = std::max (worst, std::abs (dot - (a == b ? 1.0 : 0.0)));
            }
        return worst;
    }
}

TEST (FDNMatrices, AndersonPairsSumAndDifferenceOfTwoLines)
{
    const auto config = GeneralizedFDN::configuration (1);
    const std::array<int, 8> firstColumn { 6, 6, 0, 0, 2, 2, 4, 4 };

    for (int l = 0; l < 8; ++l)
        for (int m = 0; m < 8; ++m)
        {
            const int first = firstColumn[(size_t) l];
            const float expected = m == first ? 1.0f : m == first + 1 ? (l % 2 == 0 ? 1.0f : -1.0f) : 0.0f;
            EXPECT_EQ (config.mixingMatrix[(size_t) l][(size_t) m], expected) << l << ", " << m;
        }

    EXPECT_LT (orthogonalityError (config), 1e-6);
}

TEST (FDNMatrices, CirculantRowsRotateRight)
{
    const auto config = GeneralizedFDN::configuration (2);
    const std::array<float, 8> c { -0.068631f, -0.36213f, 0.107569f, 0.317339f, -0.336464f, 0.569046f, 0.297526f, 0.475744f };

    EXPECT_EQ (config.mixingMatrix[0], c);
    EXPECT_EQ (config.mixingMatrix[1][0], 0.475744f);
    EXPECT_EQ (config.mixingMatrix[1][1], -0.068631f);
    for (int l = 1; l < 8; ++l)
        for (int m = 0; m < 8; ++m)
            EXPECT_EQ (config.mixingMatrix[(size_t) l][(size_t) m], config.mixingMatrix[(size_t) l - 1][(size_t) (m + 7) % 8])
                << l << ", " << m;

    EXPECT_LT (orthogonalityError (config), 2e-6);
}

TEST (FDNMatrices, HadamardIsSylvesterOrderedWithRowNormSlightlyAboveOne)
{
    const auto config = GeneralizedFDN::configuration (3);
    const int rowSigns[3][8] = { { 1, 1, 1, 1, 1, 1, 1, 1 }, { 1, -1, 1, -1, 1, -1, 1, -1 }, { 1, 1, -1, -1, 1, 1, -1, -1 } };

    for (int l = 0; l < 3; ++l)
        for (int m = 0; m < 8; ++m)
            EXPECT_EQ (config.mixingMatrix[(size_t) l][(size_t) m], 0.3536f * (float) rowSigns[l][m]) << l << ", " << m;

    EXPECT_EQ (config.mixingMatrix[7][7], -0.3536f) << "7 AND 7 has three bits set";
    EXPECT_EQ (config.mixingMatrix[5][3], -0.3536f);
    EXPECT_EQ (config.mixingMatrix[6][1], 0.3536f);

    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b)
        {
            double dot = 0.0;
            for (int m = 0; m < 8; ++m)
                dot += (double) config.mixingMatrix[(size_t) a][(size_t) m] * (double) config.mixingMatrix[(size_t) b][(size_t) m];
            if (a == b)
            {
                EXPECT_NEAR (std::sqrt (dot), 1.00013, 1e-5) << a;
            }
            else
            {
                EXPECT_NEAR (dot, 0.0, 1e-9) << a << ", " << b;
            }
        }
}

TEST (FDNMatrices, HouseholderIsASymmetricReflection)
{
    const auto config = GeneralizedFDN::configuration (4);
    const std::array<float, 8> row0 { 0.90075f, -0.190233f, -0.220427f, -0.240878f, -0.141037f, -0.14154f, -0.049417f, -0.059027f };
    const float diagonal[] = { 0.90075f, 0.635382f, 0.510449f, 0.415394f, 0.799584f, 0.798152f, 0.975395f, 0.964894f };

    EXPECT_EQ (config.mixingMatrix[0], row0);
    for (int l = 0; l < 8; ++l)
    {
        EXPECT_EQ (config.mixingMatrix[(size_t) l][(size_t) l], diagonal[l]) << l;
        for (int m = 0; m < 8; ++m)
            EXPECT_EQ (config.mixingMatrix[(size_t) l][(size_t) m], config.mixingMatrix[(size_t) m][(size_t) l]) << l << ", " << m;
    }

    EXPECT_LT (orthogonalityError (config), 2e-6);
}

// At and below 40 kHz a 20 kHz damping cutoff is not below half the sample rate; the
// network then damps at the highest cutoff its low-pass allows.
TEST (FDNDamping, CutoffsAtHalfTheSampleRateActAsTheLimit)
{
    for (double rate : { 8000.0, 32000.0 })
    {
        const auto input = test::noise (2, 4000);
        const float limit = (float) (0.49 * rate);
        EXPECT_TRUE (identical (renderNetwork ("Householder", input, settings (0.9f, 0.5f, 20000.0f), rate),
                                renderNetwork ("Householder", input, settings (0.9f, 0.5f, limit), rate)))
            << rate;
        EXPECT_FALSE (identical (renderNetwork ("Householder", input, settings (0.9f, 0.5f, 0.8f * limit), rate),
                                 renderNetwork ("Householder", input, settings (0.9f, 0.5f, limit), rate)))
            << rate;
    }
}

// A network of fewer lines runs the leading lines of the table only: an input line at or above
// the order takes nothing, and until a longer line could first have answered, the two leading
// lines of a Hadamard network give exactly what they give within the full one.
TEST (FDNOrder, SmallerNetworksRunTheLeadingLinesOnly)
{
    const auto input = test::impulse (2, 1200);

    GeneralizedFDN anderson (4, "Anderson"); // input lines 4 and 6 do not exist
    const auto silent = test::render (anderson, test::noise (2, 1200), settings (0.5f, 0.5f), 44100.0, 512);
    EXPECT_EQ (nonZeroSamples (silent, 0), Samples {});
    EXPECT_EQ (nonZeroSamples (silent, 1), Samples {});

    GeneralizedFDN twoLinesNoDecay (2, "Hadamard");
    const auto once = test::render (twoLinesNoDecay, input, settings (0.0f, 0.5f), 44100.0, 512);
    EXPECT_EQ (nonZeroSamples (once, 0), (Samples { { 271, 1.0f } }));
    EXPECT_EQ (nonZeroSamples (once, 1), (Samples { { 487, 1.0f } }));

    // Line 0's first output reaches line 2 (823 samples) one step after sample 271.
    constexpr int firstAnswerOfALongerLine = 271 + 1 + 823;
    GeneralizedFDN twoLines (2, "Hadamard"), eightLines (8, "Hadamard");
    const auto small = test::render (twoLines, input, settings (0.5f, 0.5f), 44100.0, 300);
    const auto full = test::render (eightLines, input, settings (0.5f, 0.5f), 44100.0, 300);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_NE (nonZeroSamples (small, c).size(), 1u) << "the loop answers within the window, channel " << c;
        for (int i = 0; i < firstAnswerOfALongerLine; ++i)
            ASSERT_EQ (small.getSample (c, i), full.getSample (c, i)) << "channel " << c << ", sample " << i;
    }
}

// A network of fewer lines runs sample by sample too, when a line reads the sample it has just
// been given: at zero delays and decay 0 the two lines of a two-line network pass each
// channel's input straight out, and the lines past the order add nothing.
TEST (FDNOrder, SmallerNetworksReadTheSampleJustWrittenAtZeroDelays)
{
    const auto input = test::noise (3, 3000);
    const float noDelay = -0.25f / 1.5f; // the room size that maps to the multiplier 0
    GeneralizedFDN twoLines (2, "Householder");
    const auto out = test::render (twoLines, input, settings (0.0f, noDelay), 48000.0, 512);

    EXPECT_TRUE (test::sameChannel (out, 0, input, 0));
    EXPECT_TRUE (test::sameChannel (out, 1, input, 1));
    EXPECT_EQ (nonZeroSamples (out, 2), Samples {});
}

// The tables hold eight lines: an order outside 1..8 is limited where the network is built, so
// that no block ever runs lines past them (which wrote beyond the network's arrays before).
TEST (FDNOrder, OrdersOutsideTheTablesAreLimitedWhereTheNetworkIsBuilt)
{
    const auto input = test::noise (2, 2000);
    const auto heavy = settings (0.9f, 1.0f);

    struct Case { int order, limitedTo; };
    for (const auto c : { Case { 9, 8 }, Case { 64, 8 }, Case { 0, 1 }, Case { -3, 1 } })
    {
        GeneralizedFDN outside (c.order, "Householder"), inside (c.limitedTo, "Householder");
        const auto got = test::render (outside, input, heavy, 48000.0, 256);
        const auto expected = test::render (inside, input, heavy, 48000.0, 256);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < got.getNumSamples(); ++i)
                ASSERT_EQ (got.getSample (ch, i), expected.getSample (ch, i))
                    << "order " << c.order << ", channel " << ch << ", sample " << i;
    }
}
