#include "LFO.h"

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

