/*
 * Tests CindermoorAudioProcessor from the host's side: its parameter layout and snapping, fixed
 * answers, accepted bus layouts and the mono flag table. It then tests the chain by building the
 * processor with a factory whose entries make a RecordingAlgorithm. That algorithm logs each
 * creation, destruction, prepare, restart, parameter hand-over and input block into a shared Log,
 * and outputs a constant 0.25. The EveryAlgorithm tests run each real algorithm index through the
 * whole chain. They check for finite output, for blocks that make no heap call, and that reset, a
 * repeated prepare or leaving bypass start the chain again from silence.
 */
#include "AlgorithmTable.h"
#include "AllocationCounter.h"
#include "ProcessorTestHelpers.h"

#include <gtest/gtest.h>

using test::setParameter;

TEST (Processor, ParameterLayoutInHostOrder)
{
    // One row per parameter, in the order getParameters() returns them; the range bounds, step and
    // default are in the parameter's own units, not normalised.
    struct Row { const char* id; const char* name; float min, max, interval, defaultValue; };
    const Row rows[] = {
        { "roomSize", "Room Size", 0, 1, 0.01f, 0.5f },
        { "preDelay", "Pre-Delay", 0, 150, 1, 0 },
        { "feedback", "Feedback", 0, 0.99f, 0.01f, 0.35f },
        { "damping", "Damping", 0, 1, 0.01f, 0.5f },
        { "diffusion", "Diffusion", 0, 0.99f, 0.01f, 0.67f },
        { "earlySize", "Early Size", 0, 1, 0.01f, 0.5f },
        { "earlyDecay", "Early Decay", 0, 0.99f, 0.01f, 0.35f },
        { "modRate", "Mod Rate", 0, 5, 0.01f, 2.25f },
        { "modDepth", "Mod Depth", 0, 1, 0.01f, 0.5f },
        { "highCut", "High Cut", 200, 20000, 5, 20000 },
        { "lowCut", "Low Cut", 20, 1000, 5, 20 },
        { "earlyLateMix", "Early Reflections Mix", 0, 1, 0.01f, 0 },
        { "dryWetMix", "Dry/Wet Mix", 0, 1, 0.01f, 0.35f },
        { "reverbType", "Reverb Type", 0, 11, 1, 0 },
    };

    CindermoorAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // ASSERT rather than EXPECT, since the loop below indexes 14 entries and the rows array holds
    // exactly 14.
    ASSERT_EQ (parameters.size(), 14);

    for (int i = 0; i < 14; ++i)
    {
        const auto& row = rows[i];
        // ASSERT_NE stops this test if a parameter is not ranged, so the lines below never
        // dereference null.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), row.id);
        // 100 is the maximum length asked for, long enough that the longest name, "Early
        // Reflections Mix", comes back untruncated.
        EXPECT_EQ (parameter->getName (100), row.name);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.min) << row.id;
        EXPECT_FLOAT_EQ (range.end, row.max) << row.id;
        EXPECT_FLOAT_EQ (range.interval, row.interval) << row.id;
        // A skew of 1 keeps the mapping between the parameter's range and 0..1 linear, which the
        // snapping cases below rely on.
        EXPECT_FLOAT_EQ (range.skew, 1.0f) << row.id;
        // getDefaultValue() is normalised, so it is mapped back first; for example the modRate
        // default 2.25 on 0..5 is stored as 0.45.
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (parameter->getDefaultValue()), row.defaultValue) << row.id;
        // A fresh processor must also report the default as its current value, read back through
        // the helper by ID.
        EXPECT_FLOAT_EQ (test::getParameter (processor, row.id), row.defaultValue) << row.id;
    }

    // Index 13 is "reverbType"; its 0..11 range in the table above matches the 12 choices listed
    // here.
    auto* type = dynamic_cast<juce::AudioParameterChoice*> (parameters[13]);
    ASSERT_NE (type, nullptr);
    const juce::StringArray choices { "DattorroPlate", "DattorroHall", "SmallRoom", "MediumRoom", "LargeRoom", "Freeverb",
                                      "Anderson8xFDN", "circulant8xFDN", "Hadamard8xFDN", "Householder8xFDN",
                                      "Constellation", "EventHorizon" };
    EXPECT_EQ (type->choices, choices);
    EXPECT_EQ (type->getIndex(), 0);
}

TEST (Processor, ValuesSnapToTheirSteps)
{
    // Values in the parameter's own range (limited to it first), or a host's normalised value
    // beyond 1.
    struct Case { const char* id; float set; bool normalised; float expected; };
    // Traced through the snapping: highCut 10003 is 9803 above its start of 200, which is 1960.6
    // steps of 5, rounding to 1961 steps and 10005. lowCut 5 is raised to 20 by jlimit before
    // conversion, highCut 30000 is lowered to 20000, and a normalised 1.5 ends at roomSize 1.0.
    const Case cases[] = { { "highCut", 10003, false, 10005 }, { "preDelay", 12.4f, false, 12 }, { "roomSize", 0.333f, false, 0.33f },
                           { "lowCut", 5, false, 20 }, { "highCut", 30000, false, 20000 }, { "roomSize", 1.5f, true, 1.0f } };

    for (const auto& c : cases)
    {
        // A fresh processor per case, so that no case starts from the value an earlier case left.
        CindermoorAudioProcessor processor;
        auto* parameter = processor.getValueTreeState().getParameter (c.id);
        const auto& range = parameter->getNormalisableRange();
        // setValueNotifyingHost takes a normalised value, so a value in the parameter's own units
        // is clamped to the range and converted first.
        parameter->setValueNotifyingHost (c.normalised ? c.set : range.convertTo0to1 (juce::jlimit (range.start, range.end, c.set)));
        EXPECT_FLOAT_EQ (test::getParameter (processor, c.id), c.expected) << c.id << " " << c.set;
    }
}

TEST (Processor, FixedAnswers)
{
    CindermoorAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Cindermoor");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    // An infinite tail length is expected rather than a fixed number of seconds.
    EXPECT_TRUE (std::isinf (processor.getTailLengthSeconds()));
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    // Both calls are expected to be ignored: the processor keeps one program, 0, named "Default".
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Other");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_EQ (processor.getLatencySamples(), 0);
    // No bypass parameter of its own; the bypass test further down calls processBlockBypassed
    // directly.
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());

    EXPECT_EQ (processor.getBusCount (true), 1);
    EXPECT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    // One input and one output bus, both stereo until a host asks for another layout.
    EXPECT_EQ (processor.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

TEST (Processor, AcceptsOnlyMatchingMonoOrStereo)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool accepted; };
    // Only equal mono or equal stereo on both sides is accepted; a mono/stereo mismatch, a
    // disabled input or any wider set is refused.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },          { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },       { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::mono(), false },     { Set::disabled(), Set::stereo(), false },
        { Set::create5point1(), Set::create5point1(), false }, { Set::quadraphonic(), Set::quadraphonic(), false },
    };

    CindermoorAudioProcessor processor;
    for (const auto& c : cases)
    {
        // Each layout holds exactly one input bus and one output bus, matching the processor's
        // single bus on each side.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (Processor, MonoFlagTable)
{
    // The loop runs one index past each end of 0..11, so -1 and 12 must also give false; only 0
    // and 5 (DattorroPlate and Freeverb in the choice list) are flagged.
    for (int index = -1; index <= 12; ++index)
        EXPECT_EQ (CindermoorAudioProcessor::monoInputFlagFor (index), index == 0 || index == 5) << index;
}

//==============================================================================
namespace
{
    /** What the chain did to the test algorithms (those it built to measure their memory
        aside: `measured` counts them). */
    struct Log
    {
        // created and destroyed count only objects the chain owns, while measured counts those
        // built against a MemoryTally. prepared keeps every spec in order, lastInput holds a copy
        // of the most recent block's input, and blocks counts processBlock calls.
        int created = 0, destroyed = 0, restarted = 0, measured = 0;
        std::vector<juce::dsp::ProcessSpec> prepared;
        ReverbProcessorParameters lastHandedOver;
        juce::AudioBuffer<float> lastInput;
        int blocks = 0;
    };

    /** Records what it is given; its output is a constant 0.25 on every channel. */
    class RecordingAlgorithm : public ReverbProcessorBase
    {
    public:
        // The dynamic type of the memory source decides the role: a MemoryTally marks an object
        // built only to measure, which neither logs its prepare nor counts its destruction.
        RecordingAlgorithm (Log& l, MemorySource& memory)
            : log (l), measuring (dynamic_cast<MemoryTally*> (&memory) != nullptr)
        {
            // The conditional picks which counter to increment, so each object adds to exactly one
            // of measured or created.
            ++(measuring ? log.measured : log.created);
        }

        ~RecordingAlgorithm() override
        {
            if (! measuring)
                ++log.destroyed;
        }

        void prepare (const juce::dsp::ProcessSpec& spec) override
        {
            if (measuring)
                return;

            // lastInput is sized to the promised channels and maximum block, so processBlock can
            // copy each block into it.
            log.prepared.push_back (spec);
            log.lastInput.setSize ((int) spec.numChannels, (int) spec.maximumBlockSize);
        }

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
        {
            ++log.blocks;
            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                // The input is copied before it is overwritten, so tests can compare what the
                // algorithm heard with what the chain was given.
                log.lastInput.copyFrom (c, 0, buffer, c, 0, buffer.getNumSamples());
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f, buffer.getNumSamples());
            }
        }

        void reset() override {}
        ReverbProcessorParameters& getParameters() override { return parameters; }
        // The log keeps the argument exactly as the chain passed it, before handover.apply turns
        // it into the algorithm's own copy.
        void setParameters (const ReverbProcessorParameters& p) override { log.lastHandedOver = p; handover.apply (p, parameters); }
        // restart only counts, so a test can tell a restart in place apart from a rebuild, which
        // would show in created.
        void restart() override { ++log.restarted; }

    private:
        Log& log;
        const bool measuring;
        ReverbProcessorParameters parameters;
        ParameterHandover handover { 1.75f };
    };

    // Only indices 0..numEntries-1 get an entry; the factory is expected to give no object for any
    // other index, which is how the chain is run without an algorithm.
    ProcessorFactory recordingFactory (Log& log, int numEntries)
    {
        ProcessorFactory::Mapping mapping;
        for (int i = 0; i < numEntries; ++i)
            mapping[i] = [&log] (MemorySource& memory) { return makeAlgorithm<RecordingAlgorithm> (memory, log); };
        return ProcessorFactory { std::move (mapping) };
    }

    /** The chain with the recording algorithm at its first `numEntries` indices, and its log. */
    struct RecordingChain
    {
        // The default of numAlgorithms maps every reverbType choice to the recording algorithm.
        explicit RecordingChain (int numEntries = numAlgorithms) : processor { recordingFactory (log, numEntries) } {}

        // log is declared before processor, so it is constructed first and destroyed last; the
        // algorithm's destructor, run when processor goes, still increments a live log.
        Log log;
        CindermoorAudioProcessor processor;
    };
}

TEST (ProcessorFactory, MakesFreshObjectsAndNothingForUnknownIndices)
{
    const ProcessorFactory factory { ProcessorFactory::algorithmMapping() };
    // -1 and 12 lie just outside the choice indices 0..11.
    EXPECT_EQ (factory.create (-1), nullptr);
    EXPECT_EQ (factory.create (12), nullptr);

    for (int index = 0; index < numAlgorithms; ++index)
    {
        // Two calls at the same index must give two distinct objects, not a shared one.
        auto a = factory.create (index), b = factory.create (index);
        ASSERT_NE (a, nullptr) << index;
        EXPECT_NE (a.get(), b.get());
    }
}

TEST (Chain, FirstBlockCreatesAndPreparesTheAlgorithm)
{
    RecordingChain chain;
    auto& [log, processor] = chain;
    test::prepare (processor, 48000.0, 256);
    // prepareToPlay alone builds nothing; the first block does.
    EXPECT_EQ (log.created, 0) << "prepareToPlay makes no algorithm";

    // A 100-sample block, shorter than the 256 promised.
    test::run (processor, test::noise (2, 100), 100);
    ASSERT_EQ (log.created, 1);
    ASSERT_EQ (log.prepared.size(), 1u);
    EXPECT_EQ (log.prepared[0].sampleRate, 48000.0);
    EXPECT_EQ (log.prepared[0].numChannels, 2u);
    // Prepared for the promised maximum, so that a later full-length block fits.
    EXPECT_EQ (log.prepared[0].maximumBlockSize, 256u);

    test::run (processor, test::noise (2, 256), 256);
    EXPECT_EQ (log.created, 1) << "the same choice keeps the object";
    EXPECT_EQ (log.blocks, 2);
}

TEST (Chain, SwitchingReplacesTheAlgorithmInTheNextBlock)
{
    RecordingChain chain;
    auto& [log, processor] = chain;
    test::prepare (processor, 44100.0, 128);
    test::run (processor, test::noise (2, 128), 128);

    // The switch is only requested here; created stays 1 until the next block runs.
    setParameter (processor, "reverbType", 7);
    EXPECT_EQ (log.created, 1);
    test::run (processor, test::noise (2, 128), 128);
    EXPECT_EQ (log.created, 2);
    // The old object is destroyed when the new one replaces it, so only one exists at a time.
    EXPECT_EQ (log.destroyed, 1);

    setParameter (processor, "reverbType", 0);
    test::run (processor, test::noise (2, 128), 128);
    EXPECT_EQ (log.created, 3) << "choosing an index again makes a fresh object";
}

TEST (Chain, IndexWithoutAnAlgorithmPassesTheBlockOn)
{
    // With only index 0 mapped, choosing 3 leaves the chain without an algorithm.
    RecordingChain chain { 1 }; // only index 0
    auto& [log, processor] = chain;
    setParameter (processor, "reverbType", 3);
    setParameter (processor, "dryWetMix", 1.0f);
    test::prepare (processor, 44100.0, 64);

    const auto input = test::noise (2, 64);
    const auto out = test::run (processor, input, 64);
    EXPECT_EQ (log.created, 0);
    // With the late path passing the block unchanged and earlyLateMix at its default of 0, a fully
    // wet mix still returns the input.
    EXPECT_NEAR (out.getSample (0, 10), input.getSample (0, 10), 1e-6f) << "the early/late blend is all dry by default";
}

TEST (Chain, EveryLaterPrepareBuildsTheAlgorithmAfreshForItsSetting)
{
    // Each prepare: the setting, and how many algorithms exist once it returns. The first block
    // builds the first one; from then on prepareToPlay itself builds a fresh one (off the audio
    // thread), at an unchanged setting too, so that no activation replays an old tail.
    struct Step { double sampleRate; int blockSize, channels, createdByPrepare; };
    // Traced: the first prepare builds nothing and its block builds object 1. Each later prepare
    // builds one more and destroys the previous one, giving 2, 3, 4 and 5 created with one fewer
    // destroyed.
    const Step steps[] = {
        { 44100.0, 128, 2, 0 },
        { 44100.0, 128, 2, 2 }, // unchanged
        { 44100.0, 2048, 2, 3 }, // a longer promised block
        { 96000.0, 128, 2, 4 },
        { 96000.0, 128, 1, 5 },
    };

    RecordingChain chain;
    auto& [log, processor] = chain;

    for (const auto& step : steps)
    {
        test::prepare (processor, step.sampleRate, step.blockSize, step.channels);
        if (step.createdByPrepare > 0)
        {
            ASSERT_EQ (log.created, step.createdByPrepare) << step.sampleRate << " Hz, " << step.blockSize;
            EXPECT_EQ (log.destroyed, step.createdByPrepare - 1) << "only one object at a time";
        }

        test::run (processor, test::noise (step.channels, step.blockSize), step.blockSize);
        // std::max covers the first step, where prepare builds nothing and the block builds the
        // only object.
        ASSERT_EQ (log.created, std::max (step.createdByPrepare, 1)) << "the block keeps what prepare built";

        // The newest spec must carry this step's rate, block size and channel count, the mono one
        // included.
        const auto& spec = log.prepared.back();
        EXPECT_EQ (spec.sampleRate, step.sampleRate);
        EXPECT_EQ (spec.maximumBlockSize, (juce::uint32) step.blockSize);
        EXPECT_EQ (spec.numChannels, (juce::uint32) step.channels);
    }
}

TEST (Chain, HandsTheAlgorithmTheMappedParameters)
{
    // Host value by ID, and the field of the hand-over that carries it.
    struct Mapped { const char* id; float hostValue; float ReverbProcessorParameters::*field; float handedOver; };
    const Mapped fixed[] = {
        { "feedback", 0.8f, &ReverbProcessorParameters::decay, 0.8f },
        { "diffusion", 0.2f, &ReverbProcessorParameters::diffusion, 0.2f },
        { "modDepth", 0.7f, &ReverbProcessorParameters::modDepth, 0.7f },
        { "modRate", 4.0f, &ReverbProcessorParameters::modRate, 4.0f },
        { "roomSize", 0.9f, &ReverbProcessorParameters::roomSize, 0.9f }, // handed over 0..1; the algorithm maps it
    };
    // Damping is handed over as a cutoff falling linearly from 20000 to 200: at 0.5 it is 20000 -
    // 19800 * 0.5 = 10100.
    const Mapped dampings[] = {
        { "damping", 0.0f, &ReverbProcessorParameters::damping, 20000.0f },
        { "damping", 0.5f, &ReverbProcessorParameters::damping, 10100.0f },
        { "damping", 1.0f, &ReverbProcessorParameters::damping, 200.0f },
    };

    for (const auto& damping : dampings)
    {
        // A fresh chain per damping case, so each starts from the defaults.
        RecordingChain chain;
        for (const auto& m : fixed)
            setParameter (chain.processor, m.id, m.hostValue);
        setParameter (chain.processor, damping.id, damping.hostValue);
        test::prepare (chain.processor, 44100.0, 32);
        // lastHandedOver is checked only after a block has run.
        test::run (chain.processor, test::noise (2, 32), 32);

        EXPECT_FLOAT_EQ (chain.log.lastHandedOver.*damping.field, damping.handedOver) << "damping " << damping.hostValue;
        for (const auto& m : fixed)
            EXPECT_FLOAT_EQ (chain.log.lastHandedOver.*m.field, m.handedOver) << m.id;
    }
}

TEST (Chain, MixersAtTheirEnds)
{
    // 2048 samples run in 256-sample blocks, so lastInput ends up holding the last of eight
    // blocks, samples 1792..2047, hence the offset below.
    const auto input = test::noise (2, 2048);

    // Dry/wet 0 returns the input exactly, dry/wet 1 the algorithm's output (0.25) alone.
    for (const float dryWet : { 0.0f, 1.0f })
    {
        RecordingChain chain;
        setParameter (chain.processor, "dryWetMix", dryWet);
        test::prepare (chain.processor, 44100.0, 256);
        const auto out = test::run (chain.processor, input, 256);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (c, i), dryWet == 0.0f ? input.getSample (c, i) : 0.25f) << "dry/wet " << dryWet;

        // Early/late mix 0: the algorithm hears the untouched input.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (chain.log.lastInput.getSample (c, i), input.getSample (c, 2048 - 256 + i)) << "dry/wet " << dryWet;
    }
}

TEST (Chain, PreDelayInSamples)
{
    struct Case { double sampleRate; float preDelayMs; int delaySamples; };
    // Pre-delay in samples is milliseconds times rate / 1000: 150 ms is 7200 at 48000 Hz and 6615
    // at 44100 Hz.
    const Case cases[] = { { 48000.0, 150.0f, 7200 }, { 44100.0, 150.0f, 6615 }, { 44100.0, 0.0f, 0 } };

    for (const auto& c : cases)
    {
        // Early/late all early, algorithm bypassed: the output is the early reflections of the
        // pre-delayed input, whose first tap sits 440 samples after the input.
        RecordingChain chain { 0 };
        auto& processor = chain.processor;
        setParameter (processor, "preDelay", c.preDelayMs);
        setParameter (processor, "earlyLateMix", 1.0f);
        setParameter (processor, "dryWetMix", 1.0f);
        setParameter (processor, "earlySize", 0.5f);
        test::prepare (processor, c.sampleRate, 512);
        const auto out = test::run (processor, test::impulse (2, 9000), 512);
        // For example 7200 + 440 = 7640, which fits inside the 9000-sample impulse buffer, as does
        // 6615 + 440 = 7055.
        EXPECT_EQ (test::firstNonZero (out, 0, 1e-6f), c.delaySamples + 440) << c.sampleRate << " Hz, " << c.preDelayMs << " ms";
    }
}

TEST (Chain, BlocksLargerThanPromisedAndZeroLengthBlocks)
{
    RecordingChain chain;
    auto& [log, processor] = chain;
    setParameter (processor, "dryWetMix", 1.0f);
    test::prepare (processor, 44100.0, 64);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    // A zero-length block right after prepare, before any algorithm exists, must be handled.
    processor.processBlock (empty, midi);

    // Blocks of 1000 samples against a promise of 64, with every output sample still exactly 0.25
    // at a fully wet mix.
    const auto out = test::run (processor, test::noise (2, 1000), 1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (out.getSample (0, i), 0.25f);
    // The chain never re-prepares the algorithm for the larger blocks; every spec keeps the
    // promised 64.
    for (const auto& spec : log.prepared)
        EXPECT_EQ (spec.maximumBlockSize, 64u);
}

TEST (Chain, NonFiniteInputIsTreatedAsSilence)
{
    CindermoorAudioProcessor processor;
    // A real processor at index 1, DattorroHall in the choice list.
    setParameter (processor, "reverbType", 1);
    test::prepare (processor, 44100.0, 256);

    auto input = test::noise (2, 4096);
    input.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    input.setSample (1, 200, std::numeric_limits<float>::infinity());
    input.setSample (1, 300, -std::numeric_limits<float>::infinity());
    const auto out = test::run (processor, input, 256);
    EXPECT_TRUE (test::allFinite (out));

    // Noise with a different seed, 7, after the non-finite samples; the output must be finite and
    // not silent.
    const auto later = test::run (processor, test::noise (2, 4096, 7), 256);
    EXPECT_TRUE (test::allFinite (later));
    EXPECT_GT (test::peak (later), 0.0f) << "the reverb carries on";
}

//==============================================================================
// The whole chain with every real algorithm.
class EveryAlgorithm : public ::testing::TestWithParam<int> {};

// At these rates a 20000 Hz high cut lies above Nyquist (4000 Hz at 8000 Hz), with the low cut at
// its own top of 1000 and feedback at 0.99.
TEST_P (EveryAlgorithm, FiniteAtLowSampleRatesWithEveryCutoffAtItsMaximum)
{
    for (const double sampleRate : { 8000.0, 22050.0, 32000.0, 44100.0 })
    {
        CindermoorAudioProcessor processor;
        setParameter (processor, "reverbType", (float) GetParam());
        setParameter (processor, "highCut", 20000.0f);
        setParameter (processor, "lowCut", 1000.0f);
        setParameter (processor, "damping", 0.0f);
        setParameter (processor, "feedback", 0.99f);
        setParameter (processor, "earlyLateMix", 0.5f);
        setParameter (processor, "dryWetMix", 1.0f);
        test::prepare (processor, sampleRate, 512);

        // A two-second impulse response at each rate; the peak is held below 100.
        auto input = test::impulse (2, (int) sampleRate * 2);
        const auto out = test::run (processor, input, 512);
        ASSERT_TRUE (test::allFinite (out)) << sampleRate;
        EXPECT_LT (test::peak (out), 100.0f) << sampleRate;
    }
}

TEST_P (EveryAlgorithm, SteadyStateBlocksDoNotAllocate)
{
    CindermoorAudioProcessor processor;
    setParameter (processor, "reverbType", (float) GetParam());
    test::prepare (processor, 48000.0, 512);

    auto buffer = test::noise (2, 512);
    juce::MidiBuffer midi;
    // Only this first block may allocate, since it builds the algorithm.
    processor.processBlock (buffer, midi); // builds the algorithm

    ScopedAllocationCounter allocations;
    for (int block = 0; block < 200; ++block)
        processor.processBlock (buffer, midi);

    EXPECT_EQ (allocations.count(), 0u);
}

// A host may promise longer blocks in a later prepare: the blocks after it never allocate.
TEST_P (EveryAlgorithm, NoBlockAllocatesAfterAPrepareThatPromisesLongerBlocks)
{
    CindermoorAudioProcessor processor;
    setParameter (processor, "reverbType", (float) GetParam());
    setParameter (processor, "modDepth", 1.0f);
    test::prepare (processor, 48000.0, 64);
    // 256 samples in 64-sample blocks, so the algorithm is built and sized for 64.
    test::run (processor, test::noise (2, 256), 64); // builds the algorithm for 64-sample blocks

    // This prepare may allocate; only the four 2048-sample blocks after it are counted.
    test::prepare (processor, 48000.0, 2048);
    auto buffer = test::noise (2, 2048);
    juce::MidiBuffer midi;

    ScopedAllocationCounter allocations;
    for (int block = 0; block < 4; ++block)
        processor.processBlock (buffer, midi);

    EXPECT_EQ (allocations.count(), 0u);
}

TEST_P (EveryAlgorithm, MonoAndStereoProduceAFiniteTail)
{
    for (const int channels : { 1, 2 })
    {
        CindermoorAudioProcessor processor;
        setParameter (processor, "reverbType", (float) GetParam());
        setParameter (processor, "dryWetMix", 1.0f);
        test::prepare (processor, 44100.0, 512, channels);
        const auto out = test::run (processor, test::impulse (channels, 44100), 512);
        ASSERT_TRUE (test::allFinite (out));
        // The peak is taken from sample 4410, 0.1 s at 44100 Hz, onward, so it measures the tail
        // and not the impulse.
        EXPECT_GT (test::peak (out, 4410), 1e-6f) << "a tail after the impulse, " << channels << " channel(s)";
    }
}

namespace
{
    /** Feedback, room size, diffusion, depth, early decay and wet mix at their tops, damping open;
        the modulation rate stays at its default, where the LFOs move. */
    void heavySettings (CindermoorAudioProcessor& processor, int index)
    {
        setParameter (processor, "reverbType", (float) index);
        // roomSize, diffusion and the other listed parameters are set to 1.0, and modRate is not
        // touched.
        for (const auto* id : { "feedback", "roomSize", "diffusion", "modDepth", "earlySize", "earlyDecay", "dryWetMix" })
            setParameter (processor, id, 1.0f);
        setParameter (processor, "damping", 0.0f);
        setParameter (processor, "preDelay", 20.0f);
        setParameter (processor, "earlyLateMix", 0.5f);
    }
}

// The host's reset (its "flush your buffers", which JUCE's wrapper sends when processing stops):
// whatever the tail held, the chain then runs as a fresh instance with the same parameters, so
// that a bounce after it gives the very file the first one gave. The algorithm restarts in
// place, so the block after the reset makes no heap call.
TEST_P (EveryAlgorithm, AfterAResetTheChainRunsAsAFreshInstance)
{
    CindermoorAudioProcessor processor;
    heavySettings (processor, GetParam());
    test::prepare (processor, 48000.0, 512);

    const auto fresh = test::run (processor, test::silenceThenImpulse(), 512);
    // The peak from sample 11776 (23 blocks of 512) onward must be above zero, so the reset below
    // has a tail to clear.
    ASSERT_GT (test::peak (fresh, 512 * 23), 0.0f) << "a tail still rings at the end";

    processor.reset();
    std::vector<std::size_t> heapCalls;
    // heapCalls receives one count per block, so front() is the block right after the reset.
    const auto again = test::run (processor, test::silenceThenImpulse(), 512, &heapCalls);
    EXPECT_EQ (heapCalls.front(), 0u) << "the block after the reset";
    // The input starts with silence, so any output in its first 512 samples could only come from
    // the old tail.
    EXPECT_EQ (test::peak (again, 0, 512), 0.0f) << "the block after the reset holds no old tail";
    EXPECT_TRUE (test::sameBuffers (again, fresh)) << "the same input gives the same output after the reset";

    // A prepare at an unchanged setting (a host's next activation) does the same.
    test::prepare (processor, 48000.0, 512);
    // The same holds after a second prepare at the same settings.
    EXPECT_TRUE (test::sameBuffers (test::run (processor, test::silenceThenImpulse(), 512), fresh));
}

// JUCE's bypass passes the input through; when it ends, the reverb starts from silence instead
// of resuming the tail it held when the bypass began.
TEST_P (EveryAlgorithm, LeavingBypassStartsFromSilence)
{
    CindermoorAudioProcessor processor;
    heavySettings (processor, GetParam());
    test::prepare (processor, 48000.0, 512);
    const auto fresh = test::run (processor, test::silenceThenImpulse(), 512);

    juce::MidiBuffer midi;
    for (int block = 0; block < 8; ++block)
    {
        // buffer and input are made alike with the same seed, so the bypassed buffer can be
        // compared with an untouched copy.
        auto buffer = test::noise (2, 512, block);
        const auto input = test::noise (2, 512, block);

        ScopedAllocationCounter allocations;
        // Each bypassed block is counted for heap calls on its own.
        processor.processBlockBypassed (buffer, midi);
        ASSERT_EQ (allocations.count(), 0u);
        ASSERT_TRUE (test::sameBuffers (buffer, input)) << "bypassed, the output is the input";
    }

    std::vector<std::size_t> heapCalls;
    const auto after = test::run (processor, test::silenceThenImpulse(), 512, &heapCalls);
    EXPECT_EQ (heapCalls.front(), 0u) << "the first block after the bypass";
    EXPECT_EQ (test::peak (after, 0, 512), 0.0f) << "no frozen tail comes back";
    // The output after bypass must match the fresh render exactly.
    EXPECT_TRUE (test::sameBuffers (after, fresh));
}

// One instance per algorithm index, 0 to numAlgorithms - 1.
INSTANTIATE_TEST_SUITE_P (Chain, EveryAlgorithm, ::testing::Range (0, numAlgorithms));

// Every switch, from any algorithm to any other, builds the new one in memory set aside by
// prepareToPlay: the block that switches makes no heap call, at a small block and the largest
// room (whose lines are the longest).
TEST (Chain, EverySwitchBetweenTwoAlgorithmsMakesNoHeapCall)
{
    CindermoorAudioProcessor processor;
    // Room size 1 gives the longest delay lines and modDepth 1 the widest sweep, at a block of 64.
    setParameter (processor, "roomSize", 1.0f);
    setParameter (processor, "modDepth", 1.0f);
    test::prepare (processor, 48000.0, 64);

    auto buffer = test::noise (2, 64);
    juce::MidiBuffer midi;
    juce::StringArray allocating;

    for (int from = 0; from < numAlgorithms; ++from)
    {
        for (int to = 0; to < numAlgorithms; ++to)
        {
            // A pair with the same index makes no switch, so it is skipped.
            if (to == from)
                continue;

            setParameter (processor, "reverbType", (float) from);
            // This block may itself switch from the previous pair's target; it runs outside the
            // counter.
            processor.processBlock (buffer, midi);

            setParameter (processor, "reverbType", (float) to);
            // The counter is scoped to the switching block alone.
            ScopedAllocationCounter allocations;
            processor.processBlock (buffer, midi);

            // Failing pairs are collected with their counts, so one report lists every pair that
            // allocated rather than stopping at the first.
            if (allocations.count() != 0)
                allocating.add (juce::String (algorithmTable[(size_t) from].choice) + " to " + algorithmTable[(size_t) to].choice
                                + ": " + juce::String ((int) allocations.count()));

            // ASSERT_NE ends the test if any switch leaves no algorithm.
            ASSERT_NE (processor.getCurrentAlgorithm(), nullptr);
        }
    }

    EXPECT_TRUE (allocating.isEmpty()) << allocating.joinIntoString ("; ");
}

TEST (Chain, ResetOnlyFlagsTheRestartForTheNextBlock)
{
    RecordingChain chain;
    auto& [log, processor] = chain;
    test::prepare (processor, 48000.0, 256);
    test::run (processor, test::noise (2, 256), 256);

    {
        ScopedAllocationCounter allocations;
        // reset is counted for heap calls on its own, since it may be called on the audio thread.
        processor.reset();
        EXPECT_EQ (allocations.count(), 0u) << "reset may come on the audio thread";
    }
    EXPECT_EQ (log.created, 1) << "nothing is built in reset itself";

    EXPECT_EQ (log.restarted, 0) << "nor restarted";

    test::run (processor, test::noise (2, 256), 256);
    // The restart happens in the next block, once, in place, as created stays 1.
    EXPECT_EQ (log.restarted, 1) << "the next block restarts the algorithm";
    EXPECT_EQ (log.created, 1) << "in place";
    test::run (processor, test::noise (2, 256), 256);
    EXPECT_EQ (log.restarted, 1) << "once";
}
