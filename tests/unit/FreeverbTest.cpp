#include "Freeverb.h"
#include "LFO.h"
#include "ReferenceModels.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace
{
    constexpr std::array<float, 8> combLengths { 1557, 1617, 1491, 1422, 1277, 1356, 1188, 1116 };
    constexpr std::array<float, 4> allpassLengths { 225, 441, 556, 341 };

    ReverbProcessorParameters settings (float decay, float damping, float modDepth, float modRate, float roomSize)
    {
        return test::handedOver (damping, decay, 0.75f, modDepth, modRate, roomSize);
    }

    /** The network written out plainly for one channel: eight low-passed feedback combs
        read before they are written, their mean through four allpasses of gain 0.5, the
        first and third swept by 12 x depth x the channel's sine LFO. It keeps Freeverb's
        precision and operation order, so the two agree bit for bit. The delays are the
        ones the tables test checks. */
    std::vector<float> referenceChannel (const float* input, int numSamples, int channel, double sampleRate,
                                         Freeverb& reverb)
    {
        const auto& stored = reverb.getParameters();
        std::array<test::HistoryLine, 8> combs;
        std::array<test::HistoryLine, 4> allpasses;
        std::array<juce::dsp::FirstOrderTPTFilter<float>, 8> lowPasses;
        for (auto& filter : lowPasses)
            test::prepareDampingLowPass (filter, sampleRate, stored.damping);

        auto lfo = test::algorithmLfo (sampleRate, (double) stored.modRate);

        std::vector<float> out ((size_t) numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            float sum = 0.0f;
            for (size_t k = 0; k < 8; ++k)
            {
                const float delayed = combs[k].read (i, reverb.getCombDelay (k, channel));
                combs[k].push (lowPasses[k].processSample (0, input[i] + stored.decay * delayed));
                sum += delayed;
            }

            float s = sum / 8.0f;
            const double sweep = lfo.renderAudioOutput().output;
            for (size_t a = 0; a < 4; ++a)
            {
                const float base = reverb.getAllpassDelay (a, channel);
                const float delay = a % 2 == 0 ? (float) ((double) base + 12.0 * (double) stored.modDepth * sweep) : base;
                const float delayed = allpasses[a].read (i, delay);
                const float w = s - 0.5f * delayed;
                allpasses[a].push (w);
                s = delayed + 0.5f * w;
            }
            out[(size_t) i] = s;
        }
        return out;
    }
}

TEST (Freeverb, ImpulseFirstShowsAtTheShortestCombPlusTheSpread)
{
    Freeverb reverb;
    const auto out = test::render (reverb, test::impulse (2, 3000), settings (0.84f, 20000.0f, 0.0f, 0.35f, 0.5f));

    EXPECT_EQ (test::firstNonZero (out, 0), 1116);
    EXPECT_EQ (test::firstNonZero (out, 1), 1139);

    // The shortest comb's low-passed impulse, averaged over eight combs and halved by each
    // of the four allpasses, whose lines are still empty.
    juce::dsp::FirstOrderTPTFilter<float> lowPass;
    lowPass.prepare ({ 44100.0, 512, 1 });
    lowPass.setCutoffFrequency (20000.0f);
    const float expected = lowPass.processSample (0, 1.0f) / 8.0f / 16.0f;
    EXPECT_FLOAT_EQ (out.getSample (0, 1116), expected);
    EXPECT_FLOAT_EQ (out.getSample (1, 1139), expected);
}

TEST (Freeverb, DelaysAreSampleCountsScaledByRoomSizeAndSpreadPerChannel)
{
    struct Case { float given; float multiplier; };
    for (const auto& c : { Case { 0.0f, 0.25f }, Case { 0.5f, 1.0f }, Case { 1.0f, 1.75f } })
    {
        for (double sampleRate : { 44100.0, 96000.0 })
        {
            Freeverb reverb;
            reverb.prepare ({ sampleRate, 512, 3 });
            reverb.setParameters (settings (0.5f, 20000.0f, 0.0f, 0.35f, c.given));

            for (int channel = 0; channel < 3; ++channel)
            {
                for (size_t k = 0; k < combLengths.size(); ++k)
                    EXPECT_FLOAT_EQ (reverb.getCombDelay (k, channel), combLengths[k] * c.multiplier + 23.0f * (float) channel);
                for (size_t a = 0; a < allpassLengths.size(); ++a)
                    EXPECT_FLOAT_EQ (reverb.getAllpassDelay (a, channel), allpassLengths[a] * c.multiplier + 23.0f * (float) channel);
            }
        }
    }

    Freeverb reverb;
    reverb.setParameters (settings (0.5f, 20000.0f, 0.0f, 0.35f, 0.0f));
    EXPECT_FLOAT_EQ (reverb.getCombDelay (0, 0), 389.25f);
    reverb.setParameters (settings (0.5f, 20000.0f, 0.0f, 0.35f, 1.0f));
    EXPECT_FLOAT_EQ (reverb.getCombDelay (0, 0), 2724.75f);
}

TEST (Freeverb, MatchesTheCombAllpassNetworkSampleBySample)
{
    struct Case
    {
        int channels;
        double sampleRate;
        float decay, damping, modDepth, modRate, roomSize;
    };

    const Case cases[] = {
        { 1, 44100.0, 0.0f, 20000.0f, 0.0f, 0.35f, 0.5f },  // decay 0: the mean of eight delayed low-passed copies
        { 2, 44100.0, 0.84f, 5000.0f, 0.0f, 0.35f, 0.5f },
        { 2, 48000.0, 0.99f, 20000.0f, 1.0f, 5.0f, 1.0f },  // fractional lengths, full sweep
        { 3, 96000.0, 0.7f, 2500.0f, 0.6f, 2.0f, 0.0f },    // channel 2 runs 46 samples longer
        { 2, 22050.0, 0.5f, 20000.0f, 0.3f, 1.0f, 0.3f },   // the cutoff held below half the rate
        { 2, 44100.0, 0.97f, 8000.0f, 0.1f, 3.0f, -0.16f }, // every line shorter than a 256-sample stretch
        { 3, 44100.0, 0.97f, 8000.0f, 0.1f, 3.0f, -0.16f }, // and a channel left after the pair, in as short runs
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, " << c.sampleRate << " Hz, decay " << c.decay);
        auto input = test::noise (c.channels, 9000);
        input.clear (2000, 7000);

        Freeverb reverb;
        const auto out = test::render (reverb, input, settings (c.decay, c.damping, c.modDepth, c.modRate, c.roomSize),
                                       c.sampleRate, 256);

        for (int channel = 0; channel < c.channels; ++channel)
        {
            const auto expected = referenceChannel (input.getReadPointer (channel), input.getNumSamples(), channel,
                                                    c.sampleRate, reverb);
            EXPECT_TRUE (test::sameAsReference (out, channel, expected)) << "channel " << channel;
        }
    }
}

TEST (Freeverb, DecayZeroLeavesNoRecirculation)
{
    // Each comb is then a plain delay: an impulse leaves the combs within the longest comb
    // and only the allpasses ring on, so decay 0 and decay 0.84 part where the shortest
    // comb's output first returns.
    const auto parameters = [] (float decay) { return settings (decay, 20000.0f, 0.0f, 0.35f, 0.5f); };
    Freeverb none, some;
    const auto withNone = test::render (none, test::impulse (1, 6000), parameters (0.0f));
    const auto withSome = test::render (some, test::impulse (1, 6000), parameters (0.84f));

    for (int i = 0; i < 2 * 1116; ++i)
        ASSERT_EQ (withNone.getSample (0, i), withSome.getSample (0, i)) << "sample " << i;
    EXPECT_NE (withNone.getSample (0, 2 * 1116), withSome.getSample (0, 2 * 1116));
}
