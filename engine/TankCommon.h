#pragma once

#include "LockstepLines.h"
#include "ReverbAlgorithm.h"

#include <algorithm>
#include <array>

/** The channels of a block as the plate and the hall see them: only the first two are read and
    written, and only those prepare was given a channel for. */
struct StereoBlock
{
    StereoBlock (juce::AudioBuffer<float>& buffer, int channelsToProcess) noexcept
        : numSamples (buffer.getNumSamples()),
          numChannels (std::min (channelsToProcess, 2))
    {
        for (int c = 0; c < numChannels; ++c)
            channels[(std::size_t) c] = buffer.getWritePointer (c);
    }

    /** The mono sum of the channels at sample i; without channels, silence. */
    float mono (int i) const noexcept
    {
        const auto* in0 = channels[0];
        const auto* in1 = channels[1];
        return in1 != nullptr ? (in0[i] + in1[i]) * 0.5f : (in0 != nullptr ? in0[i] : 0.0f);
    }

    int numSamples, numChannels;
    std::array<float*, 2> channels {};
};

/** Where a tank's two modulated lines read during one stretch of a block: their centre delays
    swept by the LFO's output and quadrature. */
struct ModulatedReads
{
    SweptReads left, right;
};

/** The base of the plate and the hall: room sizes up to 1.75, at most two channels, the one
    LFO the tank's two modulated lines share and where it sweeps them. */
class TankReverb : public ReverbAlgorithm
{
protected:
    TankReverb (double lfoStartRateHz, MemorySource& memoryToUse) noexcept
        : ReverbAlgorithm (1.75f, memoryToUse, 2), lfos (Lfos::Layout::shared, lfoStartRateHz, memoryToUse)
    {
    }

    /** Hands the modulation rate to the LFO; returns the block's channels. */
    StereoBlock beginBlock (juce::AudioBuffer<float>& buffer, int numChannels) noexcept
    {
        lfos.setFrequency ((double) parameters.modRate);
        return StereoBlock (buffer, numChannels);
    }

    /** Walks a block in stretches of at most LfoStretch::capacity samples: renders the LFO for
        each, sets where the modulated lines read (centre + value x depthSamples x modDepth,
        rounded to float), then calls stretch (from, n). */
    template <typename Stretch>
    void forEachStretch (int numSamples, float leftCentre, float rightCentre, double depthSamples,
                         int maximumDelay, Stretch&& stretch) noexcept
    {
        const double modDepth = (double) parameters.modDepth;
        SweptDelay left { leftCentre }, right { rightCentre };

        for (int from = 0; from < numSamples; from += LfoStretch::capacity)
        {
            const int n = std::min (LfoStretch::capacity, numSamples - from);
            const auto& values = lfos.nextStretch (n);

            modulatedReads.left.sweep (values.output.data(), n, leftCentre, depthSamples, modDepth, maximumDelay, left);
            modulatedReads.right.sweep (values.quadrature.data(), n, rightCentre, depthSamples, modDepth, maximumDelay, right);

            stretch (from, n);
        }
    }

    Lfos lfos;
    ModulatedReads modulatedReads;
};
