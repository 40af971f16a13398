#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

/** a modulo n in [0, n) for n > 0, whatever the sign of a. */
inline int wrapInt (int a, int n) noexcept
{
    const int r = a % n;
    return r < 0 ? r + n : r;
}

/** A multichannel delay line with linear interpolation that gives, sample for sample, what
    juce::dsp::DelayLine<T, Linear> gives for pushSample, popSample (with or without an
    explicit delay), setDelay, reset and setMaximumDelayInSamples: the same index movement
    (write and read positions step down by one), the same clamping of the delay to
    [0, maximum] and the same interpolation value1 + frac (value2 - value1). It is the
    engine's own so that these calls inline into the hot loops and wrap their indices with a
    compare instead of a modulo; positions and delays never leave [0, totalSize), so the
    compare gives the same index the modulo would. */
template <typename T>
class LinearDelayLine
{
public:
    LinearDelayLine() : LinearDelayLine (0) {}

    explicit LinearDelayLine (int maximumDelayInSamples) { setMaximumDelayInSamples (maximumDelayInSamples); }

    /** Limited to [0, maximum]; the whole and fractional parts are split here, once. */
    void setDelay (T newDelayInSamples) noexcept
    {
        const auto upperLimit = (T) getMaximumDelayInSamples();
        delay = juce::jlimit ((T) 0, upperLimit, newDelayInSamples);

        // The clamped delay is never negative, where truncation and floor agree (NaN stays
        // NaN through floor, so both convert it alike).
        delayInt = static_cast<int> (delay);
        delayFrac = delay - (T) delayInt;
    }

    T getDelay() const noexcept { return delay; }

    /** Allocates spec.numChannels rows and clears them. */
    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        numChannels = (int) spec.numChannels;
        writePos.resize (spec.numChannels);
        readPos.resize (spec.numChannels);
        data.assign ((size_t) numChannels * (size_t) totalSize, T (0));
        reset();
    }

    /** Re-sizes the rows (allocates) and clears them; the delay stays. */
    void setMaximumDelayInSamples (int maxDelayInSamples)
    {
        totalSize = std::max (4, maxDelayInSamples + 1);
        data.assign ((size_t) numChannels * (size_t) totalSize, T (0));
        reset();
    }

    int getMaximumDelayInSamples() const noexcept { return totalSize - 1; }

    /** Clears the samples and positions; the delay stays. */
    void reset() noexcept
    {
        std::fill (writePos.begin(), writePos.end(), 0);
        std::fill (readPos.begin(), readPos.end(), 0);
        std::fill (data.begin(), data.end(), T (0));
    }

    void pushSample (int channel, T sample) noexcept
    {
        auto& pos = writePos[(size_t) channel];
        data[(size_t) channel * (size_t) totalSize + (size_t) pos] = sample;
        pos = pos == 0 ? totalSize - 1 : pos - 1;
    }

    /** delayInSamples >= 0 becomes the line's delay before the read; a negative one keeps it. */
    T popSample (int channel, T delayInSamples = -1, bool updateReadPointer = true) noexcept
    {
        if (delayInSamples >= 0)
            setDelay (delayInSamples);

        auto& pos = readPos[(size_t) channel];
        const T* row = data.data() + (size_t) channel * (size_t) totalSize;

        int index1 = pos + delayInt;
        int index2 = index1 + 1;

        if (index2 >= totalSize)
        {
            if (index1 >= totalSize)
                index1 -= totalSize;

            index2 -= totalSize;
        }

        const T value1 = row[index1];
        const T value2 = row[index2];
        const T result = value1 + delayFrac * (value2 - value1);

        if (updateReadPointer)
            pos = pos == 0 ? totalSize - 1 : pos - 1;

        return result;
    }

private:
    std::vector<T> data;            // numChannels rows of totalSize samples
    std::vector<int> writePos, readPos;
    T delay = 0, delayFrac = 0;
    int delayInt = 0, totalSize = 4, numChannels = 0;
};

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
        buffer[(size_t) channel * (size_t) bufferLength + (size_t) index] = sample;
        index = index + 1 == bufferLength ? 0 : index + 1;
    }

    /** The sample at the current delay; moves nothing. */
    T popSample (int channel) const noexcept { return getSampleAtDelay (channel, delay); }

    T getSampleAtDelay (int channel, int distance) const noexcept
    {
        // Distances 0..bufferLength (all the algorithms read) wrap with one compare; any
        // other takes the full modulo, which gives the same index for these.
        int index = writeIndex[(size_t) channel] - distance;
        if (index < 0)
            index += bufferLength;

        if ((unsigned) index >= (unsigned) bufferLength)
            index = wrapInt (writeIndex[(size_t) channel] - distance, bufferLength);

        return buffer[(size_t) channel * (size_t) bufferLength + (size_t) index];
    }

    void setDelay (int distance) noexcept { delay = distance; }
    int getDelay() const noexcept { return delay; }

    /** Re-sizes to numChannels x numSamples (allocates) and clears. */
    void setSize (int numChannels, int numSamples);

    int getNumSamples() const noexcept { return bufferLength; }

private:
    std::vector<T> buffer;   // one row of bufferLength samples per channel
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
    LinearDelayLine<T> delayLine { 44100 };
    T gain = T (0.5);
    std::vector<T> lastInput, lastFeedback;
};
