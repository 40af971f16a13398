#pragma once

#include "LockstepLines.h"
#include "ReverbProcessorBase.h"

#include <algorithm>
#include <array>

/** The channels of a block as the plate and the hall see them: only the first two are read and
    written, and only those prepare was given a channel for. */
struct StereoBlock
{
    StereoBlock (juce::AudioBuffer<float>& buffer, int preparedChannels) noexcept
        : numSamples (buffer.getNumSamples()),
          numChannels (std::min ({ buffer.getNumChannels(), preparedChannels, 2 }))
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

/** The base of the plate and the hall: the parameter hand-over with room sizes up to 1.75, the
    LFO and the stretch it is rendered ahead in, and the channel count of prepare. */
class TankReverb : public ReverbProcessorBase
{
public:
    ReverbProcessorParameters& getParameters() override { return parameters; }

    void setParameters (const ReverbProcessorParameters& newParameters) override
    {
        if (! handover.apply (newParameters, parameters))
            return;
    }

protected:
    /** Hands the modulation rate to the LFO; returns the block's channels. */
    StereoBlock beginBlock (juce::AudioBuffer<float>& buffer) noexcept
    {
        lfo.setFrequency ((double) parameters.modRate);
        return StereoBlock (buffer, preparedChannels);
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
            lfo.renderBlock (lfoValues.output.data(), lfoValues.quadrature.data(), n);

            modulatedReads.left.sweep (lfoValues.output.data(), n, leftCentre, depthSamples, modDepth, maximumDelay, left);
            modulatedReads.right.sweep (lfoValues.quadrature.data(), n, rightCentre, depthSamples, modDepth, maximumDelay, right);

            stretch (from, n);
        }
    }

    ReverbProcessorParameters parameters;
    ParameterHandover handover { 1.75f };
    LFO lfo;
    LfoStretch lfoValues;
    ModulatedReads modulatedReads;
    int preparedChannels = 0;
};
