#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

/** The six values the processor hands to the early reflections and to the current
    algorithm every block. Receivers store roomSize as a delay-length multiplier. */
struct ReverbProcessorParameters
{
    float damping   = 20000.0f; // damping low-pass cutoff, Hz
    float decay     = 0.35f;    // feedback / decay gain
    float diffusion = 0.75f;
    float modDepth  = 0.0f;
    float modRate   = 0.35f;    // LFO rate, Hz
    float roomSize  = 1.0f;     // 0..1 when handed over, a multiplier once stored

    bool operator== (const ReverbProcessorParameters& other) const noexcept;
};

/** Straight-line range mapping, single precision, no clamping. */
float scale (float x, float inMin, float inMax, float outMin, float outMax) noexcept;

/** The interface of every reverb algorithm and of the early-reflections stage. */
class ReverbProcessorBase
{
public:
    virtual ~ReverbProcessorBase() {}

    /** Sizes the per-channel state for the spec; may allocate. */
    virtual void prepare (const juce::dsp::ProcessSpec& spec) = 0;

    /** Processes the buffer in place; never allocates. The MIDI buffer is not read. */
    virtual void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) = 0;

    virtual void reset() = 0;

    /** The stored set; its roomSize is already the mapped multiplier. */
    virtual ReverbProcessorParameters& getParameters() = 0;

    virtual void setParameters (const ReverbProcessorParameters& newParameters) = 0;

    /** Back to the state prepare leaves, in place: every line, filter and feedback value
        cleared and the LFOs at their start phase, while the settings last handed over stay.
        Given the same settings from then on, the output is a freshly prepared object's, bit
        for bit. Unlike reset, which several algorithms define to keep some state. Never
        allocates, so it may run on the audio thread. */
    virtual void restart() = 0;
};

/** The setParameters rule every implementation shares.

    A handed-over set is stored with its 0..1 roomSize mapped to a multiplier in
    [0.25, upperRoomSize]. The work is skipped when the set equals the one handed over
    last time. Comparing with the last handed-over set (rather than with the stored,
    already mapped one) keeps the stored multiplier following the value handed over:
    a room size of exactly 1.0 handed over while the stored multiplier is 1.0 must
    still map to the upper bound. */
class ParameterHandover
{
public:
    explicit ParameterHandover (float upperRoomSize) noexcept : upper (upperRoomSize) {}

    /** Returns false (and leaves `stored` alone) when nothing changed since the last call;
        otherwise copies `given` into `stored`, maps its roomSize and returns true. */
    bool apply (const ReverbProcessorParameters& given, ReverbProcessorParameters& stored) noexcept;

private:
    float upper;
    ReverbProcessorParameters lastHandedOver;
    bool hasHandedOver = false;
};
