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

    /** The mono signal of the n samples from `from` in `out` (the engine's one mono rule,
        monoOfFirstTwoChannels); without channels, silence. */
    void mono (int from, int n, float* out) const noexcept
    {
        if (channels[0] == nullptr)
        {
            std::fill (out, out + n, 0.0f);
            return;
        }

        monoOfFirstTwoChannels (channels[0] + from, channels[1] != nullptr ? channels[1] + from : nullptr, n, out,
                                [] (float mono) { return mono; });
    }

    int numSamples, numChannels;
    std::array<float*, 2> channels {};
};

/** Where a tank's two modulated lines read during one stretch of a block: their centre delays
    swept by the LFO's output (the left line) and its quadrature (the right line), each delay
    centre + value x depthSamples x modDepth rounded to float, as a delay line's pop takes it
    before the push. */
class ModulatedReads
{
public:
    SweptReads left, right;

    /** The block's centres and depth; the delays a read that finds none keeps start at the
        centres. */
    void beginBlock (float leftCentre, float rightCentre, double depthSamples, double modDepth, int maximumDelay) noexcept
    {
        centres = { leftCentre, rightCentre };
        held = { SweptDelay { leftCentre }, SweptDelay { rightCentre } };
        depth = depthSamples;
        amount = modDepth;
        maximum = maximumDelay;
    }

    /** The reads of a stretch of n samples of the LFO's values. */
    void sweep (const LfoStretch& lfo, int n) noexcept
    {
        left.sweep (lfo.output.data(), n, centres[0], depth, amount, maximum, held[0]);
        right.sweep (lfo.quadrature.data(), n, centres[1], depth, amount, maximum, held[1]);
    }

private:
    std::array<float, 2> centres {};
    std::array<SweptDelay, 2> held {};
    double depth = 0.0, amount = 0.0;
    int maximum = 0;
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

    Lfos lfos;
    ModulatedReads modulatedReads;
};
