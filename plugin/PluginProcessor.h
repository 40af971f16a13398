#pragma once

#include "EarlyReflections.h"
#include "Parameters.h"
#include "ProcessorFactory.h"

#include <array>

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

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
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

    /** The flag handed to the early reflections for an algorithm index. */
    static bool monoInputFlagFor (int algorithmIndex) noexcept;

private:
    void processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages);
    void updateCutFilters (double sampleRate);
    void switchAlgorithmIfNeeded();

    juce::AudioProcessorValueTreeState valueTreeState;
    ParameterValues parameterValues { valueTreeState };

    using CutFilter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    // The engine's inline equivalent of JUCE's linear-interpolating delay line (same output).
    LinearDelayLine<float> preDelayLine { 22050 };
    CutFilter lowCutFilter;
    CutFilter highCutFilter;
    EarlyReflections earlyReflections;
    ReverbProcessorParameters earlyParameters;
    ProcessorFactory processorFactory;
    std::unique_ptr<ReverbProcessorBase> currentAlgorithm;
    ReverbProcessorParameters algorithmParameters;
    juce::dsp::DryWetMixer<float> earlyLateMixer;
    juce::dsp::DryWetMixer<float> dryWetMixer;
    int currentType = -1;
    int previousType = -1;

    // What the chain was prepared for, and what the current algorithm was prepared for.
    juce::dsp::ProcessSpec chainSpec { 44100.0, 0, 0 };
    double algorithmSampleRate = 0.0;
    int algorithmNumChannels = 0;

    // The cutoffs the filters were last designed for; NaN forces a design.
    float designedLowCut = std::numeric_limits<float>::quiet_NaN();
    float designedHighCut = std::numeric_limits<float>::quiet_NaN();
    double designedSampleRate = 0.0;

    static constexpr std::array<bool, 7> monoInputFlags { true, false, false, false, false, true, false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CindermoorAudioProcessor)
};
