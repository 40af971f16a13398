/*
 * Three faster forms are each driven in lockstep with a reference: CutFilter against JUCE's
 * duplicated IIR filter, LinearDryWetMixer against juce::dsp::DryWetMixer, and EarlyReflections
 * against the local per-sample class. Each test loops over a table of cases. Each case gets its
 * own seed, so its random sequence of parameter changes, resets, re-prepares and block lengths is
 * reproducible. Both sides receive copies of the same input block, and every processed sample is
 * then compared. The first mismatch ends the whole test through HasFatalFailure, so later cases
 * are skipped.
 */
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

// The chain's own cut filters and blends stand in for JUCE's IIR filter and dry/wet mixer, and
// the early reflections read their taps a block at a time; these tests run each side by side
// with what it replaces (or with the plain per-sample rule) on random call sequences and demand
// the very same output bits, so that the faster forms can never change the sound.

namespace
{
    // Compares the stored representation rather than using ==, so 0.0f and -0.0f count as
    // different, while two NaNs with identical bits count as equal.
    bool sameBits (float a, float b)
    {
        return std::memcmp (&a, &b, sizeof (float)) == 0;
    }

    // Each sample whose index is a multiple of 50, including the first, is exactly zero. The rest
    // are uniform in [-scale, scale). Only those nonzero samples draw from the generator.
    void fillRandom (juce::AudioBuffer<float>& buffer, std::mt19937& random, float scale)
    {
        std::uniform_real_distribution<float> value (-1.0f, 1.0f);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, i % 50 == 0 ? 0.0f : value (random) * scale);
    }

    // ASSERT_TRUE in a void helper returns only from this helper, so callers must check
    // HasFatalFailure themselves. Only the first numSamples samples are compared, because the
    // buffers may be larger than the block just processed.
    void expectSameBits (const juce::AudioBuffer<float>& ours, const juce::AudioBuffer<float>& theirs,
                         int numChannels, int numSamples, int step)
    {
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                ASSERT_TRUE (sameBits (ours.getSample (c, i), theirs.getSample (c, i)))
                    << ours.getSample (c, i) << " vs " << theirs.getSample (c, i) << " at step " << step
                    << ", channel " << c << ", sample " << i;
    }
}

TEST (CutFilter, MatchesJuceIirFilterBitForBit)
{
    using JuceCutFilter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;
    using Designs = juce::dsp::IIR::ArrayCoefficients<float>;

    struct Case { double sampleRate; int channels; bool noDenormals; };
    // The cases span sample rates from 8000 to 192000 Hz and one to three channels. They run both
    // with and without flush-to-zero set for the duration of the case.
    const Case cases[] = { { 8000.0, 1, true }, { 44100.0, 2, true }, { 48000.0, 2, false }, { 192000.0, 3, true } };
    unsigned seed = 11;

    for (const auto& c : cases)
    {
        // A pointer makes the guard optional; when present it lives until the end of this case's
        // iteration.
        std::unique_ptr<juce::ScopedNoDenormals> noDenormals;
        if (c.noDenormals)
            noDenormals = std::make_unique<juce::ScopedNoDenormals>();

        // Seeds run 11, 12, 13 and 14 across the four cases.
        std::mt19937 random (seed++);
        // Lengths from 0 to 600 include empty blocks; 600 is also the buffer size and the spec's
        // maximum block.
        std::uniform_int_distribution<int> length (0, 600), action (0, 9);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);

        for (const bool highPass : { true, false })
        {
            const juce::dsp::ProcessSpec spec { c.sampleRate, 600, (juce::uint32) c.channels };
            // Both filters are created anew for each filter type, so the low-pass pass starts
            // without high-pass state.
            CutFilter ours;
            JuceCutFilter theirs;
            ours.prepare (c.channels);
            theirs.prepare (spec);

            juce::AudioBuffer<float> oursBuffer (c.channels, 600), theirsBuffer (c.channels, 600);

            for (int step = 0; step < 300; ++step)
            {
                // Values 0 to 3 set a new design (40%), 4 resets both sides, and 5 re-prepares
                // them, but only on steps divisible by 7. Every other value changes nothing.
                const int a = action (random);

                // Repeated designs, new cutoffs up to the limit, resets and a new channel count.
                if (a < 4 || step == 0)
                {
                    // The cutoff lies in 20 to 20020 Hz, capped at 0.49 times the rate. At 8000 Hz
                    // the cap is 3920 Hz, so most draws hit the cap and repeat an identical
                    // design.
                    const float cutoff = std::min (20.0f + unit (random) * 20000.0f, (float) (0.49 * c.sampleRate));
                    const auto design = highPass ? Designs::makeHighPass (c.sampleRate, cutoff) : Designs::makeLowPass (c.sampleRate, cutoff);
                    ours.setCoefficients (design);
                    *theirs.state = design;
                }
                else if (a == 4)
                {
                    ours.reset();
                    theirs.reset();
                }
                else if (a == 5 && step % 7 == 0)
                {
                    ours.prepare (c.channels);
                    theirs.prepare (spec);
                }

                // Loud blocks and blocks small enough that the states fall below the snapping threshold.
                const int n = length (random);
                // Blocks scaled by 1e-9 take precedence, so step 55 is tiny rather than loud.
                const float scale = step % 5 == 0 ? 1.0e-9f : (step % 11 == 0 ? 1000.0f : 1.0f);
                juce::AudioBuffer<float> input (c.channels, n);
                fillRandom (input, random, scale);

                for (int ch = 0; ch < c.channels; ++ch)
                {
                    // Only the first n samples are overwritten; samples past n keep older data and
                    // are never compared.
                    oursBuffer.copyFrom (ch, 0, input, ch, 0, n);
                    theirsBuffer.copyFrom (ch, 0, input, ch, 0, n);

                    // Ours is run one sample at a time through its per-channel handle, while
                    // JUCE's filter processes the whole block.
                    auto filter = ours.channel (ch);
                    float* samples = oursBuffer.getWritePointer (ch);
                    for (int i = 0; i < n; ++i)
                        samples[i] = filter.process (samples[i]);
                }

                // The sub-block keeps JUCE from processing all 600 samples of its buffer.
                auto block = juce::dsp::AudioBlock<float> (theirsBuffer).getSubBlock (0, (size_t) n);
                theirs.process (juce::dsp::ProcessContextReplacing<float> (block));

                expectSameBits (oursBuffer, theirsBuffer, c.channels, n, step);
                // Returns from the whole test, skipping the remaining cases and the other filter
                // type.
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

TEST (LinearDryWetMixer, MatchesJuceDryWetMixerBitForBit)
{
    // Whether the wet proportion is set before prepare, which is the order the chain uses.
    struct Case { double sampleRate; int channels; bool proportionBeforePrepare; };
    const Case cases[] = { { 44100.0, 2, true }, { 48000.0, 1, false }, { 8000.0, 3, true }, { 96000.0, 2, false } };
    unsigned seed = 21;

    for (const auto& c : cases)
    {
        constexpr int maximumBlock = 512;
        std::mt19937 random (seed++);
        // Unlike the cut filter test, lengths start at 1, so no empty blocks are mixed.
        std::uniform_int_distribution<int> length (1, maximumBlock), action (0, 19);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);

        LinearDryWetMixer ours;
        juce::dsp::DryWetMixer<float> theirs;
        const juce::dsp::ProcessSpec spec { c.sampleRate, (juce::uint32) maximumBlock, (juce::uint32) c.channels };

        // As the chain prepares: the proportion first, then prepare and reset.
        if (c.proportionBeforePrepare)
        {
            ours.setWetMixProportion (0.35f);
            theirs.setWetMixProportion (0.35f);
        }

        ours.prepare (c.sampleRate);
        // JUCE's mixer is reset after prepare; ours gets prepare alone.
        theirs.prepare (spec);
        theirs.reset();

        // The last proportion set is tracked so the repeat action can hand both mixers the same
        // value again.
        float proportion = 0.35f;
        juce::AudioBuffer<float> oursWet (c.channels, maximumBlock), theirsWet (c.channels, maximumBlock);
        juce::AudioBuffer<float> dry (c.channels, maximumBlock);

        for (int step = 0; step < 400; ++step)
        {
            // Glides started mid-glide, repeats of the same proportion, both ends, a new rate.
            const int a = action (random);
            if (a < 5)
            {
                // Action 0 goes to fully dry, 1 to fully wet, 2 repeats the current value, and 3
                // or 4 pick a random value.
                proportion = a == 0 ? 0.0f : (a == 1 ? 1.0f : (a == 2 ? proportion : unit (random)));
                ours.setWetMixProportion (proportion);
                theirs.setWetMixProportion (proportion);
            }
            else if (a == 5 && step % 3 == 0)
            {
                ours.reset();
                theirs.reset();
            }
            else if (a == 6 && step % 5 == 0)
            {
                // Halving the rate while keeping the block size checks that the glide is re-timed
                // the same way on both sides.
                const juce::dsp::ProcessSpec other { c.sampleRate * 0.5, (juce::uint32) maximumBlock, (juce::uint32) c.channels };
                ours.prepare (other.sampleRate);
                theirs.prepare (other);
            }

            const int n = length (random);
            juce::AudioBuffer<float> wetInput (c.channels, n), dryInput (c.channels, n);
            fillRandom (wetInput, random, 1.0f);
            fillRandom (dryInput, random, 1.0f);

            // These views wrap the first n samples of the persistent buffers without copying, so
            // ours mixes straight into oursWet, which is what gets compared.
            juce::AudioBuffer<float> oursView (oursWet.getArrayOfWritePointers(), c.channels, n);
            juce::AudioBuffer<float> dryView (dry.getArrayOfWritePointers(), c.channels, n);
            for (int ch = 0; ch < c.channels; ++ch)
            {
                oursView.copyFrom (ch, 0, wetInput, ch, 0, n);
                theirsWet.copyFrom (ch, 0, wetInput, ch, 0, n);
                dryView.copyFrom (ch, 0, dryInput, ch, 0, n);
            }

            ours.mixWetSamples (oursView, dryView);
            // dryInput holds exactly n samples, so it needs no sub-block; JUCE takes the dry
            // signal before the wet mix.
            theirs.pushDrySamples (juce::dsp::AudioBlock<float> (dryInput));
            theirs.mixWetSamples (juce::dsp::AudioBlock<float> (theirsWet).getSubBlock (0, (size_t) n));

            expectSameBits (oursWet, theirsWet, c.channels, n, step);
            if (HasFatalFailure())
                return;
        }
    }
}

//==============================================================================
namespace
{
    /** The early reflections as the plain per-sample rule: push the mono input, read each
        channel's three taps, then let the channels take turns adding their cross-feed. */
    class PerSampleEarlyReflections
    {
    public:
        void prepare (int numChannels)
        {
            // The rate and block size are fixed here, whatever spec the tested class is prepared
            // with.
            const juce::dsp::ProcessSpec monoSpec { 44100.0, 512, 1 };
            taps.prepare (monoSpec);
            lines.clear();
            filters.clear();

            for (int c = 0; c < numChannels; ++c)
            {
                lines.emplace_back (441);
                lines.back().prepare (monoSpec);
                lines.back().setDelay ((float) EarlyReflections::crossFeedDelay);
                filters.emplace_back();
                filters.back().prepare (monoSpec);
            }

            // One slot per channel, rewritten for every sample.
            reflections.assign ((size_t) numChannels, 0.0f);
        }

        void reset()
        {
            taps.reset();
            for (auto& line : lines)
                line.reset();
            for (auto& filter : filters)
                filter.reset();
        }

        void process (juce::AudioBuffer<float>& buffer, const ReverbProcessorParameters& stored, bool monoFlag)
        {
            juce::ScopedNoDenormals noDenormals;
            // Buffer channels beyond the prepared count are left untouched, and they are still
            // compared.
            const int numChannels = std::min (buffer.getNumChannels(), (int) lines.size());

            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                // With two or more channels, the mono input is the mean of the first two; any
                // further channels do not feed it.
                const float mono = buffer.getNumChannels() > 1 ? (buffer.getSample (0, i) + buffer.getSample (1, i)) * 0.5f
                                                               : buffer.getSample (0, i);
                taps.pushSample (0, mono);

                for (int c = 0; c < numChannels; ++c)
                {
                    float sum = 0.0f;
                    for (size_t k = 0; k < (size_t) EarlyReflections::numTaps; ++k)
                    {
                        // Channel parity picks the tap list, so channel 2 reuses channel 0's list.
                        // The distance is the listed tap scaled by room size and truncated toward
                        // zero.
                        const int distance = (int) ((float) EarlyReflections::tapLists[(size_t) (c % 2)][k] * stored.roomSize);
                        // Tap k is weighted by decay to the power k, computed in double and
                        // rounded back to float. With decay 0.5 the first three taps get 1, 0.5
                        // and 0.25.
                        sum += (float) ((double) (taps.getSampleAtDelay (0, distance) * 1.0f) * std::pow ((double) stored.decay, (int) k));
                    }
                    reflections[(size_t) c] = sum;
                }

                // This second loop runs after every channel's taps are summed. Channel c
                // cross-feeds from channel c+1, but the last channel reads channel 0 after channel
                // 0 has already added its own cross-feed. With one channel, the channel feeds back
                // into itself.
                for (int c = 0; c < numChannels; ++c)
                {
                    // With the mono flag set the cross-feed lines are neither pushed nor popped,
                    // so their contents stay frozen until the flag clears.
                    if (! monoFlag)
                    {
                        auto& line = lines[(size_t) c];
                        line.pushSample (0, reflections[(size_t) ((c + 1) % numChannels)]);
                        reflections[(size_t) c] += filters[(size_t) c].processSample (0, line.popSample (0));
                    }

                    buffer.setSample (c, i, reflections[(size_t) c]);
                }
            }
        }

    private:
        // History of 22050 samples, half a second at the fixed rate.
        DelayLineWithSampleAccess<float> taps { 22050 };
        std::vector<juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>> lines;
        std::vector<juce::dsp::FirstOrderTPTFilter<float>> filters;
        std::vector<float> reflections;
    };
}

TEST (EarlyReflections, MatchesThePerSampleRuleBitForBit)
{
    // Prepared channels, channels in the buffer, and the longest block: past the prepared
    // maximum, and once past the whole tap history.
    struct Case { int prepared, inBuffer, longestBlock; };
    // Two cases give the buffer more channels than were prepared. The last case's blocks can
    // exceed the whole 22050-sample tap history.
    const Case cases[] = { { 1, 1, 700 }, { 1, 2, 700 }, { 2, 2, 1500 }, { 2, 3, 700 }, { 3, 3, 700 }, { 2, 2, 30000 } };
    unsigned seed = 31;

    for (const auto& c : cases)
    {
        std::mt19937 random (seed++);
        std::uniform_int_distribution<int> length (0, c.longestBlock), action (0, 19);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);

        EarlyReflections ours;
        PerSampleEarlyReflections reference;
        ours.prepare ({ 44100.0, 512, (juce::uint32) c.prepared });
        reference.prepare (c.prepared);
        bool monoFlag = false;

        // The 30000-sample case runs only 12 steps.
        const int steps = c.longestBlock > 20000 ? 12 : 150;
        for (int step = 0; step < steps; ++step)
        {
            // Room sizes in range and beyond it (distances that wrap), mono flag changes, resets.
            auto handed = ours.getParameters();
            handed.decay = 0.99f * unit (random);
            // Every fifth step draws a room size from -0.5 to 2.5, outside the usual 0 to 1.
            handed.roomSize = step % 5 == 4 ? -0.5f + 3.0f * unit (random) : unit (random);
            ours.setParameters (handed);

            const int a = action (random);
            if (a == 0)
                monoFlag = ! monoFlag;
            else if (a == 1)
            {
                ours.reset();
                reference.reset();
            }

            ours.setMonoFlag (monoFlag);

            const int n = length (random);
            juce::AudioBuffer<float> input (c.inBuffer, n);
            // 1e-39 is below the smallest normal float, so these blocks are made of subnormal
            // inputs.
            fillRandom (input, random, step % 7 == 0 ? 1.0e-39f : 1.0f);
            juce::AudioBuffer<float> oursBuffer, referenceBuffer;
            oursBuffer.makeCopyOf (input);
            referenceBuffer.makeCopyOf (input);

            juce::MidiBuffer midi;
            ours.processBlock (oursBuffer, midi);
            // The reference takes the parameters as ours now holds them, not the values handed in,
            // so both sides use the same numbers.
            reference.process (referenceBuffer, ours.getParameters(), monoFlag);

            expectSameBits (oursBuffer, referenceBuffer, c.inBuffer, n, step);
            if (HasFatalFailure())
                return;
        }
    }
}
