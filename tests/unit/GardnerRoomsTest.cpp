/*
 * Checks the three Gardner rooms (small, medium and large) through one parameterised suite. Each
 * RoomCase carries a maker, a reader for its per-channel line delays, channel one's offset, the
 * expected delays and impulse arrivals at 44100 Hz, and a graph function. RoomModel restates a
 * room's network over history lines, and referenceRoomChannel drives it one sample at a time,
 * adding the low-passed feedback to the next input. The sample-by-sample test renders the room in
 * 256-sample blocks, then builds the reference from the delays and parameters the room holds
 * afterwards. The remaining tests check arrival samples and values, delay scaling across rates and
 * room sizes, decay zero, and extra channels.
 */
#include "GardnerRooms.h"
#include "LFO.h"
#include "ProcessorFactory.h"
#include "ReferenceModels.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <typeinfo>

namespace
{
    using test::Maker;
    using test::maker;

    // Room size 0.5 is stored as the multiplier 1.0.
    ReverbProcessorParameters settings (float decay = 0.5f, float damping = 20000.0f, float modDepth = 0.0f,
                                        float modRate = 0.35f, float roomSize = 0.5f, float diffusion = 0.75f)
    {
        // The arguments are reordered for test::handedOver, which takes damping first, then decay,
        // with diffusion third.
        return test::handedOver (damping, decay, diffusion, modDepth, modRate, roomSize);
    }

    using test::noiseThenSilence;
    using test::sameBuffers;
    using test::sameChannel;

    //==============================================================================
    // The three rooms' own numbers.
    using DelayReader = std::function<std::vector<float> (ReverbProcessorBase&, int channel)>;

    // The returned function casts the base reference to the concrete Room and collects
    // getLineDelay for every line. A dynamic_cast to a reference throws std::bad_cast on a
    // mismatch, so each case's reader must match its maker.
    template <typename Room>
    DelayReader delayReader()
    {
        return [] (ReverbProcessorBase& algorithm, int channel)
        {
            auto& room = dynamic_cast<Room&> (algorithm);
            std::vector<float> delays;
            for (size_t line = 0; line < Room::numLines; ++line)
                delays.push_back (room.getLineDelay (line, channel));
            return delays;
        };
    }

    /** One channel of a room written out plainly: the stage forms over history lines, the
        damping low-pass and the channel's LFO. Every step keeps the room's precision and
        operation order, so the two agree bit for bit: a step formed in another precision
        shows as a difference. */
    struct RoomModel
    {
        // Makes one history line per delay, and prepares the low-pass and LFO from the parameters
        // the room stored, so the model uses the room's own values.
        RoomModel (std::vector<float> blockDelays, double sampleRate, const ReverbProcessorParameters& stored)
            : delays (std::move (blockDelays)), lines (delays.size()), parameters (stored)
        {
            test::prepareDampingLowPass (lowPass, sampleRate, stored.damping);
            lfo = test::algorithmLfo (sampleRate, (double) stored.modRate);
        }

        // Pushes before reading, unlike allpass and nest, which read first.
        float plain (size_t k, float u)
        {
            lines[k].push (u);
            return lines[k].read (now, delays[k]);
        }

        // Stores u + g(delayed - g u) and returns delayed - g u, formed in double. With an empty
        // line, g 0.3 and u 1, it returns -0.3 and stores 0.91. The sweep adds 24 x sweep x depth
        // samples: 206.8 with sweep 0.5 and depth 1 reads at 218.8.
        float allpass (size_t k, double g, float u, double sweep = 0.0)
        {
            // A swept delay is held within the line: 0 to 22050 samples.
            const auto delay = std::clamp ((float) ((double) delays[k] + 24.0 * sweep * (double) parameters.modDepth),
                                           0.0f, 22050.0f);
            const float delayed = readBeforePush (k, delay);
            lines[k].push (u + (float) (g * (delayed - g * u)));
            return (float) (delayed - g * u);
        }

        // Works like allpass, but the stored value is inner's output, fed with g(delayed - g u).
        // This nests the inner chain inside the outer line, whose own delay is never swept.
        template <typename Inner>
        float nest (size_t k, double g, float u, Inner inner)
        {
            const float delayed = readBeforePush (k, delays[k]);
            lines[k].push (inner ((float) (g * (delayed - g * u))));
            return (float) (delayed - g * u);
        }

        // Under one sample, a read before this sample's push meets the slot the push is about
        // to write, which holds a sample from before the test (a line holds 22052): 0.
        float readBeforePush (size_t k, float delay) const
        {
            // From one sample up, the history line is read directly.
            if (delay >= 1.0f)
                return lines[k].read (now, delay);

            // Below one sample, interpolates from 0 toward the previous sample: a delay of 0.25
            // gives a quarter of it.
            const float nearer = 0.0f, further = lines[k].read (now, 1.0f);
            return nearer + delay * (further - nearer);
        }

        // A first tap restarts the sum; later taps add k x. Because k is double, each sum is
        // formed in double and then rounded to float.
        void tap (double k, float x, bool first = false) { out = (float) ((first ? 0.0f : out) + k * x); }
        // Decay scales y before the low-pass, so with decay 0 the filter sees only zeros.
        // referenceRoomChannel adds the result to the next sample's input.
        void feedBack (float y) { feedback = lowPass.processSample (0, y * parameters.decay); }

        std::vector<float> delays;
        std::vector<test::HistoryLine> lines;
        ReverbProcessorParameters parameters;
        juce::dsp::FirstOrderTPTFilter<float> lowPass;
        LFO lfo;
        SignalGenData lfoNow;
        float feedback = 0.0f, out = 0.0f;
        // The current sample index, passed to every read. It is set before the graph runs.
        int now = 0;
    };

    using RoomGraph = float (*) (RoomModel&, float x, float input);

    // x arrives with the feedback already added. Feedback is taken before the second tap, and both
    // taps weigh 2.0.
    float smallRoomGraph (RoomModel& m, float x, float)
    {
        x = m.plain (0, x);
        x = m.nest (3, 0.3, x, [&] (float v) { return m.allpass (2, 0.6, m.allpass (1, 0.4, v, m.lfoNow.output)); });
        m.tap (2.0, x, true);
        x = m.nest (5, 0.1, x, [&] (float v) { return m.allpass (4, 0.4, v, m.lfoNow.quadratureOutput); });
        m.feedBack (x);
        m.tap (2.0, x);
        return m.out;
    }

    float mediumRoomGraph (RoomModel& m, float x, float input)
    {
        x = m.nest (2, 0.3, x, [&] (float v) { return m.allpass (1, 0.5, m.allpass (0, 0.7, v), m.lfoNow.output); });
        m.tap (1.0, x, true);
        x = m.plain (3, x);
        x = m.allpass (4, 0.5, x, m.lfoNow.quadratureOutput);
        x = m.plain (5, x);
        m.tap (1.0, x);
        x = m.plain (6, x);
        x = x * m.parameters.decay;
        x = x + input;
        x = m.nest (7, 0.3, x, [&] (float v) { return m.allpass (8, 0.6, v); });
        m.tap (1.0, x);
        x = m.plain (9, x);
        m.feedBack (x);
        return m.out;
    }

    // Two allpasses run in series, the second swept. The taps weigh 0.68, 0.28 and 0.28.
    float largeRoomGraph (RoomModel& m, float x, float)
    {
        x = m.allpass (0, 0.3, x);
        x = m.allpass (1, 0.3, x, m.lfoNow.output);
        x = m.plain (2, x);
        m.tap (0.68, x, true);
        x = m.plain (3, x);
        x = m.nest (5, 0.5, x, [&] (float v) { return m.allpass (4, 0.25, v, m.lfoNow.quadratureOutput); });
        x = m.plain (6, x);
        m.tap (0.28, x);
        x = m.plain (7, x);
        x = m.nest (10, 0.5, x, [&] (float v) { return m.allpass (9, 0.25, m.allpass (8, 0.25, v)); });
        m.tap (0.28, x);
        m.feedBack (x);
        return m.out;
    }

    // Each sample renders the LFO once before the graph, so every swept allpass in that sample
    // reads the same value. The graph gets the input plus last sample's feedback (0 at the start),
    // and the dry input on its own.
    std::vector<float> referenceRoomChannel (RoomGraph graph, const float* input, int numSamples,
                                             std::vector<float> delays, double sampleRate,
                                             const ReverbProcessorParameters& stored)
    {
        // As the room's processBlock, with denormals flushed to zero.
        const juce::ScopedNoDenormals noDenormals;
        RoomModel model (std::move (delays), sampleRate, stored);
        std::vector<float> out ((size_t) numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            model.now = i;
            model.lfoNow = model.lfo.renderAudioOutput();
            out[(size_t) i] = graph (model, input[i] + model.feedback, input[i]);
        }
        return out;
    }

    struct Arrival
    {
        int sample;
        float value;
    };

    struct RoomCase
    {
        const char* name;
        Maker make;
        DelayReader delays;
        // Channel one's extra delay on every line, in samples.
        float offset;
        std::vector<float> delaysAt44100;   // channel 0, multiplier 1.0
        std::vector<Arrival> arrivals;      // channel 0: the first non-zero samples after an impulse
        // With 0, the first arrival passes no line, so channel one's first arrival keeps channel
        // zero's sample.
        double firstLineMs;                 // the delay the first arrival goes through; 0 for none
        RoomGraph graph;
    };

    // The delays are milliseconds times 44 whole samples per millisecond at 44100 Hz: the small
    // room's first line, 24 ms, gives 1056.
    const RoomCase roomCases[] = {
        { "GardnerSmallRoom", maker<GardnerSmallRoom>(), delayReader<GardnerSmallRoom>(), 7.0f,
          { 1056.0f, 968.0f, 365.2f, 206.8f, 1320.0f, 1584.0f },
          // 2 x (-0.3 + 0.03); then nest A's tail (206.8 samples) brings back the inner chain's
          // -0.0216, split 0.2 / 0.8 between two samples, and nest B passes -0.1 times it.
          { { 1056, -0.54f }, { 1262, -0.007776f }, { 1263, -0.031104f } }, 24.0, smallRoomGraph },
        { "GardnerMediumRoom", maker<GardnerMediumRoom>(), delayReader<GardnerMediumRoom>(), 15.0f,
          { 365.2f, 968.0f, 206.8f, 220.0f, 1320.0f, 2948.0f, 660.0f, 431.2f, 1284.8f, 4752.0f },
          // -0.3 from each nest at once; then nest A's tail brings back -0.0315 over two samples.
          { { 0, -0.6f }, { 206, -0.0063f }, { 207, -0.0252f } }, 0.0, mediumRoomGraph },
        { "GardnerLargeRoom", maker<GardnerLargeRoom>(), delayReader<GardnerLargeRoom>(), 23.0f,
          { 352.0f, 528.0f, 176.0f, 748.0f, 2728.0f, 1100.0f, 1364.0f, 132.0f, 3344.0f, 1320.0f, 1056.0f },
          // The two allpasses pass -0.3 and -0.3 times that at once, the 4 ms line delays it.
          { { 176, 0.0612f } }, 4.0, largeRoomGraph },
    };

    // Lets gtest name a failing case by its room instead of dumping the struct's bytes.
    void PrintTo (const RoomCase& c, std::ostream* os) { *os << c.name; }

    class GardnerRoomTest : public ::testing::TestWithParam<RoomCase> {};
}

// The third argument names each instantiated test after its room.
INSTANTIATE_TEST_SUITE_P (Rooms, GardnerRoomTest, ::testing::ValuesIn (roomCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// Every sample before an arrival must be exactly zero; each arrival need only be within 1e-6.
TEST_P (GardnerRoomTest, ImpulseArrivesAtItsSamplesWithItsValues)
{
    const auto& room = GetParam();
    auto algorithm = room.make();
    const auto out = test::render (*algorithm, test::impulse (2, 3000), settings (0.35f));

    int previous = -1;
    for (const auto& arrival : room.arrivals)
    {
        for (int i = previous + 1; i < arrival.sample; ++i)
            ASSERT_EQ (out.getSample (0, i), 0.0f) << "sample " << i;
        EXPECT_NEAR (out.getSample (0, arrival.sample), arrival.value, 1.0e-6f) << "sample " << arrival.sample;
        previous = arrival.sample;
    }

    // Channel 1: the same first value, later by the offset where it passes through a line.
    const auto& first = room.arrivals.front();
    // The medium room's first arrival, at sample 0, passes no line, so channel one also starts at
    // 0.
    const int channelOneFirst = first.sample + (room.firstLineMs > 0.0 ? (int) room.offset : 0);
    EXPECT_EQ (test::firstNonZero (out, 1), channelOneFirst);
    EXPECT_NEAR (out.getSample (1, channelOneFirst), first.value, 1.0e-6f);
}

// The reference is built after rendering, from the delays and parameters the room ended with. A
// difference in precision or order of operations therefore shows as a mismatch.
TEST_P (GardnerRoomTest, MatchesItsNetworkWrittenOutSampleBySample)
{
    struct Case
    {
        double sampleRate;
        float decay, damping, modDepth, modRate, roomSize;
    };

    const Case cases[] = {
        { 44100.0, 0.35f, 20000.0f, 0.0f, 0.35f, 0.5f },
        { 48000.0, 0.99f, 20000.0f, 1.0f, 5.0f, 0.3f },
        { 44100.0, 0.8f, 7000.0f, 1.0f, 0.0f, 1.0f },   // LFO at rest: output 0, quadrature 1
        { 96000.0, 0.7f, 3000.0f, 0.5f, 2.0f, 0.0f },
        { 22050.0, 0.5f, 20000.0f, 0.2f, 1.0f, 0.7f },   // the cutoff held below half the rate
        { 4000.0, 0.9f, 20000.0f, 1.0f, 5.0f, 0.0f },    // a swept line under one sample: sample by sample
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, decay " << c.decay << ", depth " << c.modDepth
                                         << ", rate " << c.modRate << ", room size " << c.roomSize);
        const auto input = noiseThenSilence (2, 1500, 12000);
        auto algorithm = GetParam().make();
        const auto parameters = settings (c.decay, c.damping, c.modDepth, c.modRate, c.roomSize);
        const auto out = test::render (*algorithm, input, parameters, c.sampleRate, 256);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto expected = referenceRoomChannel (GetParam().graph, input.getReadPointer (ch), input.getNumSamples(),
                                                        GetParam().delays (*algorithm, ch), c.sampleRate,
                                                        algorithm->getParameters());
            EXPECT_TRUE (test::sameAsReference (out, ch, expected)) << "channel " << ch;
        }
    }
}

// settings() uses room size 0.5, which is stored as multiplier 1.0, so these are the unscaled
// delays.
TEST_P (GardnerRoomTest, DelaysAt44100UseWholeSamplesPerMillisecond)
{
    const auto& room = GetParam();
    auto algorithm = room.make();
    algorithm->prepare ({ 44100.0, 512, 2 });
    algorithm->setParameters (settings());

    const auto channelZero = room.delays (*algorithm, 0);
    const auto channelOne = room.delays (*algorithm, 1);
    ASSERT_EQ (channelZero.size(), room.delaysAt44100.size());

    for (size_t line = 0; line < channelZero.size(); ++line)
    {
        EXPECT_FLOAT_EQ (channelZero[line], room.delaysAt44100[line]) << "line " << line;
        EXPECT_FLOAT_EQ (channelOne[line], room.delaysAt44100[line] + room.offset) << "line " << line;
    }
}

// The first-arrival sample follows whole samples per millisecond: 22050 Hz gives 22, so the small
// room's 24 ms line at multiplier 1.0 first sounds at 528. The per-line offset may drift by up to
// 2e-3 samples.
TEST_P (GardnerRoomTest, ChannelOneRunsLongerByTheOffsetAtEveryRoomSizeAndRate)
{
    const auto& room = GetParam();

    for (double sampleRate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (float roomSize : { 0.0f, 0.3f, 0.5f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << sampleRate << " Hz, room size " << roomSize);
            const auto parameters = settings (0.35f, 20000.0f, 0.0f, 0.35f, roomSize);
            auto algorithm = room.make();
            const auto out = test::render (*algorithm, test::impulse (2, 24000), parameters, sampleRate);

            const auto channelZero = room.delays (*algorithm, 0);
            const auto channelOne = room.delays (*algorithm, 1);
            for (size_t line = 0; line < channelZero.size(); ++line)
                EXPECT_NEAR (channelOne[line] - channelZero[line], room.offset, 2.0e-3f) << "line " << line;

            if (room.firstLineMs > 0.0)
            {
                // Integer division truncates the rate to whole samples per millisecond, matching
                // the 44 used in delaysAt44100.
                const double samplesPerMs = (double) ((int) sampleRate / 1000);
                const double multiplier = algorithm->getParameters().roomSize;
                const int expected = (int) std::floor (room.firstLineMs * samplesPerMs * multiplier);
                EXPECT_EQ (test::firstNonZero (out, 0), expected);
                EXPECT_EQ (test::firstNonZero (out, 1), expected + (int) room.offset);
            }
        }
    }
}

// With decay 0 the low-pass only ever filters zeros, so damping 20000 and 200 must give identical
// output. With decay 0.5 the damping must matter.
TEST_P (GardnerRoomTest, WithDecayZeroNothingPassesTheDampingLowPass)
{
    const auto& room = GetParam();
    auto input = noiseThenSilence (2, 2000, 20000);

    const auto run = [&] (float decay, float damping)
    {
        auto algorithm = room.make();
        return test::render (*algorithm, input, settings (decay, damping));
    };

    const auto bright = run (0.0f, 20000.0f);
    EXPECT_GT (test::peak (bright, 4000), 0.0f) << "the nests still ring on their own";
    EXPECT_TRUE (sameBuffers (bright, run (0.0f, 200.0f)));
    EXPECT_FALSE (sameBuffers (run (0.5f, 20000.0f), run (0.5f, 200.0f)));
}

// The three-channel render must match a stereo render on the first two channels, and must hand
// channel 2 back as its input.
TEST_P (GardnerRoomTest, ChannelsBeyondTwoAreLeftUnchanged)
{
    const auto& room = GetParam();
    const auto input = noiseThenSilence (3, 3000, 8000);
    const auto parameters = settings (0.8f, 6000.0f, 1.0f, 3.0f, 0.4f);

    auto three = room.make();
    const auto out = test::render (*three, input, parameters);

    auto two = room.make();
    const auto stereoOut = test::render (*two, test::firstChannels (input, 2), parameters);

    EXPECT_TRUE (sameChannel (out, 0, stereoOut, 0));
    EXPECT_TRUE (sameChannel (out, 1, stereoOut, 1));
    EXPECT_TRUE (sameChannel (out, 2, input, 2));
}

TEST (GardnerMediumRoom, InputEntersAgainInFrontOfTheSecondNest)
{
    // With decay 0 only the copy of the input reaches nest B, which passes -0.3 of it at
    // once; nest A does the same, so a decay of 0 still gives -0.6 in the impulse's sample.
    GardnerMediumRoom room;
    // settings (0.0f) keeps depth 0 and damping 20000, so only the two nests' direct paths shape
    // sample 0.
    const auto out = test::render (room, test::impulse (1, 64), settings (0.0f));
    EXPECT_NEAR (out.getSample (0, 0), -0.6f, 1.0e-6f);
}
