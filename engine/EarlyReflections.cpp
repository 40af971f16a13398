#include "EarlyReflections.h"

#include <cmath>

EarlyReflections::EarlyReflections() = default;

void EarlyReflections::prepare (const juce::dsp::ProcessSpec& spec)
{
    const juce::dsp::ProcessSpec monoSpec { spec.sampleRate, spec.maximumBlockSize, 1 };

    tapDelay.prepare (monoSpec);

    crossFeedLines.resize (spec.numChannels);
    crossFeedFilters.resize (spec.numChannels);
    reflections.resize (spec.numChannels, 0.0f);
    monoInput.assign (std::max<size_t> (spec.maximumBlockSize, 1), 0.0f);

    for (auto& line : crossFeedLines)
    {
        line.prepare (monoSpec);
        line.setMaximumDelayInSamples (441);
    }

    for (auto& filter : crossFeedFilters)
        filter.prepare (monoSpec);
}

void EarlyReflections::reset()
{
    tapDelay.reset();

    for (auto& line : crossFeedLines)
        line.reset();

    for (auto& filter : crossFeedFilters)
        filter.reset();
}

void EarlyReflections::setParameters (const ReverbProcessorParameters& newParameters)
{
    handover.apply (newParameters, parameters);
}

void EarlyReflections::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = std::min (buffer.getNumChannels(), (int) reflections.size());

    if (numSamples <= 0 || numChannels <= 0)
        return;

    // Only a host that breaks its promised block size gets here with a longer block.
    if ((size_t) numSamples > monoInput.size())
        monoInput.resize ((size_t) numSamples);

    const float* left = buffer.getReadPointer (0);
    if (buffer.getNumChannels() > 1)
    {
        const float* right = buffer.getReadPointer (1);
        for (int i = 0; i < numSamples; ++i)
            monoInput[(size_t) i] = (left[i] + right[i]) * 0.5f;
    }
    else
    {
        std::copy (left, left + numSamples, monoInput.begin());
    }

    for (auto& line : crossFeedLines)
        line.setDelay ((float) crossFeedDelay);

    // The tap positions and weights cannot change within a block.
    const double decay = parameters.decay;
    const std::array<double, numTaps> weights { std::pow (decay, 0), std::pow (decay, 1), std::pow (decay, 2) };
    std::array<std::array<int, numTaps>, 2> positions {};

    for (size_t list = 0; list < tapLists.size(); ++list)
        for (size_t k = 0; k < (size_t) numTaps; ++k)
            positions[list][k] = (int) ((float) tapLists[list][k] * parameters.roomSize);

    for (int i = 0; i < numSamples; ++i)
    {
        tapDelay.pushSample (0, monoInput[(size_t) i]);

        for (int c = 0; c < numChannels; ++c)
        {
            const auto& taps = positions[(size_t) (c % 2)];
            float sum = 0.0f;

            for (size_t k = 0; k < (size_t) numTaps; ++k)
            {
                const float s = tapDelay.getSampleAtDelay (0, taps[k]);
                sum += (float) ((double) (s * gain) * weights[k]);
            }

            reflections[(size_t) c] = sum;
        }

        for (int c = 0; c < numChannels; ++c)
        {
            if (! monoFlag)
            {
                auto& line = crossFeedLines[(size_t) c];
                line.pushSample (0, reflections[(size_t) ((c + 1) % numChannels)]);
                const float crossed = line.popSample (0, -1.0f, true);
                reflections[(size_t) c] += crossFeedFilters[(size_t) c].processSample (0, crossed);
            }

            buffer.setSample (c, i, reflections[(size_t) c]);
        }
    }
}
