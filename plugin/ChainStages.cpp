#include "ChainStages.h"

// The same steps as juce::dsp::DryWetMixer: its constructor updates and resets at 44.1 kHz,
// and prepare updates and resets at the new rate.
LinearDryWetMixer::LinearDryWetMixer()
{
    update();
    reset();
}

void LinearDryWetMixer::setWetMixProportion (float newWetMixProportion) noexcept
{
    mix = juce::jlimit (0.0f, 1.0f, newWetMixProportion);
    update();
}

void LinearDryWetMixer::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    update();
    reset();
}

void LinearDryWetMixer::reset() noexcept
{
    dryGain.reset (sampleRate, 0.05);
    wetGain.reset (sampleRate, 0.05);
}

void LinearDryWetMixer::update() noexcept
{
    dryGain.setTargetValue (1.0f - mix);
    wetGain.setTargetValue (mix);
}

void LinearDryWetMixer::mixWetSamples (juce::AudioBuffer<float>& wet, const juce::AudioBuffer<float>& dry) noexcept
{
    const int numChannels = wet.getNumChannels();
    const int numSamples = wet.getNumSamples();
    float* const* out = wet.getArrayOfWritePointers();
    const float* const* in = dry.getArrayOfReadPointers();

    // Each product is rounded to float before the sum, as in the mixer's separate passes.
    if (! wetGain.isSmoothing() && ! dryGain.isSmoothing())
    {
        const float wetValue = wetGain.getTargetValue();
        const float dryValue = dryGain.getTargetValue();

        for (int channel = 0; channel < numChannels; ++channel)
        {
            float* samples = out[channel];
            const float* drySamples = in[channel];

            for (int i = 0; i < numSamples; ++i)
                samples[i] = samples[i] * wetValue + drySamples[i] * dryValue;
        }

        return;
    }

    // While a gain glides, each sample takes one step of it on every channel; a gain at its
    // target gives the target.
    for (int i = 0; i < numSamples; ++i)
    {
        const float wetValue = wetGain.getNextValue();
        const float dryValue = dryGain.getNextValue();

        for (int channel = 0; channel < numChannels; ++channel)
            out[channel][i] = out[channel][i] * wetValue + in[channel][i] * dryValue;
    }
}
