#pragma once

#include "OnePoleTPTFilter.h"
#include "TankReverb.h"

#include <array>

/** A large concert hall: a two-channel input stage feeding a figure-eight tank.

    Channels 0 and 1 each run an input stage (one-pole low-pass, one-sample delay, the end
    value of the other tank half through a one-pole filter scaled by decay, and the damping
    low-pass). Each tank half is four stages of plain, nested or LFO-modulated allpasses,
    each stage ending in a delay with output taps; half 0 starts from channel 0, half 1 from
    channel 1, and each half's end value enters the other channel's input stage at the next
    sample. Taps of both halves, times 3, replace channels 0 and 1. Delays are fixed sample
    counts times the room size; tap positions are fixed. */
class LargeConcertHallB : public TankReverb
{
public:
    explicit LargeConcertHallB (MemorySource& memory = heapMemory());

    /** Clears the lines and the damping filter and restarts the LFO; the tank's end values
        stay and enter the input stages at the next sample. */
    void reset() override;

    /** As reset, with the tank's end values cleared too and the LFO back where prepare left it. */
    void restart() override;

    /** What a channel's input stage keeps of its three one-sample lines (the memories of its
        low-pass and of its feedback filter, and its one-sample delay): each line's last two
        inputs, which are all that a line read one sample back reads. */
    struct InputHistory
    {
        float lowPass1 = 0.0f, lowPass2 = 0.0f, delay1 = 0.0f, delay2 = 0.0f, filter1 = 0.0f, filter2 = 0.0f;
    };

private:
    /** Allocates the lines (an input stage for channels 0 and 1, the tank) and clears them;
        restarts the LFO. Does not call reset(). */
    void prepareAlgorithm (const juce::dsp::ProcessSpec& spec) override;

    /** Only channels 0 and 1 that prepare was given a channel for are read and written; the
        others keep their contents. */
    void process (juce::AudioBuffer<float>& buffer, int numChannels) override;

    /** One channel's input stage: its lines take a sample only while the channel is processed. */
    struct InputStage
    {
        explicit InputStage (MemorySource& memory) : damping (memory) {}

        InputHistory history;
        OnePoleTPTFilter<float> damping;
    };

    EngineArray<InputStage, 2> inputStages { memory };
    LockstepLines tank { memory };

    std::array<float, 2> channelInput { 0.0f, 0.0f };    // start value of half 0 and of half 1
    std::array<float, 2> channelFeedback { 0.0f, 0.0f }; // end value of half 1 (index 0) and of half 0 (index 1)
};
