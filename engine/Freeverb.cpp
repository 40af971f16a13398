#include "Freeverb.h"

#include "CutoffLimit.h"

#include <algorithm>

void Freeverb::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    const auto maximumDelay = (int) (spec.sampleRate * 0.5);

    for (auto& comb : combs)
    {
        comb.prepare (spec);
        comb.setMaximumDelayInSamples (maximumDelay);
    }

    for (auto& filter : combFilters)
    {
        filter.prepare (spec);
        filter.setType (juce::dsp::FirstOrderTPTFilterType::lowpass);
    }

    for (auto& line : allpasses)
    {
        line.prepare (spec);
        line.setMaximumDelayInSamples (maximumDelay);
    }

    oscillatorParameters.shape = LfoShape::sine;
    oscillatorParameters.frequencyHz = 0.25;

    lfos.resize (spec.numChannels);

    for (auto& lfo : lfos)
    {
        lfo.setParameters (oscillatorParameters);
        lfo.reset (spec.sampleRate);
    }

    reset();
}

void Freeverb::reset()
{
    for (auto& comb : combs)
        comb.reset();

    for (auto& filter : combFilters)
        filter.reset();

    for (auto& line : allpasses)
        line.reset();
}

void Freeverb::setParameters (const ReverbProcessorParameters& newParameters)
{
    handover.apply (newParameters, parameters);
}

float Freeverb::getCombDelay (size_t comb, int channel) const noexcept
{
    return combDelays[comb] * parameters.roomSize + (float) channel * stereoSpread;
}

float Freeverb::getAllpassDelay (size_t allpass, int channel) const noexcept
{
    return allpassDelays[allpass] * parameters.roomSize + (float) channel * stereoSpread;
}

void Freeverb::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    for (auto& lfo : lfos)
    {
        oscillatorParameters = lfo.getParameters();
        oscillatorParameters.frequencyHz = (double) parameters.modRate;
        lfo.setParameters (oscillatorParameters);
    }

    // The damping cutoff reaches 20 kHz, where a first-order low-pass is undefined at sample
    // rates of 40 kHz and less: it is held just below half the rate, and passes unchanged
    // wherever it already lies below.
    const float cutoff = limitCutoff (parameters.damping, sampleRate);

    for (auto& filter : combFilters)
        filter.setCutoffFrequency (cutoff);

    // The lines, low-passes and LFOs hold state for the prepared channels only.
    const int numChannels = std::min (buffer.getNumChannels(), (int) lfos.size());
    const int numSamples = buffer.getNumSamples();

    // A line holds one delay for all its channels, so each channel sets its own first and
    // runs the whole block before the next.
    for (int channel = 0; channel < numChannels; ++channel)
    {
        for (size_t k = 0; k < numCombs; ++k)
            combs[k].setDelay (getCombDelay (k, channel));

        for (size_t a = 0; a < numAllpasses; ++a)
        {
            channelAllpassDelays[a] = getAllpassDelay (a, channel);
            allpasses[a].setDelay (channelAllpassDelays[a]);
        }

        auto* samples = buffer.getWritePointer (channel);
        processCombs (samples, channel, numSamples);
        processAllpasses (samples, channel, numSamples);
    }
}

void Freeverb::processCombs (float* samples, int channel, int numSamples)
{
    const float decay = parameters.decay;

    for (int i = 0; i < numSamples; ++i)
    {
        const float x = samples[i];
        float sum = 0.0f;

        // Each comb reads before it writes; its low-pass filters the input and the fed-back
        // output together, and the mean is taken of the unfiltered comb outputs.
        for (size_t k = 0; k < numCombs; ++k)
        {
            const float delayed = combs[k].popSample (channel, -1.0f, true);
            combs[k].pushSample (channel, combFilters[k].processSample (channel, x + decay * delayed));
            sum += delayed;
        }

        samples[i] = sum / (float) numCombs;
    }
}

void Freeverb::processAllpasses (float* samples, int channel, int numSamples)
{
    auto& lfo = lfos[(size_t) channel];
    const double depth = sweepDepth * (double) parameters.modDepth;

    const auto section = [this, channel] (size_t a, float s, float delayed)
    {
        const float w = s - allpassGain * delayed;
        allpasses[a].pushSample (channel, w);
        return delayed + allpassGain * w;
    };

    for (int i = 0; i < numSamples; ++i)
    {
        // Only the sine itself sweeps the allpasses: its quadrature is never computed.
        lfoOutput.output = lfo.renderOutput();
        const auto swept = [&] (size_t a)
        {
            // The read sets the line's delay, which holds until the next block sets it again.
            return allpasses[a].popSample (channel, (float) ((double) channelAllpassDelays[a] + depth * lfoOutput.output), true);
        };

        float s = samples[i];
        s = section (0, s, swept (0));
        s = section (1, s, allpasses[1].popSample (channel, -1.0f, true));
        s = section (2, s, swept (2));
        s = section (3, s, allpasses[3].popSample (channel, -1.0f, true));
        samples[i] = s;
    }
}
