#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** The editor's colour scheme: JUCE's V4 look with gray-blue knobs, light text and a
    see-through chooser. All drawing is the base class's. */
class GrayBlueLookAndFeel : public juce::LookAndFeel_V4
{
public:
    GrayBlueLookAndFeel();
    ~GrayBlueLookAndFeel() override = default;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrayBlueLookAndFeel)
};

/** The plug-in window: thirteen rotary knobs with their labels, the grouped algorithm
    chooser, the title and the version text, at a fixed 1350 x 600. The widgets reach the
    parameters only through JUCE's attachments; the processor itself is never used. */
class CindermoorAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    /** The processor and its parameter store must outlive the editor. */
    CindermoorAudioProcessorEditor (CindermoorAudioProcessor& processor, juce::AudioProcessorValueTreeState& state);
    ~CindermoorAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The knob bound to a parameter ID and the label under it; nullptr for an ID that has
        no knob (for inspection, e.g. by tests). */
    juce::Slider* findKnob (juce::StringRef parameterID) noexcept;
    juce::Label* findKnobLabel (juce::StringRef parameterID) noexcept;

    juce::ComboBox& getReverbTypeComboBox() noexcept { return reverbTypeComboBox; }
    juce::Label& getReverbTypeLabel() noexcept { return reverbTypeLabel; }

    /** The two-line text in the top right corner: the registered version and the web address. */
    static juce::String versionText();

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    /** Where a knob stands: a top-row or bottom-row cell, or the tall one between the rows. */
    enum class Row { top, bottom, tall };

    /** One row of the knob table that drives construction and layout. */
    struct Knob
    {
        const char* parameterID;
        const char* labelText;
        juce::Label CindermoorAudioProcessorEditor::* label;
        juce::Slider CindermoorAudioProcessorEditor::* slider;
        std::unique_ptr<SliderAttachment> CindermoorAudioProcessorEditor::* attachment;
        int column;     // of the eight knob columns
        int columnSpan;
        Row row;
    };

    static const std::array<Knob, 13> knobs;

    const Knob* findKnobEntry (juce::StringRef parameterID) const noexcept;

    // Kept for the editor's lifetime; the widgets reach the parameters through the store.
    [[maybe_unused]] CindermoorAudioProcessor& processorRef;
    juce::AudioProcessorValueTreeState& valueTreeState;

    juce::Label roomSizeLabel, preDelayLabel, feedbackLabel, dampingLabel, diffusionLabel,
                earlySizeLabel, earlyDecayLabel, modRateLabel, modDepthLabel, highCutLabel,
                lowCutLabel, earlyLateMixLabel, dryWetMixLabel;
    juce::Label reverbTypeLabel;

    juce::Slider roomSizeSlider, preDelaySlider, feedbackSlider, dampingSlider, diffusionSlider,
                 earlySizeSlider, earlyDecaySlider, modRateSlider, modDepthSlider, highCutSlider,
                 lowCutSlider, earlyLateMixSlider, dryWetMixSlider;
    juce::ComboBox reverbTypeComboBox;

    std::unique_ptr<SliderAttachment> roomSizeAttachment, preDelayAttachment, feedbackAttachment,
                                      dampingAttachment, diffusionAttachment, earlySizeAttachment,
                                      earlyDecayAttachment, modRateAttachment, modDepthAttachment,
                                      highCutAttachment, lowCutAttachment, earlyLateMixAttachment,
                                      dryWetMixAttachment;
    std::unique_ptr<ComboBoxAttachment> reverbTypeAttachment;

    int textBoxWidth = 70;
    int textBoxHeight = 25;

    // Set on this editor only (never as JUCE's process-wide default), so that every open
    // editor of every instance keeps its own scheme; the destructor detaches it first.
    GrayBlueLookAndFeel grayBlueLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CindermoorAudioProcessorEditor)
};
