#include "GardnerRooms.h"

#include "CutoffLimit.h"

#include <algorithm>

//==============================================================================
template <size_t NumLines>
void GardnerRoom<NumLines>::prepareAlgorithm (const juce::dsp::ProcessSpec& spec)
{
    wholeSampleRate = (int) spec.sampleRate;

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
float GardnerRoom<NumLines>::samplesPerMillisecond() const noexcept
{
    // Whole samples per millisecond: 44 at 44.1 kHz, which sets the rooms' lengths.
    return (float) (wholeSampleRate / 1000);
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
void GardnerRoom<NumLines>::formSweptDelays (float* sweptDelays, float blockDelay, const double* lfo,
                                            int numSamples) const noexcept
{
    // The swing is in samples, the same at every sample rate and room size.
    const auto depth = (double) parameters.modDepth;

    for (int i = 0; i < numSamples; ++i)
        sweptDelays[i] = withinLine ((float) ((double) blockDelay + modulationSwing * lfo[i] * depth));
}

template <size_t NumLines>
int GardnerRoom<NumLines>::longestRun (const std::array<float, NumLines>& delays, const float* delays1,
                                       const float* delays4, int n) const noexcept
{
    int run = n;

    for (size_t line = 0; line < NumLines; ++line)
    {
        if (line == sweptByOutput || line == sweptByQuadrature)
            continue;

        const float delay = delays[line];

        if (! (delay >= 1.0f))
            return 0;

        run = std::min (run, (int) delay);
    }

    // A sweep's delays lie in [0, maximumDelay] or are NaN; one below 1 or NaN (which fails
    // every compare) counts as 0, so that whole parts are taken only where they are defined.
    // The minimum of whole numbers does not depend on the order it is taken in.
    for (int i = 0; i < n; ++i)
    {
        const float a = delays1[i] >= 1.0f ? delays1[i] : 0.0f;
        const float b = delays4[i] >= 1.0f ? delays4[i] : 0.0f;
        run = std::min (run, std::min ((int) a, (int) b));
    }

    return run;
}

template <size_t NumLines>
template <typename Graph, typename Lead, typename Close>
void GardnerRoom<NumLines>::processChannels (juce::AudioBuffer<float>& buffer, int numChannels, Graph&& graph,
                                             Lead&& lead, Close&& close)
{
    const float spm = samplesPerMillisecond();

    // The damping cutoff reaches 20 kHz, where a first-order low-pass is undefined at sample
    // rates of 40 kHz and less: it is held just below half the rate, and passes unchanged
    // wherever it already lies below.
    dampingFilter.setCutoffFrequency (limitCutoff (parameters.damping, (double) wholeSampleRate));

    const int numSamples = buffer.getNumSamples();

    // A line holds one delay for all its channels, so each channel's pass over a run sets its
    // own first: the block's delays at the start, and from then on what its swept reads left.
    std::array<std::array<float, NumLines>, maximumChannels> blockDelays {}, heldDelays {};

    for (int channel = 0; channel < numChannels; ++channel)
    {
        for (size_t line = 0; line < NumLines; ++line)
        {
            blockDelays[(size_t) channel][line] = lineDelay (line, spm, channel);
            heldDelays[(size_t) channel][line] = withinLine (blockDelays[(size_t) channel][line]);
        }
    }

    const auto enter = [this, &heldDelays] (int channel)
    {
        for (size_t line = 0; line < NumLines; ++line)
            lines[line].setDelay (heldDelays[(size_t) channel][line]);
    };

    const auto leave = [this, &heldDelays] (int channel)
    {
        for (size_t line = 0; line < NumLines; ++line)
            heldDelays[(size_t) channel][line] = lines[line].getDelay();
    };

    // Formed ahead, the sweeps keep the sample loop to the room's own arithmetic.
    std::array<Run, maximumChannels> sweeps1, sweeps4;
    std::array<int, maximumChannels> runs {};

    const auto sampleBySample = [&] (int channel, int start, int n)
    {
        enter (channel);

        {
            ChannelPass pass (*this, channel);
            auto* samples = buffer.getWritePointer (channel, start);
            const auto& delays1 = sweeps1[(size_t) channel];
            const auto& delays4 = sweeps4[(size_t) channel];

            for (int i = 0; i < n; ++i)
            {
                const float input = samples[i];
                samples[i] = graph (pass, input + pass.feedback, input, delays1[(size_t) i], delays4[(size_t) i]);
            }

            feedbackSamples[(size_t) channel] = pass.feedback;
        }

        leave (channel);
    };

    const auto inRuns = [&] (auto channels, int start, int n, int run)
    {
        constexpr size_t count = decltype (channels)::value;

        for (int from = 0; from < n; from += run)
        {
            const int length = std::min (run, n - from);
            std::array<const float*, count> y, input;
            std::array<float*, count> x;

            const auto pass = [&] (size_t c, auto&& stages)
            {
                const int channel = (int) c;
                enter (channel);
                RunPass runPass (*this, channel, length, sweeps1[c].data() + from, sweeps4[c].data() + from);
                float* const samples = buffer.getWritePointer (channel, start + from);
                input[c] = samples;
                x[c] = runStores[c].x.data();
                stages (runPass, samples, runStores[c]);
                leave (channel);
            };

            for (size_t c = 0; c < count; ++c)
                pass (c, [&] (RunPass& runPass, float* samples, RunStore& store) { y[c] = lead (runPass, samples, store); });

            feedBack<count> (length, y, input, x);

            for (size_t c = 0; c < count; ++c)
                pass (c, close);
        }
    };

    lfos.forEachStretch (numChannels, numSamples, (double) parameters.modRate, true,
                         [&] (int channel, int start, int n, const LfoStretch& lfo)
    {
        const auto c = (size_t) channel;
        formSweptDelays (sweeps1[c].data(), blockDelays[c][sweptByOutput], lfo.output.data(), n);
        formSweptDelays (sweeps4[c].data(), blockDelays[c][sweptByQuadrature], lfo.quadrature.data(), n);
        runs[c] = longestRun (heldDelays[c], sweeps1[c].data(), sweeps4[c].data(), n);

        // Channel 0 of two waits for channel 1, so that their low-passes run side by side.
        if (channel == 0 && numChannels == 2)
            return;

        const int run = numChannels == 2 ? std::min (runs[0], runs[1]) : runs[0];

        if (run == 0)
        {
            for (int each = 0; each < numChannels; ++each)
                sampleBySample (each, start, n);
        }
        else if (numChannels == 2)
        {
            inRuns (std::integral_constant<size_t, 2>(), start, n, run);
        }
        else
        {
            inRuns (std::integral_constant<size_t, 1>(), start, n, run);
        }
    });
}

template <size_t NumLines>
template <size_t Channels>
void GardnerRoom<NumLines>::feedBack (int count, const std::array<const float*, Channels>& y,
                                      const std::array<const float*, Channels>& input,
                                      const std::array<float*, Channels>& x) noexcept
{
    // The damping filter is a low-pass (set in prepare), whose step this is.
    const float coefficient = dampingFilter.getCoefficient();
    const float decay = parameters.decay;
    std::array<float, Channels> state, fed;

    for (size_t c = 0; c < Channels; ++c)
    {
        state[c] = dampingFilter.getState ((int) c);
        fed[c] = feedbackSamples[c];
    }

    for (int i = 0; i < count; ++i)
    {
        for (size_t c = 0; c < Channels; ++c)
        {
            x[c][i] = input[c][i] + fed[c];
            fed[c] = OnePoleTPTFilter<float>::lowPassStep (state[c], coefficient, y[c][i] * decay);
        }
    }

    for (size_t c = 0; c < Channels; ++c)
    {
        dampingFilter.setState ((int) c, state[c]);
        feedbackSamples[c] = fed[c];
    }
}

//==============================================================================
// Stage arithmetic: gains are double constants; each difference and product is formed in
// double from the float operands and rounded to float on its own.

namespace
{
    /** What an allpass or nest stage feeds back from the line's output: g (delayed - g u). */
    forcedinline float fedBack (double gain, float delayed, float u) noexcept
    {
        return (float) (gain * (delayed - gain * u));
    }

    /** What an allpass or nest stage passes on: delayed - g u. */
    forcedinline float passedOn (double gain, float delayed, float u) noexcept
    {
        return (float) (delayed - gain * u);
    }

    forcedinline float firstTapOf (double gain, float x) noexcept { return (float) (gain * x); }

    forcedinline float withTap (float output, double gain, float x) noexcept { return (float) (output + gain * x); }
}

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
    lines[line].push (u + fedBack (gain, delayed, u));
    return passedOn (gain, delayed, u);
}

template <size_t NumLines>
float GardnerRoom<NumLines>::ChannelPass::modulatedAllpass (size_t line, double gain, float u, float sweptDelay) noexcept
{
    // The delay holds until the next such read or the next block.
    const float delayed = lines[line].pop (sweptDelay);
    lines[line].push (u + fedBack (gain, delayed, u));
    return passedOn (gain, delayed, u);
}

template <size_t NumLines>
template <typename InnerChain>
float GardnerRoom<NumLines>::ChannelPass::nest (size_t tail, double gain, float u, InnerChain&& innerChain) noexcept
{
    // Only g times the stage's output enters the inner chain: u reaches the output directly
    // as -g u and the chain only through the fed-back output.
    const float delayed = lines[tail].pop();
    lines[tail].push (innerChain (fedBack (gain, delayed, u)));
    return passedOn (gain, delayed, u);
}

template <size_t NumLines>
void GardnerRoom<NumLines>::ChannelPass::firstTap (double gain, float x) noexcept
{
    output = firstTapOf (gain, x);
}

template <size_t NumLines>
void GardnerRoom<NumLines>::ChannelPass::addTap (double gain, float x) noexcept
{
    output = withTap (output, gain, x);
}

template <size_t NumLines>
float GardnerRoom<NumLines>::ChannelPass::feedBackAndOutput (float y) noexcept
{
    feedback = damping.process (y * decay);
    return output;
}

//==============================================================================
template <size_t NumLines>
void GardnerRoom<NumLines>::RunPass::read (size_t line, float* out) noexcept
{
    room.lines[line].channel (channel).popRun (out, n);
}

template <size_t NumLines>
void GardnerRoom<NumLines>::RunPass::write (size_t line, const float* in) noexcept
{
    room.lines[line].channel (channel).pushRun (in, n);
}

template <size_t NumLines>
void GardnerRoom<NumLines>::RunPass::delay (size_t line, const float* in, float* out) noexcept
{
    auto cursor = room.lines[line].channel (channel);
    cursor.popRun (out, n);
    cursor.pushRun (in, n);
}

template <size_t NumLines>
void GardnerRoom<NumLines>::RunPass::allpassStage (size_t line, double gain, const float* u, float* out,
                                                   const float* sweptDelays) noexcept
{
    Run delayed, written;
    auto cursor = room.lines[line].channel (channel);

    if (sweptDelays != nullptr)
        cursor.popRun (delayed.data(), sweptDelays, n);
    else
        cursor.popRun (delayed.data(), n);

    for (int i = 0; i < n; ++i)
    {
        const float d = delayed[(size_t) i], x = u[i];
        written[(size_t) i] = x + fedBack (gain, d, x);
        out[i] = passedOn (gain, d, x);
    }

    cursor.pushRun (written.data(), n);
}

template <size_t NumLines>
void GardnerRoom<NumLines>::RunPass::allpass (size_t line, double gain, const float* u, float* out) noexcept
{
    allpassStage (line, gain, u, out, nullptr);
}

template <size_t NumLines>
void GardnerRoom<NumLines>::RunPass::modulatedAllpass (size_t line, double gain, const float* u, float* out) noexcept
{
    jassert (line == sweptByOutput || line == sweptByQuadrature);
    allpassStage (line, gain, u, out, line == sweptByOutput ? sweptDelays1 : sweptDelays4);
}

template <size_t NumLines>
template <typename InnerChain>
void GardnerRoom<NumLines>::RunPass::nest (size_t tail, double gain, const float* u, float* out,
                                           InnerChain&& innerChain) noexcept
{
    Run delayed, inner, innerOut;
    read (tail, delayed.data());

    for (int i = 0; i < n; ++i)
    {
        const float d = delayed[(size_t) i], x = u[i];
        inner[(size_t) i] = fedBack (gain, d, x);
        out[i] = passedOn (gain, d, x);
    }

    innerChain (static_cast<const float*> (inner.data()), innerOut.data());
    write (tail, innerOut.data());
}

//==============================================================================
GardnerSmallRoom::GardnerSmallRoom() : GardnerRoom (lineLengths, channelOffset) {}

void GardnerSmallRoom::process (juce::AudioBuffer<float>& buffer, int numChannels)
{
    processChannels (buffer, numChannels, [] (ChannelPass& pass, float x, float, float delay1, float delay4)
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
    },
    [] (RunPass& pass, const float*, RunStore& store)
    {
        auto& delayed = store.runs[0];
        auto& nestA = store.runs[1];
        auto& nestB = store.runs[2];

        pass.read (line0, delayed.data());

        pass.nest (line3, 0.3, delayed.data(), nestA.data(), [&pass] (const float* v, float* out)
        {
            Run swept;
            pass.modulatedAllpass (line1, 0.4, v, swept.data());
            pass.allpass (line2, 0.6, swept.data(), out);
        });

        pass.nest (line5, 0.1, nestA.data(), nestB.data(), [&pass] (const float* v, float* out)
        {
            pass.modulatedAllpass (line4, 0.4, v, out);
        });

        return static_cast<const float*> (nestB.data());
    },
    [] (RunPass& pass, float* samples, RunStore& store)
    {
        const auto& nestA = store.runs[1];
        const auto& nestB = store.runs[2];

        pass.write (line0, store.x.data());

        for (size_t i = 0; i < (size_t) pass.n; ++i)
            samples[i] = withTap (firstTapOf (2.0, nestA[i]), 2.0, nestB[i]);
    });
}

//==============================================================================
GardnerMediumRoom::GardnerMediumRoom() : GardnerRoom (lineLengths, channelOffset) {}

void GardnerMediumRoom::process (juce::AudioBuffer<float>& buffer, int numChannels)
{
    processChannels (buffer, numChannels, [] (ChannelPass& pass, float x, float input, float delay1, float delay4)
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
    },
    [] (RunPass& pass, const float* samples, RunStore& store)
    {
        // The loop closes through line 3, read before nest A's output for it is known.
        auto& delayed3 = store.runs[0];
        auto& swept4 = store.runs[1];
        auto& delayed5 = store.runs[2];
        auto& delayed6 = store.runs[3];
        auto& intoB = store.runs[4];
        auto& nestB = store.runs[5];
        auto& delayed9 = store.runs[0];
        const auto n = (size_t) pass.n;

        pass.read (line3, delayed3.data());
        pass.modulatedAllpass (line4, 0.5, delayed3.data(), swept4.data());
        pass.delay (line5, swept4.data(), delayed5.data());
        pass.delay (line6, delayed5.data(), delayed6.data());

        for (size_t i = 0; i < n; ++i)
        {
            float v = delayed6[i] * pass.decay;
            v = v + samples[i];
            intoB[i] = v;
        }

        pass.nest (line7, 0.3, intoB.data(), nestB.data(), [&pass] (const float* v, float* out)
        {
            pass.allpass (line8, 0.6, v, out);
        });

        pass.delay (line9, nestB.data(), delayed9.data());
        return static_cast<const float*> (delayed9.data());
    },
    [] (RunPass& pass, float* samples, RunStore& store)
    {
        auto& nestA = store.runs[0];
        const auto& delayed5 = store.runs[2];
        const auto& nestB = store.runs[5];
        const auto n = (size_t) pass.n;

        pass.nest (line2, 0.3, store.x.data(), nestA.data(), [&pass] (const float* v, float* out)
        {
            Run inner;
            pass.allpass (line0, 0.7, v, inner.data());
            pass.modulatedAllpass (line1, 0.5, inner.data(), out);
        });

        pass.write (line3, nestA.data());

        for (size_t i = 0; i < n; ++i)
            samples[i] = withTap (withTap (firstTapOf (1.0, nestA[i]), 1.0, delayed5[i]), 1.0, nestB[i]);
    });
}

//==============================================================================
GardnerLargeRoom::GardnerLargeRoom() : GardnerRoom (lineLengths, channelOffset) {}

void GardnerLargeRoom::process (juce::AudioBuffer<float>& buffer, int numChannels)
{
    processChannels (buffer, numChannels, [] (ChannelPass& pass, float x, float, float delay1, float delay4)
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
    },
    [] (RunPass& pass, const float*, RunStore& store)
    {
        // The loop closes through line 2, read before the allpasses in front of it have run.
        auto& delayed2 = store.runs[0];
        auto& delayed3 = store.runs[1];
        auto& nestA = store.runs[2];
        auto& delayed6 = store.runs[3];
        auto& delayed7 = store.runs[4];
        auto& nestB = store.runs[5];

        pass.read (line2, delayed2.data());
        pass.delay (line3, delayed2.data(), delayed3.data());

        pass.nest (line5, 0.5, delayed3.data(), nestA.data(), [&pass] (const float* v, float* out)
        {
            pass.modulatedAllpass (line4, 0.25, v, out);
        });

        pass.delay (line6, nestA.data(), delayed6.data());
        pass.delay (line7, delayed6.data(), delayed7.data());

        pass.nest (line10, 0.5, delayed7.data(), nestB.data(), [&pass] (const float* v, float* out)
        {
            Run inner;
            pass.allpass (line8, 0.25, v, inner.data());
            pass.allpass (line9, 0.25, inner.data(), out);
        });

        return static_cast<const float*> (nestB.data());
    },
    [] (RunPass& pass, float* samples, RunStore& store)
    {
        auto& first = store.runs[1];
        auto& swept = store.runs[2];
        const auto& delayed2 = store.runs[0];
        const auto& delayed6 = store.runs[3];
        const auto& nestB = store.runs[5];

        pass.allpass (line0, 0.3, store.x.data(), first.data());
        pass.modulatedAllpass (line1, 0.3, first.data(), swept.data());
        pass.write (line2, swept.data());

        for (size_t i = 0; i < (size_t) pass.n; ++i)
            samples[i] = withTap (withTap (firstTapOf (0.68, delayed2[i]), 0.28, delayed6[i]), 0.28, nestB[i]);
    });
}

template class GardnerRoom<6>;
template class GardnerRoom<10>;
template class GardnerRoom<11>;
