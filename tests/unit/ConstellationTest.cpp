#include "SpecialFX.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
    ReverbProcessorParameters defaults() { return test::handedOver (10100.0f, 0.35f, 0.75f, 0.0f, 0.35f, 0.5f); }

    // A held LFO (rate 0, phase 0) puts the 0-degree taps at their centres, the 90-degree taps
    // 32 samples further and the 270-degree taps 32 samples nearer.
    ReverbProcessorParameters heldSweep (float decay, float roomSize) { return test::handedOver (20000.0f, decay, 0.75f, 0.0f, 0.0f, roomSize); }

    using test::silence;

    void expectSameChannel (const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b, int channelB)
    {
        EXPECT_TRUE (test::sameChannel (a, channelA, b, channelB));
    }
}

// Both effects map the handed room size 0..1 onto a multiplier range of their own and keep
// the handed decay where it is in range.
TEST (SpecialFX, RoomSizeMapsOntoEachAlgorithmsRange)
{
    struct Case
    {
        const char* algorithm;
        test::Maker make;
        float handed, stored;
    };

    const auto constellation = test::maker<Constellation>();
    const auto eventHorizon = test::maker<EventHorizon>();

    const Case cases[] = {
        { "Constellation", constellation, 0.0f, 0.25f },
        { "Constellation", constellation, 0.5f, 2.125f },
        { "Constellation", constellation, 1.0f, 4.0f },
        { "EventHorizon", eventHorizon, 0.0f, 0.25f },
        { "EventHorizon", eventHorizon, 0.5f, 1.375f },
        { "EventHorizon", eventHorizon, 1.0f, 2.5f },
    };

    for (const auto& c : cases)
    {
        const auto algorithm = c.make();
        auto p = defaults();
        p.roomSize = c.handed;
        algorithm->setParameters (p);
        EXPECT_FLOAT_EQ (algorithm->getParameters().roomSize, c.stored) << c.algorithm << ", room size " << c.handed;
        EXPECT_FLOAT_EQ (algorithm->getParameters().decay, 0.35f) << c.algorithm << ", room size " << c.handed;
    }
}

// The 60 ms output tap is the earliest: nothing else reaches the output before it, whatever
// the feedback settings, and it carries the impulse halved.
TEST (Constellation, FirstEchoIsExactlyHalfAtTheShortestOutputTap)
{
    struct Case { double sampleRate; int numChannels; int channel; int firstEcho; };
    const Case cases[] = {
        { 44100.0, 1, 0, 2645 },  // 60 ms
        { 48000.0, 1, 0, 2879 },
        { 44100.0, 2, 0, 2645 },
        { 44100.0, 2, 1, 3394 },  // 77 ms
        { 48000.0, 2, 1, 3695 },
    };

    for (const auto& c : cases)
    {
        for (const auto& parameters : { defaults(), test::extremeSettings (1.0f), test::extremeSettings (0.0f) })
        {
            auto input = silence (c.numChannels, c.firstEcho + 10);
            input.setSample (c.channel, 0, 1.0f);

            Constellation constellation;
            const auto out = test::render (constellation, input, parameters, c.sampleRate, 256);

            SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, channel " << c.channel << " of " << c.numChannels);
            EXPECT_EQ (test::firstNonZero (out, c.channel), c.firstEcho);
            EXPECT_EQ (out.getSample (c.channel, c.firstEcho), 0.5f);

            for (int other = 0; other < c.numChannels; ++other)
            {
                if (other != c.channel)
                {
                    EXPECT_EQ (out.getMagnitude (other, 0, out.getNumSamples()), 0.0f) << "silent channel " << other;
                }
            }
        }
    }
}

// Without feedback each channel is the sum, in table order, of its four output taps, halved.
// A tap at position P reads the input of P - 1 samples before.
TEST (Constellation, NoDecayLeavesOnlyTheFourFixedTapsHalved)
{
    struct Case { double sampleRate; std::array<std::array<int, 4>, 2> positions; };
    const Case cases[] = {
        { 44100.0, { { { 7717, 2646, 8379, 6041 }, { 7056, 3395, 9349, 4939 } } } },
        { 48000.0, { { { 8400, 2880, 9120, 6576 }, { 7680, 3696, 10176, 5376 } } } },
    };

    for (const auto& c : cases)
    {
        const auto input = test::noise (2, 14000);
        Constellation constellation;
        const auto out = test::render (constellation, input, test::handedOver (15000.0f, 0.0f, 0.75f, 1.0f, 3.0f, 0.7f),
                                       c.sampleRate, 500);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int n = 0; n < input.getNumSamples(); ++n)
            {
                float expected = 0.0f;
                for (const int position : c.positions[(size_t) ch])
                {
                    const int source = n - (position - 1);
                    expected += (source >= 0 ? input.getSample (ch, source) : 0.0f) / 2.0f;
                }

                ASSERT_EQ (out.getSample (ch, n), expected) << c.sampleRate << " Hz, channel " << ch << ", sample " << n;
            }
        }
    }
}

// At the default room size (multiplier 2.125) the 240, 244 and 247 ms feedback taps lie past
// the end of the 22051-sample line and read it modulo its length: with a held LFO their
// positions 22459, 22833 and 23114 read 407, 781 and 1062 samples back. Every other tap reads
// at least 4403 samples back, so the impulse re-enters the line after 408 samples (a seventh of
// it, low-passed, scaled by decay, high-passed), and the 60 ms output tap shows it 2645 samples later.
TEST (Constellation, FeedbackTapsPastTheLineEndWrapAtTheDefaultRoomSize)
{
    constexpr float decay = 0.4f; // below the stability limit, so used as set
    Constellation constellation;
    const auto out = test::render (constellation, test::impulse (1, 4000), heldSweep (decay, 0.5f), 44100.0, 512);
    ASSERT_FLOAT_EQ (constellation.getParameters().roomSize, 2.125f);

    EXPECT_EQ (out.getSample (0, 2645), 0.5f);

    for (int n = 2646; n < 3053; ++n)
        ASSERT_EQ (out.getSample (0, n), 0.0f) << "sample " << n;

    juce::dsp::FirstOrderTPTFilter<float> lowPass, highPass;
    lowPass.prepare ({ 44100.0, 1, 1 });
    lowPass.setCutoffFrequency (20000.0f);
    highPass.prepare ({ 44100.0, 1, 1 });
    highPass.setType (juce::dsp::FirstOrderTPTFilterType::highpass);
    highPass.setCutoffFrequency (20.0f);
    const float reentered = highPass.processSample (0, lowPass.processSample (0, 1.0f / 7.0f) * decay);
    EXPECT_EQ (out.getSample (0, 2645 + 408), reentered / 2.0f);

    // The other two wrapped taps bring the impulse back as steps far above the feedback before them.
    for (const int arrival : { 782, 1063 })
    {
        const float before = std::abs (out.getSample (0, 2645 + arrival - 1));
        const float at = std::abs (out.getSample (0, 2645 + arrival));
        EXPECT_GT (at, 0.01f) << "arrival " << arrival;
        EXPECT_GT (at, 20.0f * before) << "arrival " << arrival;
    }
}

// Each channel has its own line, filters, LFO and feedback: a stereo channel fed the mono
// input comes out as the mono run does.
TEST (Constellation, ChannelsRunIndependently)
{
    const auto mono = test::noise (1, 30000);
    juce::AudioBuffer<float> stereo (2, mono.getNumSamples());
    stereo.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
    stereo.copyFrom (1, 0, test::noise (1, mono.getNumSamples(), 7), 0, 0, mono.getNumSamples());

    Constellation one, two;
    const auto monoOut = test::render (one, mono, test::extremeSettings (0.5f));
    const auto stereoOut = test::render (two, stereo, test::extremeSettings (0.5f));

    expectSameChannel (monoOut, 0, stereoOut, 0);
}

TEST (Constellation, OnlyTheFirstTwoChannelsAreProcessed)
{
    auto input = test::noise (3, 12000);

    Constellation stereo;
    const auto stereoOut = test::render (stereo, juce::AudioBuffer<float> (input.getArrayOfWritePointers(), 2, input.getNumSamples()),
                                         defaults());

    // Three channels prepared: the fixed taps have two rows, the third channel is untouched.
    Constellation three;
    const auto threeOut = test::render (three, input, defaults());
    expectSameChannel (threeOut, 0, stereoOut, 0);
    expectSameChannel (threeOut, 1, stereoOut, 1);
    expectSameChannel (threeOut, 2, input, 2);

    // Prepared for one channel, handed three: channel 0 comes out as in the stereo run.
    Constellation monoPrepared;
    monoPrepared.prepare ({ 44100.0, 512, 1 });
    const auto wider = test::process (monoPrepared, input, defaults(), 512);
    expectSameChannel (wider, 0, stereoOut, 0);
}

// Sixteen feedback taps over seven can amplify: a decay above 7/16 x 0.98 is used as that
// limit, and any decay below it exactly as set.
TEST (Constellation, DecayIsLimitedWhereTheLoopCouldGrow)
{
    const auto input = test::noise (2, 20000);
    const auto renderWith = [&] (float decay)
    {
        Constellation constellation;
        return test::render (constellation, input, heldSweep (decay, 0.5f), 44100.0, 512);
    };

    EXPECT_TRUE (test::sameBuffers (renderWith (0.99f), renderWith (Constellation::maximumStableDecay)));
    EXPECT_FALSE (test::sameBuffers (renderWith (0.4f), renderWith (Constellation::maximumStableDecay)));
    EXPECT_FLOAT_EQ (Constellation::maximumStableDecay * 16.0f / 7.0f, 0.98f);
}
