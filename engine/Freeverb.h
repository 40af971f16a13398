#pragma once

#include "CustomDelays.h"
#include "LFO.h"
#include "OnePoleTPTFilter.h"
#include "ReverbAlgorithm.h"

#include <array>
#include <cstddef>
#include <vector>

/** A Schroeder network: eight feedback combs in parallel, each with a first-order low-pass
    in its loop, whose mean runs through four allpasses in series; the first and third
    allpass have their delay swept by the channel's sine LFO. Lengths are in samples at
    every sample rate; channel c runs every line stereoSpread x c samples longer.

    The wet signal replaces each processed channel; channels beyond the prepared count are
    left as they are. Never allocates in processBlock. */
class Freeverb : public ReverbAlgorithm
{
public:
    explicit Freeverb (MemorySource& memory = heapMemory()) : ReverbAlgorithm (1.75f, memory) {}

    /** Clears the lines and the low-passes; the LFOs keep their phase. */
    void reset() override;

    /** As reset, and the LFOs back at their start phase. */
    void restart() override;

    /** The delays in samples a channel runs at for the stored room size, before the sweep. */
    float getCombDelay (size_t comb, int channel) const noexcept;
    float getAllpassDelay (size_t allpass, int channel) const noexcept;

    static constexpr size_t numCombs = 8;
    static constexpr size_t numAllpasses = 4;
    static constexpr std::array<float, numCombs> combDelays { 1557, 1617, 1491, 1422, 1277, 1356, 1188, 1116 };
    static constexpr std::array<float, numAllpasses> allpassDelays { 225, 441, 556, 341 };
    static constexpr float stereoSpread = 23.0f;   // samples per channel index
    static constexpr float allpassGain = 0.5f;
    static constexpr double sweepDepth = 12.0;     // samples either side at full depth

private:
    /** Allocates every line (half a second at the spec's rate), low-pass and LFO for
        spec.numChannels, then clears them. */
    void prepareAlgorithm (const juce::dsp::ProcessSpec& spec) override;

    void process (juce::AudioBuffer<float>& buffer, int numChannels) override;

    using Line = LinearDelayLine<float>;
    static constexpr int stretchLength = LfoStretch::capacity;

    /** A channel's part of a stretch: its input, and per comb what the comb read and, once
        low-passed, what it writes back. */
    struct CombStretch
    {
        std::array<float, stretchLength> input;
        std::array<std::array<float, stretchLength>, numCombs> lanes;
    };

    /** The combs' network, in signal order: every comb read and the mean of the reads taken,
        then every comb fed the low-pass of the input and decay x what it read. */
    enum class CombStage { read, feed };

    /** Takes the combs' stages over a stretch for Channels channels from a first one on. */
    template <int Channels>
    struct CombPass;

    /** The combs' cut: the shortest whole comb delay of the first numChannels channels at the
        stored room size. */
    int shortestCombDelay (int numChannels) noexcept;

    /** Reads samples from .. from + count - 1 of every comb of the channel and leaves their
        mean in samples; keeps the input and the reads in the channel's CombStretch. */
    void readCombs (float* samples, int channel, int from, int count) noexcept;

    /** Low-passes what readCombs kept of Channels channels from firstChannel on (side by
        side, one lane per comb and channel) and writes it into the combs. */
    template <int Channels>
    void feedCombs (int firstChannel, int from, int count) noexcept;

    /** The four allpasses in series over a channel's stretch of numSamples; lfo holds the
        channel's LFO values for it. */
    void takeAllpasses (float* samples, int channel, int numSamples, const double* lfo) noexcept;

    EngineArray<Line, numCombs> combs { memory };
    EngineArray<Line, numAllpasses> allpasses { memory };
    EngineArray<OnePoleTPTFilter<float>, numCombs> combFilters { memory };
    Lfos lfos { Lfos::Layout::onePerChannel, 0.25, memory };

    // Two channels' stretches, so that a pair of channels runs its low-passes together.
    std::array<CombStretch, 2> combStretches;

    // Per channel, the delays its allpass lines hold between the stretches of a block.
    EngineVector<std::array<float, numAllpasses>> heldAllpassDelays { memory };
};
