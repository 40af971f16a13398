#pragma once

#include "Cursor.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

// The chain's own signal processing around the engine: the cut filters and the two blends.

/** The chain's low and high cut: a second-order section per channel that gives, sample for
    sample, what juce::dsp::IIR::Filter<float> gives with second-order coefficients (transposed
    direct form II in the same operation order, each state snapped to zero at the end of every
    block). The chain's own so that both cut filters and the pre-delay of a channel run in one
    sample loop instead of one pass each over the block. */
class CutFilter
{
    struct State { float lv1 = 0.0f, lv2 = 0.0f; };

public:
    /** Allocates one state per channel and clears it. */
    void prepare (int numChannels) { states.assign ((size_t) std::max (numChannels, 0), State {}); }

    void reset() noexcept { std::fill (states.begin(), states.end(), State {}); }

    /** A design from juce::dsp::IIR::ArrayCoefficients (makeLowPass, makeHighPass): JUCE's own
        assignment divides it by a0, so the raw coefficients are the ones its filter would use.
        Does not allocate once constructed. */
    void setCoefficients (const std::array<float, 6>& design) { coefficients = design; }

    /** One channel's steps (see Cursor): the coefficients and the two states. Keeping them
        snaps the states to zero, which ends the block for that channel. */
    class Steps
    {
    public:
        Steps (const float* c, State s) noexcept
            : b0 (c[0]), b1 (c[1]), b2 (c[2]), a1 (c[3]), a2 (c[4]), lv1 (s.lv1), lv2 (s.lv2)
        {
        }

        float process (float input) noexcept
        {
            const float output = (input * b0) + lv1;
            lv1 = (input * b1) - (output * a1) + lv2;
            lv2 = (input * b2) - (output * a2);
            return output;
        }

    private:
        friend class CutFilter;

        float b0, b1, b2, a1, a2;
        float lv1, lv2;
    };

    Steps stepsOf (int channel) const noexcept
    {
        return { std::as_const (coefficients).getRawCoefficients(), states[(size_t) channel] };
    }

    void keep (int channel, const Steps& steps) noexcept
    {
        auto& state = states[(size_t) channel];
        state.lv1 = steps.lv1;
        juce::dsp::util::snapToZero (state.lv1);
        state.lv2 = steps.lv2;
        juce::dsp::util::snapToZero (state.lv2);
    }

    Cursor<CutFilter> channel (int index) noexcept { return { *this, index }; }

private:
    juce::dsp::IIR::Coefficients<float> coefficients;
    std::vector<State> states;
};

/** The chain's two blends, sample for sample what juce::dsp::DryWetMixer<float> gives with its
    default (linear) rule and no wet latency: output = wet x proportion + dry x (1 - proportion),
    each gain gliding linearly over 50 ms to a new proportion. The dry samples are handed in,
    so that both blends read the one copy of the chain's input. */
class LinearDryWetMixer
{
public:
    LinearDryWetMixer();

    /** Limited to [0, 1]; the gains glide to it from where they are. */
    void setWetMixProportion (float newWetMixProportion) noexcept;

    /** Sets the glide length for the rate and jumps the gains to the proportion already set. */
    void prepare (double newSampleRate) noexcept;

    /** Jumps the gains to the proportion already set. */
    void reset() noexcept;

    /** wet = wet x wet gain + dry x dry gain on wet's channels and samples; dry holds at least as many. */
    void mixWetSamples (juce::AudioBuffer<float>& wet, const juce::AudioBuffer<float>& dry) noexcept;

private:
    void update() noexcept;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> dryGain, wetGain;
    float mix = 1.0f;
    double sampleRate = 44100.0;
};
