#pragma once

#include "Memory.h"
#include "ReverbProcessorBase.h"

#include <algorithm>
#include <limits>

/** Keeps a function out of line, for a loop whose values would otherwise stay in registers
    around calls in the code it is inlined into, spilled and restored at every sample. */
#if defined (_MSC_VER)
 #define CINDERMOOR_OUT_OF_LINE __declspec (noinline)
#else
 #define CINDERMOOR_OUT_OF_LINE __attribute__ ((noinline))
#endif

/** The engine's one mono rule, for the algorithms that run on one signal: the mean of two
    channels, formed in float, or the first channel alone where there is no second. mono[i] is
    form (that mean) for i below numSamples. */
template <typename Sample, typename Form>
void monoOfFirstTwoChannels (const float* first, const float* second, int numSamples, Sample* mono, Form&& form)
{
    if (second != nullptr)
    {
        for (int i = 0; i < numSamples; ++i)
            mono[i] = form ((first[i] + second[i]) * 0.5f);
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
            mono[i] = form (first[i]);
    }
}

/** The same for a block's channels 0 and 1 (or 0 alone), into `mono`, which holds the prepared
    maximum block; only a caller that breaks the promised block size makes it grow (and so
    allocate). */
template <typename Samples, typename Form>
void monoOfFirstTwoChannels (const juce::AudioBuffer<float>& buffer, int numSamples, Samples& mono, Form&& form)
{
    if ((size_t) numSamples > mono.size())
        mono.resize ((size_t) numSamples);

    monoOfFirstTwoChannels (buffer.getReadPointer (0), buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : nullptr,
                            numSamples, mono.data(), form);
}

/** What every algorithm (and the early reflections) shares around its own network: the stored
    parameter set with the common hand-over rule, what prepare was given, where its memory comes
    from, and the start of every block. An algorithm gives its upper room size, its memory source
    and the most channels it handles, and writes prepareAlgorithm, restart and process;
    parametersChanged derives whatever it keeps from the stored set. */
class ReverbAlgorithm : public ReverbProcessorBase
{
public:
    ReverbProcessorParameters& getParameters() final { return parameters; }

    /** The common rule: an unchanged hand-over changes nothing; otherwise the set is stored
        with its room size mapped, and parametersChanged runs. */
    void setParameters (const ReverbProcessorParameters& newParameters) final
    {
        if (handover.apply (newParameters, parameters))
            parametersChanged();
    }

    /** Keeps the rate and the channel count, then lets the algorithm size itself (allocates). */
    void prepare (const juce::dsp::ProcessSpec& spec) final
    {
        sampleRate = spec.sampleRate;
        preparedChannels = (int) spec.numChannels;
        prepareAlgorithm (spec);
    }

    /** In place; never allocates. Only the channels prepare was given, and no more than the
        algorithm handles, are processed: any further channel is left as it is. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) final
    {
        juce::ScopedNoDenormals noDenormals;
        process (buffer, std::min ({ buffer.getNumChannels(), preparedChannels, maximumChannels }));
    }

protected:
    ReverbAlgorithm (float upperRoomSize, MemorySource& memoryToUse,
                     int maximumChannelsToProcess = std::numeric_limits<int>::max()) noexcept
        : memory (memoryToUse), handover (upperRoomSize), maximumChannels (maximumChannelsToProcess)
    {
    }

    virtual void prepareAlgorithm (const juce::dsp::ProcessSpec& spec) = 0;

    /** The block, of which the first numChannels channels are the algorithm's to process. */
    virtual void process (juce::AudioBuffer<float>& buffer, int numChannels) = 0;

    /** After the stored set changed. */
    virtual void parametersChanged() {}

    /** Where the algorithm's members take their memory: set before any of them is built, so
        that their initialisers hand it on. */
    MemorySource& memory;

    ReverbProcessorParameters parameters;
    double sampleRate = 44100.0;
    int preparedChannels = 0;

private:
    ParameterHandover handover;
    int maximumChannels;
};
