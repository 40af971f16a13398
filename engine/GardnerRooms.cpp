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

    lfos.prepare ((int) spec.numChannels, spec.sampleRate);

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
void GardnerRoom<NumLines>::formSweptDelays (float* sweptDelays, float blockDelay, const double* lfo,
                                            int numSamples) const noexcept
{
    // The swing is in samples, the same at every sample rate and room size.
    const auto depth = (double) parameters.modDepth;

    for (int i = 0; i < numSamples; ++i)
        sweptDelays[i] = withinLine ((float) ((double) blockDelay + modulationSwing * lfo[i] * depth));
}

template <size_t NumLines>
template <typename Graph>
void GardnerRoom<NumLines>::processChannels (juce::AudioBuffer<float>& buffer, Graph&& graph)
{
    juce::ScopedNoDenormals noDenormals;

    const float spm = samplesPerMillisecond();

    // The damping cutoff reaches 20 kHz, where a first-order low-pass is undefined at sample
    // rates of 40 kHz and less: it is held just below half the rate, and passes unchanged
    // wherever it already lies below.
    dampingFilter.setCutoffFrequency (limitCutoff (parameters.damping, (double) sampleRate));

    const int numChannels = channelsToProcess (buffer);
    const int numSamples = buffer.getNumSamples();

    // A line holds one delay for all its channels, so each channel's pass over a stretch sets
    // its own first: the block's delays at the start, and from then on what its swept reads
    // left.
    std::array<std::array<float, NumLines>, maximumChannels> blockDelays {}, heldDelays {};

    for (int channel = 0; channel < numChannels; ++channel)
    {
        for (size_t line = 0; line < NumLines; ++line)
        {
            blockDelays[(size_t) channel][line] = lineDelay (line, spm, channel);
            heldDelays[(size_t) channel][line] = withinLine (blockDelays[(size_t) channel][line]);
        }
    }

    lfos.forEachStretch (numChannels, numSamples, (double) parameters.modRate, true,
                         [&] (int channel, int start, int n, const LfoStretch& lfo)
    {
        // Formed ahead, the sweeps keep the sample loop to the room's own arithmetic.
        std::array<float, LfoStretch::capacity> delays1, delays4;
        formSweptDelays (delays1.data(), blockDelays[(size_t) channel][sweptByOutput], lfo.output.data(), n);
        formSweptDelays (delays4.data(), blockDelays[(size_t) channel][sweptByQuadrature], lfo.quadrature.data(), n);

        auto& held = heldDelays[(size_t) channel];

        for (size_t line = 0; line < NumLines; ++line)
            lines[line].setDelay (held[line]);

        {
            ChannelPass pass (*this, channel);
            auto* samples = buffer.getWritePointer (channel, start);

            for (int i = 0; i < n; ++i)
            {
                const float input = samples[i];
                samples[i] = graph (pass, input + pass.feedback, input, delays1[(size_t) i], delays4[(size_t) i]);
            }

            feedbackSamples[(size_t) channel] = pass.feedback;
        }

        for (size_t line = 0; line < NumLines; ++line)
            held[line] = lines[line].getDelay();
    });
}

//==============================================================================
// Stage arithmetic: gains are double constants; each difference and product is formed in
// double from the float operands and rounded to float on its own.

template <size_t NumLines>
GardnerRoom<NumLines>::ChannelPass::ChannelPass (GardnerRoom& room, int channel) noexcept
    : decay (room.parameters.decay),
      feedback (room.feedbackSamples[(size_t) channel]),
      lines (channelCursors (room.lines, channel)),
      damping (room.dampingFilter.channel (channel))
{
}

template <size_t NumLines>
float GardnerRoom<NumLines>::ChannelPass::plainDelay (size_t line, float u) noexcept
{
    lines[line].push (u);
    return lines[line].pop();
}

template <size_t NumLines>
float GardnerRoom<NumLines>::ChannelPass::allpass (size_t line, double gain, float u) noexcept
{
    const float delayed = lines[line].pop();
    const auto feedbackPart = (float) (gain * (delayed - gain * u));
    lines[line].push (u + feedbackPart);
    return (float) (delayed - gain * u);
}

template <size_t NumLines>
float GardnerRoom<NumLines>::ChannelPass::modulatedAllpass (size_t line, double gain, float u, float sweptDelay) noexcept
{
    // The delay holds until the next such read or the next block.
    const float delayed = lines[line].pop (sweptDelay);
    const auto feedbackPart = (float) (gain * (delayed - gain * u));
    lines[line].push (u + feedbackPart);
    return (float) (delayed - gain * u);
}

template <size_t NumLines>
template <typename InnerChain>
float GardnerRoom<NumLines>::ChannelPass::nest (size_t tail, double gain, float u, InnerChain&& innerChain) noexcept
{
    // Only g times the stage's output enters the inner chain: u reaches the output directly
    // as -g u and the chain only through the fed-back output.
    const float delayed = lines[tail].pop();
    const auto feedbackPart = (float) (gain * (delayed - gain * u));
    lines[tail].push (innerChain (feedbackPart));
    return (float) (delayed - gain * u);
}

template <size_t NumLines>
void GardnerRoom<NumLines>::ChannelPass::firstTap (double gain, float x) noexcept
{
    output = (float) (gain * x);
}

template <size_t NumLines>
void GardnerRoom<NumLines>::ChannelPass::addTap (double gain, float x) noexcept
{
    output = (float) (output + gain * x);
}

template <size_t NumLines>
float GardnerRoom<NumLines>::ChannelPass::feedBackAndOutput (float y) noexcept
{
    feedback = damping.process (y * decay);
    return output;
}

//==============================================================================
GardnerSmallRoom::GardnerSmallRoom() : GardnerRoom (lineLengths, channelOffset) {}

void GardnerSmallRoom::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processChannels (buffer, [] (ChannelPass& pass, float x, float, float delay1, float delay4)
    {
        x = pass.plainDelay (line0, x);

        x = pass.nest (line3, 0.3, x, [&pass, delay1] (float v)
        {
            v = pass.modulatedAllpass (line1, 0.4, v, delay1);
            return pass.allpass (line2, 0.6, v);
        });

        pass.firstTap (2.0, x);

        x = pass.nest (line5, 0.1, x, [&pass, delay4] (float v)
        {
            return pass.modulatedAllpass (line4, 0.4, v, delay4);
        });

        pass.addTap (2.0, x);
        return pass.feedBackAndOutput (x);
    });
}

//==============================================================================
GardnerMediumRoom::GardnerMediumRoom() : GardnerRoom (lineLengths, channelOffset) {}

void GardnerMediumRoom::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processChannels (buffer, [] (ChannelPass& pass, float x, float input, float delay1, float delay4)
    {
        x = pass.nest (line2, 0.3, x, [&pass, delay1] (float v)
        {
            v = pass.allpass (line0, 0.7, v);
            return pass.modulatedAllpass (line1, 0.5, v, delay1);
        });

        pass.firstTap (1.0, x);
        x = pass.plainDelay (line3, x);
        x = pass.modulatedAllpass (line4, 0.5, x, delay4);
        x = pass.plainDelay (line5, x);
        pass.addTap (1.0, x);
        x = pass.plainDelay (line6, x);

        // The input as it came in, without the feedback, enters again in front of nest B.
        x = x * pass.decay;
        x = x + input;

        x = pass.nest (line7, 0.3, x, [&pass] (float v)
        {
            return pass.allpass (line8, 0.6, v);
        });

        pass.addTap (1.0, x);
        x = pass.plainDelay (line9, x);
        return pass.feedBackAndOutput (x);
    });
}

//==============================================================================
GardnerLargeRoom::GardnerLargeRoom() : GardnerRoom (lineLengths, channelOffset) {}

void GardnerLargeRoom::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processChannels (buffer, [] (ChannelPass& pass, float x, float, float delay1, float delay4)
    {
        x = pass.allpass (line0, 0.3, x);
        x = pass.modulatedAllpass (line1, 0.3, x, delay1);
        x = pass.plainDelay (line2, x);
        pass.firstTap (0.68, x);
        x = pass.plainDelay (line3, x);

        x = pass.nest (line5, 0.5, x, [&pass, delay4] (float v)
        {
            return pass.modulatedAllpass (line4, 0.25, v, delay4);
        });

        x = pass.plainDelay (line6, x);
        pass.addTap (0.28, x);
        x = pass.plainDelay (line7, x);

        x = pass.nest (line10, 0.5, x, [&pass] (float v)
        {
            v = pass.allpass (line8, 0.25, v);
            return pass.allpass (line9, 0.25, v);
        });

        pass.addTap (0.28, x);
        return pass.feedBackAndOutput (x);
    });
}

template class GardnerRoom<6>;
template class GardnerRoom<10>;
template class GardnerRoom<11>;
