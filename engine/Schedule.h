#pragma once

#include "LFO.h"

#include <algorithm>
#include <utility>

/** The engine's words, each in one sense throughout.

    Spans of samples:
    - block:   what processBlock is given.
    - stretch: up to LfoStretch::capacity samples of a block whose LFO values are rendered
               ahead (Lfos::forEachStretch), so that no network loop computes a sine.
    - run:     samples that a network takes stage by stage, each stage one loop over all of
               them (the Schedule below). A run of one sample, taken in signal order, is the
               sample-by-sample schedule.
    - segment: samples of a run (or of a stretch) that one loop walks as plain arrays: it ends
               where a line it reads or writes wraps in its storage, or where a stage's read of
               its own line would reach a sample the same loop has yet to write.

    What a network is made of:
    - network: the description of an algorithm's signal path, once, in signal order: its lines
               with their lengths and gains as tables, and its stages.
    - stage:   one step of a network that a run takes in one loop, such as an allpass or a
               delay with what it feeds.
    - cut:     the read on a network's feedback loop that reaches back the least, in samples:
               a run as long as that never reads what it writes itself, so the run can start at
               the stage behind the read and go round. 0 where the read finds the sample being
               written, which leaves only the sample-by-sample schedule.
    - pass:    what takes a network's stages over samples: it holds the block's settings and the
               cursors of the lines and filters while it lives.
    - tap:     a read of a line at a fixed distance back, for an output or a feedback sum.
    - sweep:   the LFO's movement of a line's read over a stretch: a swept line is read at its
               delay plus the LFO's value times a depth, sample by sample.
    - nest:    an allpass whose line takes, between its read and its push, what the allpasses
               nested inside it make of its signal (the rooms' nests, the hall's nested stages);
               a room's nest ends in its tail line.
    - place:   a row of the hall's line table: one line in each of its two halves.

    Where values live:
    - slot:    a sample's place in a line's storage.
    - lane:    one of several values stepped side by side in a SIMD register (Lanes.h).
    - steps, cursor: an object's per-channel state and operations held in locals for a loop
               (Cursor.h).
    - half:    one of a tank's two sides, which the plate and the hall run side by side. */

/** How a network takes one stretch: in runs of at most `cut` samples, each run going through
    every stage once, from `runsStartAt` round in signal order to the stage before it; or, where
    the cut is 0, one sample at a time through every stage in signal order.

    A network declares its stages as an enum in signal order and the stage behind its cut; its
    pass takes a stage over a run with take (stage, from, n) (the n samples from sample `from`
    of the stretch) and moves its lines on after each run with ran (n). */
template <typename Stage, int numStages>
struct Schedule
{
    int cut;
    Stage runsStartAt;

    template <typename Pass>
    void take (int numSamples, Pass& pass) const
    {
        const int run = cut > 0 ? cut : 1;
        const int first = cut > 0 ? (int) runsStartAt : 0;

        for (int from = 0; from < numSamples; from += run)
        {
            const int n = std::min (run, numSamples - from);

            for (int k = 0; k < numStages; ++k)
                pass.take ((Stage) ((first + k) % numStages), from, n);

            pass.ran (n);
        }
    }
};
