/*
 * Tests the linear scale helper, the defaults and field-by-field equality of
 * ReverbProcessorParameters, and ParameterHandover. ParameterHandover copies a handed-over set
 * into a stored one, mapping room size from 0..1 onto [0.25, upper]. Its apply returns false when
 * the same set is handed over again.
 */
#include "ReverbProcessorBase.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

// The input range is [0, 1]. Values outside it extrapolate: 2.0 maps to 0.25 + 2 * 1.5 = 3.25, and
// -1.0 maps to -1.25.
TEST (Scale, MapsStraightLinesWithoutClamping)
{
    struct Case { float x, outMin, outMax, expected; };
    const Case cases[] = {
        { 0.5f, 200.0f, 20000.0f, 10100.0f },
        { 0.0f, 200.0f, 20000.0f, 200.0f },
        { 1.0f, 200.0f, 20000.0f, 20000.0f },
        { 2.0f, 0.25f, 1.75f, 3.25f },
        { -1.0f, 0.25f, 1.75f, -1.25f },
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (scale (c.x, 0.0f, 1.0f, c.outMin, c.outMax), c.expected) << "x = " << c.x;
}

namespace
{
    /** Every field of the set: its default, and a hand-over's value with what is stored of it
        (room size 0..1 is stored mapped onto [0.25, upper]). */
    struct Field { const char* name; float ReverbProcessorParameters::*member; float defaultValue, handedOver, stored; };

    // The roomSize row assumes an upper bound of 1.75: 0 is stored as the lower end, 0.25.
    const Field fields[] = {
        { "damping", &ReverbProcessorParameters::damping, 20000.0f, 5000.0f, 5000.0f },
        { "decay", &ReverbProcessorParameters::decay, 0.35f, 0.9f, 0.9f },
        { "diffusion", &ReverbProcessorParameters::diffusion, 0.75f, 0.1f, 0.1f },
        { "modDepth", &ReverbProcessorParameters::modDepth, 0.0f, 1.0f, 1.0f },
        { "modRate", &ReverbProcessorParameters::modRate, 0.35f, 4.0f, 4.0f },
        { "roomSize", &ReverbProcessorParameters::roomSize, 1.0f, 0.0f, 0.25f },
    };

    // Every field except roomSize keeps its default.
    ReverbProcessorParameters withRoomSize (float roomSize)
    {
        ReverbProcessorParameters p;
        p.roomSize = roomSize;
        return p;
    }
}

TEST (ReverbProcessorParameters, DefaultsAndFieldwiseEquality)
{
    const ReverbProcessorParameters defaults;
    EXPECT_TRUE (defaults == ReverbProcessorParameters {});

    for (const auto& field : fields)
    {
        EXPECT_EQ (defaults.*field.member, field.defaultValue) << field.name;

        ReverbProcessorParameters changed;
        // Changing any single field by 0.125 must make the sets unequal, so the comparison takes
        // in every field.
        changed.*field.member += 0.125f;
        EXPECT_FALSE (changed == defaults) << field.name;

        // NaN makes a set unequal even to itself, which shows the fields are compared as floats.
        changed.*field.member = std::numeric_limits<float>::quiet_NaN();
        EXPECT_FALSE (changed == changed) << "a set holding NaN equals nothing";
    }
}

TEST (ParameterHandover, MapsRoomSizeToEachUpperBound)
{
    struct Case { float upper, roomSize, stored; };
    // stored = 0.25 + roomSize * (upper - 0.25). For example, upper 4 with room size 0.5 gives
    // 0.25 + 1.875 = 2.125, and upper 2.5 gives 1.375.
    const Case cases[] = {
        { 1.75f, 0.0f, 0.25f }, { 1.75f, 1.0f, 1.75f }, { 1.75f, 0.5f, 1.0f },
        { 4.0f, 0.0f, 0.25f },  { 4.0f, 1.0f, 4.0f },   { 4.0f, 0.5f, 2.125f },
        { 2.5f, 0.0f, 0.25f },  { 2.5f, 1.0f, 2.5f },   { 2.5f, 0.5f, 1.375f },
    };

    for (const auto& c : cases)
    {
        ParameterHandover handover { c.upper };
        ReverbProcessorParameters stored;
        EXPECT_TRUE (handover.apply (withRoomSize (c.roomSize), stored));
        EXPECT_FLOAT_EQ (stored.roomSize, c.stored) << "upper " << c.upper << ", room size " << c.roomSize;
    }
}

// The stored multiplier always follows the room size handed over, whatever the stored
// multiplier happens to be; only a repeat of the very same hand-over is skipped.
TEST (ParameterHandover, StoredMultiplierFollowsEveryHandOver)
{
    struct Step { float handedOver; bool changes; float stored; };
    struct Sequence { const char* name; std::vector<Step> steps; };

    // With upper 1.75: 0.25 maps to 0.25 + 0.25 * 1.5 = 0.625, and 0.3 maps to 0.25 + 0.45 = 0.7.
    const Sequence sequences[] = {
        { "defaults handed over first still map room size 1 to the upper bound", { { 1.0f, true, 1.75f } } },
        { "room size 1 after 0.5 (stored multiplier 1.0) maps to 1.75", { { 0.5f, true, 1.0f }, { 1.0f, true, 1.75f } } },
        { "0.25 after 0 (stored multiplier 0.25) maps to 0.625", { { 0.0f, true, 0.25f }, { 0.25f, true, 0.625f } } },
        { "0.3 after 0 maps to 0.7", { { 0.0f, true, 0.25f }, { 0.3f, true, 0.7f } } },
        { "the same set twice maps once", { { 0.5f, true, 1.0f }, { 0.5f, false, 1.0f } } },
    };

    for (const auto& sequence : sequences)
    {
        // Each sequence starts with a new handover and default stored parameters, so no state
        // carries over from the one before.
        ParameterHandover handover { 1.75f };
        ReverbProcessorParameters stored;

        for (const auto& step : sequence.steps)
        {
            EXPECT_EQ (handover.apply (withRoomSize (step.handedOver), stored), step.changes) << sequence.name;
            EXPECT_FLOAT_EQ (stored.roomSize, step.stored) << sequence.name;
        }
    }
}

TEST (ParameterHandover, CopiesEveryField)
{
    ParameterHandover handover { 1.75f };
    ReverbProcessorParameters given, stored;
    for (const auto& field : fields)
        given.*field.member = field.handedOver;

    // The result of apply is not needed here; only the stored values are checked.
    handover.apply (given, stored);

    for (const auto& field : fields)
        EXPECT_EQ (stored.*field.member, field.stored) << field.name;
}
