#include "LFO.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

LFO::LFO()
{
    std::srand (static_cast<unsigned> (std::time (nullptr)));
}

bool LFO::reset (double newSampleRate)
{
    sampleRate = newSampleRate;
    phaseIncrement = parameters.frequencyHz / sampleRate;
    phase = 0.0;
    quadraturePhase = 0.25;
    return true;
}

void LFO::start (LfoShape shape, double frequencyHz, double newSampleRate)
{
    OscillatorParameters startParameters;
    startParameters.shape = shape;
    startParameters.frequencyHz = frequencyHz;
    setParameters (startParameters);
    reset (newSampleRate);
}

void LFO::setParameters (const OscillatorParameters& newParameters) noexcept
{
    if (newParameters.frequencyHz != parameters.frequencyHz)
        phaseIncrement = newParameters.frequencyHz / sampleRate;

    parameters = newParameters;
}

void ChannelLfos::prepare (int numChannels, double sampleRate)
{
    lfos.resize ((size_t) numChannels);

    for (auto& lfo : lfos)
        lfo.start (LfoShape::sine, 0.25, sampleRate);

    inStep = numChannels;
    blockChannels = 0;
}

void ChannelLfos::beginBlock (int numChannels, double frequencyHz) noexcept
{
    blockChannels = numChannels;

    if (numChannels == 0)
        return;

    // The LFOs this block leaves out fall behind channel 0's.
    inStep = std::min (inStep, numChannels);

    // Those that share channel 0's render take its state at the end of the block instead.
    lfos[0].setFrequency (frequencyHz);

    for (int channel = std::max (inStep, 1); channel < numChannels; ++channel)
        lfos[(size_t) channel].setFrequency (frequencyHz);
}

const LfoStretch& ChannelLfos::renderStretch (int channel, int n, bool withQuadrature) noexcept
{
    if (channel > 0 && channel < inStep)
        return shared;

    auto& values = channel == 0 ? shared : own;
    auto& lfo = lfos[(size_t) channel];

    if (withQuadrature)
        lfo.renderBlock (values.output.data(), values.quadrature.data(), n);
    else
        lfo.renderOutputBlock (values.output.data(), n);

    return values;
}

void ChannelLfos::endBlock() noexcept
{
    if (blockChannels == 0)
        return;

    for (int channel = 1; channel < inStep; ++channel)
        lfos[(size_t) channel] = lfos[0];
}
