/*
 * Declares the host's fourteen parameters and binds each one, once, to the value the audio thread
 * reads. createParameterLayout builds the layout that the value tree state is constructed with.
 * The ParameterValues constructor then looks up every ID in that state. It needs the layout to be
 * installed first, so the state must exist before ParameterValues. The reverb-type choices come
 * from the algorithm table.
 */
#include "Parameters.h"

#include "AlgorithmTable.h"

// The choices follow the order of algorithmTable, so a choice's index is the algorithm index that
// getIndex returns.
juce::StringArray reverbTypeChoices()
{
    juce::StringArray choices;
    for (const auto& algorithm : algorithmTable)
        choices.add (algorithm.choice);
    return choices;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using Float = juce::AudioParameterFloat;
    using Range = juce::NormalisableRange<float>;
    // Every ID carries the same version hint of 1.
    constexpr int versionHint = 1;
    const auto id = [] (const char* name) { return juce::ParameterID { name, versionHint }; };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The order of the arguments is the host order. Pre-delay runs from 0 to 150 ms in 1 ms steps,
    // and both cuts move in 5 Hz steps. Feedback, diffusion and early decay stop at 0.99, and
    // Reverb Type starts at choice 0.
    layout.add (std::make_unique<Float> (id (ParameterIDs::roomSize), "Room Size", 0.0f, 1.0f, 0.5f),
                std::make_unique<Float> (id (ParameterIDs::preDelay), "Pre-Delay", Range (0.0f, 150.0f, 1.0f), 0.0f),
                std::make_unique<Float> (id (ParameterIDs::feedback), "Feedback", 0.0f, 0.99f, 0.35f),
                std::make_unique<Float> (id (ParameterIDs::damping), "Damping", 0.0f, 1.0f, 0.5f),
                std::make_unique<Float> (id (ParameterIDs::diffusion), "Diffusion", 0.0f, 0.99f, 0.67f),
                std::make_unique<Float> (id (ParameterIDs::earlySize), "Early Size", 0.0f, 1.0f, 0.5f),
                std::make_unique<Float> (id (ParameterIDs::earlyDecay), "Early Decay", 0.0f, 0.99f, 0.35f),
                std::make_unique<Float> (id (ParameterIDs::modRate), "Mod Rate", 0.0f, 5.0f, 2.25f),
                std::make_unique<Float> (id (ParameterIDs::modDepth), "Mod Depth", 0.0f, 1.0f, 0.5f),
                std::make_unique<Float> (id (ParameterIDs::highCut), "High Cut", Range (200.0f, 20000.0f, 5.0f), 20000.0f),
                std::make_unique<Float> (id (ParameterIDs::lowCut), "Low Cut", Range (20.0f, 1000.0f, 5.0f), 20.0f),
                std::make_unique<Float> (id (ParameterIDs::earlyLateMix), "Early Reflections Mix", 0.0f, 1.0f, 0.0f),
                std::make_unique<Float> (id (ParameterIDs::dryWetMix), "Dry/Wet Mix", 0.0f, 1.0f, 0.35f),
                std::make_unique<juce::AudioParameterChoice> (id (ParameterIDs::reverbType), "Reverb Type", reverbTypeChoices(), 0));
    return layout;
}

namespace
{
    std::atomic<float>& rawValue (juce::AudioProcessorValueTreeState& state, const char* id)
    {
        // Looked up by ID once; the debug assertion catches an ID that the layout does not
        // declare.
        auto* value = state.getRawParameterValue (id);
        jassert (value != nullptr);
        return *value;
    }

    juce::AudioParameterChoice& choice (juce::AudioProcessorValueTreeState& state, const char* id)
    {
        // The cast also fails the assertion if the ID names a parameter that is not a choice.
        auto* parameter = dynamic_cast<juce::AudioParameterChoice*> (state.getParameter (id));
        jassert (parameter != nullptr);
        return *parameter;
    }
}

// All fourteen lookups happen here, once, so nothing searches by ID afterwards.
ParameterValues::ParameterValues (juce::AudioProcessorValueTreeState& state)
    : roomSize (rawValue (state, ParameterIDs::roomSize)),
      preDelay (rawValue (state, ParameterIDs::preDelay)),
      feedback (rawValue (state, ParameterIDs::feedback)),
      damping (rawValue (state, ParameterIDs::damping)),
      diffusion (rawValue (state, ParameterIDs::diffusion)),
      earlySize (rawValue (state, ParameterIDs::earlySize)),
      earlyDecay (rawValue (state, ParameterIDs::earlyDecay)),
      modRate (rawValue (state, ParameterIDs::modRate)),
      modDepth (rawValue (state, ParameterIDs::modDepth)),
      highCut (rawValue (state, ParameterIDs::highCut)),
      lowCut (rawValue (state, ParameterIDs::lowCut)),
      earlyLateMix (rawValue (state, ParameterIDs::earlyLateMix)),
      dryWetMix (rawValue (state, ParameterIDs::dryWetMix)),
      reverbType (choice (state, ParameterIDs::reverbType))
{
}
