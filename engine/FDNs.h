#pragma once

#include "CustomDelays.h"
#include "LFO.h"
#include "OnePoleTPTFilter.h"
#include "ReverbProcessorBase.h"
#include "TankCommon.h"

#include <array>
#include <string>
#include <vector>

/** Mixing matrix, delay lengths and line roles of one eighth-order network. */
struct FDNConfiguration
{
    static constexpr int maxOrder = 8;
    using Matrix = std::array<std::array<float, maxOrder>, maxOrder>;

    Matrix mixingMatrix {};                    // row = line written, column = line read
    float matrixScale = 1.0f;                  // applied to every entry
    std::array<int, maxOrder> delayLengths {}; // samples; independent of the sample rate
    std::array<int, 2> inputLines {};          // the line fed by channel 0, by channel 1
    std::array<int, 2> modulatedLines {};      // the line swept by the LFO's output, by its quadrature
};

/** A feedback delay network per channel: the latest outputs of up to eight delay lines are
    mixed through a matrix, scaled by `decay`, low-passed per line at `damping` and written
    back. Channels 0 and 1 feed their input into one line each, two lines are swept by up to
    16 samples by the channel's LFO, and every sample is replaced by the sum of the line
    outputs (wet only). Reads damping, decay, modRate and roomSize. */
class GeneralizedFDN : public ReverbProcessorBase
{
public:
    /** `order`: number of lines, 1 to 8. `matrixName`: "Anderson", "circulant", "Hadamard"
        or "Householder" (exact, case-sensitive); any other name builds the Anderson network.
        The delay lines, filters and LFOs are made by prepare. */
    GeneralizedFDN (int order, std::string matrixName);
    ~GeneralizedFDN() override {}

    /** Allocates the delay memory (room for a delay of 22050 samples per line and channel) and
        the per-channel state for spec.numChannels, and starts every LFO at phase 0. */
    void prepare (const juce::dsp::ProcessSpec& spec) override;

    /** In place, never allocates. Channels beyond the prepared count (all of them before the
        first prepare) are left unchanged. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** Clears the delay lines and the low-passes. */
    void reset() override;

    ReverbProcessorParameters& getParameters() override { return parameters; }
    void setParameters (const ReverbProcessorParameters& newParameters) override;

    /** The name table: 1 Anderson, 2 circulant, 3 Hadamard, 4 Householder; unknown names give 1. */
    static int matrixType (const std::string& matrixName);

    /** The configuration of a type from matrixType; an out-of-table type gives Anderson's. */
    static FDNConfiguration configuration (int type);

    static constexpr int maximumDelayInSamples = 22050;
    static constexpr float modulationDepthInSamples = 16.0f;
    static constexpr double initialLfoRateHz = 0.25;

private:
    using LineValues = std::array<float, FDNConfiguration::maxOrder>;

    /** One channel's whole block. FixedOrder > 0 is the line count known at compile time (so
        the per-line loops unroll); 0 runs `order` lines. */
    template <int FixedOrder>
    void processChannel (float* samples, int numSamples, int c, float decay);

    ReverbProcessorParameters parameters;
    ParameterHandover handover { 1.75f };
    std::vector<LockstepDelays> delayLines;              // per channel: every line, all pushed each sample
    std::vector<OnePoleTPTFilter<float>> lowPassFilters; // one per line
    std::vector<LineValues> lineOutputs;                 // per channel: what each line gave last step
    std::vector<LFO> lfos;                               // one per channel
    LfoStretch lfoValues;                                // the current channel's LFO, rendered ahead
    float matrixScale = 1.0f;
    FDNConfiguration::Matrix mixingMatrix {};
    std::array<int, FDNConfiguration::maxOrder> delayLengths {};
    std::array<int, 2> inputLines {};
    std::array<int, 2> modulatedLines {};
    int order = FDNConfiguration::maxOrder;

    // Derived once from the members above, so the per-sample loop only indexes.
    FDNConfiguration::Matrix scaledColumns {}; // [column][row]: entry x matrixScale, in float
    LineValues baseDelays {};                  // this block's room-size-scaled lengths
    double sampleRate = 44100.0;
};
