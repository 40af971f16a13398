#include "Freeverb.h"

#include "CutoffLimit.h"
#include "Lanes.h"
#include "Schedule.h"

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

template <int Channels>
struct Freeverb::CombPass
{
    Freeverb& reverb;
    int firstChannel;
    std::array<float*, (size_t) Channels> samples; // each channel's stretch

    void take (CombStage stage, int from, int n) noexcept
    {
        if (stage == CombStage::read)
            for (int c = 0; c < Channels; ++c)
                reverb.readCombs (samples[(size_t) c], firstChannel + c, from, n);
        else
            reverb.feedCombs<Channels> (firstChannel, from, n);
    }

    // The combs' cursors move on with each read and write.
    void ran (int) noexcept {}
};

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

    const Schedule<CombStage, 2> combSchedule { shortestCombDelay (numChannels), CombStage::read };

    // Only the sine itself sweeps the allpasses: its quadrature is never computed.
    lfos.forEachStretch (numChannels, numSamples, (double) parameters.modRate, false,
                         [this, &buffer, numChannels, &combSchedule] (int start, int n, const LfoValues& lfo)
    {
        // The channels in pairs, the one place where two channels run side by side: a pair's
        // low-passes share one loop (feedCombs<2>), whose sixteen independent recursions fill
        // the time each of them waits on its own last output.
        for (int first = 0; first < numChannels; first += 2)
        {
            const int pair = std::min (2, numChannels - first);

            if (pair == 2)
            {
                CombPass<2> pass { *this, first, { buffer.getWritePointer (first, start), buffer.getWritePointer (first + 1, start) } };
                combSchedule.take (n, pass);
            }
            else
            {
                CombPass<1> pass { *this, first, { buffer.getWritePointer (first, start) } };
                combSchedule.take (n, pass);
            }

            for (int channel = first; channel < first + pair; ++channel)
                takeAllpasses (buffer.getWritePointer (channel, start), channel, n, lfo.of (channel).output.data());
        }
    });
}

int Freeverb::shortestCombDelay (int numChannels) noexcept
{
    // A comb reads before it writes, so a run no longer than its whole delay reads only what
    // earlier runs wrote. No cut beyond a stretch changes anything.
    int cut = stretchLength;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        for (size_t k = 0; k < numCombs; ++k)
        {
            combs[k].setDelay (getCombDelay (k, channel));
            cut = std::min (cut, (int) combs[k].getDelay());
        }
    }

    return cut;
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
    void lowPassInLanes (const std::array<float*, Channels * PerChannel>& columns, int count,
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

    lowPassInLanes<(size_t) Channels, numCombs> (combLanes, count, x, parameters.decay, state.data(), coefficient.data());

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
    /** A swept allpass's cut: the shortest whole delay its line reads at over a block. The
        swept delays lie at or above centre - |depth| (the sine stays within [-1, 1] and every
        rounding step keeps the order), and a read that finds no delay keeps one of those or the
        centre. Without such a floor at or above 0, 0. */
    int shortestSweptDelay (double centre, double depth, int maximumDelay) noexcept
    {
        const float lowest = (float) (centre - std::abs (depth));

        if (! (lowest >= 0.0f))
            return 0;

        return (int) std::min (lowest, (float) maximumDelay);
    }

    /** An allpass of the chain is a network of its own, of one stage: the read of its line,
        the mix, and the write. */
    enum class AllpassStage { allpass };

    /** Takes one allpass over a channel's stretch, in place, through its line's cursor;
        delayed and written hold a run's reads and writes. */
    struct AllpassPass
    {
        LinearDelayLine<float>::Steps& line;
        float* samples;
        const float* sweptDelays; // null where the allpass holds its delay
        float* delayed;
        float* written;

        void take (AllpassStage, int from, int n) noexcept
        {
            if (sweptDelays != nullptr)
                line.popSamples (delayed, sweptDelays + from, n);
            else
                line.popSamples (delayed, n);

            for (int t = 0; t < n; ++t)
            {
                const float d = delayed[t];
                const float w = samples[from + t] - Freeverb::allpassGain * d;
                written[t] = w;
                samples[from + t] = d + Freeverb::allpassGain * w;
            }

            line.pushSamples (written, n);
        }

        // The cursor moves on with each read and write.
        void ran (int) noexcept {}
    };
}

void Freeverb::takeAllpasses (float* samples, int channel, int numSamples, const double* lfo) noexcept
{
    // Allpass after allpass, each through a Schedule with its own cut: it reads before it
    // writes, so a run no longer than its shortest whole delay reads only what came before.
    auto& held = heldAllpassDelays[(size_t) channel];
    const double depth = sweepDepth * (double) parameters.modDepth;

    std::array<float, stretchLength> sweptDelays, delayed, written;

    for (size_t a = 0; a < numAllpasses; ++a)
    {
        auto& line = allpasses[a];
        line.setDelay (held[a]);

        // The first and the third are swept; the read sets the line's delay, which holds
        // until the next such read or the next block.
        const bool swept = a % 2 == 0;
        int cut = (int) line.getDelay();

        if (swept)
        {
            const double centre = (double) getAllpassDelay (a, channel);
            cut = shortestSweptDelay (centre, depth, line.getMaximumDelayInSamples());

            for (int i = 0; i < numSamples; ++i)
                sweptDelays[(size_t) i] = (float) (centre + depth * lfo[i]);
        }

        {
            auto cursor = line.channel (channel);
            AllpassPass pass { cursor, samples, swept ? sweptDelays.data() : nullptr, delayed.data(), written.data() };
            Schedule<AllpassStage, 1> { cut, AllpassStage::allpass }.take (numSamples, pass);
        }

        held[a] = line.getDelay();
    }
}
