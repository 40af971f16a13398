#include "GardnerRooms.h"

#include "CutoffLimit.h"
#include "Schedule.h"

#include <algorithm>

//==============================================================================
/* The three rooms' networks. Each room is a Network: its line table (nominal length, stage
   gain, the LFO value sweeping the line), its output taps' gains in signal order, channel 1's
   offset, the line its feedback loop closes through (a plain delay on the loop, which a run
   reads before what feeds it is known: see RunStageForms), and its graph, written once in signal
   order:

       graph (p, x, input) -> y

   x is what enters the network (the channel's input plus the feedback sample), input the
   channel's input as it came in, and y the feedback source, which the schedule scales by
   decay, low-passes and adds to the next input sample. The pass p runs the stages:
   p.delay (line, u) a plain delay, p.allpass (line, u) an allpass stage, p.nest (tail, u,
   inner) a nest stage around its inner chain, p.inputAgain (x, input) = x x decay + input,
   p.tap (tap, x) an output tap. A stage takes its gain and sweep from its line's row. */

namespace
{
    constexpr auto byOutput = GardnerRoomLine::byOutput;
    constexpr auto byQuadrature = GardnerRoomLine::byQuadrature;
    constexpr auto unswept = GardnerRoomLine::unswept;

    template <size_t NumLines>
    constexpr int linesSweptBy (const std::array<GardnerRoomLine, NumLines>& lines, GardnerRoomLine::Sweep sweep)
    {
        int count = 0;
        for (const auto& line : lines)
            count += line.sweep == sweep ? 1 : 0;
        return count;
    }

    struct SmallRoom
    {
        enum Line : size_t { line0, line1, line2, line3, line4, line5, numLines };

        static constexpr std::array<GardnerRoomLine, numLines> lines { {
            //  ms   gain  swept by
            { 24.0, 0.0, unswept },        // line0: plain delay at the network input
            { 22.0, 0.4, byOutput },       // line1: first inner allpass stage of nest A
            { 8.3, 0.6, unswept },         // line2: second inner allpass stage of nest A
            { 4.7, 0.3, unswept },         // line3: tail line of nest A
            { 30.0, 0.4, byQuadrature },   // line4: inner allpass stage of nest B
            { 36.0, 0.1, unswept },        // line5: tail line of nest B
        } };

        enum Tap : size_t { afterNestA, afterNestB, numTaps };
        static constexpr std::array<double, numTaps> tapGains { { 2.0, 2.0 } };

        static constexpr float channelOffset = 7.0f;
        static constexpr Line closesThrough = line0;

        template <typename Pass, typename Signal>
        static Signal graph (Pass& p, Signal x, Signal)
        {
            x = p.delay (line0, x);
            x = p.nest (line3, x, [&p] (Signal v) { return p.allpass (line2, p.allpass (line1, v)); });
            p.tap (afterNestA, x);
            x = p.nest (line5, x, [&p] (Signal v) { return p.allpass (line4, v); });
            p.tap (afterNestB, x);
            return x;
        }
    };

    struct MediumRoom
    {
        enum Line : size_t { line0, line1, line2, line3, line4, line5, line6, line7, line8, line9, numLines };

        static constexpr std::array<GardnerRoomLine, numLines> lines { {
            //  ms    gain  swept by
            { 8.3, 0.7, unswept },         // line0: first inner allpass stage of nest A
            { 22.0, 0.5, byOutput },       // line1: second inner allpass stage of nest A
            { 4.7, 0.3, unswept },         // line2: tail line of nest A
            { 5.0, 0.0, unswept },         // line3: plain delay
            { 30.0, 0.5, byQuadrature },   // line4: allpass stage outside the nests
            { 67.0, 0.0, unswept },        // line5: plain delay
            { 15.0, 0.0, unswept },        // line6: plain delay, followed by decay and the input again
            { 9.8, 0.3, unswept },         // line7: tail line of nest B
            { 29.2, 0.6, unswept },        // line8: inner allpass stage of nest B
            { 108.0, 0.0, unswept },       // line9: plain delay, the feedback source
        } };

        enum Tap : size_t { afterNestA, afterLine5, afterNestB, numTaps };
        static constexpr std::array<double, numTaps> tapGains { { 1.0, 1.0, 1.0 } };

        static constexpr float channelOffset = 15.0f;
        static constexpr Line closesThrough = line3;

        template <typename Pass, typename Signal>
        static Signal graph (Pass& p, Signal x, Signal input)
        {
            x = p.nest (line2, x, [&p] (Signal v) { return p.allpass (line1, p.allpass (line0, v)); });
            p.tap (afterNestA, x);
            x = p.delay (line3, x);
            x = p.allpass (line4, x);
            x = p.delay (line5, x);
            p.tap (afterLine5, x);
            x = p.delay (line6, x);
            x = p.inputAgain (x, input);
            x = p.nest (line7, x, [&p] (Signal v) { return p.allpass (line8, v); });
            p.tap (afterNestB, x);
            return p.delay (line9, x);
        }
    };

    struct LargeRoom
    {
        enum Line : size_t { line0, line1, line2, line3, line4, line5, line6, line7, line8, line9, line10, numLines };

        static constexpr std::array<GardnerRoomLine, numLines> lines { {
            //  ms   gain   swept by
            { 8.0, 0.3, unswept },         // line0: first allpass stage at the network input
            { 12.0, 0.3, byOutput },       // line1: second allpass stage at the network input
            { 4.0, 0.0, unswept },         // line2: plain delay, followed by the first tap
            { 17.0, 0.0, unswept },        // line3: plain delay
            { 62.0, 0.25, byQuadrature },  // line4: inner allpass stage of nest A
            { 25.0, 0.5, unswept },        // line5: tail line of nest A
            { 31.0, 0.0, unswept },        // line6: plain delay, followed by the second tap
            { 3.0, 0.0, unswept },         // line7: plain delay
            { 76.0, 0.25, unswept },       // line8: first inner allpass stage of nest B
            { 30.0, 0.25, unswept },       // line9: second inner allpass stage of nest B
            { 24.0, 0.5, unswept },        // line10: tail line of nest B
        } };

        enum Tap : size_t { afterLine2, afterLine6, afterNestB, numTaps };
        static constexpr std::array<double, numTaps> tapGains { { 0.68, 0.28, 0.28 } };

        static constexpr float channelOffset = 23.0f;
        static constexpr Line closesThrough = line2;

        template <typename Pass, typename Signal>
        static Signal graph (Pass& p, Signal x, Signal)
        {
            x = p.allpass (line0, x);
            x = p.allpass (line1, x);
            x = p.delay (line2, x);
            p.tap (afterLine2, x);
            x = p.delay (line3, x);
            x = p.nest (line5, x, [&p] (Signal v) { return p.allpass (line4, v); });
            x = p.delay (line6, x);
            p.tap (afterLine6, x);
            x = p.delay (line7, x);
            x = p.nest (line10, x, [&p] (Signal v) { return p.allpass (line9, p.allpass (line8, v)); });
            p.tap (afterNestB, x);
            return x;
        }
    };

    //==============================================================================
    // Stage arithmetic: gains are double constants; each difference and product is formed in
    // double from the float operands and rounded to float on its own.

    /** What an allpass or nest stage feeds back from the line's output: g (delayed - g u). */
    forcedinline float fedBack (double gain, float delayed, float u) noexcept
    {
        return (float) (gain * (delayed - gain * u));
    }

    /** What an allpass or nest stage passes on: delayed - g u. */
    forcedinline float passedOn (double gain, float delayed, float u) noexcept
    {
        return (float) (delayed - gain * u);
    }

    /** The taps in signal order: the first sets the output, each later one adds to it. */
    forcedinline float firstTap (double gain, float x) noexcept { return (float) (gain * x); }
    forcedinline float withTap (float output, double gain, float x) noexcept { return (float) (output + gain * x); }

    forcedinline float inputAgainStep (float x, float decay, float input) noexcept
    {
        x = x * decay;
        return x + input;
    }
}

//==============================================================================
/** One channel of a room, one sample at a time: each stage reads and writes its line as the
    sample loop does (a plain delay pushes, then reads), so it holds at every delay, also one
    below a sample. Its lines and its low-pass are cursors (state in locals while it lives);
    the stages are forced inline, since a call per stage would keep the cursors in memory. */
template <size_t NumLines>
template <typename Network>
class GardnerRoom<NumLines>::SamplePass
{
public:
    SamplePass (GardnerRoom& room, int channel, const ChannelDelays& delays) noexcept
        : decay (room.parameters.decay), feedback (room.feedbackSamples[(size_t) channel]),
          sweeps (delays.sweeps), lines (channelCursors (room.lines, channel)),
          damping (room.dampingFilter.channel (channel))
    {
    }

    forcedinline float delay (size_t line, float u) noexcept
    {
        lines[line].push (u);
        return lines[line].pop();
    }

    forcedinline float allpass (size_t line, float u) noexcept
    {
        // A swept read's delay becomes the line's, until the next such read or the next block.
        const auto& stage = Network::lines[line];
        const float delayed = stage.sweep == unswept ? lines[line].pop()
                                                     : lines[line].pop (sweeps[stage.sweep][(size_t) sample]);
        lines[line].push (u + fedBack (stage.gain, delayed, u));
        return passedOn (stage.gain, delayed, u);
    }

    /** Only g times the stage's output enters the inner chain: u reaches the output directly
        as -g u and the chain only through the fed-back output. */
    template <typename InnerChain>
    forcedinline float nest (size_t tail, float u, InnerChain&& innerChain) noexcept
    {
        const double gain = Network::lines[tail].gain;
        const float delayed = lines[tail].pop();
        lines[tail].push (innerChain (fedBack (gain, delayed, u)));
        return passedOn (gain, delayed, u);
    }

    forcedinline float inputAgain (float x, float input) noexcept { return inputAgainStep (x, decay, input); }

    forcedinline void tap (size_t t, float x) noexcept
    {
        output = t == 0 ? firstTap (Network::tapGains[t], x) : withTap (output, Network::tapGains[t], x);
    }

    /** After the graph: feedback = low-pass (y x decay), entering with the next input sample. */
    forcedinline void feedBack (float y) noexcept { feedback = damping.process (y * decay); }

    const float decay;
    float feedback;
    float output = 0.0f;
    int sample = 0;   // within the stretch, for the swept reads

private:
    const std::array<Run, 2>& sweeps;
    std::array<Cursor<RoomDelayLine>, NumLines> lines;
    Cursor<OnePoleTPTFilter<float>> damping;
};

//==============================================================================
/** One channel of a room over a run of samples no longer than any line's whole delay, stage by
    stage: each stage one loop over the run. A line read before it is written in the sample
    loop (an allpass, a nest's tail) then reads only what earlier runs wrote, so all its reads
    can come first and all its writes last; so can a plain delay's. The arithmetic is the
    sample pass's, operation for operation. A stage's result is its run in the channel's
    RunMemory.

    The graph is split at the line the loop closes through, the cut, and each going through it
    takes one side: given x unknown (nullptr), the stages in front of that line pass nothing
    on, the line is read, and the stages behind it run to the feedback source; given x, the
    stages in front of the line run and write it, and nothing behind it runs. A stage given
    nullptr does nothing and passes nullptr on. */
template <size_t NumLines>
template <typename Network>
class GardnerRoom<NumLines>::RunStageForms
{
public:
    RunStageForms (GardnerRoom& roomToUse, int channelToUse, int numSamples, const float* sweptByOutput,
                   const float* sweptByQuadrature) noexcept
        : room (roomToUse), channel (channelToUse), n (numSamples), memory (room.runMemory[(size_t) channel]),
          sweeps { sweptByOutput, sweptByQuadrature }
    {
    }

    const float* delay (size_t line, const float* u) noexcept
    {
        if (line == Network::closesThrough)
        {
            // Behind the cut the run starts with this line's reads; in front of it, it ends with its writes.
            if (u == nullptr)
            {
                room.lines[line].channel (channel).popSamples (leaving (line), n);
                return leaving (line);
            }

            room.lines[line].channel (channel).pushSamples (u, n);
            return nullptr;
        }

        if (u == nullptr)
            return nullptr;

        auto cursor = room.lines[line].channel (channel);
        cursor.popSamples (leaving (line), n);
        cursor.pushSamples (u, n);
        return leaving (line);
    }

    const float* allpass (size_t line, const float* u) noexcept
    {
        if (u == nullptr)
            return nullptr;

        const auto& stage = Network::lines[line];
        const double gain = stage.gain;
        float* const out = leaving (line);
        Run delayed, written;
        auto cursor = room.lines[line].channel (channel);

        if (stage.sweep == unswept)
            cursor.popSamples (delayed.data(), n);
        else
            cursor.popSamples (delayed.data(), sweeps[stage.sweep], n);

        for (int i = 0; i < n; ++i)
        {
            const float d = delayed[(size_t) i], x = u[i];
            written[(size_t) i] = x + fedBack (gain, d, x);
            out[i] = passedOn (gain, d, x);
        }

        cursor.pushSamples (written.data(), n);
        return out;
    }

    template <typename InnerChain>
    const float* nest (size_t tail, const float* u, InnerChain&& innerChain) noexcept
    {
        if (u == nullptr)
            return nullptr;

        const double gain = Network::lines[tail].gain;
        float* const out = leaving (tail);
        Run delayed, inner;
        room.lines[tail].channel (channel).popSamples (delayed.data(), n);

        for (int i = 0; i < n; ++i)
        {
            const float d = delayed[(size_t) i], x = u[i];
            inner[(size_t) i] = fedBack (gain, d, x);
            out[i] = passedOn (gain, d, x);
        }

        const float* const innerOut = innerChain (static_cast<const float*> (inner.data()));
        room.lines[tail].channel (channel).pushSamples (innerOut, n);
        return out;
    }

    const float* inputAgain (const float* x, const float* input) noexcept
    {
        if (x == nullptr)
            return nullptr;

        const float decay = room.parameters.decay;
        float* const out = memory.inputAgain.data();

        for (int i = 0; i < n; ++i)
            out[i] = inputAgainStep (x[i], decay, input[i]);

        return out;
    }

    void tap (size_t t, const float* x) noexcept
    {
        if (x != nullptr)
            memory.taps[t] = x;
    }

private:
    float* leaving (size_t line) noexcept { return memory.leaving[line].data(); }

    GardnerRoom& room;
    const int channel, n;
    RunMemory& memory;
    const std::array<const float*, 2> sweeps;
};

//==============================================================================
/** The rooms' pass for the Schedule: a stretch of the first Channels channels, taken in runs
    through the Stage list. Each channel goes through its graph on its own behind the cut and
    in front of it; the feedback takes the channels side by side in the feedback lanes. After
    each run, the output is the sum of the taps in signal order, which replaces the input. */
template <size_t NumLines>
template <typename Network, size_t Channels>
class GardnerRoom<NumLines>::RunPass
{
public:
    RunPass (GardnerRoom& roomToUse, juce::AudioBuffer<float>& buffer, int start,
             std::array<ChannelDelays, maximumChannels>& delaysToUse) noexcept
        : room (roomToUse), delays (delaysToUse)
    {
        for (size_t c = 0; c < Channels; ++c)
        {
            samples[c] = buffer.getWritePointer ((int) c, start);
            room.runMemory[c].taps = {};
        }
    }

    void take (Stage stage, int from, int n) noexcept
    {
        switch (stage)
        {
            case Stage::inFrontOfTheCut:
                for (size_t c = 0; c < Channels; ++c)
                    goThrough (c, from, n, room.runMemory[c].x.data());
                break;

            case Stage::behindTheCut:
                for (size_t c = 0; c < Channels; ++c)
                    source[c] = goThrough (c, from, n, unknown);
                break;

            case Stage::feedback:
                feedbackLanes (from, n);
                break;
        }
    }

    /** The run's output, once both sides of the graph have met every tap; the next run starts
        with none met. */
    void ran (int n) noexcept
    {
        for (size_t c = 0; c < Channels; ++c)
        {
            auto& memory = room.runMemory[c];
            sumTaps (memory, samples[c] + done, n);
            memory.taps = {};
        }

        done += n;
    }

private:
    static constexpr const float* unknown = nullptr;   // x, behind the cut

    /** One side of channel c's graph over the n samples from `from`; returns what the graph returns. */
    const float* goThrough (size_t c, int from, int n, const float* x) noexcept
    {
        auto& own = delays[c];
        room.enter (own);
        RunStageForms<Network> forms (room, (int) c, n, own.sweeps[byOutput].data() + from,
                                      own.sweeps[byQuadrature].data() + from);
        const float* const y = Network::graph (forms, x, static_cast<const float*> (samples[c] + from));
        room.leave (own);
        return y;
    }

    /** The feedback lanes, the one place where the channels go side by side: x = input +
        feedback sample, then feedback = low-pass (y x decay), over the n samples from `from`,
        the channels as lanes of one loop. It is the rooms' one recurrence, whose steps wait on
        each other, so two channels take the time of one. */
    void feedbackLanes (int from, int n) noexcept
    {
        // The damping filter is a low-pass (set in prepare), whose step this is.
        auto& damping = room.dampingFilter;
        const float coefficient = damping.getCoefficient();
        const float decay = room.parameters.decay;
        std::array<const float*, Channels> input;
        std::array<float*, Channels> x;
        std::array<float, Channels> state, fed;

        for (size_t c = 0; c < Channels; ++c)
        {
            input[c] = samples[c] + from;
            x[c] = room.runMemory[c].x.data();
            state[c] = damping.getState ((int) c);
            fed[c] = room.feedbackSamples[c];
        }

        for (int i = 0; i < n; ++i)
        {
            for (size_t c = 0; c < Channels; ++c)
            {
                x[c][i] = input[c][i] + fed[c];
                fed[c] = OnePoleTPTFilter<float>::lowPassStep (state[c], coefficient, source[c][i] * decay);
            }
        }

        for (size_t c = 0; c < Channels; ++c)
        {
            damping.setState ((int) c, state[c]);
            room.feedbackSamples[c] = fed[c];
        }
    }

    static void sumTaps (const RunMemory& memory, float* out, int n) noexcept
    {
        jassert (std::all_of (memory.taps.begin(), memory.taps.begin() + Network::numTaps,
                              [] (const float* t) { return t != nullptr; }));

        for (int i = 0; i < n; ++i)
        {
            float sum = firstTap (Network::tapGains[0], memory.taps[0][i]);

            for (size_t t = 1; t < Network::numTaps; ++t)
                sum = withTap (sum, Network::tapGains[t], memory.taps[t][i]);

            out[i] = sum;
        }
    }

    GardnerRoom& room;
    std::array<ChannelDelays, maximumChannels>& delays;
    std::array<float*, Channels> samples;         // each channel's stretch: input, then output
    std::array<const float*, Channels> source {}; // each channel's feedback source over the run
    int done = 0;                                 // samples of the stretch whose runs are out
};

//==============================================================================
/* The schedule, the same for the three rooms: the per-block settings, then the block in
   stretches as long as the LFO renders ahead. A stretch goes through the shared Schedule in
   runs as long as its cut, both channels' runs together:

       behind the cut:    for each channel: y = graph (x unknown, input), up to the feedback source
       feedback:          x = input + feedback, feedback = low-pass (y x decay), both channels as lanes
       in front of it:    for each channel: graph (x, input), up to the line the loop closes through
       after the run:     for each channel: output = sum of the taps

   and sample by sample, graph (sample pass, input + feedback, input) for every sample, where a
   line is shorter than one sample. Both give the same output. */

template <size_t NumLines>
template <typename Network>
void GardnerRoom<NumLines>::processNetwork (juce::AudioBuffer<float>& buffer, int numChannels)
{
    static_assert (Network::numLines == NumLines && Network::numTaps <= maximumTaps);
    static_assert (linesSweptBy (Network::lines, byOutput) == 1 && linesSweptBy (Network::lines, byQuadrature) == 1,
                   "every room sweeps one line by each LFO value");

    dampingFilter.setCutoffFrequency (limitCutoff (parameters.damping, sampleRate));

    auto delays = blockDelays (numChannels);

    lfos.forEachStretch (numChannels, buffer.getNumSamples(), (double) parameters.modRate, true,
                         [&] (int start, int n, const LfoValues& lfo)
    {
        for (int channel = 0; channel < numChannels; ++channel)
            sweep (delays[(size_t) channel], lfo.of (channel), n);

        // Both channels' runs together, so that their feedback runs as lanes of one loop.
        const int cut = numChannels == 2 ? std::min (delays[0].cut, delays[1].cut) : delays[0].cut;

        // A cut of 0 (a line shorter than one sample) takes the sample pass, the rooms' form of
        // the sample-by-sample schedule: there a plain delay must push before it reads, which a
        // run, reading all of a line before writing it, cannot do.
        if (cut == 0)
        {
            for (int each = 0; each < numChannels; ++each)
                sampleBySample<Network> (each, buffer.getWritePointer (each, start), n, delays[(size_t) each]);

            return;
        }

        const Schedule<Stage, numStages> schedule { cut, Stage::behindTheCut };

        if (numChannels == 2)
        {
            RunPass<Network, 2> pass (*this, buffer, start, delays);
            schedule.take (n, pass);
        }
        else
        {
            RunPass<Network, 1> pass (*this, buffer, start, delays);
            schedule.take (n, pass);
        }
    });
}

template <size_t NumLines>
template <typename Network>
void GardnerRoom<NumLines>::sampleBySample (int channel, float* samples, int n, ChannelDelays& delays)
{
    enter (delays);

    {
        SamplePass<Network> pass (*this, channel, delays);

        for (int i = 0; i < n; ++i)
        {
            const float input = samples[i];
            pass.sample = i;
            pass.feedBack (Network::graph (pass, input + pass.feedback, input));
            samples[i] = pass.output;
        }

        feedbackSamples[(size_t) channel] = pass.feedback;
    }

    leave (delays);
}

//==============================================================================
template <size_t NumLines>
auto GardnerRoom<NumLines>::blockDelays (int numChannels) const noexcept -> std::array<ChannelDelays, maximumChannels>
{
    const float spm = samplesPerMillisecond();
    std::array<ChannelDelays, maximumChannels> delays;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto& own = delays[(size_t) channel];

        for (size_t line = 0; line < NumLines; ++line)
        {
            own.block[line] = lineDelay (line, spm, channel);
            own.held[line] = withinLine (own.block[line]);
        }
    }

    return delays;
}

template <size_t NumLines>
void GardnerRoom<NumLines>::sweep (ChannelDelays& delays, const LfoStretch& lfo, int n) const noexcept
{
    // The swing is in samples, the same at every sample rate and room size.
    const auto depth = (double) parameters.modDepth;

    for (size_t line = 0; line < NumLines; ++line)
    {
        const auto by = lineTable[line].sweep;

        if (by == unswept)
            continue;

        const double* const values = by == byOutput ? lfo.output.data() : lfo.quadrature.data();
        const auto blockDelay = (double) delays.block[line];
        float* const swept = delays.sweeps[by].data();

        for (int i = 0; i < n; ++i)
            swept[i] = withinLine ((float) (blockDelay + modulationSwing * values[i] * depth));
    }

    delays.cut = shortestWholeDelay (delays, n);
}

template <size_t NumLines>
int GardnerRoom<NumLines>::shortestWholeDelay (const ChannelDelays& delays, int n) const noexcept
{
    // Every delay is held within the line, so none is longer than maximumDelay.
    int shortest = maximumDelay;

    for (size_t line = 0; line < NumLines; ++line)
    {
        if (lineTable[line].sweep != unswept)
            continue;

        const float delay = delays.held[line];

        if (! (delay >= 1.0f))
            return 0;

        shortest = std::min (shortest, (int) delay);
    }

    // A sweep's delays lie in [0, maximumDelay] or are NaN; one below 1 or NaN (which fails
    // every compare) counts as 0, so that whole parts are taken only where they are defined.
    // The minimum of whole numbers does not depend on the order it is taken in.
    const auto& byOutputDelays = delays.sweeps[byOutput];
    const auto& byQuadratureDelays = delays.sweeps[byQuadrature];

    for (size_t i = 0; i < (size_t) n; ++i)
    {
        const float a = byOutputDelays[i] >= 1.0f ? byOutputDelays[i] : 0.0f;
        const float b = byQuadratureDelays[i] >= 1.0f ? byQuadratureDelays[i] : 0.0f;
        shortest = std::min (shortest, std::min ((int) a, (int) b));
    }

    return shortest;
}

template <size_t NumLines>
void GardnerRoom<NumLines>::enter (const ChannelDelays& delays) noexcept
{
    for (size_t line = 0; line < NumLines; ++line)
        lines[line].setDelay (delays.held[line]);
}

template <size_t NumLines>
void GardnerRoom<NumLines>::leave (ChannelDelays& delays) noexcept
{
    for (size_t line = 0; line < NumLines; ++line)
        delays.held[line] = lines[line].getDelay();
}

//==============================================================================
template <size_t NumLines>
void GardnerRoom<NumLines>::prepareAlgorithm (const juce::dsp::ProcessSpec& spec)
{
    for (auto& line : lines)
        line.prepare (spec);

    dampingFilter.prepare (spec);
    dampingFilter.setType (juce::dsp::FirstOrderTPTFilterType::lowpass);

    lfos.prepare ((int) spec.numChannels, spec.sampleRate);

    reset();
}

template <size_t NumLines>
void GardnerRoom<NumLines>::reset()
{
    for (auto& line : lines)
        line.reset();

    dampingFilter.reset();
}

template <size_t NumLines>
void GardnerRoom<NumLines>::restart()
{
    reset();
    lfos.restart();
    feedbackSamples = {};
}

template <size_t NumLines>
float GardnerRoom<NumLines>::samplesPerMillisecond() const noexcept
{
    // Whole samples per millisecond: 44 at 44.1 kHz, which sets the rooms' lengths.
    return (float) ((int) sampleRate / 1000);
}

template <size_t NumLines>
float GardnerRoom<NumLines>::lineDelay (size_t line, float spm, int channel) const noexcept
{
    const auto& length = lineTable[line];
    const float offset = channelOffsets[(size_t) channel];

    if (length.formedInDouble())
        return (float) (length.lengthMs * (double) spm * (double) parameters.roomSize + (double) offset);

    return (float) length.lengthMs * spm * parameters.roomSize + offset;
}

template <size_t NumLines>
float GardnerRoom<NumLines>::withinLine (float delay) noexcept
{
    // The long lines exceed the maximum at high sample rates and large room sizes, and a deep
    // sweep can fall below zero: both are held within the line here, so that every delay handed
    // to a pop is taken (a negative one would keep the delay before).
    return juce::jlimit (0.0f, (float) maximumDelay, delay);
}

template <size_t NumLines>
float GardnerRoom<NumLines>::getLineDelay (size_t line, int channel) const noexcept
{
    return lineDelay (line, samplesPerMillisecond(), channel);
}

//==============================================================================
GardnerSmallRoom::GardnerSmallRoom (MemorySource& memory) : GardnerRoom (SmallRoom::lines, SmallRoom::channelOffset, memory) {}
void GardnerSmallRoom::process (juce::AudioBuffer<float>& buffer, int numChannels) { processNetwork<SmallRoom> (buffer, numChannels); }

GardnerMediumRoom::GardnerMediumRoom (MemorySource& memory) : GardnerRoom (MediumRoom::lines, MediumRoom::channelOffset, memory) {}
void GardnerMediumRoom::process (juce::AudioBuffer<float>& buffer, int numChannels) { processNetwork<MediumRoom> (buffer, numChannels); }

GardnerLargeRoom::GardnerLargeRoom (MemorySource& memory) : GardnerRoom (LargeRoom::lines, LargeRoom::channelOffset, memory) {}
void GardnerLargeRoom::process (juce::AudioBuffer<float>& buffer, int numChannels) { processNetwork<LargeRoom> (buffer, numChannels); }

template class GardnerRoom<6>;
template class GardnerRoom<10>;
template class GardnerRoom<11>;
