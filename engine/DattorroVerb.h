#pragma once

#include "OnePoleTPTFilter.h"
#include "TankReverb.h"

/** A plate reverb built as an allpass ring.

    The block is summed to mono. The left half of the tank takes that signal band-limited
    and diffused by four input allpasses, the right half takes it plain; each half holds an
    LFO-modulated allpass, two delays and a fixed allpass, and each feeds the other. Seven
    taps per output channel replace channels 0 and 1. Every length is a fixed number of
    samples times the room size; nothing follows the sample rate. The tank's two low-passes
    stay at a fixed 1000 Hz: the damping field is never read. */
class DattorroPlate : public TankReverb
{
public:
    explicit DattorroPlate (MemorySource& memory = heapMemory());

    /** Does nothing: the tail is cleared only by prepare. */
    void reset() override;

    /** The lines, the filters, the right half's output and the LFO back where prepare left them. */
    void restart() override;

    static constexpr int maximumDelay = 22050;
    static constexpr float bandwidthCutoffHz = 13500.0f;
    static constexpr double tapGain = 0.6;
    static constexpr double modulationSamples = 24.0;

    /** The largest gain one circuit of the ring may have at any frequency. */
    static constexpr double ringGainLimit = 0.98;

private:
    /** Allocates the lines and filters and clears them; restarts the LFO. */
    void prepareAlgorithm (const juce::dsp::ProcessSpec& spec) override;

    /** Channels beyond the first two, and beyond the channel count of prepare, keep their
        contents. */
    void process (juce::AudioBuffer<float>& buffer, int numChannels) override;

    /** The decay's limit, where the ring could grow, follows the diffusion. */
    void parametersChanged() override;

    // Every line of the ring and of the input diffusers, each of maximumDelay.
    LockstepLines lines { memory };
    OnePoleTPTFilter<float> bandwidthFilter { memory }, dampingFilterLeft { memory }, dampingFilterRight { memory };

    // The right half's output, which enters the left half at the next sample.
    float rightTankOutput = 0.0f;

    // The largest decay at which the ring stays below its gain limit, for the stored diffusion.
    float decayLimit;
};
