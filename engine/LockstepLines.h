#pragma once

#include "Cursor.h"
#include "CustomDelays.h"
#include "LFO.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

/** Delay lines that advance in lockstep: lines of one channel that all take one sample every
    sample share one position, so a sample loop addresses every line from one counter, and the
    reads of several samples at a fixed distance are plain arrays between the line's wraps (the
    engine's words for spans of samples are in Schedule.h). */

/** The smallest power of two above the size of a line of that maximum, interpolating or tapped
    (the interpolating one is the longer): room for every distance either can read (up to its
    whole size, before this sample's push). */
constexpr int lockstepCapacityFor (int maximumDelay) noexcept
{
    int capacity = 1;

    while (capacity <= std::max (interpolatingLineSizeFor (maximumDelay), tapLineSizeFor (maximumDelay)))
        capacity *= 2;

    return capacity;
}

/** numLines capacities, every line holding what a line of maximumDelay holds. */
template <std::size_t numLines>
constexpr std::array<int, numLines> equalLockstepCapacities (int maximumDelay) noexcept
{
    std::array<int, numLines> capacities {};
    for (auto& capacity : capacities)
        capacity = lockstepCapacityFor (maximumDelay);
    return capacities;
}

/** Where one line lives in a LockstepLines buffer: its first sample, and its capacity (a power
    of two) less one. */
struct LockstepLine
{
    int start = 0;
    unsigned mask = 0;

    constexpr int capacity() const noexcept { return (int) mask + 1; }
};

/** A read at a fixed distance back on one line. */
using LockstepTap = std::pair<LockstepLine, unsigned>;

/** The lines of one LockstepLines buffer, laid end to end: compile-time constants, so that a
    line's place folds into the addressing of every access in a sample loop. */
template <std::size_t numLines>
struct LockstepLayout
{
    /** Samples left free after each line. All lines write at the same position, and with
        power-of-two lengths laid back to back those writes would all fall into one cache set
        (the tail then missed the cache on nearly every access); seventeen cache lines between
        them spread up to 64 lines over distinct sets. */
    static constexpr int gap = 272;

    /** Each capacity must be a power of two. */
    constexpr explicit LockstepLayout (const std::array<int, numLines>& capacities)
    {
        for (std::size_t k = 0; k < numLines; ++k)
        {
            lines[k] = { totalSize, (unsigned) capacities[k] - 1u };
            totalSize += capacities[k] + gap;
        }
    }

    constexpr LockstepLine operator[] (std::size_t k) const noexcept { return lines[k]; }

    std::array<LockstepLine, numLines> lines {};
    int totalSize = 0;
};

/** Distances back, in samples, of the two samples a linearly interpolating line reads, and the
    weight of the second: value = first + fraction x (second - first). */
struct FractionalRead
{
    unsigned first = 1, second = 2;
    float fraction = 0.0f;
};

/** What LinearDelayLine::popSample reads for `delay` on a line of `maximumDelay`: the same limit,
    the same split into whole and fraction, and the same two samples. Read before this sample's
    push, a line's own slot (distance 0) still holds the sample written a whole size ago; read
    after it, the sample just pushed. */
inline FractionalRead fractionalRead (float delay, int maximumDelay, bool beforePush) noexcept
{
    const int size = interpolatingLineSizeFor (maximumDelay);
    const float limited = juce::jlimit (0.0f, (float) interpolatingLineLimitFor (maximumDelay), delay);
    const int whole = static_cast<int> (limited);

    // whole lies in [0, size - 2], so the line's own slot can only be whole = 0, read before
    // the push; the second sample, at most size - 1 back, is always one the line holds.
    const auto first = (unsigned) (whole == 0 && beforePush ? size : whole);
    return { first, (unsigned) whole + 1u, limited - (float) whole };
}

/** A delay handed to LinearDelayLine::popSample per sample: a negative one (or NaN) keeps the
    delay the line had, which starts as the one set before the sample loop. */
struct SweptDelay
{
    float delay;

    float next (float requested) noexcept
    {
        if (requested >= 0)
            delay = requested;

        return delay;
    }
};

/** The distance back of what DelayLineWithSampleAccess reads at `distance` (which wraps modulo
    the line's size, 0 reading the oldest sample held), before or after this sample's push. */
inline unsigned wholeRead (int distance, int maximumDelay, bool beforePush) noexcept
{
    const int size = tapLineSizeFor (maximumDelay);
    const int slot = wrapInt (distance, size);
    const int oldest = slot == 0 ? size : slot;
    return (unsigned) (beforePush ? oldest : oldest - 1);
}

/** Single-channel delay lines that all take one sample every sample, so that one position serves
    them all.

    A line given the capacity of lockstepCapacityFor (maximumDelay) and read at the distances of
    fractionalRead or wholeRead gives, sample for sample, what a LinearDelayLine or
    DelayLineWithSampleAccess of that maximum gives, as long as every line is pushed exactly once
    per sample and all were cleared together. */
class LockstepLines
{
public:
    /** `memory`: where prepare allocates the lines. */
    explicit LockstepLines (MemorySource& memory = heapMemory()) : samples (memory) {}

    /** Allocates and clears. */
    void prepare (int totalSamples)
    {
        samples.assign ((std::size_t) totalSamples, 0.0f);
        position = 0;
    }

    void clear() noexcept
    {
        std::fill (samples.begin(), samples.end(), 0.0f);
        position = 0;
    }

    /** The lines' steps (see Cursor): the buffer and the position they share. */
    class Steps
    {
    public:
        Steps (float* samplesToUse, unsigned positionToUse) noexcept : samples (samplesToUse), position (positionToUse) {}

        /** This sample's input to the line. */
        void push (LockstepLine line, float x) noexcept { samples[slot (line, position)] = x; }

        /** The input of `distance` samples ago (0: this sample's, once pushed). */
        float back (LockstepLine line, unsigned distance) const noexcept
        {
            return samples[slot (line, position - distance)];
        }

        float read (LockstepLine line, const FractionalRead& where) const noexcept
        {
            return interpolate (back (line, where.first), back (line, where.second), where.fraction);
        }

        static float interpolate (float value1, float value2, float fraction) noexcept
        {
            return value1 + fraction * (value2 - value1);
        }

        /** out[j] = what read (line, { first[j], second[j], fraction[j] }) will give j samples
            from now, for j < n, as long as nothing is pushed there in between: the reads of a
            swept line over a run, formed before any of it is pushed. */
        void readAhead (LockstepLine line, const unsigned* first, const unsigned* second, const float* fraction,
                        int n, float* out) const noexcept
        {
            const float* const lineSamples = samples + line.start;
            constexpr int atATime = 64;
            unsigned at1[atATime], at2[atATime];

            for (int from = 0; from < n; from += atATime)
            {
                const int count = std::min (atATime, n - from);
                const unsigned here = position + (unsigned) from;

                // The slots first, as plain integer arrays, then the reads.
                for (int j = 0; j < count; ++j)
                {
                    at1[j] = (here + (unsigned) j - first[from + j]) & line.mask;
                    at2[j] = (here + (unsigned) j - second[from + j]) & line.mask;
                }

                for (int j = 0; j < count; ++j)
                    out[from + j] = interpolate (lineSamples[at1[j]], lineSamples[at2[j]], fraction[from + j]);
            }
        }

        /** Every line moves on to the next sample. */
        void advance() noexcept { ++position; }

        /** Every line moves on by n samples, as n advance() calls do. */
        void advance (int n) noexcept { position += (unsigned) n; }

        /** Calls op (from, n, slots) for each segment [from, from + n) of `count` samples that
            began at position `first`: slots[k][j] is the slot back (taps[k].first, taps[k].second)
            reads at sample from + j. Each segment is the longest in which none of these reads
            wraps, so op's loops index plain arrays. */
        template <std::size_t numTaps, typename Op>
        void forEachSegment (unsigned first, int count, const std::array<LockstepTap, numTaps>& taps,
                         Op&& op) const noexcept
        {
            segmentsOf<const float*> (first, count, taps, op);
        }

        /** forEachSegment with writable slots: a tap at distance 0 names the slots the samples'
            own pushes land in, so a stage can push a whole run at once. */
        template <std::size_t numTaps, typename Op>
        void forEachSlotSegment (unsigned first, int count, const std::array<LockstepTap, numTaps>& taps,
                             Op&& op) noexcept
        {
            segmentsOf<float*> (first, count, taps, op);
        }

        /** forEachSegment once the samples have run: what each sample read then is still held as
            long as distance + count does not exceed the line's capacity. */
        template <std::size_t numTaps, typename Op>
        void forEachTapSegment (unsigned first, int count, const std::array<LockstepTap, numTaps>& taps,
                            Op&& op) const noexcept
        {
            for ([[maybe_unused]] const auto& [line, distance] : taps)
                jassert ((int) distance + count <= line.capacity());

            forEachSegment (first, count, taps, op);
        }

        unsigned getPosition() const noexcept { return position; }

    private:
        friend class LockstepLines;

        template <typename Pointer, std::size_t numTaps, typename Op>
        void segmentsOf (unsigned first, int count, const std::array<LockstepTap, numTaps>& taps, Op& op) const noexcept
        {
            for (int from = 0; from < count;)
            {
                std::array<Pointer, numTaps> sources {};
                int n = count - from;

                for (std::size_t k = 0; k < numTaps; ++k)
                {
                    const auto [line, distance] = taps[k];
                    const auto index = (first + (unsigned) from - distance) & line.mask;
                    sources[k] = samples + line.start + index;
                    n = std::min (n, line.capacity() - (int) index);
                }

                op (from, n, sources);
                from += n;
            }
        }

        static std::size_t slot (LockstepLine line, unsigned at) noexcept
        {
            return (std::size_t) line.start + (at & line.mask);
        }

        float* samples;
        unsigned position;
    };

    /** The lines have no channels: every instance is one channel's set. */
    Steps stepsOf (int) noexcept { return { samples.data(), position }; }
    void keep (int, const Steps& steps) noexcept { position = steps.position; }

    Cursor<LockstepLines> cursor() noexcept { return { *this, 0 }; }

private:
    EngineVector<float> samples;
    unsigned position = 0;
};

/** Where one modulated line reads at each sample of a stretch (the parts of a FractionalRead,
    kept apart so that the loop setting them runs over plain arrays). */
struct SweptReads
{
    std::array<unsigned, LfoStretch::capacity> first {}, second {};
    std::array<float, LfoStretch::capacity> fraction {}, delay {};

    /** Sets the reads for n samples of LFO values: each delay is centre + value x depthSamples x
        modDepth, rounded to float, and handed to the line as LinearDelayLine::popSample would take
        it (before the push). */
    void sweep (const double* lfoValues, int n, float centre, double depthSamples, double modDepth,
                int maximumDelay, SweptDelay& held) noexcept
    {
        for (int k = 0; k < n; ++k)
            delay[(std::size_t) k] = (float) (centre + lfoValues[k] * depthSamples * modDepth);

        readDelays (n, maximumDelay, true, held);
    }

    /** Sets the reads for the n delays already in `delay`, each handed to the line as
        LinearDelayLine::popSample would take it, read before or after this sample's push. */
    void readDelays (int n, int maximumDelay, bool beforePush, SweptDelay& held) noexcept
    {
        const float top = (float) interpolatingLineLimitFor (maximumDelay);
        const float bottom = beforePush ? 1.0f : 0.0f;
        int plain = 1;

        for (int k = 0; k < n; ++k)
            plain &= (int) (delay[(std::size_t) k] >= bottom) & (int) (delay[(std::size_t) k] < top);

        if (plain != 0)
        {
            // Every delay lies in [bottom, top): none is kept, none is limited, and neither sample
            // read is the line's own slot (before the push the whole part is at least 1; after it
            // the second sample is at most top), so the split is all that is left of fractionalRead.
            for (int k = 0; k < n; ++k)
            {
                const auto at = (std::size_t) k;
                const int whole = static_cast<int> (delay[at]);
                first[at] = (unsigned) whole;
                second[at] = (unsigned) whole + 1u;
                fraction[at] = delay[at] - (float) whole;
            }

            if (n > 0)
                held.delay = delay[(std::size_t) n - 1];

            return;
        }

        for (int k = 0; k < n; ++k)
        {
            const auto at = (std::size_t) k;
            const auto read = fractionalRead (held.next (delay[at]), maximumDelay, beforePush);
            first[at] = read.first;
            second[at] = read.second;
            fraction[at] = read.fraction;
        }
    }
};

