/*
 * Tests renderAudioOutput at a sample rate of 4 or 8, so each phase step is an exact fraction. It
 * covers each shape's first values, zero and negative frequencies, and how setParameters and reset
 * affect the phase.
 */
#include "LFO.h"

#include <gtest/gtest.h>

namespace
{
    // Parameters are set before reset, which receives the sample rate; at the default rate of 4, a
    // frequency of 1 steps the phase by 0.25 per render.
    LFO makeLfo (LfoShape shape, double frequency, double sampleRate = 4.0)
    {
        LFO lfo;
        lfo.setParameters ({ shape, frequency });
        lfo.reset (sampleRate);
        return lfo;
    }
}

TEST (LFO, FirstRenderOfEachShape)
{
    struct Case { int shape; double output, quadrature; };
    // The shape comes from an int cast; shape 7 is expected to give zero on both outputs.
    const Case cases[] = { { 1, 0.0, 1.0 }, { 0, 1.0, 0.0 }, { 2, -1.0, -0.5 }, { 7, 0.0, 0.0 } };

    for (const auto& c : cases)
    {
        // Frequencies 0 and 0.1 give the same first values, so the first render shows the starting
        // phase.
        for (const double frequency : { 0.0, 0.1 })
        {
            auto lfo = makeLfo (static_cast<LfoShape> (c.shape), frequency);
            const auto data = lfo.renderAudioOutput();
            EXPECT_NEAR (data.output, c.output, 1e-12) << "shape " << c.shape;
            EXPECT_NEAR (data.quadratureOutput, c.quadrature, 1e-12) << "shape " << c.shape;
            // The inverted outputs are exact negations of the plain ones.
            EXPECT_EQ (data.invertedOutput, -data.output);
            EXPECT_EQ (data.invertedQuadratureOutput, -data.quadratureOutput);
        }
    }
}

TEST (LFO, FrequencyZeroNeverMoves)
{
    auto lfo = makeLfo (LfoShape::triangle, 0.0);
    for (int i = 0; i < 10; ++i)
    {
        const auto data = lfo.renderAudioOutput();
        EXPECT_EQ (data.output, 1.0);
        EXPECT_EQ (data.quadratureOutput, 0.0);
    }
}

TEST (LFO, QuarterRateSineSteps)
{
    auto lfo = makeLfo (LfoShape::sine, 1.0, 4.0); // increment 0.25
    // One period takes four renders, and the quadrature runs a quarter period ahead of the output.
    const double outputs[] = { 0, 1, 0, -1, 0, 1 };
    const double quadratures[] = { 1, 0, -1, 0, 1, 0 };

    for (int i = 0; i < 6; ++i)
    {
        const auto data = lfo.renderAudioOutput();
        EXPECT_NEAR (data.output, outputs[i], 1e-12) << "render " << i;
        EXPECT_NEAR (data.quadratureOutput, quadratures[i], 1e-12) << "render " << i;
    }
}

TEST (LFO, NegativeFrequencyRunsBackwards)
{
    auto lfo = makeLfo (LfoShape::saw, -1.0, 4.0); // increment -0.25
    // Phase 0 is raised to 1 before the first render; the quadrature still leads by 0.25.
    const double outputs[] = { 1.0, 0.5, 0.0, -0.5, 1.0 };
    const double quadratures[] = { -0.5, -1.0, 0.5, 0.0, -0.5 };

    for (int i = 0; i < 5; ++i)
    {
        const auto data = lfo.renderAudioOutput();
        EXPECT_NEAR (data.output, outputs[i], 1e-12) << "render " << i;
        EXPECT_NEAR (data.quadratureOutput, quadratures[i], 1e-12) << "render " << i;
    }
}

TEST (LFO, FrequencyChangeKeepsThePhase)
{
    // Saw output here is 2 * phase - 1, so phase 0.25 gives -0.5.
    auto lfo = makeLfo (LfoShape::saw, 1.0, 8.0); // increment 0.125
    lfo.renderAudioOutput();
    lfo.renderAudioOutput(); // phase now 0.25

    lfo.setParameters ({ LfoShape::saw, 2.0 }); // increment 0.25 from here on
    EXPECT_NEAR (lfo.renderAudioOutput().output, -0.5, 1e-12);
    EXPECT_NEAR (lfo.renderAudioOutput().output, 0.0, 1e-12);

    // Setting the same parameters again leaves the phase as it was: it steps from 0.75 and outputs
    // 0.5.
    lfo.setParameters ({ LfoShape::saw, 2.0 });
    EXPECT_NEAR (lfo.renderAudioOutput().output, 0.5, 1e-12);

    lfo.reset (8.0);
    EXPECT_NEAR (lfo.renderAudioOutput().output, -1.0, 1e-12) << "reset restarts the period";
}
