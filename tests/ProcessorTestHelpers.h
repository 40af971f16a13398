#pragma once

#include "PluginProcessor.h"
#include "TestHelpers.h"

namespace test
{
    /** Sets a parameter to a value in its own range, as a host or the editor would. */
    inline void setParameter (CindermoorAudioProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.getValueTreeState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    inline float getParameter (CindermoorAudioProcessor& processor, const char* id)
    {
        return processor.getValueTreeState().getRawParameterValue (id)->load();
    }

    inline void prepare (CindermoorAudioProcessor& processor, double sampleRate, int blockSize, int numChannels = 2)
    {
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor.setBusesLayout (layout);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    /** Runs `input` through the processor in blocks of `blockSize`. */
    inline juce::AudioBuffer<float> run (CindermoorAudioProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize)
    {
        juce::AudioBuffer<float> output;
        output.makeCopyOf (input);
        juce::MidiBuffer midi;
        for (int start = 0; start < output.getNumSamples(); start += blockSize)
        {
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start,
                                            std::min (blockSize, output.getNumSamples() - start));
            processor.processBlock (block, midi);
        }
        return output;
    }
}
