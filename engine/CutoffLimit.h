#pragma once

#include <algorithm>

/** Every cutoff handed to a filter goes through this: JUCE's filter designs are defined
    only below half the sample rate, which the 20 kHz damping and high-cut cutoffs reach at
    40 kHz and less. The margin of 0.49 x the sample rate (the exact rate, as prepare was given
    it) leaves 20 kHz untouched at 44.1 kHz and above; lower cutoffs pass unchanged. */
constexpr double cutoffLimitRatio = 0.49;

inline float limitCutoff (float cutoffHz, double sampleRate) noexcept
{
    return std::min (cutoffHz, static_cast<float> (cutoffLimitRatio * sampleRate));
}
