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

void LFO::setParameters (const OscillatorParameters& newParameters) noexcept
{
    if (newParameters.frequencyHz != parameters.frequencyHz)
        phaseIncrement = newParameters.frequencyHz / sampleRate;

    parameters = newParameters;
}

bool LFO::checkAndWrapModulo (double& value, double increment) noexcept
{
    if (increment > 0.0 && value >= 1.0)
    {
        value -= 1.0;
        return true;
    }

    if (increment < 0.0 && value <= 0.0)
    {
        value += 1.0;
        return true;
    }

    return false;
}

bool LFO::advanceAndCheckWrapModulo (double& value, double increment) noexcept
{
    value += increment;
    return checkAndWrapModulo (value, increment);
}

SignalGenData LFO::render() noexcept
{
    constexpr double pi = 3.141592653589793;

    checkAndWrapModulo (phase, phaseIncrement);

    quadraturePhase = phase;
    advanceAndCheckWrapModulo (quadraturePhase, 0.25);

    SignalGenData data;

    switch (parameters.shape)
    {
        case LfoShape::sine:
            // sin (pi - 2 pi p), formed as the negation of 2p pi - pi.
            data.output = std::sin (-(2.0 * phase * pi - pi));
            data.quadratureOutput = std::sin (-(2.0 * quadraturePhase * pi - pi));
            break;

        case LfoShape::triangle:
            data.output = 2.0 * std::fabs (unipolarToBipolar (phase)) - 1.0;
            data.quadratureOutput = 2.0 * std::fabs (unipolarToBipolar (quadraturePhase)) - 1.0;
            break;

        case LfoShape::saw:
            data.output = unipolarToBipolar (phase);
            data.quadratureOutput = unipolarToBipolar (quadraturePhase);
            break;

        default:
            break;
    }

    data.invertedOutput = -data.output;
    data.invertedQuadratureOutput = -data.quadratureOutput;

    advanceModulo (phase, phaseIncrement);
    return data;
}

double LFO::renderOutput() noexcept
{
    constexpr double pi = 3.141592653589793;

    checkAndWrapModulo (phase, phaseIncrement);

    double output = 0.0;

    switch (parameters.shape)
    {
        case LfoShape::sine:     output = std::sin (-(2.0 * phase * pi - pi)); break;
        case LfoShape::triangle: output = 2.0 * std::fabs (unipolarToBipolar (phase)) - 1.0; break;
        case LfoShape::saw:      output = unipolarToBipolar (phase); break;
        default:                 break;
    }

    advanceModulo (phase, phaseIncrement);
    return output;
}
