/*
 * Drives a whole CindermoorAudioProcessor from tests. Parameters are set as a host would set them,
 * through normalised values. prepare applies the bus layout and rate before prepareToPlay. run
 * feeds a buffer through processBlock in fixed-size blocks and can record each block's heap calls.
 */
#pragma once

#include "AllocationCounter.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <vector>

namespace test
{
    /** Sets a parameter to a value in its own range, as a host or the editor would. */
    inline void setParameter (CindermoorAudioProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.getValueTreeState().getParameter (id);
        /* convertTo0to1 maps the plain value into the normalised 0..1 form that
           setValueNotifyingHost takes. */
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    inline float getParameter (CindermoorAudioProcessor& processor, const char* id)
    {
        /* Reads the raw value in the parameter's own units, not the normalised one. */
        return processor.getValueTreeState().getRawParameterValue (id)->load();
    }

    inline void prepare (CindermoorAudioProcessor& processor, double sampleRate, int blockSize, int numChannels = 2)
    {
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        /* Layout first, then rate and block size, then prepareToPlay, so the processor prepares
           for the channel count just set. Any count other than 1 gives stereo. */
        processor.setBusesLayout (layout);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    /** Runs `input` through the processor in blocks of `blockSize`; `heapCalls`, when given,
        receives the number of heap calls each block's processBlock made. */
    inline juce::AudioBuffer<float> run (CindermoorAudioProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize,
                                         std::vector<std::size_t>* heapCalls = nullptr)
    {
        juce::AudioBuffer<float> output;
        output.makeCopyOf (input);
        juce::MidiBuffer midi;
        for (int start = 0; start < output.getNumSamples(); start += blockSize)
        {
            /* The block refers into output at offset start, so processing writes in place. The
               last block is shorter when the length is not a multiple of blockSize: 1000 samples
               in blocks of 512 give 512 and 488. */
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start,
                                            std::min (blockSize, output.getNumSamples() - start));
            /* The counter surrounds only processBlock, so the push_back into heapCalls is not
               counted. */
            ScopedAllocationCounter allocations;
            processor.processBlock (block, midi);
            if (heapCalls != nullptr)
                heapCalls->push_back (allocations.count());
        }
        return output;
    }
}
