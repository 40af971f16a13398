#include "PluginProcessor.h"
#include "PluginEditor.h"

#include "CutoffLimit.h"
#include "StateXml.h"


#include <cmath>

CindermoorAudioProcessor::CindermoorAudioProcessor()
    : CindermoorAudioProcessor (ProcessorFactory { ProcessorFactory::algorithmMapping() })
{
}

CindermoorAudioProcessor::CindermoorAudioProcessor (ProcessorFactory factory)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      valueTreeState (*this, nullptr, stateTreeType, createParameterLayout()),
      processorFactory (std::move (factory))
{
}

CindermoorAudioProcessor::~CindermoorAudioProcessor() = default;

bool CindermoorAudioProcessor::monoInputFlagFor (int algorithmIndex) noexcept
{
    return algorithmIndex >= 0 && algorithmIndex < (int) monoInputFlags.size() && monoInputFlags[(size_t) algorithmIndex];
}

//==============================================================================
void CindermoorAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto blockSize = (juce::uint32) std::max (samplesPerBlock, 1);
    chainSpec = { sampleRate, blockSize, (juce::uint32) std::max (getMainBusNumInputChannels(), 0) };

    if (chainSpec.numChannels == 0 || sampleRate <= 0.0)
        return;

    preDelayLine.prepare (chainSpec);
    preDelayLine.setMaximumDelayInSamples ((int) (sampleRate / 4.0 + (double) blockSize));

    lowCutFilter.prepare (chainSpec);
    lowCutFilter.reset();
    highCutFilter.prepare (chainSpec);
    highCutFilter.reset();
    designedSampleRate = 0.0; // the next block designs both filters for its cutoffs
    *lowCutFilter.state = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (sampleRate, limitCutoff (20.0f, sampleRate));
    *highCutFilter.state = juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (sampleRate, limitCutoff (20000.0f, sampleRate));

    earlyReflections.prepare (chainSpec);

    // Start both mixers at the proportions the parameters hold now rather than gliding in
    // from fully wet: prepare jumps the gains to the proportion already set.
    earlyLateMixer.setWetMixProportion (ParameterValues::load (parameterValues.earlyLateMix));
    earlyLateMixer.prepare (chainSpec);
    earlyLateMixer.reset();
    dryWetMixer.setWetMixProportion (ParameterValues::load (parameterValues.dryWetMix));
    dryWetMixer.prepare (chainSpec);
    dryWetMixer.reset();
}

void CindermoorAudioProcessor::releaseResources() {}

bool CindermoorAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
void CindermoorAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();

    for (int channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        if (channel < buffer.getNumChannels())
            buffer.clear (channel, 0, numSamples);

    // Only the channels the chain was prepared for are processed.
    const int numChannels = std::min (buffer.getNumChannels(), (int) chainSpec.numChannels);

    if (numSamples <= 0 || numChannels <= 0 || chainSpec.sampleRate <= 0.0)
        return;

    // One NaN or infinity from upstream would circulate in every feedback loop for ever:
    // treat non-finite input as silence.
    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }

    // A host that sends more than it promised gets its block in promised-size pieces, so
    // that no stage ever holds more samples than it was prepared for.
    const int maxChunk = (int) chainSpec.maximumBlockSize;

    for (int start = 0; start < numSamples; start += maxChunk)
    {
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), numChannels, start,
                                        std::min (maxChunk, numSamples - start));
        processChunk (chunk, midiMessages);
    }
}

void CindermoorAudioProcessor::updateCutFilters (double sampleRate)
{
    const float lowCut = limitCutoff (ParameterValues::load (parameterValues.lowCut), sampleRate);
    const float highCut = limitCutoff (ParameterValues::load (parameterValues.highCut), sampleRate);

    // Designing a coefficient set is deterministic, so redesigning only on a change gives
    // the same coefficients as designing in every block, without touching the heap.
    if (sampleRate != designedSampleRate || lowCut != designedLowCut)
        *lowCutFilter.state = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (sampleRate, lowCut);

    if (sampleRate != designedSampleRate || highCut != designedHighCut)
        *highCutFilter.state = juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (sampleRate, highCut);

    designedSampleRate = sampleRate;
    designedLowCut = lowCut;
    designedHighCut = highCut;
}

void CindermoorAudioProcessor::switchAlgorithmIfNeeded()
{
    currentType = parameterValues.reverbType.getIndex();

    // After prepareToPlay brings another rate or channel count, the current algorithm is
    // built afresh: its delay times, cutoffs and per-channel state belong to the old setting.
    const bool preparedForOtherSetting = currentAlgorithm != nullptr
        && (algorithmSampleRate != chainSpec.sampleRate || algorithmNumChannels != (int) chainSpec.numChannels);

    if (currentType == previousType && ! preparedForOtherSetting)
        return;

    currentAlgorithm = processorFactory.create (currentType);

    if (currentAlgorithm != nullptr)
    {
        // Prepared for the promised maximum block size, not just this block's length, so
        // that a later, longer block stays within what the algorithm sized its scratch for.
        currentAlgorithm->prepare ({ chainSpec.sampleRate, chainSpec.maximumBlockSize, chainSpec.numChannels });
        algorithmSampleRate = chainSpec.sampleRate;
        algorithmNumChannels = (int) chainSpec.numChannels;
    }

    previousType = currentType;
}

void CindermoorAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const auto& p = parameterValues;

    earlyLateMixer.setWetMixProportion (ParameterValues::load (p.earlyLateMix));
    dryWetMixer.setWetMixProportion (ParameterValues::load (p.dryWetMix));

    juce::dsp::AudioBlock<float> block (buffer);
    earlyLateMixer.pushDrySamples (block);
    dryWetMixer.pushDrySamples (block);

    // Early-reflection path: cut filters, pre-delay, reflections.
    const double sampleRate = chainSpec.sampleRate;
    updateCutFilters (sampleRate);

    juce::dsp::ProcessContextReplacing<float> context (block);
    lowCutFilter.process (context);
    highCutFilter.process (context);

    const double preDelayMs = ParameterValues::load (p.preDelay);
    preDelayLine.setDelay ((float) (preDelayMs * (sampleRate / 1000.0)));

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            preDelayLine.pushSample (channel, samples[i]);
            samples[i] = preDelayLine.popSample (channel);
        }
    }

    earlyParameters = earlyReflections.getParameters();
    earlyParameters.decay = ParameterValues::load (p.earlyDecay);
    earlyParameters.roomSize = ParameterValues::load (p.earlySize);
    earlyReflections.setParameters (earlyParameters);
    earlyReflections.setMonoFlag (monoInputFlagFor (p.reverbType.getIndex()));
    earlyReflections.processBlock (buffer, midiMessages);

    earlyLateMixer.mixWetSamples (block);

    // The late reverb.
    switchAlgorithmIfNeeded();

    if (currentAlgorithm != nullptr)
    {
        algorithmParameters = currentAlgorithm->getParameters();
        algorithmParameters.damping = scale (1.0f - ParameterValues::load (p.damping), 0.0f, 1.0f, 200.0f, 20000.0f);
        algorithmParameters.decay = ParameterValues::load (p.feedback);
        algorithmParameters.diffusion = ParameterValues::load (p.diffusion);
        algorithmParameters.modDepth = ParameterValues::load (p.modDepth);
        algorithmParameters.modRate = ParameterValues::load (p.modRate);
        algorithmParameters.roomSize = ParameterValues::load (p.roomSize);
        currentAlgorithm->setParameters (algorithmParameters);
        currentAlgorithm->processBlock (buffer, midiMessages);
    }

    dryWetMixer.mixWetSamples (block);
}

//==============================================================================
juce::AudioProcessorEditor* CindermoorAudioProcessor::createEditor()
{
    return new CindermoorAudioProcessorEditor (*this, valueTreeState);
}

bool CindermoorAudioProcessor::hasEditor() const
{
    return true;
}

//==============================================================================
void CindermoorAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = valueTreeState.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void CindermoorAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = StateXml::read (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (valueTreeState.state.getType()))
        return;

    StateXml::limitParameterValues (*xml, valueTreeState);
    valueTreeState.replaceState (juce::ValueTree::fromXml (*xml));
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CindermoorAudioProcessor();
}
