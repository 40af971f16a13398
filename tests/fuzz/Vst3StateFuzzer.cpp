// The whole VST3 state path: arbitrary bytes handed to the built bundle's component as
// its saved state, through JUCE's VST3 hosting, the plug-in's VST3 wrapper (trailer and
// private data) and the processor's restore.

#include "FuzzChecks.h"

namespace
{
    struct HostedPlugin
    {
        HostedPlugin()
        {
            juce::VST3PluginFormat format;
            juce::OwnedArray<juce::PluginDescription> found;
            format.findAllTypesForFile (found, CINDERMOOR_VST3_PATH);
            juce::String error;
            if (! found.isEmpty())
                instance = format.createInstanceFromDescription (*found[0], 44100.0, 512, error);

            if (instance == nullptr)
            {
                std::fprintf (stderr, "cannot load %s: %s\n", CINDERMOOR_VST3_PATH, error.toRawUTF8());
                std::abort();
            }

            juce::MemoryBlock state;
            instance->getStateInformation (state);
            hostState = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        }

        /** JUCE's host keeps a VST3 plug-in's state as XML with the component's bytes in base64. */
        juce::MemoryBlock hostStateWith (const uint8_t* data, size_t size) const
        {
            juce::XmlElement xml (*hostState);
            if (auto* component = xml.getChildByName ("IComponent"))
            {
                component->deleteAllTextElements();
                component->addTextElement (juce::MemoryBlock (data, size).toBase64Encoding());
            }
            juce::MemoryBlock result;
            juce::AudioProcessor::copyXmlToBinary (xml, result);
            return result;
        }

        juce::ScopedJuceInitialiser_GUI juce;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        std::unique_ptr<juce::XmlElement> hostState;
    };
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Made once and never destroyed: JUCE's shutdown must not race the fuzzer's exit.
    static auto& plugin = *new HostedPlugin();

    const auto state = plugin.hostStateWith (data, size);
    plugin.instance->setStateInformation (state.getData(), (int) state.getSize());
    fuzz::dispatchPendingMessages();
    fuzz::checkParameters (*plugin.instance);
    return 0;
}
