#pragma once

#include <juce_dsp/juce_dsp.h>

#include "Cursor.h"
#include "Memory.h"

/** A first-order TPT low-pass / high-pass / allpass that gives, sample for sample, what
    juce::dsp::FirstOrderTPTFilter<T> gives (the same coefficient G = g / (1 + g) with
    g = tan (pi fc / fs) formed in double, the same state update and outputs). It is the
    engine's own so that processSample inlines into the hot loops. */
template <typename T>
class OnePoleTPTFilter
{
public:
    using Type = juce::dsp::FirstOrderTPTFilterType;

    /** Holds two states until prepare sizes them; `memory` is where they are kept. */
    explicit OnePoleTPTFilter (MemorySource& memory = heapMemory()) : s1 (2, T (0), memory) { update(); }

    void setType (Type newValue) noexcept { filterType = newValue; }

    /** Recomputes the coefficient only when the cutoff changes: the same cutoff gives the same G. */
    void setCutoffFrequency (T newValue) noexcept
    {
        if (newValue == cutoffFrequency)
            return;

        cutoffFrequency = newValue;
        update();
    }

    /** Allocates one state per channel and clears it. */
    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        sampleRate = spec.sampleRate;
        s1.resize (spec.numChannels);
        update();
        reset();
    }

    void reset() noexcept { reset (T (0)); }
    void reset (T newValue) noexcept { std::fill (s1.begin(), s1.end(), newValue); }

    T processSample (int channel, T inputValue) noexcept { return this->channel (channel).process (inputValue); }

    /** One channel's steps (see Cursor): its state, the coefficient and the type. */
    class Steps
    {
    public:
        Steps (T stateToUse, T coefficientToUse, Type typeToUse) noexcept
            : state (stateToUse), coefficient (coefficientToUse), type (typeToUse)
        {
        }

        T process (T inputValue) noexcept
        {
            const auto y = lowPassStep (state, coefficient, inputValue);

            // The low-pass, which nearly every use is, takes one compare.
            if (type == Type::lowpass)
                return y;

            if (type == Type::highpass)
                return inputValue - y;

            if (type == Type::allpass)
                return 2 * y - inputValue;

            return y;
        }

        /** Rounds a denormal-small state to zero, as the filter's snapToZero does for this
            channel. (For the other channels that call is a no-op once they were snapped after
            their own last sample.) */
        void snapToZero() noexcept { juce::dsp::util::snapToZero (state); }

    private:
        friend class OnePoleTPTFilter;

        T state, coefficient;
        Type type;
    };

    Steps stepsOf (int channel) const noexcept { return { s1[(size_t) channel], G, filterType }; }
    void keep (int channel, const Steps& steps) noexcept { s1[(size_t) channel] = steps.state; }

    Cursor<OnePoleTPTFilter> channel (int index) noexcept { return { *this, index }; }

    /** For loops that run several low-passes side by side (one lane each, so that their
        steps vectorise): the coefficient, a channel's state, and the low-pass step itself,
        the same arithmetic as processSample of a low-pass (also for a register of lanes). */
    T getCoefficient() const noexcept { return G; }
    T getState (int channel) const noexcept { return s1[(size_t) channel]; }
    void setState (int channel, T newState) noexcept { s1[(size_t) channel] = newState; }

    template <typename Value>
    static Value lowPassStep (Value& state, Value coefficient, Value inputValue) noexcept
    {
        const auto v = coefficient * (inputValue - state);
        const auto y = v + state;
        state = y + v;
        return y;
    }

    /** Rounds denormal-small states to zero, as JUCE's filter does. */
    void snapToZero() noexcept
    {
        for (auto& s : s1)
            juce::dsp::util::snapToZero (s);
    }

private:
    void update() noexcept
    {
        const auto g = T (std::tan (juce::MathConstants<double>::pi * cutoffFrequency / sampleRate));
        G = g / (1 + g);
    }

    T G = 0;
    EngineVector<T> s1;
    double sampleRate = 44100.0;
    Type filterType = Type::lowpass;
    T cutoffFrequency = 1000.0;
};
