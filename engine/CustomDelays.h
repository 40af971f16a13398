#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "Cursor.h"
#include "Memory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

/** a modulo n in [0, n) for n > 0, whatever the sign of a. */
inline int wrapInt (int a, int n) noexcept
{
    const int r = a % n;
    return r < 0 ? r + n : r;
}

/** The samples per channel a linearly interpolating line holds for a maximum delay: JUCE's
    DelayLine rule since 7.0.6 (JUCE 8 included), max (4, maximum + 2). Its delays are limited
    to [0, size - 2], so that both samples a read interpolates between are ones the line still
    holds, whether it is read before or after this sample's push. */
constexpr int interpolatingLineSizeFor (int maximumDelay) noexcept { return std::max (4, maximumDelay + 2); }

/** The largest delay such a line takes: size - 2 (2 for every maximum below 3). */
constexpr int interpolatingLineLimitFor (int maximumDelay) noexcept { return interpolatingLineSizeFor (maximumDelay) - 2; }

/** The samples per channel a tap line (DelayLineWithSampleAccess) holds: max (maximum + 1, 4). */
constexpr int tapLineSizeFor (int maximumDelay) noexcept { return std::max (4, maximumDelay + 1); }

/** A multichannel delay line with linear interpolation that gives, sample for sample, what
    juce::dsp::DelayLine<T, Linear> of JUCE 8 gives for pushSample, popSample (with or without
    an explicit delay), setDelay, reset and setMaximumDelayInSamples, whatever JUCE the build
    uses: the same sizing (interpolatingLineSizeFor), the same index movement (write and read
    positions step down by one), the same clamping of the delay to [0, size - 2] and the same
    interpolation value1 + frac (value2 - value1). It is the engine's own so that these calls
    inline into the hot loops and wrap their indices with a compare instead of a modulo;
    positions and the whole part of the delay stay in [0, totalSize), so the compare gives the
    same index the modulo would. */
template <typename T>
class LinearDelayLine
{
public:
    /** No channel yet; `memory` is where prepare and setMaximumDelayInSamples allocate. */
    explicit LinearDelayLine (MemorySource& memory = heapMemory()) : LinearDelayLine (0, memory) {}

    explicit LinearDelayLine (int maximumDelayInSamples, MemorySource& memory = heapMemory())
        : data (memory), writePos (memory), readPos (memory)
    {
        setMaximumDelayInSamples (maximumDelayInSamples);
    }

    /** Limited to [0, maximum]; the whole and fractional parts are split here, once. */
    void setDelay (T newDelayInSamples) noexcept
    {
        Steps::split (newDelayInSamples, (T) getMaximumDelayInSamples(), delay, delayInt, delayFrac);
    }

    T getDelay() const noexcept { return delay; }

    /** Allocates spec.numChannels rows and clears them (what reset clears, in one pass). */
    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        numChannels = (int) spec.numChannels;
        writePos.assign (spec.numChannels, 0);
        readPos.assign (spec.numChannels, 0);
        data.assign ((size_t) numChannels * (size_t) totalSize, T (0));
    }

    /** Re-sizes the rows (allocates) and clears them; the delay stays, even above the new
        maximum, as JUCE's does. */
    void setMaximumDelayInSamples (int maxDelayInSamples)
    {
        totalSize = interpolatingLineSizeFor (maxDelayInSamples);
        data.assign ((size_t) numChannels * (size_t) totalSize, T (0));

        // A delay kept from a longer line reads where JUCE's modulo of the index puts it: the
        // whole part is only ever added to a position, so it is held modulo the new size.
        delayInt %= totalSize;
        std::fill (writePos.begin(), writePos.end(), 0);
        std::fill (readPos.begin(), readPos.end(), 0);
    }

    int getMaximumDelayInSamples() const noexcept { return totalSize - 2; }

    /** Clears the samples and positions; the delay stays. */
    void reset() noexcept
    {
        std::fill (writePos.begin(), writePos.end(), 0);
        std::fill (readPos.begin(), readPos.end(), 0);
        std::fill (data.begin(), data.end(), T (0));
    }

    void pushSample (int channel, T sample) noexcept { this->channel (channel).push (sample); }

    /** delayInSamples >= 0 becomes the line's delay before the read; a negative one keeps it. */
    T popSample (int channel, T delayInSamples = -1, bool updateReadPointer = true) noexcept
    {
        auto steps = this->channel (channel);
        steps.take (delayInSamples);
        const T result = steps.read();

        if (updateReadPointer)
            steps.moveRead();

        return result;
    }

    /** One channel's steps (see Cursor): its row, its positions and the line's delay. */
    class Steps
    {
    public:
        Steps (T* rowToUse, int size, int writeAt, int readAt, T delayToUse, int whole, T fraction) noexcept
            : samples (rowToUse), totalSize (size), writePos (writeAt), readPos (readAt),
              delay (delayToUse), delayInt (whole), delayFrac (fraction)
        {
        }

        void push (T sample) noexcept
        {
            samples[writePos] = sample;
            writePos = below (writePos, totalSize);
        }

        /** At the delay last set. */
        T pop() noexcept
        {
            const T result = read();
            moveRead();
            return result;
        }

        /** delayInSamples >= 0 becomes the delay before the read; a negative one keeps it. */
        T pop (T delayInSamples) noexcept
        {
            take (delayInSamples);
            return pop();
        }

        /** n pop() calls: out[j] is what the j-th gives. The reads walk down the row in segments
            between its wraps, as plain arrays, so the loop vectorises. */
        void popSamples (T* out, int n) noexcept
        {
            // q: where the j-th read's first value lies; its second lies one above, wrapping
            // from the top of the row to 0.
            int q = readPos + delayInt;
            if (q >= totalSize)
                q -= totalSize;

            for (int j = 0; j < n;)
            {
                if (q == totalSize - 1)
                {
                    out[j++] = lerp (samples[q], samples[0], delayFrac);
                    --q;
                    continue;
                }

                const int segment = std::min (n - j, q + 1);
                const T* first = samples + q;
                T* const o = out + j;

                for (int t = 0; t < segment; ++t)
                    o[t] = lerp (first[-t], first[1 - t], delayFrac);

                j += segment;
                q -= segment;
                if (q < 0)
                    q += totalSize;
            }

            readPos = wrapInt (readPos - n, totalSize);
        }

        /** n pop (delays[j]) calls: out[j] is what the j-th gives; the last delay taken stays. */
        void popSamples (T* out, const T* delays, int n) noexcept
        {
            // Where no delay is negative or NaN, every one is taken and only the upper limit
            // can apply, so the reads do not wait on the delay an earlier one left.
            int taken = 0;
            for (int j = 0; j < n; ++j)
                taken += delays[j] >= 0 ? 1 : 0;

            if (taken != n || n == 0)
            {
                for (int j = 0; j < n; ++j)
                    out[j] = pop (delays[j]);

                return;
            }

            const T upperLimit = (T) (totalSize - 2);
            int pos = readPos;

            // A few splits at a time first (a loop that vectorises); then, where neither the
            // read position nor any read wraps, the reads as plain offsets from it.
            constexpr int atATime = 64;
            int wholes[atATime];
            T fractions[atATime];

            for (int from = 0; from < n; from += atATime)
            {
                const int count = std::min (atATime, n - from);
                int highest = 0;

                for (int t = 0; t < count; ++t)
                {
                    const T limited = upperLimit < delays[from + t] ? upperLimit : delays[from + t];
                    const int whole = static_cast<int> (limited);
                    wholes[t] = whole;
                    fractions[t] = limited - (T) whole;
                    highest = std::max (highest, whole);
                }

                if (pos - (count - 1) >= 0 && pos + highest + 1 < totalSize)
                {
                    const T* const base = samples + pos;

                    for (int t = 0; t < count; ++t)
                    {
                        const T* const at = base - t + wholes[t];
                        out[from + t] = lerp (at[0], at[1], fractions[t]);
                    }

                    pos -= count;
                    if (pos < 0)
                        pos += totalSize;
                }
                else
                {
                    for (int t = 0; t < count; ++t)
                    {
                        out[from + t] = interpolate (pos, wholes[t], fractions[t]);
                        pos = below (pos, totalSize);
                    }
                }
            }

            readPos = pos;
            split (delays[n - 1], upperLimit, delay, delayInt, delayFrac);
        }

        /** n push() calls of in[0], in[stride], .. in[(n - 1) stride], written down the row in
            segments between its wraps. */
        void pushSamples (const T* in, int n, int stride = 1) noexcept
        {
            for (int j = 0; j < n;)
            {
                const int segment = std::min (n - j, writePos + 1);
                T* const to = samples + writePos;
                const T* const from = in + (size_t) j * (size_t) stride;

                if (stride == 1)
                    for (int t = 0; t < segment; ++t)
                        to[-t] = from[t];
                else
                    copyStrided (to, from, segment, (size_t) stride);

                j += segment;
                writePos -= segment;
                if (writePos < 0)
                    writePos += totalSize;
            }
        }

    private:
        friend class LinearDelayLine;

        /** delayInSamples >= 0 becomes the delay; a negative one (or NaN) keeps it. */
        void take (T delayInSamples) noexcept
        {
            if (delayInSamples >= 0)
                split (delayInSamples, (T) (totalSize - 2), delay, delayInt, delayFrac);
        }

        T read() const noexcept { return interpolate (readPos, delayInt, delayFrac); }
        void moveRead() noexcept { readPos = below (readPos, totalSize); }

        /** Positions step down by one and wrap from 0 to the top. */
        static int below (int pos, int size) noexcept { return pos == 0 ? size - 1 : pos - 1; }

        /** The delay limited to [0, upperLimit] and split into its whole and fractional parts. */
        static void split (T newDelay, T upperLimit, T& limited, int& whole, T& fraction) noexcept
        {
            limited = juce::jlimit ((T) 0, upperLimit, newDelay);

            // The limited delay is never negative, where truncation and floor agree (NaN stays
            // NaN through floor, so both convert it alike).
            whole = static_cast<int> (limited);
            fraction = limited - (T) whole;
        }

        T interpolate (int pos, int whole, T fraction) const noexcept
        {
            int index1 = pos + whole;
            int index2 = index1 + 1;

            if (index2 >= totalSize)
            {
                if (index1 >= totalSize)
                    index1 -= totalSize;

                index2 -= totalSize;
            }

            return lerp (samples[index1], samples[index2], fraction);
        }

        static T lerp (T value1, T value2, T fraction) noexcept { return value1 + fraction * (value2 - value1); }

        /** to[-t] = from[t stride] for t < n, four at a time: a gathering copy does not
            vectorise, so it is unrolled instead. */
        static void copyStrided (T* to, const T* from, int n, size_t stride) noexcept
        {
            int t = 0;

            for (; t + 4 <= n; t += 4, to -= 4, from += 4 * stride)
            {
                to[0] = from[0];
                to[-1] = from[stride];
                to[-2] = from[2 * stride];
                to[-3] = from[3 * stride];
            }

            for (; t < n; ++t, --to, from += stride)
                to[0] = from[0];
        }

        T* samples;
        int totalSize;
        int writePos, readPos;
        T delay;
        int delayInt;
        T delayFrac;
    };

    Steps stepsOf (int channel) noexcept
    {
        return { data.data() + (size_t) channel * (size_t) totalSize, totalSize, writePos[(size_t) channel],
                 readPos[(size_t) channel], delay, delayInt, delayFrac };
    }

    void keep (int channel, const Steps& steps) noexcept
    {
        writePos[(size_t) channel] = steps.writePos;
        readPos[(size_t) channel] = steps.readPos;
        delay = steps.delay;
        delayInt = steps.delayInt;
        delayFrac = steps.delayFrac;
    }

    Cursor<LinearDelayLine> channel (int index) noexcept { return { *this, index }; }

private:
    EngineVector<T> data;            // numChannels rows of totalSize samples
    EngineVector<int> writePos, readPos;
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
    /** Holds tapLineSizeFor (maximumDelay) samples per channel; allocates no channel yet
        (prepare allocates them from `memory`). */
    explicit DelayLineWithSampleAccess (int maximumDelay, MemorySource& memory = heapMemory());

    /** Allocates spec.numChannels rows of the buffer length and clears them. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Clears the samples and write positions; keeps the delay. */
    void reset();

    void pushSample (int channel, T sample) noexcept { this->channel (channel).push (sample); }

    /** The sample at the current delay; moves nothing. */
    T popSample (int channel) const noexcept { return getSampleAtDelay (channel, delay); }

    T getSampleAtDelay (int channel, int distance) const noexcept
    {
        return Steps::sampleAt (row (channel), bufferLength, writeIndex[(size_t) channel], distance);
    }

    /** One channel's steps (see Cursor): its row, its write position and the line's delay. */
    class Steps
    {
    public:
        Steps (T* rowToUse, int lengthToUse, int writeAt, int delayToUse) noexcept
            : samples (rowToUse), length (lengthToUse), index (writeAt), delay (delayToUse)
        {
        }

        void push (T sample) noexcept
        {
            samples[index] = sample;
            index = index + 1 == length ? 0 : index + 1;
        }

        T pop() const noexcept { return at (delay); }

        T at (int distance) const noexcept { return sampleAt (samples, length, index, distance); }

    private:
        friend class DelayLineWithSampleAccess;

        static T sampleAt (const T* samples, int length, int writeIndex, int distance) noexcept
        {
            // Distances 0..length (all the algorithms read) wrap with one compare; any other
            // takes the full modulo, which gives the same index for these.
            int index = writeIndex - distance;
            if (index < 0)
                index += length;

            if ((unsigned) index >= (unsigned) length)
                index = wrapInt (writeIndex - distance, length);

            return samples[index];
        }

        T* samples;
        int length, index, delay;
    };

    Steps stepsOf (int channel) noexcept { return { row (channel), bufferLength, writeIndex[(size_t) channel], delay }; }
    void keep (int channel, const Steps& steps) noexcept { writeIndex[(size_t) channel] = steps.index; }

    Cursor<DelayLineWithSampleAccess> channel (int index) noexcept { return { *this, index }; }

    void setDelay (int distance) noexcept { delay = distance; }
    int getDelay() const noexcept { return delay; }

    /** Re-sizes to numChannels x numSamples (allocates) and clears. */
    void setSize (int numChannels, int numSamples);

    int getNumSamples() const noexcept { return bufferLength; }

private:
    T* row (int channel) noexcept { return buffer.data() + (size_t) channel * (size_t) bufferLength; }
    const T* row (int channel) const noexcept { return buffer.data() + (size_t) channel * (size_t) bufferLength; }

    EngineVector<T> buffer;   // one row of bufferLength samples per channel
    int bufferLength;
    EngineVector<int> writeIndex;
    int delay = 0;
};

/** A feedback / feed-forward section around a linearly interpolating JUCE delay line.

    Output per channel is (1 - g) d - x, where d is the delay line's output and x the
    latest pushed sample; g d of the latest pop is added to the next push. */
template <typename T>
class Allpass
{
public:
    /** `memory`: where the line and the per-channel state are allocated. */
    explicit Allpass (MemorySource& memory = heapMemory());

    /** Re-sizes the line (allocates) and clears it. */
    void setMaximumDelayInSamples (int maximumDelay);

    /** Fractional delay in samples, limited by JUCE to [0, maximum]. */
    void setDelay (T distance) { delayLine.setDelay (distance); }

    /** Allocates per-channel state for spec.numChannels and clears the line. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Clears the delay line only; the last input and feedback stay. */
    void reset();

    /** Clears the delay line and the last input and feedback: the state prepare leaves. */
    void clear() noexcept;

    void pushSample (int channel, T sample) noexcept { this->channel (channel).push (sample); }

    /** distance >= 0 becomes the line's delay before the read; a negative one keeps it. */
    T popSample (int channel, T distance = -1, bool updateReadPointer = true) noexcept
    {
        const T d = delayLine.popSample (channel, distance, updateReadPointer);
        return Steps::output (d, gain, lastInput[(size_t) channel], lastFeedback[(size_t) channel]);
    }

    /** g clamped to [0, 1]. */
    void setGain (T value) noexcept { gain = std::clamp (value, T (0), T (1)); }
    T getGain() const noexcept { return gain; }

    /** One channel's steps (see Cursor): the line's steps, the gain, and the channel's last
        input and feedback. A pop always moves the read position on. */
    class Steps
    {
    public:
        Steps (typename LinearDelayLine<T>::Steps lineSteps, T g, T input, T feedback) noexcept
            : line (lineSteps), gain (g), lastInput (input), lastFeedback (feedback)
        {
        }

        void push (T sample) noexcept
        {
            line.push (sample + lastFeedback);
            lastInput = sample;
        }

        /** distance >= 0 becomes the line's delay before the read; a negative one keeps it. */
        T pop (T distance) noexcept { return output (line.pop (distance), gain, lastInput, lastFeedback); }

        /** At the delay last set. */
        T pop() noexcept { return output (line.pop(), gain, lastInput, lastFeedback); }

    private:
        friend class Allpass;

        /** The section's output for the line's output d; g d becomes the feedback of the next push. */
        static T output (T d, T g, T input, T& feedback) noexcept
        {
            feedback = d * g;
            const T feedForward = -(d * g) - input;
            return d + feedForward;
        }

        typename LinearDelayLine<T>::Steps line;
        T gain, lastInput, lastFeedback;
    };

    Steps stepsOf (int channel) noexcept
    {
        return { delayLine.stepsOf (channel), gain, lastInput[(size_t) channel], lastFeedback[(size_t) channel] };
    }

    void keep (int channel, const Steps& steps) noexcept
    {
        delayLine.keep (channel, steps.line);
        lastInput[(size_t) channel] = steps.lastInput;
        lastFeedback[(size_t) channel] = steps.lastFeedback;
    }

    Cursor<Allpass> channel (int index) noexcept { return { *this, index }; }

private:
    LinearDelayLine<T> delayLine;
    T gain = T (0.5);
    EngineVector<T> lastInput, lastFeedback;
};
