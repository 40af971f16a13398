#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The host parameters: IDs, names, ranges and defaults live here and nowhere else. */
namespace ParameterIDs
{
    inline constexpr const char* roomSize     = "roomSize";
    inline constexpr const char* preDelay     = "preDelay";
    inline constexpr const char* feedback     = "feedback";
    inline constexpr const char* damping      = "damping";
    inline constexpr const char* diffusion    = "diffusion";
    inline constexpr const char* earlySize    = "earlySize";
    inline constexpr const char* earlyDecay   = "earlyDecay";
    inline constexpr const char* modRate      = "modRate";
    inline constexpr const char* modDepth     = "modDepth";
    inline constexpr const char* highCut      = "highCut";
    inline constexpr const char* lowCut       = "lowCut";
    inline constexpr const char* earlyLateMix = "earlyLateMix";
    inline constexpr const char* dryWetMix    = "dryWetMix";
    inline constexpr const char* reverbType   = "reverbType";
}

/** The value tree's type and the root tag of the saved state. */
inline constexpr const char* stateTreeType = "Cindermoor";

/** The algorithm choices, by algorithm index (AlgorithmTable.h). */
juce::StringArray reverbTypeChoices();

/** The fourteen parameters in host order. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** Pointers to the parameters' atomic values, looked up once so that the audio thread
    never searches by ID. */
struct ParameterValues
{
    explicit ParameterValues (juce::AudioProcessorValueTreeState& state);

    std::atomic<float>& roomSize;
    std::atomic<float>& preDelay;
    std::atomic<float>& feedback;
    std::atomic<float>& damping;
    std::atomic<float>& diffusion;
    std::atomic<float>& earlySize;
    std::atomic<float>& earlyDecay;
    std::atomic<float>& modRate;
    std::atomic<float>& modDepth;
    std::atomic<float>& highCut;
    std::atomic<float>& lowCut;
    std::atomic<float>& earlyLateMix;
    std::atomic<float>& dryWetMix;
    juce::AudioParameterChoice& reverbType;

    static float load (const std::atomic<float>& value) noexcept { return value.load (std::memory_order_relaxed); }
};
