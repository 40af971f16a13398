#include "SpecialFX.h"

#include "CutoffLimit.h"
#include "Lanes.h"

#include <algorithm>
#include <cmath>

namespace
{
    /** The sixteen feedback taps' centres, aligned so that a register of lanes loads at once. */
    struct alignas (16) TapCentres
    {
        static constexpr size_t size = (size_t) Constellation::numModulatedTaps;
        static_assert (size % 4 == 0 && 4 % floatLaneWidth == 0);

        float values[size];
    };

    /** position[l] = (int) (centre[l] + offset[l % 4]) - fold[l], a register of lanes at a time
        with the truncation of the scalar conversion in every lane. */
    inline void tapPositions (const TapCentres& centres, const float* offsets, const int* folds, int* positions) noexcept
    {
        for (size_t l = 0; l < TapCentres::size; l += floatLaneWidth)
            storeTruncatedLess (FloatLanes::fromRawArray (centres.values + l) + FloatLanes::fromRawArray (offsets + l % 4),
                                folds + l, positions + l);
    }

    /** A tap distance with whole line lengths taken out: it reads the same sample (the line
        wraps every distance modulo its length) but stays near the range the line reads without
        a division. */
    inline int foldedDistance (int distance, int lineLength) noexcept
    {
        return distance >= 0 ? distance % lineLength : distance;
    }
}

//==============================================================================
Constellation::Constellation (MemorySource& memory) : ReverbAlgorithm (4.0f, memory, numOutputChannels) {}

void Constellation::prepareAlgorithm (const juce::dsp::ProcessSpec& spec)
{
    // The tap times follow the rate in single precision.
    samplesPerMs = (float) spec.sampleRate / 1000.0f;
    channelFeedback.assign (spec.numChannels, 0.0f);

    tapDelay.prepare (spec);
    dampingFilter.prepare (spec);
    highPassFilter.prepare (spec);
    highPassFilter.setType (juce::dsp::FirstOrderTPTFilterType::highpass);
    highPassFilter.setCutoffFrequency (limitCutoff (20.0f, spec.sampleRate));

    lfos.prepare ((int) spec.numChannels, spec.sampleRate);

    reset();
}

void Constellation::reset()
{
    tapDelay.reset();
    dampingFilter.reset();
}

void Constellation::restart()
{
    reset();
    highPassFilter.reset();
    lfos.restart();
    std::fill (channelFeedback.begin(), channelFeedback.end(), 0.0f);
}

void Constellation::process (juce::AudioBuffer<float>& buffer, int numChannels)
{
    // The fixed taps have two rows, so at most two channels come here.
    const int numSamples = buffer.getNumSamples();

    lfos.setFrequency ((double) parameters.modRate);

    dampingFilter.setCutoffFrequency (limitCutoff (parameters.damping, sampleRate));

    // Feedback tap centres and the sweep width cannot change within a block. Positions are
    // deliberately not limited to the line: taps past its end read it modulo its length,
    // which is part of this algorithm's sound from the default room size up.
    TapCentres tapCentres;
    for (size_t l = 0; l < TapCentres::size; ++l)
    {
        const float lengthAtRate = modulatedTapTimesMs[l] * samplesPerMs;
        tapCentres.values[l] = lengthAtRate * parameters.roomSize;
    }

    // Whole line lengths near each centre, taken out of every position read there.
    const int lineLength = tapDelay.getNumSamples();
    alignas (16) int centreFolds[TapCentres::size];
    for (size_t l = 0; l < TapCentres::size; ++l)
    {
        const int centre = (int) tapCentres.values[l];
        centreFolds[l] = centre - foldedDistance (centre, lineLength);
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
            outputPositions[k] = foldedDistance ((int) (fixedTapTimesMs[(size_t) ch][k] * samplesPerMs), lineLength);

        auto& lfo = lfos[ch];
        float feedback = channelFeedback[(size_t) ch];
        float* samples = buffer.getWritePointer (ch);
        auto line = tapDelay.channel (ch);
        auto damping = dampingFilter.channel (ch), highPass = highPassFilter.channel (ch);

        // The LFO is rendered sample by sample here, not in stretches ahead (so this loop is
        // neither walked in stretches nor scheduled in runs): its sine work then fills the waits
        // of the loop's recursion through the filters and the tap sum.
        for (int i = 0; i < numSamples; ++i)
        {
            const auto lfoOutput = lfo.render();
            const auto phases = quarterPhases (lfoOutput.output, lfoOutput.quadratureOutput);

            // Each a statement of its own: the product stays rounded before the sum (no fused
            // multiply-add), so the truncated position comes out the same on every platform.
            alignas (16) float offsets[4];
            for (size_t q = 0; q < 4; ++q)
                offsets[q] = phases[q] * sweepWidth;

            alignas (16) int positions[TapCentres::size];
            tapPositions (tapCentres, offsets, centreFolds, positions);

            const float input = samples[i];
            const float damped = damping.process (feedback) * decay;
            const float fed = highPass.process (damped);
            line.push (input + fed);

            // Only this channel's states can have changed since they were last snapped.
            damping.snapToZero();
            highPass.snapToZero();

            float output = 0.0f;
            for (const int position : outputPositions)
                output += line.at (position) / 2.0f;

            samples[i] = output;

            float sum = 0.0f;
            for (const int position : positions)
                sum += line.at (position) / 7.0f;

            feedback = sum;
        }

        channelFeedback[(size_t) ch] = feedback;
    }
}

//==============================================================================
EventHorizon::EventHorizon (MemorySource& memory) : ReverbAlgorithm (2.5f, memory) {}

float EventHorizon::outputGainForDecay (float decay) noexcept
{
    const float ceiling = std::pow (0.8f, 5.0f);
    const float level = std::min (std::pow (decay, 5.0f), ceiling);
    return scale (level, 0.0f, ceiling, 0.0005f, 0.45f) - 0.0001f;
}

void EventHorizon::prepareAlgorithm (const juce::dsp::ProcessSpec& spec)
{
    // Every section and low-pass runs on one channel of its own (the series chain on the mono
    // signal, each channel's sections on that channel only), so one channel of storage each is
    // all they need; this keeps the allocation made on an algorithm switch small.
    const juce::dsp::ProcessSpec sectionSpec { spec.sampleRate, spec.maximumBlockSize, 1 };

    seriesAllpasses.resize ((size_t) numSeriesAllpasses);
    channelAllpasses.resize (spec.numChannels);

    // Each series section takes its length before its channel, so that it allocates once.
    for (auto& section : seriesAllpasses)
    {
        section.setMaximumDelayInSamples (seriesMaximumDelay);
        section.prepare (sectionSpec);
    }

    for (auto& sections : channelAllpasses)
        for (auto& section : sections)
            section.prepare (sectionSpec);

    lowPassFilters.resize ((size_t) numSeriesAllpasses);
    for (auto& filter : lowPassFilters)
    {
        filter.prepare (sectionSpec);
        filter.setCutoffFrequency (limitCutoff (20000.0f, sampleRate));
    }

    monoSignal.assign (std::max<size_t> (spec.maximumBlockSize, 1), 0.0f);

    lfos.prepare (1, sampleRate);

    reset();
}

void EventHorizon::reset()
{
    forEachSection ([] (Allpass<float>& section) { section.reset(); });
}

void EventHorizon::restart()
{
    forEachSection ([] (Allpass<float>& section) { section.clear(); });

    for (auto& filter : lowPassFilters)
        filter.reset();

    lfos.restart();
}

void EventHorizon::parametersChanged()
{
    parameters.decay = std::clamp (parameters.decay, 0.1f, 1.0f);
    outputGain = outputGainForDecay (parameters.decay);
}

void EventHorizon::process (juce::AudioBuffer<float>& buffer, int numChannels)
{
    const int numSamples = buffer.getNumSamples();

    const float roomSize = parameters.roomSize;
    const float decay = parameters.decay;
    const float modDepth = parameters.modDepth;
    const float gain = outputGain;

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

    monoOfFirstTwoChannels (buffer, numSamples, monoSignal, [] (float mono) { return mono; });

    // Each section only ever sees its own input in sample order, so the block runs section by
    // section over stretches of samples (the mono signal is complete before any output is
    // written): the same arithmetic as taking the whole chain sample by sample, with one
    // section's state at a time in registers.
    std::array<std::array<float, LfoStretch::capacity>, 4> sweeps; // per LFO phase, 32 x phase x depth

    // No Schedule: a section's every write takes its last read (a cut of 0), so each runs sample by sample.
    lfos.forEachStretch (1, numSamples, (double) parameters.modRate, true, [&] (int start, int stretch, const LfoValues& lfo)
    {
        const auto& lfoValues = lfo.of (0);

        for (size_t k = 0; k < (size_t) stretch; ++k)
        {
            const auto phases = quarterPhases (lfoValues, k);
            for (size_t q = 0; q < 4; ++q)
                sweeps[q][k] = 32.0f * phases[q] * modDepth;
        }

        float* const mono = monoSignal.data() + start;

        for (size_t i = 0; i < (size_t) numSeriesAllpasses; ++i)
        {
            auto section = seriesAllpasses[i].channel (0);
            auto lowPass = lowPassFilters[i].channel (0);
            const float length = seriesLengths[i];
            const float* const sweep = sweeps[i % 4].data();

            for (int k = 0; k < stretch; ++k)
            {
                section.push (mono[k]);
                mono[k] = lowPass.process (section.pop (length + sweep[k]));
            }
        }

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& sections = channelAllpasses[(size_t) ch];
            const auto& lengths = channelLengths[(size_t) (ch % 2)];
            auto section0 = sections[0].channel (0), section1 = sections[1].channel (0),
                 section2 = sections[2].channel (0), section3 = sections[3].channel (0);
            float* const out = buffer.getWritePointer (ch) + start;

            for (size_t k = 0; k < (size_t) stretch; ++k)
            {
                float x = mono[k];
                section0.push (x);
                x = section0.pop (lengths[0] + sweeps[0][k]);
                section1.push (x);
                x = section1.pop (lengths[1] + sweeps[1][k]);
                section2.push (x);
                x = section2.pop (lengths[2] + sweeps[2][k]);
                section3.push (x);
                x = section3.pop (lengths[3] + sweeps[3][k]);
                out[k] = x * gain;
            }
        }
    });
}
