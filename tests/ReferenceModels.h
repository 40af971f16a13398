#pragma once

#include "CutoffLimit.h"
#include "LFO.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

// Building blocks for the plain sample-by-sample models the algorithms are compared with.
namespace test
{
    /** An LFO as an algorithm runs it: prepare starts it as a sine at 0.25 Hz, and its first
        block sets the modulation rate. */
    inline LFO algorithmLfo (double sampleRate, double rateHz)
    {
        LFO lfo;
        lfo.setParameters ({ LfoShape::sine, 0.25 });
        lfo.reset (sampleRate);
        lfo.setParameters ({ LfoShape::sine, rateHz });
        return lfo;
    }

    /** JUCE's first-order low-pass, one channel, at a damping cutoff held below half the rate as
        the algorithms hold it. */
    inline void prepareDampingLowPass (juce::dsp::FirstOrderTPTFilter<float>& lowPass, double sampleRate, float damping)
    {
        lowPass.prepare ({ sampleRate, 512, 1 });
        lowPass.setCutoffFrequency (limitCutoff (damping, sampleRate));
    }

    /** A linearly interpolating line kept as its whole history: a read at `now` with delay
        d returns the input of d samples before, whether it comes before or after the push. */
    class HistoryLine
    {
    public:
        float read (int now, float delay) const
        {
            const int whole = (int) std::floor (delay);
            const float fraction = delay - (float) whole;
            const float nearer = at (now - whole);
            const float further = at (now - whole - 1);
            return nearer + fraction * (further - nearer);
        }

        void push (float sample) { pushed.push_back (sample); }

    private:
        float at (int index) const { return index < 0 ? 0.0f : pushed.at ((size_t) index); }
        std::vector<float> pushed;
    };

    /** What was written into a line at each of `length` steps, in double precision; nothing
        was written before step 0. */
    template <int length>
    struct WrittenHistory
    {
        std::vector<double> written = std::vector<double> ((size_t) length, 0.0);
        double operator() (int n) const { return n >= 0 ? written[(size_t) n] : 0.0; }

        // What a linearly interpolating line returns at a fractional delay.
        double operator() (int n, float delay) const
        {
            const int whole = (int) std::floor (delay);
            const double fraction = delay - (float) whole;
            const double newer = (*this) (n - whole);
            return newer + fraction * ((*this) (n - whole - 1) - newer);
        }
    };
}

namespace test
{
    /** JUCE 8's juce::dsp::DelayLine<T, Linear>, transcribed operation for operation as a model
        of the rule the engine's interpolating lines follow whatever JUCE the build uses:
        max (4, maximum + 2) samples per channel, delays limited to [0, size - 2], positions
        stepping down modulo the size, both interpolated indices taken modulo the size. */
    template <typename T>
    class Juce8LinearLine
    {
    public:
        explicit Juce8LinearLine (int maximumDelay = 0) { setMaximumDelayInSamples (maximumDelay); }

        void prepare (int numChannels)
        {
            rows.assign ((size_t) numChannels, std::vector<T> ((size_t) totalSize, T (0)));
            writePos.assign ((size_t) numChannels, 0);
            readPos.assign ((size_t) numChannels, 0);
        }

        void setMaximumDelayInSamples (int maximumDelay)
        {
            totalSize = maximumDelay + 2 > 4 ? maximumDelay + 2 : 4;
            for (auto& row : rows)
                row.assign ((size_t) totalSize, T (0));
            reset();
        }

        int getMaximumDelayInSamples() const { return totalSize - 2; }

        void setDelay (T newDelay)
        {
            const auto upper = (T) getMaximumDelayInSamples();
            delay = newDelay < T (0) ? T (0) : (upper < newDelay ? upper : newDelay);
            delayInt = static_cast<int> (std::floor (delay));
            delayFrac = delay - (T) delayInt;
        }

        T getDelay() const { return delay; }

        void reset()
        {
            for (auto& row : rows)
                std::fill (row.begin(), row.end(), T (0));
            std::fill (writePos.begin(), writePos.end(), 0);
            std::fill (readPos.begin(), readPos.end(), 0);
        }

        void pushSample (int channel, T sample)
        {
            auto& pos = writePos[(size_t) channel];
            rows[(size_t) channel][(size_t) pos] = sample;
            pos = (pos + totalSize - 1) % totalSize;
        }

        T popSample (int channel, T delayInSamples = -1, bool updateReadPointer = true)
        {
            if (delayInSamples >= 0)
                setDelay (delayInSamples);

            auto& pos = readPos[(size_t) channel];
            auto index1 = pos + delayInt;
            auto index2 = index1 + 1;

            if (index2 >= totalSize)
            {
                index1 %= totalSize;
                index2 %= totalSize;
            }

            const auto& row = rows[(size_t) channel];
            const T value1 = row[(size_t) index1], value2 = row[(size_t) index2];
            const T result = value1 + delayFrac * (value2 - value1);

            if (updateReadPointer)
                pos = (pos + totalSize - 1) % totalSize;

            return result;
        }

    private:
        std::vector<std::vector<T>> rows;
        std::vector<int> writePos, readPos;
        T delay = 0, delayFrac = 0;
        int delayInt = 0, totalSize = 4;
    };
}
