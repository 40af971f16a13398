#include "DattorroVerb.h"

#include "CutoffLimit.h"

#include <cmath>

namespace
{
    /** The allpass of the plate, given the line's output d for this sample: leaves
        (1 - g) d - s in s, with g = k x diffusion, and returns what goes into the line
        (s plus g d, so the loop is exactly the line's delay long). */
    inline float allpassStep (float& s, float d, float k, float diffusion) noexcept
    {
        const float allpassDelayed = d;
        const float allpassFeedback = (d * k) * diffusion;
        const float allpassFeedforward = -allpassFeedback - s;
        const float toLine = s + allpassFeedback;
        s = allpassDelayed + allpassFeedforward;
        return toLine;
    }

    /** A line read at its delay (or at `delay` first set on an interpolating line), then written. */
    template <typename Line, typename... Delay>
    inline void allpass (Line& line, float& s, float k, float diffusion, Delay... delay) noexcept
    {
        const float d = line.pop (delay...);
        line.push (allpassStep (s, d, k, diffusion));
    }

    /** A tap's contribution to a running output sum, summed in double. */
    inline float addTap (float sum, double sign, float tap) noexcept
    {
        return (float) (sum + sign * (DattorroPlate::tapGain * tap));
    }

    // Output taps in the order they are read: samples before room-size scaling.
    enum TapIndex
    {
        left1To0a, left1To0b, left1To1,
        allpassLeftTo0, allpassLeftTo1,
        left2To0, left2To1,
        right1To0, right1To1a, right1To1b,
        allpassRightTo0, allpassRightTo1,
        right2To0, right2To1,
        numTaps
    };

    constexpr std::array<int, numTaps> tapLengths { 394, 4401, 3124, 2831, 496, 2954, 179,
                                                    2945, 522, 5368, 277, 1817, 1578, 3956 };

    constexpr float inputGain0 = 1.0f, inputGain1 = 1.0f, inputGain2 = 0.83f, inputGain3 = 0.83f;
    constexpr float leftGain = 0.93f, rightGain = 0.67f;

    /** The largest decay at which the ring cannot grow.

        The plate's allpass sections pass (z^-L - 1) / (1 - g z^-L): at their comb peaks they
        amplify by 2 / (1 + g), up to 2 with no diffusion. Four of them sit in the ring, which
        applies decay five times and otherwise only attenuates, so the ring's gain is at most
        decay^5 x the product of the four peaks. Above the decay that makes this product
        ringGainLimit the tail would grow without bound (up to infinity and NaN at the top of
        the feedback range); below it the decay passes unchanged. */
    float ringDecayLimit (float diffusion) noexcept
    {
        const auto peak = [diffusion] (float k) { return 2.0 / (1.0 + (double) k * diffusion); };
        const double sectionsGain = std::pow (peak (leftGain) * peak (rightGain), 2.0);
        return (float) std::pow (DattorroPlate::ringGainLimit / sectionsGain, 1.0 / 5.0);
    }
}

DattorroPlate::DattorroPlate() = default;

void DattorroPlate::prepare (const juce::dsp::ProcessSpec& spec)
{
    const juce::dsp::ProcessSpec monoSpec { spec.sampleRate, spec.maximumBlockSize, 1 };

    for (auto* line : { &inputAllpass0, &inputAllpass1, &inputAllpass2, &inputAllpass3 })
        line->prepare (monoSpec);

    tankAllpassLeft.prepare (monoSpec);
    tankAllpassRight.prepare (monoSpec);
    modulatedAllpassLeft.prepare (monoSpec);
    modulatedAllpassRight.prepare (monoSpec);

    for (auto* line : { &tankDelayLeft1, &tankDelayLeft2, &tankDelayRight1, &tankDelayRight2 })
        line->prepare (monoSpec);

    for (auto* filter : { &bandwidthFilter, &dampingFilterLeft, &dampingFilterRight })
        filter->prepare (monoSpec);

    sampleRate = spec.sampleRate;
    preparedChannels = (int) spec.numChannels;

    lfo.start (LfoShape::sine, 0.25, spec.sampleRate);

    reset();
}

void DattorroPlate::reset()
{
}

void DattorroPlate::setParameters (const ReverbProcessorParameters& newParameters)
{
    if (! handover.apply (newParameters, parameters))
        return;
}

void DattorroPlate::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();

    // Channels the object was not prepared for are left alone, as if the block did not carry them.
    const int numChannels = std::min (buffer.getNumChannels(), preparedChannels);

    lfo.setFrequency ((double) parameters.modRate);

    // The band limit must stay below half the sample rate (at 27 kHz and below it would not).
    bandwidthFilter.setCutoffFrequency (limitCutoff (bandwidthCutoffHz, sampleRate));

    const float roomSize = parameters.roomSize;
    const auto whole = [roomSize] (int length) { return (int) ((float) length * roomSize); };

    inputAllpass0.setDelay (210.0f * roomSize);
    inputAllpass1.setDelay (158.0f * roomSize);
    inputAllpass2.setDelay (561.0f * roomSize);
    inputAllpass3.setDelay (410.0f * roomSize);

    const float leftCentre = 1343.0f * roomSize;
    const float rightCentre = 995.0f * roomSize;
    modulatedAllpassLeft.setDelay (leftCentre);
    modulatedAllpassRight.setDelay (rightCentre);

    tankDelayLeft1.setDelay (whole (6241));
    tankAllpassLeft.setDelay (whole (3931));
    tankDelayLeft2.setDelay (whole (6590));
    tankDelayRight1.setDelay (whole (4641));
    tankAllpassRight.setDelay (whole (2664));
    tankDelayRight2.setDelay (whole (5505));

    std::array<int, numTaps> tap {};
    for (size_t k = 0; k < tap.size(); ++k)
        tap[k] = whole (tapLengths[k]);

    const float decay = std::min (parameters.decay, ringDecayLimit (parameters.diffusion));
    const float diffusion = parameters.diffusion;
    const double modDepth = (double) parameters.modDepth;

    const float* in0 = numChannels > 0 ? buffer.getReadPointer (0) : nullptr;
    const float* in1 = numChannels > 1 ? buffer.getReadPointer (1) : nullptr;
    float* out0 = numChannels > 0 ? buffer.getWritePointer (0) : nullptr;
    float* out1 = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    auto input0 = inputAllpass0.channel (0), input1 = inputAllpass1.channel (0),
         input2 = inputAllpass2.channel (0), input3 = inputAllpass3.channel (0);
    auto modulatedLeft = modulatedAllpassLeft.channel (0), modulatedRight = modulatedAllpassRight.channel (0);
    auto allpassLeft = tankAllpassLeft.channel (0), allpassRight = tankAllpassRight.channel (0);
    auto left1 = tankDelayLeft1.channel (0), left2 = tankDelayLeft2.channel (0),
         right1 = tankDelayRight1.channel (0), right2 = tankDelayRight2.channel (0);

    auto bandwidth = bandwidthFilter.channel (0), dampingLeft = dampingFilterLeft.channel (0),
         dampingRight = dampingFilterRight.channel (0);

    float left = leftTankOutput, right = rightTankOutput;
    float toLeft = leftOutput, toRight = rightOutput;

    for (int i = 0; i < numSamples; ++i)
    {
        const int k = i % LfoStretch::capacity;
        if (k == 0)
            lfo.renderBlock (lfoValues.output.data(), lfoValues.quadrature.data(),
                             std::min (LfoStretch::capacity, numSamples - i));

        // The mono sum of the first two channels; a block without channels runs the tank on silence.
        const float mono = in1 != nullptr ? (in0[i] + in1[i]) * 0.5f
                                          : (in0 != nullptr ? in0[i] : 0.0f);


        // Left half: band limit, four diffusers, the right half's output, the modulated allpass.
        float s = bandwidth.process (mono);
        allpass (input0, s, inputGain0, diffusion);
        allpass (input1, s, inputGain1, diffusion);
        allpass (input2, s, inputGain2, diffusion);
        allpass (input3, s, inputGain3, diffusion);

        s = s + right * decay;
        allpass (modulatedLeft, s, leftGain, diffusion,
                 (float) (leftCentre + lfoValues.output[(size_t) k] * modulationSamples * modDepth));

        left1.push (s);
        s = dampingLeft.process (left1.pop()) * decay;
        toLeft = (float) (tapGain * left1.at (tap[left1To0a]));
        toLeft = addTap (toLeft, 1.0, left1.at (tap[left1To0b]));
        toRight = (float) (-(tapGain * left1.at (tap[left1To1])));

        allpass (allpassLeft, s, leftGain, diffusion);
        toLeft = addTap (toLeft, -1.0, allpassLeft.at (tap[allpassLeftTo0]));
        toRight = addTap (toRight, -1.0, allpassLeft.at (tap[allpassLeftTo1]));

        left2.push (s);
        s = left2.pop() * decay;
        toLeft = addTap (toLeft, 1.0, left2.at (tap[left2To0]));
        toRight = addTap (toRight, -1.0, left2.at (tap[left2To1]));

        // Right half: the plain mono input plus the left half's output, scaled by decay once more.
        left = s;
        float r = mono + left * decay;
        allpass (modulatedRight, r, rightGain, diffusion,
                 (float) (rightCentre + lfoValues.quadrature[(size_t) k] * modulationSamples * modDepth));

        right1.push (r);
        r = dampingRight.process (right1.pop()) * decay;
        toLeft = addTap (toLeft, -1.0, right1.at (tap[right1To0]));
        toRight = addTap (toRight, 1.0, right1.at (tap[right1To1a]));
        toRight = addTap (toRight, 1.0, right1.at (tap[right1To1b]));

        allpass (allpassRight, r, rightGain, diffusion);
        toLeft = addTap (toLeft, -1.0, allpassRight.at (tap[allpassRightTo0]));
        toRight = addTap (toRight, -1.0, allpassRight.at (tap[allpassRightTo1]));

        // The right half's last delay is the one line whose output decay does not scale.
        right2.push (r);
        r = right2.pop();
        right = r;
        toLeft = addTap (toLeft, -1.0, right2.at (tap[right2To0]));
        toRight = addTap (toRight, 1.0, right2.at (tap[right2To1]));

        if (out0 != nullptr)
            out0[i] = toLeft;

        if (out1 != nullptr)
            out1[i] = toRight;
    }

    leftTankOutput = left;
    rightTankOutput = right;
    leftOutput = toLeft;
    rightOutput = toRight;
}
