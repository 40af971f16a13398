#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cstddef>

/** Floats side by side, a register of lanes at a time, for loops that run several filters or
    lines together: the same IEEE single-precision operations as one value after the other,
    lane by lane. Where JUCE has no SIMD for the platform, a register is one lane. */
#if JUCE_USE_SIMD
using FloatLanes = juce::dsp::SIMDRegister<float>;
inline constexpr std::size_t floatLaneWidth = FloatLanes::SIMDNumElements;
#else
struct FloatLanes
{
    float value;

    static FloatLanes expand (float x) noexcept { return { x }; }
    static FloatLanes fromRawArray (const float* a) noexcept { return { *a }; }
    void copyToRawArray (float* a) const noexcept { *a = value; }

    FloatLanes operator+ (FloatLanes other) const noexcept { return { value + other.value }; }
    FloatLanes operator- (FloatLanes other) const noexcept { return { value - other.value }; }
    FloatLanes operator* (FloatLanes other) const noexcept { return { value * other.value }; }
};

inline constexpr std::size_t floatLaneWidth = 1;
#endif

// Arrays handed to fromRawArray / copyToRawArray are aligned for 16 bytes.
static_assert (floatLaneWidth * sizeof (float) <= 16);
