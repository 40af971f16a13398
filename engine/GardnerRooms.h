#pragma once

#include "CustomDelays.h"
#include "LFO.h"
#include "OnePoleTPTFilter.h"
#include "ReverbAlgorithm.h"

#include <array>
#include <cstddef>

/** One row of a room's line table: the line's nominal length, the gain of the stage it
    serves (an allpass stage's, or the nest's whose tail it is; 0 for a plain delay) and the
    LFO value that sweeps its delay, if any. */
struct GardnerRoomLine
{
    enum Sweep : size_t { byOutput, byQuadrature, unswept };

    double lengthMs;
    double gain;
    Sweep sweep;

    /** The fractional lengths (4.7, 8.3, 9.8, 29.2 ms) are double constants, so their delays are
        formed in double and rounded once; the whole-millisecond ones in float. */
    constexpr bool formedInDouble() const noexcept { return lengthMs != (double) (long long) lengthMs; }
};

/** What the three Gardner rooms share: per channel a fixed network of plain delays,
    allpass stages and nest stages, whose end is scaled by decay, low-passed and added to
    the next input sample; taps along the way form the wet output, which replaces the
    channel. Delays are milliseconds x whole samples per millisecond x room size, plus a
    per-channel offset on channel 1 that decorrelates the two channels.

    Serves one or two channels: channels beyond the prepared count, or beyond the two the
    per-channel tables hold, are left as they are. Each room's network is written once, in
    GardnerRooms.cpp, as a graph over a pass; processNetwork takes it through the shared
    Schedule in runs of samples, or sample by sample where a line is shorter than one sample. */
template <size_t NumLines>
class GardnerRoom : public ReverbAlgorithm
{
public:
    using LineTable = std::array<GardnerRoomLine, NumLines>;

    static constexpr size_t numLines = NumLines;
    static constexpr int maximumDelay = 22050;   // samples, at every sample rate
    static constexpr int maximumChannels = 2;    // entries of the per-channel tables
    static constexpr double modulationSwing = 24.0; // samples either side at full depth


    /** Clears every delay line and the damping low-pass; the LFOs and the feedback samples stay. */
    void reset() override;

    /** As reset, and the LFOs and the feedback samples back where prepare left them. */
    void restart() override;

    /** The delay in samples (before modulation) that a line runs at on channel 0 or 1,
        for the stored room size and the prepared sample rate. */
    float getLineDelay (size_t line, int channel) const noexcept;

protected:
    GardnerRoom (const LineTable& lineTableToUse, float channelOneOffset, MemorySource& memoryToUse)
        : ReverbAlgorithm (1.75f, memoryToUse, maximumChannels), lineTable (lineTableToUse),
          channelOffsets { 0.0f, channelOneOffset }
    {
        for (auto& line : lines)
            line.setMaximumDelayInSamples (maximumDelay);
    }

    /** The block through the room's network (see GardnerRooms.cpp for what a Network holds). */
    template <typename Network>
    void processNetwork (juce::AudioBuffer<float>& buffer, int numChannels);

private:
    using RoomDelayLine = LinearDelayLine<float>;
    using Run = std::array<float, LfoStretch::capacity>;

    static constexpr size_t maximumTaps = 3;   // output taps of any room

    /** A room's network as the Schedule takes it, in signal order: the stages in front of the
        line its loop closes through (from the network's input to that line's write), the
        stages behind it (from that line's read to the feedback source), and the feedback (the
        source x decay low-passed, entering with the next input sample). The loop is cut at
        that line's read, so runs start behind it; as every stage reads its line before it
        writes it, the cut in samples is the shortest whole delay of any line. */
    enum class Stage { inFrontOfTheCut, behindTheCut, feedback };
    static constexpr int numStages = 3;

    template <typename Network> class SamplePass;
    template <typename Network> class RunStageForms;
    template <typename Network, size_t Channels> class RunPass;

    /** One channel's delays: the block's, before modulation; what the lines' one shared delay
        holds for this channel between its goings through the graph; the swept lines' delays
        over the current stretch (by GardnerRoomLine::Sweep); and the stretch's cut. */
    struct ChannelDelays
    {
        std::array<float, NumLines> block, held;
        std::array<Run, 2> sweeps;
        int cut;
    };

    /** What one channel's run keeps from the stages behind the cut to those in front of it:
        the run leaving each stage (a nest's under its tail line), the medium room's input
        entering again, the network's input x, and the output taps in signal order (each run
        starts with none met). */
    struct RunMemory
    {
        std::array<Run, NumLines> leaving;
        Run inputAgain;
        Run x;
        std::array<const float*, maximumTaps> taps {};
    };

    /** Allocates per-channel state for spec.numChannels, then clears the lines and the low-pass. */
    void prepareAlgorithm (const juce::dsp::ProcessSpec& spec) override;

    float samplesPerMillisecond() const noexcept;
    float lineDelay (size_t line, float spm, int channel) const noexcept;
    static float withinLine (float delay) noexcept;

    /** Each channel's block delays. */
    std::array<ChannelDelays, maximumChannels> blockDelays (int numChannels) const noexcept;

    /** The swept lines' delays over a stretch of n samples: the block delay plus the swing x lfo
        x modDepth; then the stretch's cut. */
    void sweep (ChannelDelays& delays, const LfoStretch& lfo, int n) const noexcept;

    /** The cut over a stretch of n samples: the shortest whole delay of any line (a swept
        line's over the stretch's sweeps); 0 where a line is shorter than one sample. (A line
        never reads the slot this sample writes, even at its full length, so reads may come
        before writes at every delay of 1 or more.) */
    int shortestWholeDelay (const ChannelDelays& delays, int n) const noexcept;

    /** A line holds one delay for all its channels: a channel's pass sets its own first, and
        keeps what its swept reads left. */
    void enter (const ChannelDelays& delays) noexcept;
    void leave (ChannelDelays& delays) noexcept;

    template <typename Network>
    void sampleBySample (int channel, float* samples, int n, ChannelDelays& delays);

    EngineArray<RoomDelayLine, NumLines> lines { memory };
    OnePoleTPTFilter<float> dampingFilter { memory };
    Lfos lfos { Lfos::Layout::onePerChannel, 0.25, memory };
    std::array<float, maximumChannels> feedbackSamples {};

    LineTable lineTable;
    std::array<float, maximumChannels> channelOffsets;
    std::array<RunMemory, maximumChannels> runMemory;
};

/** The small room: 24 ms delay, a nest of two allpasses, a nest of one allpass; taps 2.0
    after each nest. */
class GardnerSmallRoom : public GardnerRoom<6>
{
public:
    explicit GardnerSmallRoom (MemorySource& memory = heapMemory());

    void process (juce::AudioBuffer<float>& buffer, int numChannels) override;
};

/** The medium room: a nest of two allpasses straight at the input, delays and an allpass,
    decay inside the loop, the dry input fed in again in front of the second nest; three
    taps of 1.0. */
class GardnerMediumRoom : public GardnerRoom<10>
{
public:
    explicit GardnerMediumRoom (MemorySource& memory = heapMemory());

    void process (juce::AudioBuffer<float>& buffer, int numChannels) override;
};

/** The large room: two allpasses, delays with a tap 0.68 after 4 ms, a nest of one
    allpass, a tap 0.28, a nest of two allpasses and a last tap 0.28. */
class GardnerLargeRoom : public GardnerRoom<11>
{
public:
    explicit GardnerLargeRoom (MemorySource& memory = heapMemory());

    void process (juce::AudioBuffer<float>& buffer, int numChannels) override;
};
