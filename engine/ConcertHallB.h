#pragma once

#include "CustomDelays.h"
#include "OnePoleTPTFilter.h"
#include "LFO.h"
#include "ReverbProcessorBase.h"

#include <vector>

/** A large concert hall: a two-channel input stage feeding a figure-eight tank.

    Channels 0 and 1 each run an input stage (one-pole low-pass, one-sample delay, the end
    value of the other tank half through a one-pole filter scaled by decay, and the damping
    low-pass). Each tank half is four stages of plain, nested or LFO-modulated allpasses,
    each stage ending in a delay with output taps; half 0 starts from channel 0, half 1 from
    channel 1, and each half's end value enters the other channel's input stage at the next
    sample. Taps of both halves, times 3, replace channels 0 and 1. Delays are fixed sample
    counts times the room size; tap positions are fixed. */
class LargeConcertHallB : public ReverbProcessorBase
{
public:
    LargeConcertHallB();
    ~LargeConcertHallB() override {}

    /** Allocates the lines (the input stage for spec.numChannels, the tank for one channel) and
        clears them; restarts the LFO. Does not call reset(). */
    void prepare (const juce::dsp::ProcessSpec& spec) override;

    /** In place, never allocates. Only channels 0 and 1 that prepare was given a channel for
        are read and written; the others keep their contents. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** Clears the lines and the damping filter and restarts the LFO; the tank's end values
        stay and enter the input stages at the next sample. */
    void reset() override;

    ReverbProcessorParameters& getParameters() override { return parameters; }
    void setParameters (const ReverbProcessorParameters& newParameters) override;

    static constexpr double outputGain = 3.0;
    static constexpr double modulationSamples = 150.0;

private:
    using Line = LinearDelayLine<float>;
    using StageLine = DelayLineWithSampleAccess<float>;

    ReverbProcessorParameters parameters;
    ParameterHandover handover { 1.75f };

    Line inputFilterLine { 4 };
    Line feedbackFilterLine { 4 };
    OnePoleTPTFilter<float> dampingFilter;
    Line modFilterLine0 { 1764 };
    Line modFilterLine1 { 1764 };
    Line inputDelayLine { 4 };

    StageLine stageDelay0 { 8 }, stageDelay1 { 4410 }, stageDelay2 { 4410 }, stageDelay3 { 4410 },
              stageDelay4 { 8 }, stageDelay5 { 4410 }, stageDelay6 { 4410 }, stageDelay7 { 4410 };

    Line allpassDelay0 { 4410 }, allpassDelay1 { 4410 }, allpassDelay2 { 4410 }, allpassDelay3 { 4410 },
         allpassDelay4 { 4410 }, allpassDelay5 { 4410 }, allpassDelay6 { 4410 }, allpassDelay7 { 4410 },
         allpassDelay8 { 4410 }, allpassDelay9 { 4410 }, allpassDelay10 { 4410 }, allpassDelay11 { 4410 },
         allpassDelay12 { 4410 }, allpassDelay13 { 4410 };

    OscillatorParameters oscillatorParameters;
    SignalGenData lfoOutput;
    LFO lfo;

    std::vector<float> channelInput { 0.0f, 0.0f };    // start value of half 0 and of half 1
    std::vector<float> channelFeedback { 0.0f, 0.0f }; // end value of half 1 (index 0) and of half 0 (index 1)
    std::vector<float> channelOutput { 0.0f, 0.0f };

    int sampleRate = 44100;            // whole hertz, for reset()
    double cutoffSampleRate = 44100.0; // the exact rate, for the damping cutoff's limit
    int preparedChannels = 0;
};
