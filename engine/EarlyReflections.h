#pragma once

#include "CustomDelays.h"
#include "OnePoleTPTFilter.h"
#include "ReverbAlgorithm.h"

#include <array>
#include <vector>

/** The always-on early-reflection stage: the block summed to mono feeds one tap delay;
    each channel reads three taps (weights 1, decay, decay squared) scaled by the room size
    and, unless the mono flag is set, adds its neighbour's reflections 35 samples later
    through a gentle low-pass. The result replaces the block.

    The tap delay is read a block at a time: a tap at distance d after pushing sample i gives
    the input d - 1 samples before it, so each tap reads two contiguous runs, one from the
    history before the block and one from the block itself, which vectorise. Every tap reads
    a sample as the double of the sample times the tap gain, so the history holds that
    double, formed once per sample instead of once per tap. */
class EarlyReflections : public ReverbAlgorithm
{
public:
    EarlyReflections();

    /** Clears the tap history, the cross-feed lines and their low-passes. */
    void reset() override;

    /** The same as reset: it keeps nothing that prepare clears. */
    void restart() override { reset(); }

    /** True switches the cross-feed between channels off. */
    void setMonoFlag (bool flag) noexcept { monoFlag = flag; }

    static constexpr int numTaps = 3;
    static constexpr std::array<std::array<int, numTaps>, 2> tapLists { { { 441, 2929, 6319 }, { 1191, 3948, 9462 } } };
    static constexpr int crossFeedDelay = 35;

private:
    /** Allocates per-channel state, the tap history and the mono scratch for spec.maximumBlockSize samples. */
    void prepareAlgorithm (const juce::dsp::ProcessSpec& spec) override;

    /** Channels beyond the prepared count are left as they are. */
    void process (juce::AudioBuffer<float>& buffer, int numChannels) override;

    using CrossFeedLine = LinearDelayLine<float>;

    /** The samples the tap delay holds: a line for 22050 samples of delay keeps 22051. */
    static constexpr int historyLength = 22051;

    int lagFor (int distance) const noexcept;
    void addTap (float* sums, int numSamples, int lag, double weight) const noexcept;
    void appendToHistory (int numSamples) noexcept;
    void addCrossFeed (float* const* channels, int numChannels, int numSamples) noexcept;

    std::vector<double> history;     // the scaled mono input, a ring of historyLength samples
    int historyEnd = 0;              // where the next sample goes
    std::vector<CrossFeedLine> crossFeedLines;
    std::vector<OnePoleTPTFilter<float>> crossFeedFilters;
    std::vector<double> scaledInput; // the block's scaled mono input; scratch, sized in prepare
    float gain = 1.0f;
    bool monoFlag = false;
};
