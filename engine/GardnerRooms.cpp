#include "GardnerRooms.h"

#include "CutoffLimit.h"

#include <algorithm>

//==============================================================================
template <size_t NumLines>
void GardnerRoom<NumLines>::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = (int) spec.sampleRate;

    for (auto& line : lines)
        line.prepare (spec);

    dampingFilter.prepare (spec);
    dampingFilter.setType (juce::dsp::FirstOrderTPTFilterType::lowpass);

    oscillatorParameters.shape = LfoShape::sine;
    oscillatorParameters.frequencyHz = 0.25;

    lfos.resize (spec.numChannels);

    for (auto& lfo : lfos)
    {
        lfo.setParameters (oscillatorParameters);
        lfo.reset (spec.sampleRate);
    }

    reset();
}

template <size_t NumLines>
void GardnerRoom<NumLines>::reset()
{
    for (auto& line : lines)
        line.reset();

    dampingFilter.reset();
}

template <size_t NumLines>
void GardnerRoom<NumLines>::setParameters (const ReverbProcessorParameters& newParameters)
{
    handover.apply (newParameters, parameters);
}

template <size_t NumLines>
float GardnerRoom<NumLines>::samplesPerMillisecond() const noexcept
{
    // Whole samples per millisecond: 44 at 44.1 kHz, which sets the rooms' lengths.
    return (float) (sampleRate / 1000);
}

template <size_t NumLines>
float GardnerRoom<NumLines>::lineDelay (size_t line, float spm, int channel) const noexcept
{
    const auto& length = lineTable[line];
    const float offset = channelOffsets[(size_t) channel];

    if (length.formedInDouble)
        return (float) (length.lengthMs * (double) spm * (double) parameters.roomSize + (double) offset);

    return (float) length.lengthMs * spm * parameters.roomSize + offset;
}

template <size_t NumLines>
float GardnerRoom<NumLines>::withinLine (float delay) noexcept
{
    // The long lines exceed the maximum at high sample rates and large room sizes. The line
    // would clamp the same way, but asserts in debug builds when it has to.
    return juce::jlimit (0.0f, (float) maximumDelay, delay);
}

template <size_t NumLines>
float GardnerRoom<NumLines>::getLineDelay (size_t line, int channel) const noexcept
{
    return lineDelay (line, samplesPerMillisecond(), channel);
}

template <size_t NumLines>
int GardnerRoom<NumLines>::channelsToProcess (const juce::AudioBuffer<float>& buffer) const noexcept
{
    // The per-channel tables hold two entries and the lines, filter and LFOs the prepared
    // count; any further channel is left as it came in.
    return std::min ({ buffer.getNumChannels(), (int) lfos.size(), maximumChannels });
}

template <size_t NumLines>
template <typename Graph>
void GardnerRoom<NumLines>::processChannels (juce::AudioBuffer<float>& buffer, Graph&& graph)
{
    const float spm = samplesPerMillisecond();

    // The damping cutoff reaches 20 kHz, where a first-order low-pass is undefined at sample
    // rates of 40 kHz and less: it is held just below half the rate, and passes unchanged
    // wherever it already lies below.
    dampingFilter.setCutoffFrequency (limitCutoff (parameters.damping, (double) sampleRate));

    const int numChannels = channelsToProcess (buffer);
    const int numSamples = buffer.getNumSamples();

    // One channel after another: a line holds one delay for all its channels, so each
    // channel's pass sets its own delays first.
    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto& lfo = lfos[(size_t) channel];
        oscillatorParameters = lfo.getParameters();
        oscillatorParameters.frequencyHz = (double) parameters.modRate;
        lfo.setParameters (oscillatorParameters);

        for (size_t line = 0; line < NumLines; ++line)
        {
            channelDelays[line] = lineDelay (line, spm, channel);
            lines[line].setDelay (withinLine (channelDelays[line]));
        }

        auto* samples = buffer.getWritePointer (channel);
        auto& feedback = feedbackSamples[(size_t) channel];

        for (int i = 0; i < numSamples; ++i)
        {
            lfoOutput = lfo.render();
            const float x = samples[i] + feedback;
            samples[i] = graph (channel, i, x);
        }
    }
}

//==============================================================================
// Stage arithmetic: gains are double constants; each difference and product is formed in
// double from the float operands and rounded to float on its own.

template <size_t NumLines>
float GardnerRoom<NumLines>::plainDelay (size_t line, int channel, float u)
{
    lines[line].pushSample (channel, u);
    return lines[line].popSample (channel, -1.0f, true);
}

template <size_t NumLines>
float GardnerRoom<NumLines>::allpass (size_t line, double gain, int channel, float u)
{
    const float delayed = lines[line].popSample (channel, -1.0f, true);
    const auto feedback = (float) (gain * (delayed - gain * u));
    lines[line].pushSample (channel, u + feedback);
    return (float) (delayed - gain * u);
}

template <size_t NumLines>
float GardnerRoom<NumLines>::modulatedAllpass (size_t line, double gain, int channel, float u, double lfo)
{
    // The swing is in samples, the same at every sample rate and room size; the read sets
    // the line's delay, which holds until the next such read or the next block.
    const auto sweptDelay = (float) ((double) channelDelays[line] + modulationSwing * lfo * (double) parameters.modDepth);
    const float delayed = lines[line].popSample (channel, withinLine (sweptDelay), true);
    const auto feedback = (float) (gain * (delayed - gain * u));
    lines[line].pushSample (channel, u + feedback);
    return (float) (delayed - gain * u);
}

template <size_t NumLines>
template <typename InnerChain>
float GardnerRoom<NumLines>::nest (size_t tail, double gain, int channel, float u, InnerChain&& innerChain)
{
    // Only g times the stage's output enters the inner chain: u reaches the output directly
    // as -g u and the chain only through the fed-back output.
    const float delayed = lines[tail].popSample (channel, -1.0f, true);
    const auto feedback = (float) (gain * (delayed - gain * u));
    lines[tail].pushSample (channel, innerChain (feedback));
    return (float) (delayed - gain * u);
}

template <size_t NumLines>
void GardnerRoom<NumLines>::firstTap (int channel, double gain, float x) noexcept
{
    outputSamples[(size_t) channel] = (float) (gain * x);
}

template <size_t NumLines>
void GardnerRoom<NumLines>::addTap (int channel, double gain, float x) noexcept
{
    auto& sum = outputSamples[(size_t) channel];
    sum = (float) (sum + gain * x);
}

template <size_t NumLines>
float GardnerRoom<NumLines>::feedBackAndOutput (int channel, float y)
{
    feedbackSamples[(size_t) channel] = dampingFilter.processSample (channel, y * parameters.decay);
    return outputSamples[(size_t) channel];
}

//==============================================================================
GardnerSmallRoom::GardnerSmallRoom() : GardnerRoom (lineLengths, channelOffset) {}

void GardnerSmallRoom::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    processChannels (buffer, [this] (int ch, int, float x)
    {
        x = plainDelay (line0, ch, x);

        x = nest (line3, 0.3, ch, x, [this, ch] (float v)
        {
            v = modulatedAllpass (line1, 0.4, ch, v, lfoOutput.output);
            return allpass (line2, 0.6, ch, v);
        });

        firstTap (ch, 2.0, x);

        x = nest (line5, 0.1, ch, x, [this, ch] (float v)
        {
            return modulatedAllpass (line4, 0.4, ch, v, lfoOutput.quadratureOutput);
        });

        addTap (ch, 2.0, x);
        return feedBackAndOutput (ch, x);
    });
}

//==============================================================================
GardnerMediumRoom::GardnerMediumRoom() : GardnerRoom (lineLengths, channelOffset) {}

void GardnerMediumRoom::prepare (const juce::dsp::ProcessSpec& spec)
{
    // Sized here so that a block of the prepared size never allocates.
    inputCopy.setSize (std::min ((int) spec.numChannels, maximumChannels),
                       std::max ((int) spec.maximumBlockSize, 1));
    inputCopy.clear();

    GardnerRoom::prepare (spec);
}

void GardnerMediumRoom::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // The copy is taken before any sample is processed, so it holds the input without the
    // feedback samples. Only a host that breaks its promised block size makes it grow.
    const int numChannels = channelsToProcess (buffer);
    const int numSamples = buffer.getNumSamples();

    if (numSamples > inputCopy.getNumSamples())
        inputCopy.setSize (inputCopy.getNumChannels(), numSamples, false, false, true);

    for (int ch = 0; ch < numChannels; ++ch)
        inputCopy.copyFrom (ch, 0, buffer, ch, 0, numSamples);

    processChannels (buffer, [this] (int ch, int i, float x)
    {
        x = nest (line2, 0.3, ch, x, [this, ch] (float v)
        {
            v = allpass (line0, 0.7, ch, v);
            return modulatedAllpass (line1, 0.5, ch, v, lfoOutput.output);
        });

        firstTap (ch, 1.0, x);
        x = plainDelay (line3, ch, x);
        x = modulatedAllpass (line4, 0.5, ch, x, lfoOutput.quadratureOutput);
        x = plainDelay (line5, ch, x);
        addTap (ch, 1.0, x);
        x = plainDelay (line6, ch, x);

        x = x * parameters.decay;
        x = x + inputCopy.getSample (ch, i);

        x = nest (line7, 0.3, ch, x, [this, ch] (float v)
        {
            return allpass (line8, 0.6, ch, v);
        });

        addTap (ch, 1.0, x);
        x = plainDelay (line9, ch, x);
        return feedBackAndOutput (ch, x);
    });
}

//==============================================================================
GardnerLargeRoom::GardnerLargeRoom() : GardnerRoom (lineLengths, channelOffset) {}

void GardnerLargeRoom::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    processChannels (buffer, [this] (int ch, int, float x)
    {
        x = allpass (line0, 0.3, ch, x);
        x = modulatedAllpass (line1, 0.3, ch, x, lfoOutput.output);
        x = plainDelay (line2, ch, x);
        firstTap (ch, 0.68, x);
        x = plainDelay (line3, ch, x);

        x = nest (line5, 0.5, ch, x, [this, ch] (float v)
        {
            return modulatedAllpass (line4, 0.25, ch, v, lfoOutput.quadratureOutput);
        });

        x = plainDelay (line6, ch, x);
        addTap (ch, 0.28, x);
        x = plainDelay (line7, ch, x);

        x = nest (line10, 0.5, ch, x, [this, ch] (float v)
        {
            v = allpass (line8, 0.25, ch, v);
            return allpass (line9, 0.25, ch, v);
        });

        addTap (ch, 0.28, x);
        return feedBackAndOutput (ch, x);
    });
}

template class GardnerRoom<6>;
template class GardnerRoom<10>;
template class GardnerRoom<11>;
