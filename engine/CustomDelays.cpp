/*
 * Sizes, allocates and clears the tap line and the allpass section; construction only sets sizes,
 * prepare allocates per-channel rows from the given memory, and reset or clear zero them without
 * allocating.
 */
#include "CustomDelays.h"

// The row length is fixed here from the maximum delay; no row exists until prepare.
template <typename T>
DelayLineWithSampleAccess<T>::DelayLineWithSampleAccess (int maximumDelay, MemorySource& memory)
    : buffer (memory), bufferLength (tapLineSizeFor (maximumDelay)), writeIndex (memory)
{
}

template <typename T>
void DelayLineWithSampleAccess<T>::prepare (const juce::dsp::ProcessSpec& spec)
{
    buffer.assign ((size_t) spec.numChannels * (size_t) bufferLength, T (0));
    writeIndex.assign (spec.numChannels, 0);
}

template <typename T>
void DelayLineWithSampleAccess<T>::reset()
{
    std::fill (writeIndex.begin(), writeIndex.end(), 0);
    std::fill (buffer.begin(), buffer.end(), T (0));
}

template <typename T>
void DelayLineWithSampleAccess<T>::setSize (int numChannels, int numSamples)
{
    // numSamples becomes the row length as given, without tapLineSizeFor's +1 or minimum of 4.
    bufferLength = numSamples;
    buffer.assign ((size_t) numChannels * (size_t) numSamples, T (0));
    writeIndex.assign ((size_t) numChannels, 0);
}

// The line starts sized for a 44100-sample maximum (44102 per row) until setMaximumDelayInSamples.
template <typename T>
Allpass<T>::Allpass (MemorySource& memory) : delayLine (44100, memory), lastInput (memory), lastFeedback (memory)
{
}

template <typename T>
void Allpass<T>::setMaximumDelayInSamples (int maximumDelay)
{
    delayLine.setMaximumDelayInSamples (maximumDelay);
}

template <typename T>
void Allpass<T>::prepare (const juce::dsp::ProcessSpec& spec)
{
    delayLine.prepare (spec);
    lastInput.assign (spec.numChannels, T (0));
    lastFeedback.assign (spec.numChannels, T (0));
    reset();
}

template <typename T>
void Allpass<T>::reset()
{
    // lastFeedback stays, so the next push still adds the g d of the last pop before reset.
    delayLine.reset();
}

template <typename T>
void Allpass<T>::clear() noexcept
{
    delayLine.reset();
    std::fill (lastInput.begin(), lastInput.end(), T (0));
    std::fill (lastFeedback.begin(), lastFeedback.end(), T (0));
}

// The members defined here exist for float and double only.
template class DelayLineWithSampleAccess<float>;
template class DelayLineWithSampleAccess<double>;
template class Allpass<float>;
template class Allpass<double>;
