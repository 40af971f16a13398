#pragma once

#include "ReverbProcessorBase.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace test
{
    /** numChannels x numSamples of silence with a unit sample at `position` in every channel. */
    inline juce::AudioBuffer<float> impulse (int numChannels, int numSamples, int position = 0, float value = 1.0f)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        buffer.clear();
        for (int c = 0; c < numChannels; ++c)
            buffer.setSample (c, position, value);
        return buffer;
    }

    inline juce::AudioBuffer<float> noise (int numChannels, int numSamples, juce::int64 seed = 42)
    {
        juce::Random random (seed);
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
        return buffer;
    }

    /** Runs `input` through a prepared algorithm in blocks of `blockSize`, handing it `parameters`
        before every block as the processor does; returns the output. */
    inline juce::AudioBuffer<float> process (ReverbProcessorBase& algorithm, const juce::AudioBuffer<float>& input,
                                             const ReverbProcessorParameters& parameters, int blockSize)
    {
        juce::AudioBuffer<float> output;
        output.makeCopyOf (input);
        juce::MidiBuffer midi;

        for (int start = 0; start < output.getNumSamples(); start += blockSize)
        {
            const int length = std::min (blockSize, output.getNumSamples() - start);
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, length);
            algorithm.setParameters (parameters);
            algorithm.processBlock (block, midi);
        }

        return output;
    }

    /** Makes, prepares and runs an algorithm over `input` in one call. */
    inline juce::AudioBuffer<float> render (ReverbProcessorBase& algorithm, const juce::AudioBuffer<float>& input,
                                            const ReverbProcessorParameters& parameters,
                                            double sampleRate = 44100.0, int blockSize = 512)
    {
        algorithm.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) input.getNumChannels() });
        return process (algorithm, input, parameters, blockSize);
    }

    inline bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    return false;
        return true;
    }

    inline float peak (const juce::AudioBuffer<float>& buffer, int start = 0, int length = -1)
    {
        if (length < 0)
            length = buffer.getNumSamples() - start;
        float result = 0.0f;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            result = std::max (result, buffer.getMagnitude (c, start, length));
        return result;
    }

    /** Sum of squares over all channels in [start, start + length). */
    inline double energy (const juce::AudioBuffer<float>& buffer, int start, int length)
    {
        double sum = 0.0;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = start; i < start + length && i < buffer.getNumSamples(); ++i)
                sum += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
        return sum;
    }

    /** Index of the first sample of the channel whose magnitude exceeds `threshold`, or -1. */
    inline int firstNonZero (const juce::AudioBuffer<float>& buffer, int channel, float threshold = 0.0f)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (std::abs (buffer.getSample (channel, i)) > threshold)
                return i;
        return -1;
    }

    /** The set the processor hands over, with the 0..1 room size. */
    inline ReverbProcessorParameters handedOver (float damping, float decay, float diffusion, float modDepth,
                                                 float modRate, float roomSize)
    {
        ReverbProcessorParameters p;
        p.damping = damping;
        p.decay = decay;
        p.diffusion = diffusion;
        p.modDepth = modDepth;
        p.modRate = modRate;
        p.roomSize = roomSize;
        return p;
    }
}
