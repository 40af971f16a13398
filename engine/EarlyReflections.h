#pragma once

#include "CustomDelays.h"
#include "OnePoleTPTFilter.h"
#include "ReverbProcessorBase.h"

#include <array>
#include <vector>

/** The always-on early-reflection stage: the block summed to mono feeds one tap delay;
    each channel reads three taps (weights 1, decay, decay squared) scaled by the room size
    and, unless the mono flag is set, adds its neighbour's reflections 35 samples later
    through a gentle low-pass. The result replaces the block. */
class EarlyReflections : public ReverbProcessorBase
{
public:
    EarlyReflections();
    ~EarlyReflections() override {}

    /** Allocates per-channel state and the mono scratch for spec.maximumBlockSize samples. */
    void prepare (const juce::dsp::ProcessSpec& spec) override;

    /** In place; channels beyond the prepared count are left as they are. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    void reset() override;

    ReverbProcessorParameters& getParameters() override { return parameters; }
    void setParameters (const ReverbProcessorParameters& newParameters) override;

    /** True switches the cross-feed between channels off. */
    void setMonoFlag (bool flag) noexcept { monoFlag = flag; }

    static constexpr int numTaps = 3;
    static constexpr std::array<std::array<int, numTaps>, 2> tapLists { { { 441, 2929, 6319 }, { 1191, 3948, 9462 } } };
    static constexpr int crossFeedDelay = 35;

private:
    using CrossFeedLine = LinearDelayLine<float>;

    ReverbProcessorParameters parameters;
    ParameterHandover handover { 1.75f };
    DelayLineWithSampleAccess<float> tapDelay { 22050 };
    std::vector<CrossFeedLine> crossFeedLines;
    std::vector<OnePoleTPTFilter<float>> crossFeedFilters;
    std::vector<float> reflections;
    std::vector<float> monoInput; // scratch, sized in prepare
    float gain = 1.0f;
    bool monoFlag = false;
};
