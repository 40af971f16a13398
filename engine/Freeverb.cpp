#include "Freeverb.h"

#include "CutoffLimit.h"

#include <algorithm>
#include <type_traits>
#include <utility>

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

    lfos.prepare ((int) spec.numChannels, spec.sampleRate);
    heldAllpassDelays.resize (spec.numChannels);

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

    // The damping cutoff reaches 20 kHz, where a first-order low-pass is undefined at sample
    // rates of 40 kHz and less: it is held just below half the rate, and passes unchanged
    // wherever it already lies below.
    const float cutoff = limitCutoff (parameters.damping, sampleRate);

    for (auto& filter : combFilters)
        filter.setCutoffFrequency (cutoff);

    // The lines, low-passes and LFOs hold state for the prepared channels only.
    const int numChannels = std::min (buffer.getNumChannels(), lfos.size());
    const int numSamples = buffer.getNumSamples();

    // A line holds one delay for all its channels, so each channel's pass over a stretch sets
    // its own first: the block's delays at the start, and from then on what its swept reads
    // left.
    for (int channel = 0; channel < numChannels; ++channel)
        for (size_t a = 0; a < numAllpasses; ++a)
            heldAllpassDelays[(size_t) channel][a] = getAllpassDelay (a, channel);

    // Only the sine itself sweeps the allpasses: its quadrature is never computed.
    lfos.forEachStretch (numChannels, numSamples, (double) parameters.modRate, false,
                         [this, &buffer] (int channel, int start, int n, const LfoStretch& lfo)
    {
        auto& held = heldAllpassDelays[(size_t) channel];

        for (size_t k = 0; k < numCombs; ++k)
            combs[k].setDelay (getCombDelay (k, channel));

        for (size_t a = 0; a < numAllpasses; ++a)
            allpasses[a].setDelay (held[a]);

        processStretch (buffer.getWritePointer (channel, start), channel, n, lfo.output.data());

        for (size_t a = 0; a < numAllpasses; ++a)
            held[a] = allpasses[a].getDelay();
    });
}

namespace
{
    /** f (index) for the indices 0 .. N-1 in order, each a compile-time constant, so that a
        short loop over lines unrolls and their cursors stay in registers. */
    template <typename Function, size_t... I>
    forcedinline void inOrder (Function& f, std::index_sequence<I...>)
    {
        (f (std::integral_constant<size_t, I>()), ...);
    }

    template <size_t N, typename Function>
    forcedinline void inOrder (Function&& f)
    {
        inOrder (f, std::make_index_sequence<N>());
    }
}

void Freeverb::processStretch (float* samples, int channel, int numSamples, const double* lfo)
{
    // The combs run two at a time: two low-passes hide each other's latency, and their cursors
    // stay in registers. Their outputs are summed in comb order.
    std::array<float, LfoStretch::capacity> sums;
    const auto keepSum = [&sums] (int i, float sum) { sums[(size_t) i] = sum; };

    runCombs<0, 2> (samples, sums.data(), channel, numSamples, keepSum);
    runCombs<2, 2> (samples, sums.data(), channel, numSamples, keepSum);
    runCombs<4, 2> (samples, sums.data(), channel, numSamples, keepSum);

    // The last two run with the allpasses, which take the mean of all eight: their work fills
    // the low-passes' wait.
    const double depth = sweepDepth * (double) parameters.modDepth;
    const double centre0 = (double) getAllpassDelay (0, channel);
    const double centre2 = (double) getAllpassDelay (2, channel);
    auto line = channelCursors (allpasses, channel);

    runCombs<6, 2> (samples, sums.data(), channel, numSamples, [&] (int i, float sum)
    {
        float s = sum / (float) numCombs;

        inOrder<numAllpasses> ([&] (auto a)
        {
            // The first and the third are swept; the read sets the line's delay, which holds
            // until the next such read or the next block.
            constexpr bool swept = decltype (a)::value % 2 == 0;
            const double centre = decltype (a)::value == 0 ? centre0 : centre2;
            const float delayed = swept ? line[a].pop ((float) (centre + depth * lfo[i])) : line[a].pop();
            const float w = s - allpassGain * delayed;
            line[a].push (w);
            s = delayed + allpassGain * w;
        });

        samples[i] = s;
    });
}

template <size_t First, size_t Count, typename Finish>
void Freeverb::runCombs (const float* input, const float* sums, int channel, int numSamples, Finish&& finish)
{
    const float decay = parameters.decay;
    auto line = channelCursors<First, Count> (combs, channel);
    auto lowPass = channelCursors<First, Count> (combFilters, channel);

    for (int i = 0; i < numSamples; ++i)
    {
        const float x = input[i];
        float sum = First == 0 ? 0.0f : sums[i];

        // Each comb reads before it writes; its low-pass filters the input and the fed-back
        // output together, and the mean is taken of the unfiltered comb outputs.
        inOrder<Count> ([&] (auto k)
        {
            const float delayed = line[k].pop();
            line[k].push (lowPass[k].process (x + decay * delayed));
            sum += delayed;
        });

        finish (i, sum);
    }
}
