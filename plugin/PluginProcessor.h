#pragma once

#include "ChainStages.h"
#include "EarlyReflections.h"
#include "Parameters.h"
#include "ProcessorFactory.h"

#include <array>
#include <atomic>
#include <utility>
#include <vector>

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
