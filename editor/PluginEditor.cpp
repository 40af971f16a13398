#include "PluginEditor.h"

#include "AlgorithmTable.h"

//==============================================================================
GrayBlueLookAndFeel::GrayBlueLookAndFeel()
{
    setColour (juce::Slider::thumbColourId, juce::Colours::aliceblue);
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::lightsteelblue);
    setColour (juce::Slider::trackColourId, juce::Colours::lightslategrey);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::aliceblue);
    setColour (juce::Slider::textBoxTextColourId, juce::Colours::aliceblue);
    setColour (juce::Label::textColourId, juce::Colours::aliceblue);
    // Alpha 0: the chooser lets the dark window background show through its outline.
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xAA88CC));
    setColour (juce::ComboBox::buttonColourId, juce::Colours::slategrey);
    setColour (juce::ComboBox::textColourId, juce::Colours::aliceblue);
    setColour (juce::ComboBox::outlineColourId, juce::Colours::aliceblue);
    setColour (juce::ComboBox::arrowColourId, juce::Colours::aliceblue);
}

//==============================================================================
namespace
{
    // A neutral address under the reserved ".example" top-level domain, which no one can
    // register: it belongs to this project's name and to nobody else.
    constexpr const char* webAddress = "www.cindermoor.example";

    // JUCE's combo-box attachment maps the choice index to the item's position among the
    // items (headings and separators not counted), so the items are added in algorithm index
    // order, each group under its heading.
    void fillChooser (juce::ComboBox& comboBox)
    {
        juce::String heading;

        for (size_t index = 0; index < algorithmTable.size(); ++index)
        {
            const auto& algorithm = algorithmTable[index];

            if (heading != algorithm.chooserHeading)
            {
                if (index > 0)
                    comboBox.addSeparator();

                heading = algorithm.chooserHeading;
                comboBox.addSectionHeading (heading);
            }

            comboBox.addItem (algorithm.chooserText, (int) index + 1);
        }
    }
}

using Editor = CindermoorAudioProcessorEditor;

// The knobs stand on a grid of eight columns: room size over pre-delay in column 0, the
// tall decay knob across columns 1 and 2 between the rows, and two knobs in each of the
// columns 3 to 7.
const std::array<Editor::Knob, 13> Editor::knobs { {
    { ParameterIDs::roomSize, "Room Size", &Editor::roomSizeLabel, &Editor::roomSizeSlider, &Editor::roomSizeAttachment, 0, 1, Row::top },
    { ParameterIDs::preDelay, "Pre-Delay", &Editor::preDelayLabel, &Editor::preDelaySlider, &Editor::preDelayAttachment, 0, 1, Row::bottom },
    { ParameterIDs::feedback, "Decay Time", &Editor::feedbackLabel, &Editor::feedbackSlider, &Editor::feedbackAttachment, 1, 2, Row::tall },
    { ParameterIDs::damping, "Damping", &Editor::dampingLabel, &Editor::dampingSlider, &Editor::dampingAttachment, 3, 1, Row::top },
    { ParameterIDs::diffusion, "Diffusion", &Editor::diffusionLabel, &Editor::diffusionSlider, &Editor::diffusionAttachment, 3, 1, Row::bottom },
    { ParameterIDs::earlySize, "Early Size", &Editor::earlySizeLabel, &Editor::earlySizeSlider, &Editor::earlySizeAttachment, 4, 1, Row::top },
    { ParameterIDs::earlyDecay, "Early Decay", &Editor::earlyDecayLabel, &Editor::earlyDecaySlider, &Editor::earlyDecayAttachment, 4, 1, Row::bottom },
    { ParameterIDs::modRate, "Mod Rate", &Editor::modRateLabel, &Editor::modRateSlider, &Editor::modRateAttachment, 5, 1, Row::top },
    { ParameterIDs::modDepth, "Mod Depth", &Editor::modDepthLabel, &Editor::modDepthSlider, &Editor::modDepthAttachment, 5, 1, Row::bottom },
    { ParameterIDs::highCut, "High Cut", &Editor::highCutLabel, &Editor::highCutSlider, &Editor::highCutAttachment, 6, 1, Row::top },
    { ParameterIDs::lowCut, "Low Cut", &Editor::lowCutLabel, &Editor::lowCutSlider, &Editor::lowCutAttachment, 6, 1, Row::bottom },
    { ParameterIDs::earlyLateMix, "Early Reflections Mix", &Editor::earlyLateMixLabel, &Editor::earlyLateMixSlider, &Editor::earlyLateMixAttachment, 7, 1, Row::top },
    { ParameterIDs::dryWetMix, "Dry/Wet Mix", &Editor::dryWetMixLabel, &Editor::dryWetMixSlider, &Editor::dryWetMixAttachment, 7, 1, Row::bottom },
} };

//==============================================================================
CindermoorAudioProcessorEditor::CindermoorAudioProcessorEditor (CindermoorAudioProcessor& processor,
                                                                juce::AudioProcessorValueTreeState& state)
    : AudioProcessorEditor (&processor),
      processorRef (processor),
      valueTreeState (state)
{
    auto setUpLabel = [this] (juce::Label& label, const char* text)
    {
        label.setText (text, juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        addAndMakeVisible (label);
    };

    for (const auto& knob : knobs)
        setUpLabel (this->*knob.label, knob.labelText);

    setUpLabel (reverbTypeLabel, "Reverb Type:");

    addAndMakeVisible (reverbTypeComboBox);
    fillChooser (reverbTypeComboBox);
    reverbTypeComboBox.setSelectedId (1, juce::sendNotificationAsync);
    reverbTypeComboBox.setJustificationType (juce::Justification::centred);

    // The attachment moves the chooser to the current choice, so an editor opened on a
    // running instance shows the algorithm that runs, not the first item.
    reverbTypeAttachment = std::make_unique<ComboBoxAttachment> (valueTreeState, ParameterIDs::reverbType, reverbTypeComboBox);

    for (const auto& knob : knobs)
    {
        auto& slider = this->*knob.slider;
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, textBoxWidth, textBoxHeight);
        addAndMakeVisible (slider);
        this->*knob.attachment = std::make_unique<SliderAttachment> (valueTreeState, knob.parameterID, slider);
    }

    // The widgets have no look-and-feel of their own and find this one through their parent.
    setLookAndFeel (&grayBlueLookAndFeel);

    setSize (1350, 600);
}

CindermoorAudioProcessorEditor::~CindermoorAudioProcessorEditor()
{
    // The scheme is destroyed before the widgets (it is declared last); nothing may still
    // refer to it by then.
    setLookAndFeel (nullptr);
}

//==============================================================================
juce::String CindermoorAudioProcessorEditor::versionText()
{
    // The version the plug-in registers with the host, from the build's version setting.
    return juce::String ("Version ") + CINDERMOOR_VERSION_STRING + "\n " + webAddress;
}

void CindermoorAudioProcessorEditor::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    g.fillAll (juce::Colour::fromRGB (32, 32, 32));

    g.setColour (juce::Colours::aliceblue);
    g.setFont (32.0f);
    g.drawFittedText ("Cindermoor", 25, 10, 350, 45, juce::Justification::left, 1);

    g.setFont (16.0f);
    g.drawFittedText (versionText(), w - 375, 15, 350, 45, juce::Justification::right, 2);

    g.setColour (juce::Colour::fromRGB (95, 68, 88));
    g.fillRoundedRectangle (25.0f, 80.0f, (float) (w - 50), (float) (h - 160), 25.0f);
}

void CindermoorAudioProcessorEditor::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    const int colW = (w - 60) / 8;
    const int rowH = (h - 280) / 2;
    const int tallH = (int) (rowH * 1.75);

    for (const auto& knob : knobs)
    {
        const int x = knob.column * colW + 30;
        const int width = knob.columnSpan * colW;
        const int y = knob.row == Row::top ? 100 : knob.row == Row::bottom ? rowH + 150 : 145;
        const int height = knob.row == Row::tall ? tallH : rowH;

        (this->*knob.slider).setBounds (x, y, width, height);
        // Each label is centred under its knob.
        (this->*knob.label).setBounds (x + width / 2 - 75, y + height + 7, 150, 20);
    }

    reverbTypeComboBox.setBounds (w - 250, h - 65, 225, 20);
    reverbTypeComboBox.setJustificationType (juce::Justification::left);

    reverbTypeLabel.setBounds (w - 400, h - 65, 150, 20);
    reverbTypeLabel.setJustificationType (juce::Justification::right);
}

//==============================================================================
const CindermoorAudioProcessorEditor::Knob* CindermoorAudioProcessorEditor::findKnobEntry (juce::StringRef parameterID) const noexcept
{
    for (const auto& knob : knobs)
        if (juce::String (knob.parameterID) == parameterID)
            return &knob;

    return nullptr;
}

juce::Slider* CindermoorAudioProcessorEditor::findKnob (juce::StringRef parameterID) noexcept
{
    const auto* knob = findKnobEntry (parameterID);
    return knob != nullptr ? &(this->*knob->slider) : nullptr;
}

juce::Label* CindermoorAudioProcessorEditor::findKnobLabel (juce::StringRef parameterID) noexcept
{
    const auto* knob = findKnobEntry (parameterID);
    return knob != nullptr ? &(this->*knob->label) : nullptr;
}
