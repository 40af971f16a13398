#pragma once

#include "CustomDelays.h"
#include "OnePoleTPTFilter.h"
#include "LFO.h"
#include "ReverbProcessorBase.h"

#include <array>

/** A plate reverb built as an allpass ring.

    The block is summed to mono. The left half of the tank takes that signal band-limited
    and diffused by four input allpasses, the right half takes it plain; each half holds an
    LFO-modulated allpass, two delays and a fixed allpass, and each feeds the other. Seven
    taps per output channel replace channels 0 and 1. Every length is a fixed number of
    samples times the room size; nothing follows the sample rate. The tank's two low-passes
    stay at a fixed 1000 Hz: the damping field is never read. */
class DattorroPlate : public ReverbProcessorBase
{
public:
    DattorroPlate();
    ~DattorroPlate() override {}

    /** Allocates the single-channel lines and filters and clears them; restarts the LFO. */
    void prepare (const juce::dsp::ProcessSpec& spec) override;

    /** In place, never allocates. Channels beyond the first two, and beyond the channel
        count of prepare, keep their contents. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** Does nothing: the tail is cleared only by prepare. */
    void reset() override;

    ReverbProcessorParameters& getParameters() override { return parameters; }
    void setParameters (const ReverbProcessorParameters& newParameters) override;

    static constexpr int maximumDelay = 22050;
    static constexpr float bandwidthCutoffHz = 13500.0f;
    static constexpr double tapGain = 0.6;
    static constexpr double modulationSamples = 24.0;

    /** The largest gain one circuit of the ring may have at any frequency. */
    static constexpr double ringGainLimit = 0.98;

private:
    using InterpolatingLine = LinearDelayLine<float>;
    using TapLine = DelayLineWithSampleAccess<float>;

    ReverbProcessorParameters parameters;
    ParameterHandover handover { 1.75f };

    InterpolatingLine inputAllpass0 { maximumDelay }, inputAllpass1 { maximumDelay },
             inputAllpass2 { maximumDelay }, inputAllpass3 { maximumDelay };
    TapLine tankAllpassLeft { maximumDelay }, tankAllpassRight { maximumDelay };
    InterpolatingLine modulatedAllpassLeft { maximumDelay }, modulatedAllpassRight { maximumDelay };
    TapLine tankDelayLeft1 { maximumDelay }, tankDelayLeft2 { maximumDelay },
            tankDelayRight1 { maximumDelay }, tankDelayRight2 { maximumDelay };
    OnePoleTPTFilter<float> bandwidthFilter, dampingFilterLeft, dampingFilterRight;

    LFO lfo;
    LfoStretch lfoValues;

    // The value each half hands to the other; rightTankOutput carries over to the next sample.
    float leftTankOutput = 0.0f, rightTankOutput = 0.0f;
    float leftOutput = 0.0f, rightOutput = 0.0f;

    double sampleRate = 44100.0;
    int preparedChannels = 0;
};
