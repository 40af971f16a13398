#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

/** a modulo n in [0, n) for n > 0, whatever the sign of a. */
inline int wrapInt (int a, int n) noexcept
{
    const int r = a % n;
    return r < 0 ? r + n : r;
}

/** A multichannel circular delay line with whole-sample delays and any number of taps.

    Reading at distance d after pushing the current sample returns the input of d - 1
    samples before; reading before the push returns the input of d samples before.
    Distances wrap modulo the buffer length; 0 reads like the full length (the oldest
    sample held). */
template <typename T>
class DelayLineWithSampleAccess
{
public:
    /** Holds max (maximumDelay + 1, 4) samples per channel; allocates no channel yet. */
    explicit DelayLineWithSampleAccess (int maximumDelay);

    /** Allocates spec.numChannels rows of the buffer length and clears them. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Clears the samples and write positions; keeps the delay. */
    void reset();

    void pushSample (int channel, T sample) noexcept
    {
        auto& index = writeIndex[(size_t) channel];
        buffer.setSample (channel, index, sample);
        index = (index + 1) % bufferLength;
    }

    /** The sample at the current delay; moves nothing. */
    T popSample (int channel) const noexcept { return getSampleAtDelay (channel, delay); }

    T getSampleAtDelay (int channel, int distance) const noexcept
    {
        return buffer.getSample (channel, wrapInt (writeIndex[(size_t) channel] - distance, bufferLength));
    }

    void setDelay (int distance) noexcept { delay = distance; }
    int getDelay() const noexcept { return delay; }

    /** Re-sizes to numChannels x numSamples (allocates) and clears. */
    void setSize (int numChannels, int numSamples);

    int getNumSamples() const noexcept { return bufferLength; }

private:
    juce::AudioBuffer<T> buffer;
    int bufferLength;
    std::vector<int> writeIndex;
    int delay = 0;
};

/** A feedback / feed-forward section around a linearly interpolating JUCE delay line.

    Output per channel is (1 - g) d - x, where d is the delay line's output and x the
    latest pushed sample; g d of the latest pop is added to the next push. */
template <typename T>
class Allpass
{
public:
    Allpass();

    /** Re-sizes the line (allocates) and clears it. */
    void setMaximumDelayInSamples (int maximumDelay);

    /** Fractional delay in samples, limited by JUCE to [0, maximum]. */
    void setDelay (T distance) { delayLine.setDelay (distance); }

    /** Allocates per-channel state for spec.numChannels and clears the line. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Clears the delay line only; the last input and feedback stay. */
    void reset();

    void pushSample (int channel, T sample) noexcept
    {
        delayLine.pushSample (channel, sample + lastFeedback[(size_t) channel]);
        lastInput[(size_t) channel] = sample;
    }

    /** distance >= 0 becomes the line's delay before the read; a negative one keeps it. */
    T popSample (int channel, T distance = -1, bool updateReadPointer = true) noexcept
    {
        const T d = delayLine.popSample (channel, distance, updateReadPointer);
        lastFeedback[(size_t) channel] = d * gain;
        const T feedForward = -(d * gain) - lastInput[(size_t) channel];
        return d + feedForward;
    }

    /** g clamped to [0, 1]. */
    void setGain (T value) noexcept { gain = std::clamp (value, T (0), T (1)); }
    T getGain() const noexcept { return gain; }

private:
    juce::dsp::DelayLine<T, juce::dsp::DelayLineInterpolationTypes::Linear> delayLine { 44100 };
    T gain = T (0.5);
    std::vector<T> lastInput, lastFeedback;
};
