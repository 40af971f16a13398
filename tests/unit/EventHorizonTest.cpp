#include "CutoffLimit.h"
#include "SpecialFX.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
    ReverbProcessorParameters defaults() { return test::handedOver (10100.0f, 0.35f, 0.75f, 0.0f, 0.35f, 0.5f); }

    ReverbProcessorParameters withDecay (float decay)
    {
        auto p = defaults();
        p.decay = decay;
        return p;
    }

    using test::silence;

    void expectSameChannel (const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b, int channelB)
    {
        EXPECT_TRUE (test::sameChannel (a, channelA, b, channelB));
    }

    /** The first output sample for a unit input into empty sections: each of the 28 sections
        passes its input negated, each of the 24 low-passes scales it by its first response value. */
    float firstOutputSample (float dampingHz, double sampleRate, float outputGain)
    {
        juce::dsp::FirstOrderTPTFilter<float> lowPass;
        lowPass.prepare ({ sampleRate, 1, 1 });
        lowPass.setCutoffFrequency (limitCutoff (dampingHz, sampleRate));

        float s = 1.0f;
        for (int i = 0; i < EventHorizon::numSeriesAllpasses; ++i)
        {
            lowPass.reset();
            s = lowPass.processSample (0, -s);
        }

        for (int k = 0; k < EventHorizon::numChannelAllpasses; ++k)
            s = -s;

        return s * outputGain;
    }
}

TEST (EventHorizon, OutputGainStartsAtHalfThenFollowsTheClampedDecay)
{
    EXPECT_EQ (EventHorizon().getOutputGain(), 0.5f);

    struct Case { float handed, stored, gain; };
    const Case cases[] = {
        { 0.0f, 0.1f, 0.000414f },
        { 0.1f, 0.1f, 0.000414f },
        { 0.2f, 0.2f, 0.000839f },
        { 0.35f, 0.35f, 0.007605f },
        { 0.5f, 0.5f, 0.043268f },
        { 0.6f, 0.6f, 0.107068f },
        { 0.7f, 0.7f, 0.230953f },
        { 0.8f, 0.8f, 0.4499f },
        { 0.99f, 0.99f, 0.4499f },
        { 1.5f, 1.0f, 0.4499f },
    };

    for (const auto& c : cases)
    {
        EventHorizon horizon;
        horizon.setParameters (withDecay (c.handed));
        EXPECT_FLOAT_EQ (horizon.getParameters().decay, c.stored) << "decay " << c.handed;
        EXPECT_NEAR (horizon.getOutputGain(), c.gain, 1.0e-6f) << "decay " << c.handed;
    }
}

// Empty sections pass their input negated (28 negations cancel), so an impulse is heard at once,
// scaled by the low-passes and the output gain.
TEST (EventHorizon, OutputStartsInTheSampleOfTheInput)
{
    struct Case { double sampleRate; float damping; int numChannels; };
    const Case cases[] = {
        { 44100.0, 20000.0f, 1 }, { 44100.0, 20000.0f, 2 }, { 48000.0, 5000.0f, 2 },
        { 8000.0, 20000.0f, 1 },  // cutoff limited below half the sample rate
        { 96000.0, 2000.0f, 3 },
    };

    for (const auto& c : cases)
    {
        auto parameters = withDecay (0.8f);
        parameters.damping = c.damping;

        EventHorizon horizon;
        const auto out = test::render (horizon, test::impulse (c.numChannels, 64), parameters, c.sampleRate, 64);
        const float expected = firstOutputSample (c.damping, c.sampleRate, horizon.getOutputGain());

        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, damping " << c.damping << ", " << c.numChannels << " channels");
        ASSERT_GT (expected, 0.0f);
        for (int ch = 0; ch < c.numChannels; ++ch)
        {
            EXPECT_FLOAT_EQ (out.getSample (ch, 0), expected) << "channel " << ch;
            EXPECT_EQ (test::firstNonZero (out, ch), 0) << "channel " << ch;
        }
    }
}

// The same signal path put together from its parts: 24 swept sections each followed by a
// low-pass on the stereo mean, then four swept sections per channel, one sine LFO whose four
// phases take the sections in turn, 32 samples of sweep per unit of depth.
TEST (EventHorizon, MatchesTheChainBuiltFromItsSections)
{
    constexpr double rate = 48000.0;
    constexpr int length = 12000;
    constexpr float seriesLengths[24] = { 271, 2003, 337, 1487, 2719, 1109, 3121, 541, 3923, 1609, 701, 1303,
                                          2549, 439, 3583, 977, 1877, 211, 2251, 487, 823, 2917, 3307, 3767 };
    constexpr float channelLengths[2][4] = { { 251, 919, 571, 389 }, { 241, 577, 911, 397 } };
    constexpr float damping = 9000.0f, depth = 0.8f, rateHz = 3.0f;

    const auto input = test::noise (2, length, 5);
    EventHorizon horizon;
    const auto out = test::render (horizon, input, test::handedOver (damping, 0.7f, 0.5f, depth, rateHz, 0.6f), rate, 512);
    const float room = horizon.getParameters().roomSize;
    const float gain = horizon.getOutputGain();
    ASSERT_FLOAT_EQ (room, 1.6f);

    const juce::dsp::ProcessSpec one { rate, (juce::uint32) length, 1 };
    std::vector<Allpass<float>> series (24);
    std::vector<juce::dsp::FirstOrderTPTFilter<float>> lowPasses (24);
    for (size_t i = 0; i < 24; ++i)
    {
        series[i].prepare (one);
        series[i].setMaximumDelayInSamples (22050);
        series[i].setGain (0.7f);
        lowPasses[i].prepare (one);
        lowPasses[i].setCutoffFrequency (damping);
    }

    Allpass<float> sections[2][4];
    for (auto& row : sections)
        for (auto& section : row)
        {
            section.prepare (one);
            section.setGain (0.7f);
        }

    LFO lfo;
    OscillatorParameters settings;
    settings.shape = LfoShape::sine;
    settings.frequencyHz = 0.25;
    lfo.setParameters (settings);
    lfo.reset (rate);
    settings.frequencyHz = rateHz;
    lfo.setParameters (settings);

    for (int n = 0; n < length; ++n)
    {
        const auto v = lfo.renderAudioOutput();
        const float m[4] = { (float) v.output, (float) v.quadratureOutput, (float) v.invertedOutput, (float) v.invertedQuadratureOutput };

        float s = (input.getSample (0, n) + input.getSample (1, n)) * 0.5f;
        for (size_t i = 0; i < 24; ++i)
        {
            const float centre = seriesLengths[i] * room;
            const float sweep = 32.0f * m[i % 4] * depth;
            series[i].pushSample (0, s);
            s = lowPasses[i].processSample (0, series[i].popSample (0, centre + sweep, true));
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            float x = s;
            for (int k = 0; k < 4; ++k)
            {
                const float centre = channelLengths[ch][k] * room;
                const float sweep = 32.0f * m[k] * depth;
                sections[ch][k].pushSample (0, x);
                x = sections[ch][k].popSample (0, centre + sweep, true);
            }

            ASSERT_EQ (out.getSample (ch, n), x * gain) << "channel " << ch << ", sample " << n;
        }
    }
}

// The series chain runs once on channel 0 (one channel) or on the mean of channels 0 and 1;
// channel ch then takes length set ch % 2. Channels from 2 on do not enter the mono signal.
TEST (EventHorizon, MonoStereoAndThreeChannelsShareTheSeriesChain)
{
    constexpr int length = 20000;
    const auto mono = test::noise (1, length, 3);
    const auto parameters = test::extremeSettings (0.5f);

    EventHorizon monoRun;
    const auto monoOut = test::render (monoRun, mono, parameters);

    // Stereo with equal channels: the mean is the mono signal; channel 1 differs by its set.
    juce::AudioBuffer<float> stereo (2, length);
    stereo.copyFrom (0, 0, mono, 0, 0, length);
    stereo.copyFrom (1, 0, mono, 0, 0, length);
    EventHorizon stereoRun;
    const auto stereoOut = test::render (stereoRun, stereo, parameters);
    expectSameChannel (stereoOut, 0, monoOut, 0);
    EXPECT_FALSE (test::sameChannel (stereoOut, 1, stereoOut, 0));

    // A third channel with other content: it leaves the mean alone and comes out like channel 0.
    juce::AudioBuffer<float> three (3, length);
    three.copyFrom (0, 0, mono, 0, 0, length);
    three.copyFrom (1, 0, mono, 0, 0, length);
    three.copyFrom (2, 0, test::noise (1, length, 99), 0, 0, length);
    EventHorizon threeRun;
    const auto threeOut = test::render (threeRun, three, parameters);
    expectSameChannel (threeOut, 0, stereoOut, 0);
    expectSameChannel (threeOut, 1, stereoOut, 1);
    expectSameChannel (threeOut, 2, stereoOut, 0);

    // Input only on the third channel: the mono signal is silent and so is every output.
    auto onlyThird = silence (3, length);
    onlyThird.copyFrom (2, 0, three, 2, 0, length);
    EventHorizon thirdRun;
    EXPECT_EQ (test::peak (test::render (thirdRun, onlyThird, parameters)), 0.0f);
}

TEST (EventHorizon, StereoInputIsAveraged)
{
    constexpr int length = 8000;
    auto leftOnly = silence (2, length);
    leftOnly.copyFrom (0, 0, test::noise (1, length), 0, 0, length);

    juce::AudioBuffer<float> halved;
    halved.makeCopyOf (leftOnly);
    halved.copyFrom (1, 0, leftOnly, 0, 0, length);
    halved.applyGain (0.5f);

    EventHorizon a, b;
    const auto outA = test::render (a, leftOnly, defaults());
    const auto outB = test::render (b, halved, defaults());
    expectSameChannel (outA, 0, outB, 0);
    expectSameChannel (outA, 1, outB, 1);
}
