#pragma once

#include "CustomDelays.h"
#include "OnePoleTPTFilter.h"
#include "LFO.h"
#include "ReverbAlgorithm.h"

#include <array>

/** A multi-tap echo cloud. Each channel feeds its own tap line; four fixed taps per channel
    (times in ms, different for the two channels) form the output, and sixteen taps scaled by
    the room size and swept by the channel's LFO in four phases are summed, low-passed at the
    damping cutoff, scaled by decay, high-passed at 20 Hz and fed back with the next input.
    The output holds delayed signal only. Handles up to two channels. */
class Constellation : public ReverbAlgorithm
{
public:
    explicit Constellation (MemorySource& memory = heapMemory());

    /** Clears the tap line and the damping low-pass; the high-pass, LFOs and feedback stay. */
    void reset() override;

    /** As reset, and the high-pass, the LFOs and the feedback back where prepare left them. */
    void restart() override;

    static constexpr int maximumDelay = 22050;
    static constexpr int numOutputChannels = 2;
    static constexpr int numFixedTaps = 4;
    static constexpr int numModulatedTaps = 16;

    /** The largest decay whose worst-case loop gain, 16/7 x decay, stays at 0.98. */
    static constexpr float maximumStableDecay = 0.98f * 7.0f / 16.0f;

    /** Output taps, ms; row 0 for channel 0, row 1 for channel 1. Not scaled by the room size. */
    static constexpr std::array<std::array<float, numFixedTaps>, numOutputChannels> fixedTapTimesMs { {
        { 175.0f, 60.0f, 190.0f, 137.0f },
        { 160.0f, 77.0f, 212.0f, 112.0f } } };

    /** Feedback taps, ms, before the room size. Tap l is swept by LFO phase l % 4
        (0, 90, 180, 270 degrees). */
    static constexpr std::array<float, numModulatedTaps> modulatedTapTimesMs {
        47.0f, 158.0f, 200.0f, 233.0f, 120.0f, 169.0f, 209.0f, 240.0f,
        134.0f, 180.0f, 217.0f, 244.0f, 146.0f, 190.0f, 225.0f, 247.0f };

private:
    /** Allocates one line row, filter state, LFO and feedback value per spec channel, then clears. */
    void prepareAlgorithm (const juce::dsp::ProcessSpec& spec) override;

    /** Channels beyond the prepared count, and beyond the second, are left as they are. */
    void process (juce::AudioBuffer<float>& buffer, int numChannels) override;

    DelayLineWithSampleAccess<float> tapDelay { maximumDelay, memory };
    OnePoleTPTFilter<float> dampingFilter { memory };
    OnePoleTPTFilter<float> highPassFilter { memory };
    Lfos lfos { Lfos::Layout::onePerChannel, 0.25, memory };
    EngineVector<float> channelFeedback { memory };
    float samplesPerMs = 44.1f;
};

/** A long, dense smear. A mono signal (channel 0, or the mean of channels 0 and 1) runs through
    24 swept allpass sections in series, each followed by a one-pole low-pass; every channel then
    takes the chain's output through four swept allpass sections of its own (two sets of lengths,
    alternating by channel) and a level that follows decay. The output holds the wet signal only. */
class EventHorizon : public ReverbAlgorithm
{
public:
    explicit EventHorizon (MemorySource& memory = heapMemory());

    /** Clears every allpass section's line; low-passes and LFO keep their state. */
    void reset() override;

    /** Every section, low-pass and the LFO back where prepare left them. */
    void restart() override;

    /** The level applied to every output sample. */
    float getOutputGain() const noexcept { return outputGain; }

    static constexpr int numSeriesAllpasses = 24;
    static constexpr int numChannelAllpasses = 4;
    static constexpr int seriesMaximumDelay = 22050;

    /** Series section lengths in samples (not following the sample rate); section i is swept
        by LFO phase i % 4. */
    static constexpr std::array<float, numSeriesAllpasses> seriesDelays {
        271.0f, 2003.0f, 337.0f, 1487.0f,
        2719.0f, 1109.0f, 3121.0f, 541.0f,
        3923.0f, 1609.0f, 701.0f, 1303.0f,
        2549.0f, 439.0f, 3583.0f, 977.0f,
        1877.0f, 211.0f, 2251.0f, 487.0f,
        823.0f, 2917.0f, 3307.0f, 3767.0f };

    /** Per-channel section lengths in samples; channel ch uses set ch % 2, section k phase k. */
    static constexpr std::array<std::array<float, numChannelAllpasses>, 2> channelDelays { {
        { 251.0f, 919.0f, 571.0f, 389.0f },
        { 241.0f, 577.0f, 911.0f, 397.0f } } };

    /** The output level for a decay already clamped to [0.1, 1]. */
    static float outputGainForDecay (float decay) noexcept;

private:
    using ChannelSections = EngineArray<Allpass<float>, numChannelAllpasses>;

    /** Allocates the sections, low-passes, per-channel state and the mono scratch for
        spec.maximumBlockSize samples, then clears the sections. */
    void prepareAlgorithm (const juce::dsp::ProcessSpec& spec) override;

    /** Never allocates for blocks up to the prepared maximum size. Channels beyond the
        prepared count are left as they are. */
    void process (juce::AudioBuffer<float>& buffer, int numChannels) override;

    /** After the shared rule (room size 0.25..2.5): decay clamped to [0.1, 1] and the output
        level derived from it. */
    void parametersChanged() override;

    /** Calls visit (section) for every allpass section, the series ones first. */
    template <typename Visit>
    void forEachSection (Visit&& visit)
    {
        for (auto& section : seriesAllpasses)
            visit (section);

        for (auto& sections : channelAllpasses)
            for (auto& section : sections)
                visit (section);
    }

    EngineVector<Allpass<float>> seriesAllpasses { memory };
    EngineVector<ChannelSections> channelAllpasses { memory };
    EngineVector<OnePoleTPTFilter<float>> lowPassFilters { memory };
    Lfos lfos { Lfos::Layout::shared, 0.25, memory }; // rendered ahead, a stretch at a time
    EngineVector<float> monoSignal { memory };        // scratch, sized in prepare
    float outputGain = 0.5f;
};
