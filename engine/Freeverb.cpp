#include "Freeverb.h"

#include "CutoffLimit.h"
#include "Lanes.h"

#include <algorithm>
#include <cmath>

void Freeverb::prepareAlgorithm (const juce::dsp::ProcessSpec& spec)
{
    const auto maximumDelay = (int) (spec.sampleRate * 0.5);

    // Each line takes its length before its channels, so that it allocates once.
    for (auto& comb : combs)
    {
        comb.setMaximumDelayInSamples (maximumDelay);
        comb.prepare (spec);
    }

    for (auto& filter : combFilters)
    {
        filter.prepare (spec);
        filter.setType (juce::dsp::FirstOrderTPTFilterType::lowpass);
    }

    for (auto& line : allpasses)
    {
        line.setMaximumDelayInSamples (maximumDelay);
        line.prepare (spec);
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

void Freeverb::restart()
{
    reset();
    lfos.restart();
}

float Freeverb::getCombDelay (size_t comb, int channel) const noexcept
{
    return combDelays[comb] * parameters.roomSize + (float) channel * stereoSpread;
}

float Freeverb::getAllpassDelay (size_t allpass, int channel) const noexcept
{
    return allpassDelays[allpass] * parameters.roomSize + (float) channel * stereoSpread;
}

void Freeverb::process (juce::AudioBuffer<float>& buffer, int numChannels)
{
    const float cutoff = limitCutoff (parameters.damping, sampleRate);

    for (auto& filter : combFilters)
        filter.setCutoffFrequency (cutoff);

    const int numSamples = buffer.getNumSamples();

    // A line holds one delay for all its channels, so each channel sets its own before it
    // takes a stretch: the block's delays at the start, and from then on what its swept reads
    // left.
    for (int channel = 0; channel < numChannels; ++channel)
        for (size_t a = 0; a < numAllpasses; ++a)
            heldAllpassDelays[(size_t) channel][a] = getAllpassDelay (a, channel);

    // A comb reads before it writes, so a run no longer than its whole delay reads only what
    // earlier runs wrote: all its reads can come first and all its writes last.
    const int combRun = shortestCombRun (numChannels);

    // Only the sine itself sweeps the allpasses: its quadrature is never computed.
    lfos.forEachStretch (numChannels, numSamples, (double) parameters.modRate, false,
                         [this, &buffer, numChannels, combRun] (int start, int n, const LfoValues& lfo)
    {
        // The channels in pairs: where the whole stretch is one run, the combs' outputs do not
        // depend on what the run writes into them, so both channels' low-passes run side by side.
        for (int first = 0; first < numChannels; first += 2)
        {
            const int pair = std::min (2, numChannels - first);

            if (n <= combRun)
            {
                for (int channel = first; channel < first + pair; ++channel)
                    readCombs (buffer.getWritePointer (channel, start), channel, 0, n);

                if (pair == 2)
                    feedCombs<2> (first, 0, n);
                else
                    feedCombs<1> (first, 0, n);
            }
            else
            {
                for (int channel = first; channel < first + pair; ++channel)
                {
                    for (int from = 0; from < n; from += combRun)
                    {
                        const int count = std::min (combRun, n - from);
                        readCombs (buffer.getWritePointer (channel, start), channel, from, count);
                        feedCombs<1> (channel, from, count);
                    }
                }
            }

            for (int channel = first; channel < first + pair; ++channel)
                runAllpasses (buffer.getWritePointer (channel, start), channel, n, lfo.of (channel).output.data());
        }
    });
}

int Freeverb::shortestCombRun (int numChannels) noexcept
{
    int run = stretchLength;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        for (size_t k = 0; k < numCombs; ++k)
        {
            combs[k].setDelay (getCombDelay (k, channel));
            run = std::min (run, (int) combs[k].getDelay());
        }
    }

    return std::max (run, 1);
}

void Freeverb::readCombs (float* samples, int channel, int from, int count) noexcept
{
    auto& kept = combStretches[(size_t) (channel % 2)];
    std::copy (samples + from, samples + from + count, kept.input.data() + from);

    for (size_t k = 0; k < numCombs; ++k)
    {
        combs[k].setDelay (getCombDelay (k, channel));
        combs[k].channel (channel).popSamples (kept.lanes[k].data() + from, count);
    }

    // The mean is taken of the unfiltered comb outputs, summed in comb order.
    const auto& d = kept.lanes;

    for (int i = from; i < from + count; ++i)
    {
        const auto j = (size_t) i;
        float sum = 0.0f;
        sum += d[0][j]; sum += d[1][j]; sum += d[2][j]; sum += d[3][j];
        sum += d[4][j]; sum += d[5][j]; sum += d[6][j]; sum += d[7][j];
        samples[i] = sum / (float) numCombs;
    }
}

namespace
{
    /** count steps of PerChannel low-passes per channel side by side, lane l over the fed-back
        values columns[l][0 .. count - 1], each replaced by the low-pass's output: lane by lane
        the very arithmetic of OnePoleTPTFilter::lowPassStep of the input (x[c][i] + decay x
        the fed-back value). state and coefficient are aligned for the widest register (32 bytes). */
    template <size_t Channels, size_t PerChannel>
    void runLowPassLanes (const std::array<float*, Channels * PerChannel>& columns, int count,
                          const std::array<const float*, Channels>& x, float decay,
                          float* state, const float* coefficient) noexcept
    {
        constexpr size_t lanes = Channels * PerChannel;

        using Register = FloatLanes;
        constexpr size_t width = floatLaneWidth;
        static_assert (PerChannel % width == 0);
        constexpr size_t perChannel = PerChannel / width, registers = lanes / width;

        Register s[registers], g[registers];
        for (size_t r = 0; r < registers; ++r)
        {
            s[r] = Register::fromRawArray (state + r * width);
            g[r] = Register::fromRawArray (coefficient + r * width);
        }

        const auto gain = Register::expand (decay);

        // Four samples at a time turned into rows of lanes and back in the same loop, so that
        // the layout changes fill the time the low-passes' recursion leaves idle.
        alignas (32) float rows[4 * lanes];

        for (int i = 0; i < count; i += 4)
        {
            const int steps = std::min (4, count - i);

            if (steps == 4)
                LaneTranspose::tileToRows (columns, i, rows);
            else
                for (size_t j = 0; j < (size_t) steps; ++j)
                    for (size_t l = 0; l < lanes; ++l)
                        rows[j * lanes + l] = columns[l][(size_t) i + j];

            for (int j = 0; j < steps; ++j)
            {
                float* const row = rows + (size_t) j * lanes;

                for (size_t c = 0; c < Channels; ++c)
                {
                    const auto input = Register::expand (x[c][i + j]);

                    for (size_t q = 0; q < perChannel; ++q)
                    {
                        const size_t r = c * perChannel + q;
                        const auto u = input + gain * Register::fromRawArray (row + r * width);
                        OnePoleTPTFilter<float>::lowPassStep (s[r], g[r], u).copyToRawArray (row + r * width);
                    }
                }
            }

            if (steps == 4)
                LaneTranspose::rowsToTile (rows, columns, i);
            else
                for (size_t j = 0; j < (size_t) steps; ++j)
                    for (size_t l = 0; l < lanes; ++l)
                        columns[l][(size_t) i + j] = rows[j * lanes + l];
        }

        for (size_t r = 0; r < registers; ++r)
            s[r].copyToRawArray (state + r * width);
    }
}

template <int Channels>
void Freeverb::feedCombs (int firstChannel, int from, int count) noexcept
{
    constexpr size_t lanes = (size_t) Channels * numCombs;

    // Each low-pass filters the input and the fed-back comb output together, one lane per
    // comb and channel; the reads' arrays take the low-passes' outputs, which the combs are given.
    alignas (32) std::array<float, lanes> state, coefficient;
    std::array<const float*, (size_t) Channels> x;
    std::array<float*, lanes> combLanes;

    for (size_t c = 0; c < (size_t) Channels; ++c)
    {
        const int channel = firstChannel + (int) c;
        auto& kept = combStretches[(size_t) (channel % 2)];
        x[c] = kept.input.data() + from;

        for (size_t k = 0; k < numCombs; ++k)
        {
            const auto l = c * numCombs + k;
            combLanes[l] = kept.lanes[k].data() + from;
            state[l] = combFilters[k].getState (channel);
            coefficient[l] = combFilters[k].getCoefficient();
        }
    }

    runLowPassLanes<(size_t) Channels, numCombs> (combLanes, count, x, parameters.decay, state.data(), coefficient.data());

    for (size_t c = 0; c < (size_t) Channels; ++c)
    {
        const int channel = firstChannel + (int) c;

        for (size_t k = 0; k < numCombs; ++k)
        {
            const auto l = c * numCombs + k;
            combFilters[k].setState (channel, state[l]);
            combs[k].channel (channel).pushSamples (combLanes[l], count);
        }
    }
}

namespace
{
    /** The shortest whole delay a swept line reads at over a block: the swept delays lie at
        or above centre - |depth| (the sine stays within [-1, 1] and every rounding step keeps
        the order), and a read that finds no delay keeps one of those or the centre. Without
        such a floor above 0, 1. */
    int shortestSweptRun (double centre, double depth, int maximumDelay) noexcept
    {
        const float lowest = (float) (centre - std::abs (depth));

        if (! (lowest >= 0.0f))
            return 1;

        return std::max (1, (int) std::min (lowest, (float) maximumDelay));
    }
}

void Freeverb::runAllpasses (float* samples, int channel, int numSamples, const double* lfo) noexcept
{
    // Each allpass reads before it writes, so within a run no longer than its shortest whole
    // delay it reads only what came before the run: the run's reads come first, then the
    // arithmetic, then its writes, allpass after allpass.
    auto& held = heldAllpassDelays[(size_t) channel];
    const double depth = sweepDepth * (double) parameters.modDepth;

    std::array<float, stretchLength> delays, delayed, written;
    float* const s = samples;

    for (size_t a = 0; a < numAllpasses; ++a)
    {
        auto& line = allpasses[a];
        line.setDelay (held[a]);

        // The first and the third are swept; the read sets the line's delay, which holds
        // until the next such read or the next block.
        const bool swept = a % 2 == 0;
        int run = std::max (1, (int) line.getDelay());

        if (swept)
        {
            const double centre = (double) getAllpassDelay (a, channel);
            run = shortestSweptRun (centre, depth, line.getMaximumDelayInSamples());

            for (int i = 0; i < numSamples; ++i)
                delays[(size_t) i] = (float) (centre + depth * lfo[i]);
        }

        {
            auto cursor = line.channel (channel);

            for (int from = 0; from < numSamples; from += run)
            {
                const int count = std::min (run, numSamples - from);

                if (swept)
                    cursor.popSamples (delayed.data(), delays.data() + from, count);
                else
                    cursor.popSamples (delayed.data(), count);

                for (int t = 0; t < count; ++t)
                {
                    const float d = delayed[(size_t) t];
                    const float w = s[from + t] - allpassGain * d;
                    written[(size_t) t] = w;
                    s[from + t] = d + allpassGain * w;
                }

                cursor.pushSamples (written.data(), count);
            }
        }

        held[a] = line.getDelay();
    }
}
