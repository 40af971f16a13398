#include "ConcertHallB.h"

#include "CutoffLimit.h"

namespace
{
    using Line = LinearDelayLine<float>;

    /** What the tank's allpass steps read, fixed for a block. */
    struct TankSettings
    {
        float diffusion, decay;
    };

    const auto noInnerStep = [] (float m) noexcept { return m; };

    /** One tank allpass on m, given its line's output d for this sample (diffusion factor g,
        loss factor k). `inner` is the next allpass of a nest: it runs between this line's pop
        and its push, so each outer line stores the output of the steps nested in it.
        Products are formed in double and rounded where stored. */
    template <typename Inner>
    inline float allpassStep (Line& line, float d, float m, double g, double k,
                              const TankSettings& tank, Inner&& inner) noexcept
    {
        m = m + (float) (g * tank.diffusion * d);
        const float f = (float) (-g * tank.diffusion * m);
        m = inner (m);
        line.pushSample (0, m);
        return (float) (k * tank.decay * d + f);
    }

    template <typename Inner>
    inline float allpass (Line& line, float m, double g, double k, const TankSettings& tank, Inner&& inner) noexcept
    {
        return allpassStep (line, line.popSample (0), m, g, k, tank, inner);
    }

    /** The innermost allpass of a three-deep nest: read at a swept delay, then smoothed by a
        two-tap filter, 0.781 d[n] + 0.219 d[n-1]. */
    inline float modulatedAllpass (Line& line, Line& filterLine, float delay, float m, const TankSettings& tank) noexcept
    {
        float d = line.popSample (0, delay, true);
        filterLine.pushSample (0, d);
        d = (float) (0.781 * d);
        d = (float) (d + 0.219 * filterLine.popSample (0));
        return allpassStep (line, d, m, 0.25, 0.938, tank, noInnerStep);
    }

    /** A stage's closing delay: pushed, then read at its set delay. */
    inline float stageDelay (DelayLineWithSampleAccess<float>& line, float m) noexcept
    {
        line.pushSample (0, m);
        return line.popSample (0);
    }
}

LargeConcertHallB::LargeConcertHallB() = default;

void LargeConcertHallB::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = (int) spec.sampleRate;
    cutoffSampleRate = spec.sampleRate;
    preparedChannels = (int) spec.numChannels;

    inputFilterLine.prepare (spec);
    feedbackFilterLine.prepare (spec);
    dampingFilter.prepare (spec);
    inputDelayLine.prepare (spec);

    const juce::dsp::ProcessSpec monoSpec { spec.sampleRate, spec.maximumBlockSize, 1 };

    modFilterLine0.prepare (monoSpec);
    modFilterLine1.prepare (monoSpec);

    for (auto* line : { &stageDelay0, &stageDelay1, &stageDelay2, &stageDelay3,
                        &stageDelay4, &stageDelay5, &stageDelay6, &stageDelay7 })
        line->prepare (monoSpec);

    for (auto* line : { &allpassDelay0, &allpassDelay1, &allpassDelay2, &allpassDelay3, &allpassDelay4,
                        &allpassDelay5, &allpassDelay6, &allpassDelay7, &allpassDelay8, &allpassDelay9,
                        &allpassDelay10, &allpassDelay11, &allpassDelay12, &allpassDelay13 })
        line->prepare (monoSpec);

    oscillatorParameters.shape = LfoShape::sine;
    oscillatorParameters.frequencyHz = 0.5;
    lfo.setParameters (oscillatorParameters);
    lfo.reset (spec.sampleRate);
}

void LargeConcertHallB::reset()
{
    for (auto* line : { &inputFilterLine, &feedbackFilterLine })
        line->reset();

    dampingFilter.reset();

    for (auto* line : { &modFilterLine0, &modFilterLine1, &inputDelayLine })
        line->reset();

    for (auto* line : { &stageDelay0, &stageDelay1, &stageDelay2, &stageDelay3,
                        &stageDelay4, &stageDelay5, &stageDelay6, &stageDelay7 })
        line->reset();

    for (auto* line : { &allpassDelay0, &allpassDelay1, &allpassDelay2, &allpassDelay3, &allpassDelay4,
                        &allpassDelay5, &allpassDelay6, &allpassDelay7, &allpassDelay8, &allpassDelay9,
                        &allpassDelay10, &allpassDelay11, &allpassDelay12, &allpassDelay13 })
        line->reset();

    lfo.reset ((double) sampleRate);
}

void LargeConcertHallB::setParameters (const ReverbProcessorParameters& newParameters)
{
    if (! handover.apply (newParameters, parameters))
        return;
}

void LargeConcertHallB::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();

    // Only the first two channels feed and receive the tank, and only those the per-channel
    // input state was prepared for: any other channel keeps its contents.
    const int numChannels = std::min ({ buffer.getNumChannels(), preparedChannels, 2 });

    oscillatorParameters = lfo.getParameters();
    oscillatorParameters.frequencyHz = (double) parameters.modRate;
    lfo.setParameters (oscillatorParameters);

    inputFilterLine.setDelay (1.0f);
    feedbackFilterLine.setDelay (1.0f);
    // The damping cutoff reaches 20 kHz, which is not below half of sample rates up to 40 kHz.
    dampingFilter.setCutoffFrequency (limitCutoff (parameters.damping, cutoffSampleRate));
    modFilterLine0.setDelay (1.0f);
    modFilterLine1.setDelay (1.0f);
    inputDelayLine.setDelay (1.0f);

    const float rs = parameters.roomSize;
    const auto whole = [rs] (int length) { return (int) ((float) length * rs); };

    stageDelay0.setDelay (whole (2));
    stageDelay1.setDelay (whole (1055));
    stageDelay2.setDelay (whole (344));
    stageDelay3.setDelay (whole (1572));
    stageDelay4.setDelay (whole (1));
    stageDelay5.setDelay (whole (1460));
    stageDelay6.setDelay (whole (500));
    stageDelay7.setDelay (whole (16));

    const float base0 = 1333.0f * rs;
    const float base1 = 1457.0f * rs;

    allpassDelay0.setDelay (239.0f * rs);
    allpassDelay1.setDelay (392.0f * rs);
    allpassDelay2.setDelay (1944.0f * rs);
    allpassDelay3.setDelay (612.0f * rs);
    allpassDelay4.setDelay (base0);
    allpassDelay5.setDelay (819.0f * rs);
    allpassDelay6.setDelay (1264.0f * rs);
    allpassDelay7.setDelay (205.0f * rs);
    allpassDelay8.setDelay (329.0f * rs);
    allpassDelay9.setDelay (2032.0f * rs);
    allpassDelay10.setDelay (368.0f * rs);
    allpassDelay11.setDelay (base1);
    allpassDelay12.setDelay (688.0f * rs);
    allpassDelay13.setDelay (1340.0f * rs);

    const TankSettings tank { parameters.diffusion, parameters.decay };
    const double decay = (double) parameters.decay;
    const double modDepth = (double) parameters.modDepth;

    float* const* channels = buffer.getArrayOfWritePointers();
    float* input = channelInput.data();
    float* feedback = channelFeedback.data();
    float* output = channelOutput.data();

    for (int n = 0; n < numSamples; ++n)
    {
        lfoOutput = lfo.render();

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float x = channels[ch][n];

            input[ch] = inputFilterLine.popSample (ch);
            inputFilterLine.pushSample (ch, (float) (0.812 * x + 0.188 * input[ch]));

            inputDelayLine.pushSample (ch, input[ch]);
            input[ch] = (float) (0.5 * inputDelayLine.popSample (ch));

            input[ch] = (float) (input[ch] + feedback[ch] * (decay * 0.688));
            feedback[ch] = (float) (-0.125 * feedback[ch] + 0.875 * feedbackFilterLine.popSample (ch));
            feedbackFilterLine.pushSample (ch, feedback[ch]);
            input[ch] = (float) (input[ch] + feedback[ch] * (decay * 0.312));

            input[ch] = dampingFilter.processSample (ch, input[ch]);
        }

        // Half 0.
        float m = input[0];

        m = allpass (allpassDelay0, m, 0.375, 0.844, tank, noInnerStep);
        m = stageDelay (stageDelay0, m);

        m = allpass (allpassDelay1, m, 0.312, 0.906, tank, noInnerStep);
        m = stageDelay (stageDelay1, m);
        output[1] = (float) (0.938 * m);

        m = allpass (allpassDelay3, m, 0.406, 0.844, tank, [&] (float inner) noexcept
        {
            return allpass (allpassDelay2, inner, 0.25, 0.938, tank, noInnerStep);
        });
        m = stageDelay (stageDelay2, m);
        output[0] = (float) (0.938 * stageDelay2.getSampleAtDelay (0, 276) - 0.438 * stageDelay2.getSampleAtDelay (0, 312));
        output[1] += 0.438 * stageDelay2.getSampleAtDelay (0, 40);

        const auto delay0 = (float) (base0 + lfoOutput.output * modulationSamples * modDepth);
        m = allpass (allpassDelay6, m, 0.406, 0.844, tank, [&] (float middle) noexcept
        {
            return allpass (allpassDelay5, middle, 0.25, 0.938, tank, [&] (float innermost) noexcept
            {
                return modulatedAllpass (allpassDelay4, modFilterLine0, delay0, innermost, tank);
            });
        });
        m = stageDelay (stageDelay3, m);
        output[1] += 0.469 * stageDelay3.getSampleAtDelay (0, 36) + 0.125 * stageDelay3.getSampleAtDelay (0, 1572);
        feedback[1] = m;

        // Half 1.
        m = input[1];

        m = allpass (allpassDelay7, m, 0.375, 0.844, tank, noInnerStep);
        m = stageDelay (stageDelay4, m);

        m = allpass (allpassDelay8, m, 0.312, 0.906, tank, noInnerStep);
        m = stageDelay (stageDelay5, m);
        output[0] += 0.938 * stageDelay5.getSampleAtDelay (0, 625);

        m = allpass (allpassDelay10, m, 0.406, 0.844, tank, [&] (float inner) noexcept
        {
            return allpass (allpassDelay9, inner, 0.25, 0.938, tank, noInnerStep);
        });
        m = stageDelay (stageDelay6, m);
        output[0] += 0.438 * stageDelay6.getSampleAtDelay (0, 468);
        output[1] += 0.938 * stageDelay6.getSampleAtDelay (0, 24) - 0.438 * stageDelay6.getSampleAtDelay (0, 192);

        const auto delay1 = (float) (base1 + lfoOutput.quadratureOutput * modulationSamples * modDepth);
        m = allpass (allpassDelay13, m, 0.406, 0.844, tank, [&] (float middle) noexcept
        {
            return allpass (allpassDelay12, middle, 0.25, 0.938, tank, [&] (float innermost) noexcept
            {
                return modulatedAllpass (allpassDelay11, modFilterLine1, delay1, innermost, tank);
            });
        });
        m = stageDelay (stageDelay7, m);
        output[0] += 0.125 * stageDelay7.getSampleAtDelay (0, 8);
        feedback[0] = m;

        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch][n] = (float) (outputGain * output[ch]);
    }
}
