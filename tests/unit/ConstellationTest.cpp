#include "AllocationCounter.h"
#include "SpecialFX.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
    constexpr double sampleRates[] = { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0,
                                       48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

    ReverbProcessorParameters defaults() { return test::handedOver (10100.0f, 0.35f, 0.75f, 0.0f, 0.35f, 0.5f); }
    ReverbProcessorParameters extreme (float roomSize) { return test::handedOver (20000.0f, 0.99f, 0.99f, 1.0f, 5.0f, roomSize); }

    // A held LFO (rate 0, phase 0) puts the 0-degree taps at their centres, the 90-degree taps
    // 32 samples further and the 270-degree taps 32 samples nearer.
    ReverbProcessorParameters heldSweep (float decay, float roomSize) { return test::handedOver (20000.0f, decay, 0.75f, 0.0f, 0.0f, roomSize); }

    juce::AudioBuffer<float> silence (int numChannels, int numSamples)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        buffer.clear();
        return buffer;
    }

    void expectSameChannel (const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b, int channelB)
    {
        ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (channelA, i), b.getSample (channelB, i)) << "sample " << i;
    }
}

TEST (Constellation, RoomSizeMapsToAQuarterToFour)
{
    const std::pair<float, float> cases[] = { { 0.0f, 0.25f }, { 0.5f, 2.125f }, { 1.0f, 4.0f } };

    for (const auto& [handed, stored] : cases)
    {
        Constellation constellation;
        auto p = defaults();
        p.roomSize = handed;
        constellation.setParameters (p);
        EXPECT_FLOAT_EQ (constellation.getParameters().roomSize, stored);
        EXPECT_FLOAT_EQ (constellation.getParameters().decay, 0.35f);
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
        for (const auto& parameters : { defaults(), extreme (1.0f), extreme (0.0f) })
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
    constexpr float decay = 0.9f;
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

TEST (Constellation, DiffusionHasNoEffect)
{
    const auto input = test::noise (2, 6000);
    auto a = defaults();
    auto b = defaults();
    b.diffusion = 0.1f;

    Constellation first, second;
    const auto outA = test::render (first, input, a);
    const auto outB = test::render (second, input, b);

    expectSameChannel (outA, 0, outB, 0);
    expectSameChannel (outA, 1, outB, 1);
}

TEST (Constellation, OutputDoesNotDependOnHowTheBlockIsCut)
{
    const auto input = test::noise (2, 30000);
    const auto parameters = extreme (0.5f);

    Constellation whole, pieces;
    const auto reference = test::render (whole, input, parameters, 48000.0, 4096);
    const auto cut = test::render (pieces, input, parameters, 48000.0, 37);

    expectSameChannel (reference, 0, cut, 0);
    expectSameChannel (reference, 1, cut, 1);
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
    const auto monoOut = test::render (one, mono, extreme (0.5f));
    const auto stereoOut = test::render (two, stereo, extreme (0.5f));

    expectSameChannel (monoOut, 0, stereoOut, 0);
}

TEST (Constellation, ChannelsBeyondTheSecondOrThePreparedCountPassThrough)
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

    // Prepared for one channel, handed three: only channel 0 is processed.
    Constellation monoPrepared;
    monoPrepared.prepare ({ 44100.0, 512, 1 });
    const auto wider = test::process (monoPrepared, input, defaults(), 512);
    expectSameChannel (wider, 0, stereoOut, 0);
    expectSameChannel (wider, 1, input, 1);
    expectSameChannel (wider, 2, input, 2);
}

TEST (Constellation, StaysBoundedAndDecaysAtTheExtremes)
{
    constexpr double rate = 44100.0;
    constexpr int burst = 22050, length = 12 * 44100, window = 44100;

    for (const float roomSize : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
    {
        for (const float damping : { 20000.0f, 200.0f })
        {
            auto input = silence (2, length);
            const auto noise = test::noise (2, burst);
            for (int ch = 0; ch < 2; ++ch)
                input.copyFrom (ch, 0, noise, ch, 0, burst);

            auto parameters = extreme (roomSize);
            parameters.damping = damping;

            Constellation constellation;
            const auto out = test::render (constellation, input, parameters, rate, 512);

            SCOPED_TRACE (testing::Message() << "room size " << roomSize << ", damping " << damping);
            ASSERT_TRUE (test::allFinite (out));
            EXPECT_LT (test::peak (out), 8.0f);

            const double early = test::energy (out, burst, window);
            const double late = test::energy (out, length - window, window);
            EXPECT_GT (early, 0.0);
            EXPECT_LT (late, 0.01 * early);
        }
    }
}

// Below 40 kHz the 20 kHz damping cutoff lies above half the sample rate and is limited.
TEST (Constellation, FiniteAndAudibleAtEverySampleRate)
{
    for (const double rate : sampleRates)
    {
        for (const auto& parameters : { defaults(), extreme (1.0f), extreme (0.0f) })
        {
            const auto input = test::noise (2, (int) rate / 2);
            Constellation constellation;
            const auto out = test::render (constellation, input, parameters, rate, 512);

            ASSERT_TRUE (test::allFinite (out)) << rate << " Hz";
            EXPECT_GT (test::peak (out), 0.0f) << rate << " Hz";
            EXPECT_LT (test::peak (out), 8.0f) << rate << " Hz";
        }
    }
}

TEST (Constellation, ProcessBlockDoesNotAllocate)
{
    Constellation constellation;
    constellation.prepare ({ 48000.0, 512, 2 });
    auto buffer = test::noise (2, 512);
    juce::MidiBuffer midi;

    ScopedAllocationCounter allocations;
    for (int block = 0; block < 8; ++block)
    {
        constellation.setParameters (block % 2 == 0 ? defaults() : extreme (1.0f));
        constellation.processBlock (buffer, midi);
    }

    EXPECT_EQ (allocations.count(), 0u);
}
