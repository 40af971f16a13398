/*
 * Starts, resets and retunes one LFO, and keeps the LFOs of an Lfos set that are in step with LFO
 * 0 sharing its state. beginBlock narrows the in-step count to the block's LFOs and retunes only
 * LFO 0 and those out of step. endBlock then copies LFO 0 into the in-step ones. forEachStretch
 * calls the two around each block.
 */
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
    // Cycles per sample: for example, 2 Hz at 48000 Hz gives about 0.0000417.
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
    // setParameters divided by the old sample rate, so reset recomputes the increment with the new
    // one.
    reset (newSampleRate);
}

void LFO::setParameters (const OscillatorParameters& newParameters) noexcept
{
    if (newParameters.frequencyHz != parameters.frequencyHz)
        phaseIncrement = newParameters.frequencyHz / sampleRate;

    parameters = newParameters;
}

void Lfos::prepare (int numChannels, double sampleRate)
{
    // A negative channel count yields no LFOs.
    lfos.resize (layout == Layout::shared ? 1 : (size_t) std::max (numChannels, 0));
    rendered.resize (lfos.size());
    preparedRate = sampleRate;
    restart();
}

void Lfos::restart() noexcept
{
    for (auto& lfo : lfos)
        lfo.start (LfoShape::sine, startRate, preparedRate);

    // After a restart, every LFO counts as in step with LFO 0.
    inStep = size();
    blockLfos = 0;
}

void Lfos::beginBlock (int numLfos, double frequencyHz) noexcept
{
    blockLfos = numLfos;

    if (numLfos == 0)
        return;

    // The LFOs this block leaves out fall behind LFO 0.
    inStep = std::min (inStep, numLfos);

    // Those that share LFO 0's render take its state at the end of the block instead.
    lfos[0].setFrequency (frequencyHz);

    for (int index = std::max (inStep, 1); index < numLfos; ++index)
        lfos[(size_t) index].setFrequency (frequencyHz);
}

void Lfos::endBlock() noexcept
{
    if (blockLfos == 0)
        return;

    // These were skipped by render, so copying LFO 0 keeps them identical to it.
    for (int index = 1; index < inStep; ++index)
        lfos[(size_t) index] = lfos[0];
}
