/*
 * Hands a parameter set over only when it differs from the last one given, storing a copy with its
 * room size mapped linearly from 0..1 onto 0.25..upper.
 */
#include "ReverbProcessorBase.h"

bool ReverbProcessorParameters::operator== (const ReverbProcessorParameters& other) const noexcept
{
    return damping == other.damping
        && decay == other.decay
        && diffusion == other.diffusion
        && modDepth == other.modDepth
        && modRate == other.modRate
        && roomSize == other.roomSize;
}

float scale (float x, float inMin, float inMax, float outMin, float outMax) noexcept
{
    // Every caller passes inMin = 0; for other minima the line runs through (inMin, outMin).
    const float slope = (outMax - outMin) / (inMax - inMin);
    return (x - inMin) * slope + outMin;
}

bool ParameterHandover::apply (const ReverbProcessorParameters& given, ReverbProcessorParameters& stored) noexcept
{
    // Compared with the set as given, not the stored one, whose room size is already mapped; the
    // first call always stores.
    if (hasHandedOver && given == lastHandedOver)
        return false;

    lastHandedOver = given;
    hasHandedOver = true;

    stored = given;
    // For example, roomSize 0.5 with upper 1.0 gives slope 0.75 and 0.5 × 0.75 + 0.25 = 0.625.
    stored.roomSize = scale (given.roomSize, 0.0f, 1.0f, 0.25f, upper);
    return true;
}
