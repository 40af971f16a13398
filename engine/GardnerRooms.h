#pragma once

#include "CustomDelays.h"
#include "LFO.h"
#include "OnePoleTPTFilter.h"
#include "ReverbAlgorithm.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

/** The nominal length of one room line and the precision its delay is formed in.
    The fractional lengths (4.7, 8.3, 9.8, 29.2 ms) are double constants, so their
    delays are formed in double and rounded once; the whole-millisecond ones in float. */
struct GardnerRoomLine
{
    double lengthMs;
    bool formedInDouble;
};

/** What the three Gardner rooms share: per channel a fixed network of plain delays,
    allpass stages and nest stages, whose end is scaled by decay, low-passed and added to
    the next input sample; taps along the way form the wet output, which replaces the
    channel. Delays are milliseconds x whole samples per millisecond x room size, plus a
    per-channel offset on channel 1 that decorrelates the two channels.

    Serves one or two channels: channels beyond the prepared count, or beyond the two the
    per-channel tables hold, are left as they are. A room hands its graph to processChannels
    as lambdas, twice: as stages over runs of samples, and sample by sample for the settings
    whose lines are too short for runs; so the hot loops make no virtual call. */
template <size_t NumLines>
class GardnerRoom : public ReverbAlgorithm
{
public:
    using RoomDelayLine = LinearDelayLine<float>;
    using LineTable = std::array<GardnerRoomLine, NumLines>;

    static constexpr int maximumDelay = 22050;   // samples, at every sample rate
    static constexpr int maximumChannels = 2;    // entries of the per-channel tables
    static constexpr double modulationSwing = 24.0; // samples either side at full depth

    ~GardnerRoom() override {}

    /** Clears every delay line and the damping low-pass; the LFOs and the feedback samples stay. */
    void reset() override;

    /** The delay in samples (before modulation) that a line runs at on channel 0 or 1,
        for the stored room size and the prepared sample rate. */
    float getLineDelay (size_t line, int channel) const noexcept;

protected:
    GardnerRoom (const LineTable& lengths, float channelOneOffset)
        : ReverbAlgorithm (1.75f, maximumChannels), lineTable (lengths), channelOffsets { 0.0f, channelOneOffset }
    {
        for (auto& line : lines)
            line.setMaximumDelayInSamples (maximumDelay);
    }

    /** One channel of the room for a stretch of samples: its lines and its low-pass as cursors
        (their state in locals while it lives), and the block's decay. The rooms' stage forms
        work on it; u is the value entering a stage, the result the value leaving it. They are
        forced inline: a call per stage would keep the cursors in memory. */
    class ChannelPass
    {
    public:
        forcedinline ChannelPass (GardnerRoom& room, int channel) noexcept;

        forcedinline float plainDelay (size_t line, float u) noexcept;
        forcedinline float allpass (size_t line, double gain, float u) noexcept;

        /** An allpass stage that reads at sweptDelay samples, which becomes the line's delay. */
        forcedinline float modulatedAllpass (size_t line, double gain, float u, float sweptDelay) noexcept;

        /** A nest stage on the tail line; innerChain (float) -> float runs the inner allpass stages. */
        template <typename InnerChain>
        forcedinline float nest (size_t tail, double gain, float u, InnerChain&& innerChain) noexcept;

        forcedinline void firstTap (double gain, float x) noexcept;
        forcedinline void addTap (double gain, float x) noexcept;

        /** feedback = low-pass (y x decay); returns the tap sum. */
        forcedinline float feedBackAndOutput (float y) noexcept;

        const float decay;
        float feedback;   // enters with the next input sample

    private:
        std::array<Cursor<RoomDelayLine>, NumLines> lines;
        Cursor<OnePoleTPTFilter<float>> damping;
        float output = 0.0f;
    };

    // Every room sweeps line 1 by the LFO's output and line 4 by its quadrature.
    static constexpr size_t sweptByOutput = 1, sweptByQuadrature = 4;

    using Run = std::array<float, LfoStretch::capacity>;

    /** What a channel's run keeps between the stages before the feedback low-pass and those
        after it: the stages' outputs, and x = input + feedback sample. */
    struct RunStore
    {
        std::array<Run, 6> runs;
        Run x;
    };

    /** One channel of the room for a run of samples no longer than any line's whole delay, taken
        stage by stage: each stage a loop over the run. A line read before it is written in the
        sample loop (an allpass, a nest's tail) then reads only what earlier runs wrote, so all
        its reads can come first and all its writes last; so can a plain delay's. The stage
        arithmetic is the sample loop's, operation for operation. Each stage holds its lines as
        cursors only while it runs. */
    class RunPass
    {
    public:
        RunPass (GardnerRoom& roomToUse, int channelToUse, int numSamples, const float* delays1,
                 const float* delays4) noexcept
            : n (numSamples), decay (roomToUse.parameters.decay), room (roomToUse), channel (channelToUse),
              sweptDelays1 (delays1), sweptDelays4 (delays4)
        {
        }

        /** The reads of a plain delay whose input is known only later (handed to write). */
        void read (size_t line, float* out) noexcept;
        void write (size_t line, const float* in) noexcept;

        /** A plain delay whose input is already known. */
        void delay (size_t line, const float* in, float* out) noexcept;

        void allpass (size_t line, double gain, const float* u, float* out) noexcept;

        /** An allpass that reads at the run's swept delays of line 1 or line 4. */
        void modulatedAllpass (size_t line, double gain, const float* u, float* out) noexcept;

        /** A nest stage on the tail line; innerChain (const float* in, float* out) runs the
            inner allpass stages over the run. */
        template <typename InnerChain>
        void nest (size_t tail, double gain, const float* u, float* out, InnerChain&& innerChain) noexcept;

        const int n;
        const float decay;

    private:
        void allpassStage (size_t line, double gain, const float* u, float* out, const float* sweptDelays) noexcept;

        GardnerRoom& room;
        const int channel;
        const float* const sweptDelays1;
        const float* const sweptDelays4;
    };

    /** The per-block settings, then the block in stretches as long as the LFO renders ahead,
        each in runs. A run of a channel: `lead (runPass, samples, store)` runs the stages up to
        the feedback low-pass and returns its input y; then, sample by sample, x = input +
        feedback sample and feedback = low-pass (y x decay), for both channels side by side;
        then `close (runPass, samples, store)` runs the stages that take store.x and replaces
        the run's samples by the room's output. Where a line is too short for runs, the stretch
        goes sample by sample instead: `graph (pass, x, input, delay1, delay4)` on every sample
        returns the room's output for it; delay1 and delay4 are the swept delays lines 1 and 4
        read at for the sample. Both give the same output. */
    template <typename Graph, typename Lead, typename Close>
    void processChannels (juce::AudioBuffer<float>& buffer, int numChannels, Graph&& graph, Lead&& lead, Close&& close);

    std::array<RoomDelayLine, NumLines> lines;
    OnePoleTPTFilter<float> dampingFilter;
    Lfos lfos { Lfos::Layout::onePerChannel, 0.25 };
    std::array<float, maximumChannels> feedbackSamples {};
    int wholeSampleRate = 44100;   // the rooms' lengths and cutoff limit follow the rate in whole hertz

private:
    /** Allocates per-channel state for spec.numChannels, then clears the lines and the low-pass. */
    void prepareAlgorithm (const juce::dsp::ProcessSpec& spec) override;

    float samplesPerMillisecond() const noexcept;
    float lineDelay (size_t line, float spm, int channel) const noexcept;
    static float withinLine (float delay) noexcept;

    /** The longest run that can go stage by stage over a stretch of n samples: the shortest
        whole delay of any line (a swept line's over the stretch's sweeps); 0 where a line is
        shorter than one sample. (A line never reads the slot this sample writes, even at its
        full length, so reads may come before writes at every delay of 1 or more.) */
    int longestRun (const std::array<float, NumLines>& delays, const float* delays1, const float* delays4,
                    int n) const noexcept;

    /** x = input + feedback sample, then feedback = low-pass (y x decay), over count samples of
        the first Channels channels, the channels as lanes of one loop: the rooms' one
        recurrence, whose steps wait on each other, so two channels take the time of one. */
    template <size_t Channels>
    void feedBack (int count, const std::array<const float*, Channels>& y,
                   const std::array<const float*, Channels>& input, const std::array<float*, Channels>& x) noexcept;

    /** The delays a swept line reads at over a stretch: its block delay plus the swing x lfo x modDepth. */
    void formSweptDelays (float* sweptDelays, float blockDelay, const double* lfo, int numSamples) const noexcept;

    LineTable lineTable;
    std::array<float, maximumChannels> channelOffsets;
    std::array<RunStore, maximumChannels> runStores;
};

/** The small room: 24 ms delay, a nest of two allpasses, a nest of one allpass; taps 2.0
    after each nest. */
class GardnerSmallRoom : public GardnerRoom<6>
{
public:
    GardnerSmallRoom();
    ~GardnerSmallRoom() override {}

    void process (juce::AudioBuffer<float>& buffer, int numChannels) override;

    static constexpr LineTable lineLengths { { { 24.0, false }, { 22.0, false }, { 8.3, true },
                                         { 4.7, true }, { 30.0, false }, { 36.0, false } } };
    static constexpr float channelOffset = 7.0f;

private:
    enum : size_t { line0, line1, line2, line3, line4, line5 };
};

/** The medium room: a nest of two allpasses straight at the input, delays and an allpass,
    decay inside the loop, the dry input fed in again in front of the second nest; three
    taps of 1.0. */
class GardnerMediumRoom : public GardnerRoom<10>
{
public:
    GardnerMediumRoom();
    ~GardnerMediumRoom() override {}

    void process (juce::AudioBuffer<float>& buffer, int numChannels) override;

    static constexpr LineTable lineLengths { { { 8.3, true }, { 22.0, false }, { 4.7, true }, { 5.0, false },
                                         { 30.0, false }, { 67.0, false }, { 15.0, false }, { 9.8, true },
                                         { 29.2, true }, { 108.0, false } } };
    static constexpr float channelOffset = 15.0f;

private:
    enum : size_t { line0, line1, line2, line3, line4, line5, line6, line7, line8, line9 };
};

/** The large room: two allpasses, delays with a tap 0.68 after 4 ms, a nest of one
    allpass, a tap 0.28, a nest of two allpasses and a last tap 0.28. */
class GardnerLargeRoom : public GardnerRoom<11>
{
public:
    GardnerLargeRoom();
    ~GardnerLargeRoom() override {}

    void process (juce::AudioBuffer<float>& buffer, int numChannels) override;

    static constexpr LineTable lineLengths { { { 8.0, false }, { 12.0, false }, { 4.0, false }, { 17.0, false },
                                         { 62.0, false }, { 25.0, false }, { 31.0, false }, { 3.0, false },
                                         { 76.0, false }, { 30.0, false }, { 24.0, false } } };
    static constexpr float channelOffset = 23.0f;

private:
    enum : size_t { line0, line1, line2, line3, line4, line5, line6, line7, line8, line9, line10 };
};
