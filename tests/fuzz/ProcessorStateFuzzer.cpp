// The processor's own state restore with arbitrary bytes.

#include "FuzzChecks.h"
#include "PluginProcessor.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Made once and never destroyed: JUCE's shutdown must not race the fuzzer's exit.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    static auto& processor = *new CindermoorAudioProcessor();
    juce::ignoreUnused (juce);

    processor.setStateInformation (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()));
    fuzz::dispatchPendingMessages();
    fuzz::checkParameters (processor);
    return 0;
}
