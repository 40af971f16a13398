#include "SpecialFX.h"

#include "CutoffLimit.h"

#include <algorithm>
#include <cmath>

namespace
{
    /** The four LFO values in the order the taps and sections take them (0, 90, 180, 270 degrees),
        narrowed to float. */
    std::array<float, 4> phaseValues (const SignalGenData& data) noexcept
    {
        return { (float) data.output, (float) data.quadratureOutput,
                 (float) data.invertedOutput, (float) data.invertedQuadratureOutput };
    }

    /** Hands the modulation rate to an LFO without touching its shape or phase. */
    void setLfoRate (LFO& lfo, OscillatorParameters& scratch, float rateHz) noexcept
    {
        scratch = lfo.getParameters();
        scratch.frequencyHz = (double) rateHz;
        lfo.setParameters (scratch);
    }

    OscillatorParameters slowSine() noexcept
    {
        OscillatorParameters p;
        p.shape = LfoShape::sine;
        p.frequencyHz = 0.25;
        return p;
    }
}

//==============================================================================
Constellation::Constellation() = default;

void Constellation::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = (float) spec.sampleRate;
    samplesPerMs = sampleRate / 1000.0f;
    channelFeedback.assign (spec.numChannels, 0.0f);

    tapDelay.prepare (spec);
    dampingFilter.prepare (spec);
    highPassFilter.prepare (spec);
    highPassFilter.setType (juce::dsp::FirstOrderTPTFilterType::highpass);
    highPassFilter.setCutoffFrequency (limitCutoff (20.0f, spec.sampleRate));

    oscillatorParameters = slowSine();
    lfos.resize (spec.numChannels);

    for (auto& lfo : lfos)
    {
        lfo.setParameters (oscillatorParameters);
        lfo.reset (spec.sampleRate);
    }

    reset();
}

void Constellation::reset()
{
    tapDelay.reset();
    dampingFilter.reset();
}

void Constellation::setParameters (const ReverbProcessorParameters& newParameters)
{
    handover.apply (newParameters, parameters);
}

void Constellation::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();

    // The fixed taps have two rows and the per-channel state holds the prepared channels;
    // any further channel passes through unchanged.
    const int numChannels = std::min ({ buffer.getNumChannels(), (int) lfos.size(), numOutputChannels });

    for (auto& lfo : lfos)
        setLfoRate (lfo, oscillatorParameters, parameters.modRate);

    dampingFilter.setCutoffFrequency (limitCutoff (parameters.damping, sampleRate));

    // Feedback tap centres and the sweep width cannot change within a block. Positions are
    // deliberately not limited to the line: taps past its end read it modulo its length,
    // which is part of this algorithm's sound from the default room size up.
    std::array<float, numModulatedTaps> tapCentres {};
    for (size_t l = 0; l < tapCentres.size(); ++l)
    {
        const float lengthAtRate = modulatedTapTimesMs[l] * samplesPerMs;
        tapCentres[l] = lengthAtRate * parameters.roomSize;
    }

    const float sweepWidth = 32.0f * parameters.modDepth + 32.0f;
    // The feedback sums sixteen taps divided by seven: with the filters' gains at most 1,
    // the loop gain is at most 16/7 x decay, and above 7/16 the tail can grow without bound
    // (it does at feedback 0.99 without modulation, or at high rates). Limiting the decay
    // keeps that worst case at 0.98; any lower decay is used exactly as set.
    const float decay = std::min (parameters.decay, maximumStableDecay);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        std::array<int, numFixedTaps> outputPositions {};
        for (size_t k = 0; k < outputPositions.size(); ++k)
            outputPositions[k] = (int) (fixedTapTimesMs[(size_t) ch][k] * samplesPerMs);

        auto& lfo = lfos[(size_t) ch];
        auto& feedback = channelFeedback[(size_t) ch];
        float* samples = buffer.getWritePointer (ch);

        for (int i = 0; i < numSamples; ++i)
        {
            lfoOutput = lfo.render();
            const auto phases = phaseValues (lfoOutput);

            const float input = samples[i];
            const float damped = dampingFilter.processSample (ch, feedback) * decay;
            const float fed = highPassFilter.processSample (ch, damped);
            tapDelay.pushSample (ch, input + fed);

            dampingFilter.snapToZero();
            highPassFilter.snapToZero();

            float output = 0.0f;
            for (const int position : outputPositions)
                output += tapDelay.getSampleAtDelay (ch, position) / 2.0f;

            samples[i] = output;

            float sum = 0.0f;
            for (size_t l = 0; l < tapCentres.size(); ++l)
            {
                // A statement of its own keeps the product rounded before the sum (no fused
                // multiply-add), so the truncated position comes out the same on every platform.
                const float offset = phases[l % 4] * sweepWidth;
                const int position = (int) (tapCentres[l] + offset);
                sum += tapDelay.getSampleAtDelay (ch, position) / 7.0f;
            }

            feedback = sum;
        }
    }
}

//==============================================================================
EventHorizon::EventHorizon() = default;

float EventHorizon::outputGainForDecay (float decay) noexcept
{
    const float ceiling = std::pow (0.8f, 5.0f);
    const float level = std::min (std::pow (decay, 5.0f), ceiling);
    return scale (level, 0.0f, ceiling, 0.0005f, 0.45f) - 0.0001f;
}

void EventHorizon::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;

    // Every section and low-pass runs on one channel of its own (the series chain on the mono
    // signal, each channel's sections on that channel only), so one channel of storage each is
    // all they need; this keeps the allocation made on an algorithm switch small.
    const juce::dsp::ProcessSpec sectionSpec { spec.sampleRate, spec.maximumBlockSize, 1 };

    seriesAllpasses.resize ((size_t) numSeriesAllpasses);
    channelAllpasses.resize (spec.numChannels);

    for (auto& section : seriesAllpasses)
    {
        section.prepare (sectionSpec);
        section.setMaximumDelayInSamples (seriesMaximumDelay);
    }

    for (auto& sections : channelAllpasses)
        for (auto& section : sections)
            section.prepare (sectionSpec);

    channelSamples.assign (spec.numChannels, 0.0f);

    lowPassFilters.resize ((size_t) numSeriesAllpasses);
    for (auto& filter : lowPassFilters)
    {
        filter.prepare (sectionSpec);
        filter.setCutoffFrequency (limitCutoff (20000.0f, sampleRate));
    }

    monoSignal.assign (std::max<size_t> (spec.maximumBlockSize, 1), 0.0f);

    oscillatorParameters = slowSine();
    lfo.setParameters (oscillatorParameters);
    lfo.reset (sampleRate);

    reset();
}

void EventHorizon::reset()
{
    for (auto& section : seriesAllpasses)
        section.reset();

    for (auto& sections : channelAllpasses)
        for (auto& section : sections)
            section.reset();
}

void EventHorizon::setParameters (const ReverbProcessorParameters& newParameters)
{
    if (! handover.apply (newParameters, parameters))
        return;

    parameters.decay = std::clamp (parameters.decay, 0.1f, 1.0f);
    outputGain = outputGainForDecay (parameters.decay);
}

void EventHorizon::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();

    // Only the prepared channels have sections; any further channel passes through unchanged.
    const int numChannels = std::min (buffer.getNumChannels(), (int) channelAllpasses.size());

    setLfoRate (lfo, oscillatorParameters, parameters.modRate);

    const float roomSize = parameters.roomSize;
    const float decay = parameters.decay;
    const float modDepth = parameters.modDepth;

    std::array<float, numSeriesAllpasses> seriesLengths {};
    for (size_t i = 0; i < seriesLengths.size(); ++i)
        seriesLengths[i] = seriesDelays[i] * roomSize;

    for (size_t i = 0; i < seriesAllpasses.size(); ++i)
    {
        seriesAllpasses[i].setDelay (seriesLengths[i]);
        seriesAllpasses[i].setGain (decay);
    }

    std::array<std::array<float, numChannelAllpasses>, 2> channelLengths {};
    for (size_t set = 0; set < channelLengths.size(); ++set)
        for (size_t k = 0; k < channelLengths[set].size(); ++k)
            channelLengths[set][k] = channelDelays[set][k] * roomSize;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& sections = channelAllpasses[(size_t) ch];
        for (size_t k = 0; k < sections.size(); ++k)
        {
            sections[k].setDelay (channelLengths[(size_t) (ch % 2)][k]);
            sections[k].setGain (decay);
        }
    }

    const float cutoff = limitCutoff (parameters.damping, sampleRate);
    for (auto& filter : lowPassFilters)
        filter.setCutoffFrequency (cutoff);

    if (numSamples <= 0 || numChannels <= 0)
        return;

    // Only a host that breaks its promised block size gets here with a longer block.
    if ((size_t) numSamples > monoSignal.size())
        monoSignal.resize ((size_t) numSamples);

    const float* left = buffer.getReadPointer (0);
    if (buffer.getNumChannels() > 1)
    {
        const float* right = buffer.getReadPointer (1);
        for (int n = 0; n < numSamples; ++n)
            monoSignal[(size_t) n] = (left[n] + right[n]) * 0.5f;
    }
    else
    {
        std::copy (left, left + numSamples, monoSignal.begin());
    }

    for (int n = 0; n < numSamples; ++n)
    {
        lfoOutput = lfo.render();
        const auto phases = phaseValues (lfoOutput);

        std::array<float, 4> sweeps {};
        for (size_t q = 0; q < sweeps.size(); ++q)
            sweeps[q] = 32.0f * phases[q] * modDepth;

        float s = monoSignal[(size_t) n];

        for (size_t i = 0; i < seriesAllpasses.size(); ++i)
        {
            auto& section = seriesAllpasses[i];
            section.pushSample (0, s);
            const float d = section.popSample (0, seriesLengths[i] + sweeps[i % 4], true);
            s = lowPassFilters[i].processSample (0, d);
        }

        monoSignal[(size_t) n] = s;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& sections = channelAllpasses[(size_t) ch];
            const auto& lengths = channelLengths[(size_t) (ch % 2)];
            float x = s;

            for (size_t k = 0; k < sections.size(); ++k)
            {
                sections[k].pushSample (0, x);
                x = sections[k].popSample (0, lengths[k] + sweeps[k], true);
            }

            channelSamples[(size_t) ch] = x;
            buffer.setSample (ch, n, x * outputGain);
        }
    }
}
