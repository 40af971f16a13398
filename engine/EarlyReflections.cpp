#include "EarlyReflections.h"

#include <algorithm>
#include <cmath>

// The chain's own stage, prepared in prepareToPlay: its memory comes from the heap.
EarlyReflections::EarlyReflections() : ReverbAlgorithm (1.75f, heapMemory()) {}

void EarlyReflections::prepareAlgorithm (const juce::dsp::ProcessSpec& spec)
{
    const juce::dsp::ProcessSpec monoSpec { spec.sampleRate, spec.maximumBlockSize, 1 };

    history.assign ((size_t) historyLength, 0.0);
    historyEnd = 0;

    crossFeedLines.resize (spec.numChannels);
    crossFeedFilters.resize (spec.numChannels);
    scaledInput.assign (std::max<size_t> (spec.maximumBlockSize, 1), 0.0);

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
    std::fill (history.begin(), history.end(), 0.0);
    historyEnd = 0;

    for (auto& line : crossFeedLines)
        line.reset();

    for (auto& filter : crossFeedFilters)
        filter.reset();
}

namespace
{
    /** One channel's cross-feed held in locals for a sample loop: the neighbour's reflections
        35 samples later, low-passed, added to the channel's own. */
    struct CrossFeed
    {
        CrossFeed (LinearDelayLine<float>& line, OnePoleTPTFilter<float>& filter, const float* neighbourSamples, float* ownSamples) noexcept
            : delay (line.channel (0)), lowPass (filter.channel (0)), neighbour (neighbourSamples), own (ownSamples)
        {
        }

        void process (int i) noexcept
        {
            delay.push (neighbour[i]);
            own[i] += lowPass.process (delay.pop());
        }

        Cursor<LinearDelayLine<float>> delay;
        Cursor<OnePoleTPTFilter<float>> lowPass;
        const float* neighbour;
        float* own;
    };
}

void EarlyReflections::process (juce::AudioBuffer<float>& buffer, int numChannels)
{
    const int numSamples = buffer.getNumSamples();

    if (numSamples <= 0 || numChannels <= 0)
        return;

    monoOfFirstTwoChannels (buffer, numSamples, scaledInput, [g = gain] (float mono) { return (double) (mono * g); });

    for (auto& line : crossFeedLines)
        line.setDelay ((float) crossFeedDelay);

    // The tap positions and weights cannot change within a block. Each channel's sum starts
    // at zero and adds its three taps in order; channels past the second read the list of
    // their parity, which gives the same sums.
    const double decay = parameters.decay;
    const std::array<double, numTaps> weights { std::pow (decay, 0), std::pow (decay, 1), std::pow (decay, 2) };
    float* const* channels = buffer.getArrayOfWritePointers();

    for (int c = 0; c < std::min (numChannels, 2); ++c)
    {
        std::fill (channels[c], channels[c] + numSamples, 0.0f);

        for (size_t k = 0; k < (size_t) numTaps; ++k)
        {
            const int position = (int) ((float) tapLists[(size_t) c][k] * parameters.roomSize);
            addTap (channels[c], numSamples, lagFor (position), weights[k]);
        }
    }

    for (int c = 2; c < numChannels; ++c)
        std::copy (channels[c % 2], channels[c % 2] + numSamples, channels[c]);

    appendToHistory (numSamples);

    if (! monoFlag)
        addCrossFeed (channels, numChannels, numSamples);
}

int EarlyReflections::lagFor (int distance) const noexcept
{
    // The line's distances wrap modulo its length, so every distance reads some lag in the history.
    const auto lag = ((long long) distance - 1) % historyLength;
    return (int) (lag < 0 ? lag + historyLength : lag);
}

namespace
{
    void accumulateTap (float* sums, const double* scaledSamples, int numSamples, double weight) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            sums[i] += (float) (scaledSamples[i] * weight);
    }
}

void EarlyReflections::addTap (float* sums, int numSamples, int lag, double weight) const noexcept
{
    // Samples before `lag` read the history (in one run, or two where it wraps); the rest read
    // the block's own input `lag` samples earlier.
    const int fromHistory = std::min (lag, numSamples);
    int start = historyEnd - lag;

    if (start < 0)
        start += historyLength;

    const int beforeWrap = std::min (fromHistory, historyLength - start);
    accumulateTap (sums, history.data() + start, beforeWrap, weight);
    accumulateTap (sums + beforeWrap, history.data(), fromHistory - beforeWrap, weight);
    accumulateTap (sums + fromHistory, scaledInput.data(), numSamples - fromHistory, weight);
}

void EarlyReflections::appendToHistory (int numSamples) noexcept
{
    // As pushing sample by sample would, a block longer than the history leaves only its last
    // historyLength samples.
    const double* mono = scaledInput.data();

    if (numSamples > historyLength)
    {
        historyEnd = (historyEnd + (numSamples - historyLength)) % historyLength;
        mono += numSamples - historyLength;
        numSamples = historyLength;
    }

    const int beforeWrap = std::min (numSamples, historyLength - historyEnd);
    std::copy (mono, mono + beforeWrap, history.begin() + historyEnd);
    std::copy (mono + beforeWrap, mono + numSamples, history.begin());
    historyEnd = (historyEnd + numSamples) % historyLength;
}

void EarlyReflections::addCrossFeed (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Channel c hears channel c + 1 as it is before its own cross-feed and the last channel
    // hears the first after it, as when the channels take turns sample by sample. A pair runs
    // in one loop so that the two low-pass recursions overlap; other counts go channel by channel.
    if (numChannels == 2)
    {
        CrossFeed first (crossFeedLines[0], crossFeedFilters[0], channels[1], channels[0]);
        CrossFeed second (crossFeedLines[1], crossFeedFilters[1], channels[0], channels[1]);

        for (int i = 0; i < numSamples; ++i)
        {
            first.process (i);
            second.process (i);
        }

        return;
    }

    for (int c = 0; c < numChannels; ++c)
    {
        CrossFeed crossFeed (crossFeedLines[(size_t) c], crossFeedFilters[(size_t) c], channels[(c + 1) % numChannels], channels[c]);

        for (int i = 0; i < numSamples; ++i)
            crossFeed.process (i);
    }
}
