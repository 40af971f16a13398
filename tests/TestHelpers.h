#pragma once

#include "ReverbProcessorBase.h"

#include <gtest/gtest.h>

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

    /** A block of 512 samples of silence, then a stereo impulse and its tail: 24 blocks of 512. */
    inline juce::AudioBuffer<float> silenceThenImpulse() { return impulse (2, 512 * 24, 512); }

    inline juce::AudioBuffer<float> noise (int numChannels, int numSamples, juce::int64 seed = 42)
    {
        juce::Random random (seed);
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
        return buffer;
    }

    inline juce::AudioBuffer<float> silence (int numChannels, int numSamples)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        buffer.clear();
        return buffer;
    }

    /** Noise for `noiseSamples` in every channel, then silence up to `totalSamples`. */
    inline juce::AudioBuffer<float> noiseThenSilence (int numChannels, int noiseSamples, int totalSamples, juce::int64 seed = 42)
    {
        auto buffer = noise (numChannels, totalSamples, seed);
        buffer.clear (noiseSamples, totalSamples - noiseSamples);
        return buffer;
    }

    /** A copy of the first `numChannels` channels of `source`. */
    inline juce::AudioBuffer<float> firstChannels (const juce::AudioBuffer<float>& source, int numChannels)
    {
        juce::AudioBuffer<float> result (numChannels, source.getNumSamples());
        for (int c = 0; c < numChannels; ++c)
            result.copyFrom (c, 0, source, c, 0, source.getNumSamples());
        return result;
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

    /** Makes a new algorithm object, on the heap. */
    using Maker = std::function<std::unique_ptr<ReverbProcessorBase>()>;

    template <typename Algorithm>
    Maker maker()
    {
        return [] { return std::unique_ptr<ReverbProcessorBase> (std::make_unique<Algorithm>()); };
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

    /** Bit-for-bit equality of one channel of each buffer; names the first difference. */
    inline ::testing::AssertionResult sameChannel (const juce::AudioBuffer<float>& a, int channelA,
                                                   const juce::AudioBuffer<float>& b, int channelB)
    {
        if (a.getNumSamples() != b.getNumSamples())
            return ::testing::AssertionFailure() << a.getNumSamples() << " samples vs " << b.getNumSamples();
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (channelA, i) != b.getSample (channelB, i))
                return ::testing::AssertionFailure() << "first difference at sample " << i << ": "
                                                     << a.getSample (channelA, i) << " vs " << b.getSample (channelB, i);
        return ::testing::AssertionSuccess();
    }

    /** Bit-for-bit equality of one channel with a reference rendering; names the first three
        differences and counts them all. */
    inline ::testing::AssertionResult sameAsReference (const juce::AudioBuffer<float>& buffer, int channel,
                                                       const std::vector<float>& expected)
    {
        if ((size_t) buffer.getNumSamples() != expected.size())
            return ::testing::AssertionFailure() << buffer.getNumSamples() << " samples vs " << expected.size();
        int mismatches = 0;
        auto failure = ::testing::AssertionFailure();
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (buffer.getSample (channel, i) != expected[(size_t) i] && mismatches++ < 3)
                failure << "sample " << i << ": " << buffer.getSample (channel, i) << " instead of " << expected[(size_t) i] << "; ";
        if (mismatches == 0)
            return ::testing::AssertionSuccess();
        return failure << mismatches << " samples differ";
    }

    /** Bit-for-bit equality of two buffers of the same shape. */
    inline ::testing::AssertionResult sameBuffers (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return ::testing::AssertionFailure() << "different shapes";
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (auto result = sameChannel (a, c, b, c); ! result)
                return result << " (channel " << c << ")";
        return ::testing::AssertionSuccess();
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

    /** The processor's default parameters as an algorithm receives them. */
    inline ReverbProcessorParameters processorDefaults() { return handedOver (10100.0f, 0.35f, 0.67f, 0.5f, 2.25f, 0.5f); }

    /** The furthest the processor goes: feedback 0.99, damping open at 20 kHz, the most
        diffusion, full and fastest modulation. */
    inline ReverbProcessorParameters extremeSettings (float roomSize)
    {
        return handedOver (20000.0f, 0.99f, 0.99f, 1.0f, 5.0f, roomSize);
    }
}
