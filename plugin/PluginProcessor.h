#pragma once

#include "EarlyReflections.h"
#include "Parameters.h"
#include "ProcessorFactory.h"

#include <array>
#include <atomic>
#include <utility>
#include <vector>

/** The chain's low and high cut: a second-order section per channel that gives, sample for
    sample, what juce::dsp::IIR::Filter<float> gives with second-order coefficients (transposed
    direct form II in the same operation order, each state snapped to zero at the end of every
    block). The chain's own so that both cut filters and the pre-delay of a channel run in one
    sample loop instead of one pass each over the block. */
class CutFilter
{
    struct State { float lv1 = 0.0f, lv2 = 0.0f; };

public:
    /** Allocates one state per channel and clears it. */
    void prepare (int numChannels) { states.assign ((size_t) std::max (numChannels, 0), State {}); }

    void reset() noexcept { std::fill (states.begin(), states.end(), State {}); }

    /** A design from juce::dsp::IIR::ArrayCoefficients (makeLowPass, makeHighPass): JUCE's own
        assignment divides it by a0, so the raw coefficients are the ones its filter would use.
        Does not allocate once constructed. */
    void setCoefficients (const std::array<float, 6>& design) { coefficients = design; }

    /** One channel's steps (see Cursor): the coefficients and the two states. Keeping them
        snaps the states to zero, which ends the block for that channel. */
    class Steps
    {
    public:
        Steps (const float* c, State s) noexcept
            : b0 (c[0]), b1 (c[1]), b2 (c[2]), a1 (c[3]), a2 (c[4]), lv1 (s.lv1), lv2 (s.lv2)
        {
        }

        float process (float input) noexcept
        {
            const float output = (input * b0) + lv1;
            lv1 = (input * b1) - (output * a1) + lv2;
            lv2 = (input * b2) - (output * a2);
            return output;
        }

    private:
        friend class CutFilter;

        float b0, b1, b2, a1, a2;
        float lv1, lv2;
    };

    Steps stepsOf (int channel) const noexcept
    {
        return { std::as_const (coefficients).getRawCoefficients(), states[(size_t) channel] };
    }

    void keep (int channel, const Steps& steps) noexcept
    {
        auto& state = states[(size_t) channel];
        state.lv1 = steps.lv1;
        juce::dsp::util::snapToZero (state.lv1);
        state.lv2 = steps.lv2;
        juce::dsp::util::snapToZero (state.lv2);
    }

    Cursor<CutFilter> channel (int index) noexcept { return { *this, index }; }

private:
    juce::dsp::IIR::Coefficients<float> coefficients;
    std::vector<State> states;
};

/** The chain's two blends, sample for sample what juce::dsp::DryWetMixer<float> gives with its
    default (linear) rule and no wet latency: output = wet x proportion + dry x (1 - proportion),
    each gain gliding linearly over 50 ms to a new proportion. The dry samples are handed in,
    so that both blends read the one copy of the chain's input. */
class LinearDryWetMixer
{
public:
    LinearDryWetMixer();

    /** Limited to [0, 1]; the gains glide to it from where they are. */
    void setWetMixProportion (float newWetMixProportion) noexcept;

    /** Sets the glide length for the rate and jumps the gains to the proportion already set. */
    void prepare (double newSampleRate) noexcept;

    /** Jumps the gains to the proportion already set. */
    void reset() noexcept;

    /** wet = wet x wet gain + dry x dry gain on wet's channels and samples; dry holds at least as many. */
    void mixWetSamples (juce::AudioBuffer<float>& wet, const juce::AudioBuffer<float>& dry) noexcept;

private:
    void update() noexcept;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> dryGain, wetGain;
    float mix = 1.0f;
    double sampleRate = 44100.0;
};

/** The plug-in as the host sees it: buses, the fourteen parameters, the processing chain
    (cut filters, pre-delay, early reflections, early/late mix, algorithm, dry/wet mix)
    and the saved state. */
class CindermoorAudioProcessor : public juce::AudioProcessor
{
public:
    CindermoorAudioProcessor();

    /** For tests: the chain with another set of algorithms. */
    explicit CindermoorAudioProcessor (ProcessorFactory factory);

    ~CindermoorAudioProcessor() override;

    /** Prepares the chain, sets the algorithms' memory aside for the new setting and, when an
        algorithm is already chosen, builds it afresh there: every activation starts from
        silence. Allocates. */
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;

    /** The host's "flush your buffers": the next block starts from the state a freshly prepared
        instance has (parameters kept), restarting the algorithm in place. Only flags it, so it
        is safe from any thread and never allocates. */
    void reset() override;

    /** JUCE's bypass: the input passes unchanged, and the reverb starts from silence when the
        bypass ends, instead of resuming the tail it held. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using AudioProcessor::processBlockBypassed;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    const juce::String getName() const override { return "Cindermoor"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    /** Infinite: the reverb's feedback keeps a tail going after the input stops, and hosts
        that suspend processing on silence must not cut it off. */
    double getTailLengthSeconds() const override { return std::numeric_limits<double>::infinity(); }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    /** Hosts and conformance checks reject a program list whose program has no name. */
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return valueTreeState; }

    /** The algorithm the last block ran, or nullptr; for tests and diagnostics. */
    const ReverbProcessorBase* getCurrentAlgorithm() const noexcept { return currentAlgorithm.get(); }

    /** The flag handed to the early reflections for an algorithm index; false for an index
        without an algorithm. */
    static bool monoInputFlagFor (int algorithmIndex) noexcept;

private:
    void processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages);
    void updateCutFilters (double sampleRate);
    void applyCutFiltersAndPreDelay (juce::AudioBuffer<float>& buffer) noexcept;
    void switchAlgorithmIfNeeded();

    /** Makes the algorithm of `index` current (or none), built in the algorithms' memory in
        place of the one before, and prepares it for the chain's setting. No heap call. */
    void buildAlgorithm (int index);

    /** The region sized for the largest algorithm the factory builds at the chain's setting
        (measured once for each setting). Allocates; no algorithm may live in it meanwhile. */
    void setAsideAlgorithmMemory();

    /** The chain as a fresh instance starts it: delay line, filters and early reflections
        cleared, the mixers at their set proportions, the current algorithm (if one was built)
        restarted in place. No heap call. */
    void restart();

    /** The output channels that have no input channel, silenced. */
    void clearOutputsWithoutInput (juce::AudioBuffer<float>& buffer) const;

    juce::AudioProcessorValueTreeState valueTreeState;
    ParameterValues parameterValues { valueTreeState };

    // The engine's inline equivalent of JUCE's linear-interpolating delay line (same output).
    LinearDelayLine<float> preDelayLine { 22050 };
    CutFilter lowCutFilter;
    CutFilter highCutFilter;
    EarlyReflections earlyReflections;
    ReverbProcessorParameters earlyParameters;
    ProcessorFactory processorFactory;

    // Where every algorithm is built: one region for the largest at the prepared setting, so
    // that a switch in the middle of a song takes its memory from there and never from the
    // heap. Only one algorithm lives at a time (the old one goes before the new one is built),
    // so the region is as large as the largest of them and no larger.
    MemoryRegion algorithmMemory;
    juce::dsp::ProcessSpec algorithmMemorySizedFor { 0.0, 0, 0 };
    AlgorithmPointer currentAlgorithm;
    ReverbProcessorParameters algorithmParameters;
    LinearDryWetMixer earlyLateMixer;
    LinearDryWetMixer dryWetMixer;
    juce::AudioBuffer<float> dryInput; // the chunk as it came in, for both blends; sized in prepareToPlay
    int currentType = -1;
    int previousType = -1;

    // What the chain, and the current algorithm with it, was prepared for.
    juce::dsp::ProcessSpec chainSpec { 44100.0, 0, 0 };

    // Set by reset() and by bypassed blocks, taken by the next block.
    std::atomic<bool> restartPending { false };

    // The cutoffs the filters were last designed for; NaN forces a design.
    float designedLowCut = std::numeric_limits<float>::quiet_NaN();
    float designedHighCut = std::numeric_limits<float>::quiet_NaN();
    double designedSampleRate = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CindermoorAudioProcessor)
};
