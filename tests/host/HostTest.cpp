// The built VST3 bundle as a host sees it, through JUCE's own VST3 hosting.

#include "AlgorithmTable.h"
#include "AllocationCounter.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
    const juce::File bundle { CINDERMOOR_VST3_PATH };

    juce::PluginDescription describeBundle()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());
        return found.isEmpty() ? juce::PluginDescription() : *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 44100.0, int blockSize = 512)
    {
        juce::VST3PluginFormat format;
        juce::String error;
        auto instance = format.createInstanceFromDescription (describeBundle(), sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* p : instance.getParameters())
            if (p->getName (100) == name)
                return p;
        return nullptr;
    }

    bool setLayout (juce::AudioPluginInstance& instance, const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return instance.setBusesLayout (layout);
    }

    /** Runs `input` through the hosted plug-in in blocks of `blockSize`; `heapCalls`, when given,
        receives the number of heap calls each block's processBlock made. */
    juce::AudioBuffer<float> run (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input, int blockSize,
                                  std::vector<std::size_t>* heapCalls = nullptr)
    {
        juce::AudioBuffer<float> output;
        output.makeCopyOf (input);
        juce::MidiBuffer midi;
        for (int start = 0; start < output.getNumSamples(); start += blockSize)
        {
            const int length = std::min (blockSize, output.getNumSamples() - start);
            juce::AudioBuffer<float> block (output.getNumChannels(), length);
            for (int c = 0; c < output.getNumChannels(); ++c)
                block.copyFrom (c, 0, output, c, start, length);
            std::size_t calls = 0;
            {
                ScopedAllocationCounter counter;
                instance.processBlock (block, midi);
                calls = counter.count();
            }
            if (heapCalls != nullptr)
                heapCalls->push_back (calls);
            for (int c = 0; c < output.getNumChannels(); ++c)
                output.copyFrom (c, start, block, c, 0, length);
        }
        return output;
    }

    void selectAlgorithm (juce::AudioPluginInstance& instance, int index)
    {
        parameterNamed (instance, "Reverb Type")->setValueNotifyingHost ((float) index / (float) (numAlgorithms - 1));
    }
}

TEST (Host, IdentityOfTheBundle)
{
    ASSERT_TRUE (bundle.exists()) << bundle.getFullPathName();
    const auto description = describeBundle();
    EXPECT_EQ (description.name, "Cindermoor");
    EXPECT_EQ (description.manufacturerName, "Vennrick");
    EXPECT_EQ (description.version, "0.5.5");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_TRUE (description.category.contains ("Fx")) << description.category;
    EXPECT_FALSE (description.isInstrument);

    // The channel counts as the created instance's buses give them: JUCE 8 fills the
    // description from the bundle's moduleinfo.json, which holds none.
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);
}

TEST (Host, ParametersInOrderWithTheirNamesDefaultsAndRanges)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    // The plug-in's own parameter objects give the expected names, defaults and texts.
    CindermoorAudioProcessor reference;
    const auto& expected = reference.getParameters();
    const auto& hosted = instance->getParameters();
    ASSERT_EQ (hosted.size(), expected.size() + 1) << "fourteen parameters and JUCE's bypass";

    for (int i = 0; i < expected.size(); ++i)
    {
        const auto* e = expected[i];
        const auto* h = hosted[i];
        EXPECT_EQ (h->getName (100), e->getName (100)) << i;
        EXPECT_NEAR (h->getDefaultValue(), e->getDefaultValue(), 1e-6f) << e->getName (100);
        EXPECT_NEAR (h->getValue(), e->getDefaultValue(), 1e-6f) << e->getName (100);
        EXPECT_EQ (h->getText (0.0f, 100), e->getText (0.0f, 100)) << e->getName (100);
        EXPECT_EQ (h->getText (1.0f, 100), e->getText (1.0f, 100)) << e->getName (100);
        EXPECT_TRUE (h->isAutomatable());
    }

    EXPECT_EQ (hosted.getLast()->getName (100), "Bypass");
    EXPECT_EQ (hosted[13]->getText (7.0f / 11.0f, 100), "circulant8xFDN");
}

TEST (Host, AcceptsMatchingMonoAndStereoOnly)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    using Set = juce::AudioChannelSet;

    EXPECT_FALSE (setLayout (*instance, Set::mono(), Set::stereo()));
    EXPECT_FALSE (setLayout (*instance, Set::stereo(), Set::mono()));
    EXPECT_TRUE (setLayout (*instance, Set::mono(), Set::mono()));
    EXPECT_TRUE (setLayout (*instance, Set::stereo(), Set::stereo()));
}

TEST (Host, ImpulseGivesAReverbTailInMonoAndStereo)
{
    for (const auto& set : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
    {
        auto instance = load();
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (setLayout (*instance, set, set));
        instance->prepareToPlay (44100.0, 512);

        const int channels = set.size();
        const auto out = run (*instance, test::impulse (channels, 44100), 512);
        EXPECT_TRUE (test::allFinite (out));
        EXPECT_GT (test::peak (out, 4410), 1e-5f) << set.getDescription();
        instance->releaseResources();
    }
}

// The allocation checks below count the bundle's own heap calls too: the bundle takes malloc
// and operator new from this program, which defines counting ones. Building a component
// through the bundle's factory runs the bundle's code alone.
TEST (Host, HeapCallsInsideTheBundleAreCounted)
{
    if (! ScopedAllocationCounter::countsNew())
        GTEST_SKIP() << "the sanitizer runtime owns operator new in this build";

    // A loaded instance keeps the module loaded and entered.
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    const auto modules = bundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so");
    if (modules.isEmpty())
        GTEST_SKIP() << "the bundle holds no .so module on this platform";
    ASSERT_EQ (modules.size(), 1);
    juce::DynamicLibrary module;
    ASSERT_TRUE (module.open (modules[0].getFullPathName()));
    using GetFactory = Steinberg::IPluginFactory* (PLUGIN_API*) ();
    auto getFactory = reinterpret_cast<GetFactory> (module.getFunction ("GetPluginFactory"));
    ASSERT_NE (getFactory, nullptr);
    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    Steinberg::PClassInfo info {};
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
        if (factory->getClassInfo (i, &info) == Steinberg::kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            break;
    ASSERT_STREQ (info.category, kVstAudioEffectClass);

    void* component = nullptr;
    std::size_t heapCalls = 0;
    {
        ScopedAllocationCounter counter;
        factory->createInstance (info.cid, Steinberg::Vst::IComponent_iid, &component);
        heapCalls = counter.count();
    }
    ASSERT_NE (component, nullptr);
    static_cast<Steinberg::Vst::IComponent*> (component)->release();
    factory->release();
    EXPECT_GT (heapCalls, 0u);
}

namespace
{
    /** The plug-in's own state blob inside the state JUCE's host keeps for a VST3 component. */
    juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
    {
        juce::MemoryBlock component;
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (auto* child = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (child->getAllSubText());
        return component;
    }
}

TEST (Host, StateRoundTripThroughTheWrapper)
{
    auto first = load();
    ASSERT_NE (first, nullptr);

    // The values the plug-in ends up with, snapped to their steps.
    CindermoorAudioProcessor reference;
    for (int i = 0; i < 14; ++i)
    {
        const float value = 0.1f + 0.05f * (float) i;
        first->getParameters()[i]->setValueNotifyingHost (value);
        reference.getParameters()[i]->setValueNotifyingHost (value);
    }

    // Parameter changes reach the plug-in with the next block.
    first->prepareToPlay (44100.0, 256);
    run (*first, test::noise (2, 256), 256);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    const auto component = componentState (state);
    ASSERT_GT (component.getSize(), 15u);
    EXPECT_EQ (juce::String (static_cast<const char*> (component.getData()) + component.getSize() - 15, 15), "JUCEPrivateData");

    auto second = load();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());

    for (int i = 0; i < 14; ++i)
        EXPECT_NEAR (second->getParameters()[i]->getValue(), reference.getParameters()[i]->getValue(), 1e-6f)
            << reference.getParameters()[i]->getName (100);
}

namespace
{
    /** A host state like JUCE's, with `component` as the plug-in's own blob. */
    juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        if (xml == nullptr)
            return {};
        if (auto* child = xml->getChildByName ("IComponent"))
        {
            child->deleteAllTextElements();
            child->addTextElement (component.toBase64Encoding());
        }
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }
}

// A saved project whose trailer claims more private data than the blob holds must be
// refused whole: the plug-in keeps its parameters and the host does not crash.
TEST (Host, CorruptedTrailerSizesAreRefused)
{
    auto source = load();
    ASSERT_NE (source, nullptr);
    parameterNamed (*source, "Room Size")->setValueNotifyingHost (0.9f);
    juce::MemoryBlock hostState;
    source->getStateInformation (hostState);
    const auto valid = componentState (hostState);
    ASSERT_GT (valid.getSize(), 31u);

    std::vector<juce::MemoryBlock> corrupted;
    const size_t sizeField = valid.getSize() - 15 - 8;
    for (const juce::uint64 claimed : { (juce::uint64) valid.getSize(), (juce::uint64) valid.getSize() - 23,
                                        (juce::uint64) 1 << 40, ~(juce::uint64) 0, (juce::uint64) 1 << 63 })
    {
        auto blob = valid;
        auto* bytes = static_cast<juce::uint8*> (blob.getData());
        for (int b = 0; b < 8; ++b)
            bytes[sizeField + (size_t) b] = (juce::uint8) ((claimed >> (8 * b)) & 0xff);
        corrupted.push_back (blob);
    }

    // Only the size and the identifier, or less than a full trailer.
    juce::MemoryBlock trailerOnly;
    const juce::uint8 zeros[8] = {};
    trailerOnly.append (zeros, 8);
    trailerOnly.append ("JUCEPrivateData", 15);
    corrupted.push_back (trailerOnly);
    corrupted.emplace_back (static_cast<const char*> (valid.getData()) + valid.getSize() - 24, 24);

    for (const auto& blob : corrupted)
    {
        auto target = load();
        ASSERT_NE (target, nullptr);
        parameterNamed (*target, "Room Size")->setValueNotifyingHost (0.2f);
        target->prepareToPlay (44100.0, 64);
        run (*target, test::noise (2, 64), 64);

        target->setStateInformation (withComponentState (hostState, blob).getData(), (int) withComponentState (hostState, blob).getSize());
        run (*target, test::noise (2, 64), 64);
        EXPECT_NEAR (parameterNamed (*target, "Room Size")->getValue(), 0.2f, 1e-6f) << "blob of " << blob.getSize() << " bytes";
    }
}

// Every input the fuzzers ever flagged, handed to the plug-in as its saved state.
TEST (Host, FuzzRegressionsNeitherCrashNorCorrupt)
{
    const auto inputs = juce::File (CINDERMOOR_FUZZ_REGRESSIONS_DIR).findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (inputs.isEmpty());

    auto instance = load();
    ASSERT_NE (instance, nullptr);
    juce::MemoryBlock hostState;
    instance->getStateInformation (hostState);

    for (const auto& file : inputs)
    {
        juce::MemoryBlock input;
        ASSERT_TRUE (file.loadFileAsData (input));
        const auto state = withComponentState (hostState, input);
        instance->setStateInformation (state.getData(), (int) state.getSize());

        for (auto* parameter : instance->getParameters())
        {
            EXPECT_TRUE (std::isfinite (parameter->getValue())) << file.getFileName();
            EXPECT_GE (parameter->getValue(), 0.0f) << file.getFileName();
            EXPECT_LE (parameter->getValue(), 1.0f) << file.getFileName();
        }
    }
}

//==============================================================================
class HostedAlgorithm : public ::testing::TestWithParam<int> {};

TEST_P (HostedAlgorithm, SelectedByReverbTypeProducesATail)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    selectAlgorithm (*instance, GetParam());
    parameterNamed (*instance, "Dry/Wet Mix")->setValueNotifyingHost (1.0f);
    instance->prepareToPlay (44100.0, 512);

    const auto out = run (*instance, test::impulse (2, 44100), 512);
    EXPECT_TRUE (test::allFinite (out));
    EXPECT_GT (test::peak (out, 4410), 1e-6f);
}

namespace
{
    /** The algorithm at heavy settings (feedback, room size, diffusion, depth, early decay and
        wet mix at their tops, damping open; the modulation rate at its default), prepared. */
    std::unique_ptr<juce::AudioPluginInstance> loadHeavy (int index)
    {
        auto instance = load (48000.0, 512);
        if (instance == nullptr)
            return instance;

        selectAlgorithm (*instance, index);
        for (const auto* name : { "Feedback", "Room Size", "Diffusion", "Mod Depth", "Early Decay", "Dry/Wet Mix" })
            parameterNamed (*instance, name)->setValueNotifyingHost (1.0f);
        parameterNamed (*instance, "Damping")->setValueNotifyingHost (0.0f);
        parameterNamed (*instance, "Early Reflections Mix")->setValueNotifyingHost (0.5f);
        instance->prepareToPlay (48000.0, 512);
        return instance;
    }
}

namespace
{
    /** The plug-in's component as JUCE's hosting holds it (what the deprecated
        getPlatformSpecificData returns, typed). */
    Steinberg::Vst::IComponent* componentOf (const juce::AudioPluginInstance& instance)
    {
        struct Visitor : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
            Steinberg::Vst::IComponent* component = nullptr;
        };

        Visitor visitor;
        instance.getExtensions (visitor);
        return visitor.component;
    }

    /** What a host that stops processing without deactivating calls: the plug-in's
        IAudioProcessor::setProcessing. */
    void setProcessing (juce::AudioPluginInstance& instance, bool processing)
    {
        auto* component = componentOf (instance);
        ASSERT_NE (component, nullptr);
        Steinberg::Vst::IAudioProcessor* processor = nullptr;
        ASSERT_EQ (component->queryInterface (Steinberg::Vst::IAudioProcessor_iid, (void**) &processor), Steinberg::kResultOk);
        EXPECT_EQ (processor->setProcessing (processing ? 1 : 0), Steinberg::kResultOk);
        processor->release();
    }

    /** A way a host stops the plug-in and starts it again between two renders. */
    struct HostStop
    {
        const char* name;
        void (*stopAndStart) (juce::AudioPluginInstance&);
    };

    const HostStop hostStops[] {
        // Processing stopped and the component deactivated, then both started again, as a host
        // does at the end of an export: the reactivation prepares the plug-in anew.
        { "JUCE's hosted reset", [] (juce::AudioPluginInstance& instance) { instance.reset(); } },

        // A host that stops processing and starts it again without deactivating: the plug-in
        // is only reset, and restarts in the next block.
        { "processing stopped and started, still active", [] (juce::AudioPluginInstance& instance)
          {
              setProcessing (instance, false);
              setProcessing (instance, true);
          } },

        // The wrapper's own Bypass parameter: while bypassed the input passes unchanged.
        { "a bypass ended", [] (juce::AudioPluginInstance& instance)
          {
              auto* bypass = parameterNamed (instance, "Bypass");
              ASSERT_NE (bypass, nullptr);
              bypass->setValueNotifyingHost (1.0f);
              const auto noise = test::noise (2, 512 * 6);
              EXPECT_TRUE (test::sameBuffers (run (instance, noise, 512), noise)) << "bypassed, the output is the input";
              bypass->setValueNotifyingHost (0.0f);
          } },
    };
}

// However the host stops the plug-in, the next render starts from silence with no old tail and
// gives what a freshly loaded instance gives. No block makes a heap call, hosting and wrapper
// included, but the very first after loading: JUCE 7's hosting sizes its channel lists there.
TEST_P (HostedAlgorithm, StartsAgainFromSilenceAsAFreshInstanceDoes)
{
    auto fresh = loadHeavy (GetParam());
    ASSERT_NE (fresh, nullptr);
    const auto expected = run (*fresh, test::silenceThenImpulse(), 512);
    ASSERT_GT (test::peak (expected, 512 * 23), 0.0f) << "a tail still rings at the end";

    for (const auto& stop : hostStops)
    {
        SCOPED_TRACE (stop.name);
        auto instance = loadHeavy (GetParam());
        ASSERT_NE (instance, nullptr);

        std::vector<std::size_t> heapCalls;
        EXPECT_TRUE (test::sameBuffers (run (*instance, test::silenceThenImpulse(), 512, &heapCalls), expected));
        for (std::size_t block = 1; block < heapCalls.size(); ++block)
            EXPECT_EQ (heapCalls[block], 0u) << "heap calls of steady block " << block;

        stop.stopAndStart (*instance);
        heapCalls.clear();
        const auto after = run (*instance, test::silenceThenImpulse(), 512, &heapCalls);
        EXPECT_EQ (test::peak (after, 0, 512), 0.0f) << "no old tail in the first block";
        EXPECT_TRUE (test::sameBuffers (after, expected));
        for (std::size_t block = 0; block < heapCalls.size(); ++block)
            EXPECT_EQ (heapCalls[block], 0u) << "heap calls of block " << block << " after the stop";
    }
}

INSTANTIATE_TEST_SUITE_P (Host, HostedAlgorithm, ::testing::Range (0, numAlgorithms));

TEST (Host, CyclingThroughEveryAlgorithmWhileAudioRunsStaysFinite)
{
    auto instance = load (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    parameterNamed (*instance, "Feedback")->setValueNotifyingHost (1.0f);
    instance->prepareToPlay (48000.0, 256);

    const auto input = test::noise (2, 256);
    for (int round = 0; round < 2; ++round)
        for (int index = 0; index < numAlgorithms; ++index)
        {
            selectAlgorithm (*instance, index);
            const auto out = run (*instance, input, 256);
            const auto more = run (*instance, input, 256);
            ASSERT_TRUE (test::allFinite (out) && test::allFinite (more)) << index;
            EXPECT_LT (test::peak (more), 100.0f) << index;
        }
}

TEST (Host, EditorViewOpensAt1350By600AndChangesNoParameter)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display; scripts/test.sh provides a virtual one";

    auto instance = load();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());

    std::vector<float> before;
    for (auto* p : instance->getParameters())
        before.push_back (p->getValue());

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 1350);
        EXPECT_EQ (editor->getHeight(), 600);
    }

    for (int i = 0; i < (int) before.size(); ++i)
        EXPECT_EQ (instance->getParameters()[i]->getValue(), before[(size_t) i]) << instance->getParameters()[i]->getName (100);
}
