#include "PluginProcessor.h"
#include "PluginEditor.h"

#include "AlgorithmTable.h"
#include "CutoffLimit.h"
#include "StateXml.h"

#include <cmath>

//==============================================================================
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
    return algorithmIndex >= 0 && algorithmIndex < numAlgorithms && algorithmTable[(size_t) algorithmIndex].monoEarlyReflections;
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

    lowCutFilter.prepare ((int) chainSpec.numChannels);
    highCutFilter.prepare ((int) chainSpec.numChannels);
    designedSampleRate = 0.0; // the next block designs both filters for its cutoffs
    lowCutFilter.setCoefficients (juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (sampleRate, limitCutoff (20.0f, sampleRate)));
    highCutFilter.setCoefficients (juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (sampleRate, limitCutoff (20000.0f, sampleRate)));

    earlyReflections.prepare (chainSpec);
    earlyLateMixer.prepare (sampleRate);
    dryWetMixer.prepare (sampleRate);
    dryInput.setSize ((int) chainSpec.numChannels, (int) blockSize);

    // A host prepares on every activation, and a new rate, channel count or longer block
    // needs the algorithm sized for it: the algorithm is built afresh here, off the audio
    // thread, so no old tail plays on and no block allocates for a size it was not prepared
    // for. (The first block builds the first algorithm.)
    const bool algorithmChosen = currentAlgorithm != nullptr;
    currentAlgorithm.reset();
    setAsideAlgorithmMemory();

    if (algorithmChosen)
        buildAlgorithm (parameterValues.reverbType.getIndex());

    restartPending = false;
    restart();
}

void CindermoorAudioProcessor::setAsideAlgorithmMemory()
{
    const auto& sized = algorithmMemorySizedFor;

    if (sized.sampleRate == chainSpec.sampleRate && sized.maximumBlockSize == chainSpec.maximumBlockSize
        && sized.numChannels == chainSpec.numChannels)
        return;

    algorithmMemory.setAside (processorFactory.largestFootprint (chainSpec));
    algorithmMemorySizedFor = chainSpec;
}

void CindermoorAudioProcessor::releaseResources() {}

void CindermoorAudioProcessor::reset()
{
    // Taken by the next block on the audio thread: a host may call this from another thread,
    // and the flag is all that is touched here.
    restartPending = true;
}

void CindermoorAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // JUCE's own bypass: the input passes unchanged, outputs beyond it are cleared.
    clearOutputsWithoutInput (buffer);
    restartPending = true;
}

void CindermoorAudioProcessor::clearOutputsWithoutInput (juce::AudioBuffer<float>& buffer) const
{
    for (int channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        if (channel < buffer.getNumChannels())
            buffer.clear (channel, 0, buffer.getNumSamples());
}

void CindermoorAudioProcessor::restart()
{
    preDelayLine.reset();
    lowCutFilter.reset();
    highCutFilter.reset();
    earlyReflections.restart();

    earlyLateMixer.setWetMixProportion (ParameterValues::load (parameterValues.earlyLateMix));
    earlyLateMixer.reset();
    dryWetMixer.setWetMixProportion (ParameterValues::load (parameterValues.dryWetMix));
    dryWetMixer.reset();

    // In place, so that a block after a host's reset or the end of a bypass does no more than
    // clear memory: the algorithm's own reset keeps some state on purpose in several of them.
    if (currentAlgorithm != nullptr)
        currentAlgorithm->restart();
}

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
    clearOutputsWithoutInput (buffer);

    // Only the channels the chain was prepared for are processed.
    const int numChannels = std::min (buffer.getNumChannels(), (int) chainSpec.numChannels);

    if (numSamples <= 0 || numChannels <= 0 || chainSpec.sampleRate <= 0.0)
        return;

    if (restartPending.exchange (false))
        restart();

    // One NaN or infinity from upstream would circulate in every feedback loop for ever:
    // treat non-finite input as silence.
    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);
        for (int i = 0; i < numSamples; ++i)
            samples[i] = std::isfinite (samples[i]) ? samples[i] : 0.0f;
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
        lowCutFilter.setCoefficients (juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (sampleRate, lowCut));

    if (sampleRate != designedSampleRate || highCut != designedHighCut)
        highCutFilter.setCoefficients (juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (sampleRate, highCut));

    designedSampleRate = sampleRate;
    designedLowCut = lowCut;
    designedHighCut = highCut;
}

namespace
{
    /** One channel's low cut, high cut and pre-delay, held in locals for a sample loop. */
    struct InputChannel
    {
        InputChannel (CutFilter& low, CutFilter& high, LinearDelayLine<float>& delay, float* channelSamples, int channel) noexcept
            : lowCut (low.channel (channel)), highCut (high.channel (channel)), preDelay (delay.channel (channel)),
              samples (channelSamples)
        {
        }

        void process (int i) noexcept
        {
            preDelay.push (highCut.process (lowCut.process (samples[i])));
            samples[i] = preDelay.pop();
        }

        Cursor<CutFilter> lowCut, highCut;
        Cursor<LinearDelayLine<float>> preDelay;
        float* samples;
    };
}

void CindermoorAudioProcessor::applyCutFiltersAndPreDelay (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    int channel = 0;

    // Each filter is a recursion that waits on its last output; two channels in one loop let
    // their recursions overlap. The two pre-delay cursors of a pair only read at the delay set
    // before, so the delay each writes back is the one it found.
    for (; channel + 1 < numChannels; channel += 2)
    {
        InputChannel first (lowCutFilter, highCutFilter, preDelayLine, buffer.getWritePointer (channel), channel);
        InputChannel second (lowCutFilter, highCutFilter, preDelayLine, buffer.getWritePointer (channel + 1), channel + 1);

        for (int i = 0; i < numSamples; ++i)
        {
            first.process (i);
            second.process (i);
        }
    }

    if (channel < numChannels)
    {
        InputChannel last (lowCutFilter, highCutFilter, preDelayLine, buffer.getWritePointer (channel), channel);

        for (int i = 0; i < numSamples; ++i)
            last.process (i);
    }
}

void CindermoorAudioProcessor::switchAlgorithmIfNeeded()
{
    currentType = parameterValues.reverbType.getIndex();

    if (currentType != previousType)
        buildAlgorithm (currentType);
}

void CindermoorAudioProcessor::buildAlgorithm (int index)
{
    // The previous object goes first, so that the two are never held at once and the new one
    // is built in the whole of the region.
    currentAlgorithm.reset();
    algorithmMemory.release();
    currentAlgorithm = processorFactory.create (index, algorithmMemory);

    // Prepared for the promised maximum block size, not just this block's length, so that a
    // later, longer block stays within what the algorithm sized its scratch for.
    if (currentAlgorithm != nullptr)
        currentAlgorithm->prepare (chainSpec);

    previousType = index;
}

void CindermoorAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const auto& p = parameterValues;

    earlyLateMixer.setWetMixProportion (ParameterValues::load (p.earlyLateMix));
    dryWetMixer.setWetMixProportion (ParameterValues::load (p.dryWetMix));

    // Both blends mix against the input as it came in.
    juce::AudioBuffer<float> dry (dryInput.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        juce::FloatVectorOperations::copy (dry.getWritePointer (channel), buffer.getReadPointer (channel), buffer.getNumSamples());

    // Early-reflection path: cut filters, pre-delay, reflections.
    const double sampleRate = chainSpec.sampleRate;
    updateCutFilters (sampleRate);

    const double preDelayMs = ParameterValues::load (p.preDelay);
    preDelayLine.setDelay ((float) (preDelayMs * (sampleRate / 1000.0)));
    applyCutFiltersAndPreDelay (buffer);

    earlyParameters = earlyReflections.getParameters();
    earlyParameters.decay = ParameterValues::load (p.earlyDecay);
    earlyParameters.roomSize = ParameterValues::load (p.earlySize);
    earlyReflections.setParameters (earlyParameters);
    earlyReflections.setMonoFlag (monoInputFlagFor (p.reverbType.getIndex()));
    earlyReflections.processBlock (buffer, midiMessages);

    earlyLateMixer.mixWetSamples (buffer, dry);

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

    dryWetMixer.mixWetSamples (buffer, dry);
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
