/*
 * Tests the plugin editor against a live processor. They check its fixed size and every widget's
 * bounds, label and slider setup, and the algorithm chooser's menu and two-way link to reverbType.
 * They also check that each knob tracks its parameter both ways and that the version text reads as
 * expected. Further tests confirm the gray-blue look-and-feel sets only its own colours, and that
 * each editor keeps its own scheme and leaves the global default unchanged. Finally the editor is
 * rendered offscreen, written out as a PNG and sampled pixel by pixel.
 */
#include "AlgorithmTable.h"
#include "PluginEditor.h"
#include "ProcessorTestHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using test::getParameter;
using test::setParameter;

namespace
{
    std::unique_ptr<CindermoorAudioProcessorEditor> openEditor (CindermoorAudioProcessor& processor)
    {
        // A failed cast gives null and only records a failure here; callers ASSERT before they
        // dereference it.
        auto* editor = dynamic_cast<CindermoorAudioProcessorEditor*> (processor.createEditor());
        EXPECT_NE (editor, nullptr);
        return std::unique_ptr<CindermoorAudioProcessorEditor> (editor);
    }

    // Fourteen IDs: thirteen knobs plus reverbType, which is shown by the combo box.
    const char* const allParameterIDs[] = { "roomSize", "preDelay", "feedback", "damping", "diffusion",
                                            "earlySize", "earlyDecay", "modRate", "modDepth", "highCut",
                                            "lowCut", "earlyLateMix", "dryWetMix", "reverbType" };

    std::vector<float> parameterValues (CindermoorAudioProcessor& processor)
    {
        std::vector<float> values;
        for (auto* id : allParameterIDs)
            values.push_back (getParameter (processor, id));
        return values;
    }

    // Returns the slider's first Label child, its text box, or null when it has none.
    juce::Label* textBoxOf (juce::Slider& slider)
    {
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label;
        return nullptr;
    }

    // Opaque ARGB values compared exactly with snapshot pixels, so blended edge pixels never
    // match.
    constexpr juce::uint32 background = 0xFF202020;
    constexpr juce::uint32 panel = 0xFF5F4458;
    constexpr juce::uint32 aliceblue = 0xFFF0F8FF;
    constexpr juce::uint32 lightsteelblue = 0xFFB0C4DE;

    // Scans the area row by row and stops at the first exact match.
    bool containsColour (const juce::Image& image, juce::Rectangle<int> area, juce::uint32 argb)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getARGB() == argb)
                    return true;
        return false;
    }
}

TEST (Editor, ProcessorBuildsAFixedSizeEditor)
{
    CindermoorAudioProcessor processor;
    EXPECT_TRUE (processor.hasEditor());

    auto editor = openEditor (processor);
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1350);
    EXPECT_EQ (editor->getHeight(), 600);
    EXPECT_FALSE (editor->isResizable());
    // 28 children fit thirteen knobs, thirteen labels, the chooser and its label.
    EXPECT_EQ (editor->getNumChildComponents(), 28);
}

TEST (Editor, WidgetBoundsAndLabelsAt1350x600)
{
    struct Row { const char* id; const char* labelText; juce::Rectangle<int> knob, label; };
    // Knob columns step by 161 from x = 30. The decay knob spans two columns (322 wide), so the
    // next column starts at 513. Each label sits 5 px in and 7 px below its knob: 100 + 160 + 7 =
    // 267. The decay label centres 150 px under 322: 191 + 86 = 277.
    const Row rows[] = {
        { "roomSize", "Room Size", { 30, 100, 161, 160 }, { 35, 267, 150, 20 } },
        { "preDelay", "Pre-Delay", { 30, 310, 161, 160 }, { 35, 477, 150, 20 } },
        { "feedback", "Decay Time", { 191, 145, 322, 280 }, { 277, 432, 150, 20 } },
        { "damping", "Damping", { 513, 100, 161, 160 }, { 518, 267, 150, 20 } },
        { "diffusion", "Diffusion", { 513, 310, 161, 160 }, { 518, 477, 150, 20 } },
        { "earlySize", "Early Size", { 674, 100, 161, 160 }, { 679, 267, 150, 20 } },
        { "earlyDecay", "Early Decay", { 674, 310, 161, 160 }, { 679, 477, 150, 20 } },
        { "modRate", "Mod Rate", { 835, 100, 161, 160 }, { 840, 267, 150, 20 } },
        { "modDepth", "Mod Depth", { 835, 310, 161, 160 }, { 840, 477, 150, 20 } },
        { "highCut", "High Cut", { 996, 100, 161, 160 }, { 1001, 267, 150, 20 } },
        { "lowCut", "Low Cut", { 996, 310, 161, 160 }, { 1001, 477, 150, 20 } },
        { "earlyLateMix", "Early Reflections Mix", { 1157, 100, 161, 160 }, { 1162, 267, 150, 20 } },
        { "dryWetMix", "Dry/Wet Mix", { 1157, 310, 161, 160 }, { 1162, 477, 150, 20 } },
    };

    CindermoorAudioProcessor processor;
    auto editor = openEditor (processor);
    // The panel runs from x 25 to 1325 and from y 80 to 520.
    const juce::Rectangle<int> panelArea { 25, 80, 1300, 440 };

    for (const auto& row : rows)
    {
        auto* knob = editor->findKnob (row.id);
        auto* label = editor->findKnobLabel (row.id);
        ASSERT_NE (knob, nullptr) << row.id;
        ASSERT_NE (label, nullptr) << row.id;

        EXPECT_EQ (knob->getBounds(), row.knob) << row.id;
        EXPECT_EQ (label->getBounds(), row.label) << row.id;
        EXPECT_TRUE (panelArea.contains (knob->getBounds())) << row.id;
        EXPECT_TRUE (panelArea.contains (label->getBounds())) << row.id;

        EXPECT_EQ (label->getText(), row.labelText) << row.id;
        EXPECT_EQ (label->getJustificationType(), juce::Justification::centred) << row.id;
        EXPECT_TRUE (knob->isVisible() && label->isVisible()) << row.id;
        EXPECT_EQ (knob->getParentComponent(), editor.get()) << row.id;

        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag) << row.id;
        EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::TextBoxBelow) << row.id;
        EXPECT_TRUE (knob->isTextBoxEditable()) << row.id;
        EXPECT_EQ (knob->getTextBoxWidth(), 70) << row.id;
        EXPECT_EQ (knob->getTextBoxHeight(), 25) << row.id;
    }

    EXPECT_EQ (editor->findKnob ("reverbType"), nullptr);

    auto& chooser = editor->getReverbTypeComboBox();
    auto& chooserLabel = editor->getReverbTypeLabel();
    // The chooser's right edge, 1100 + 225 = 1325, meets the panel's, and its label ends where the
    // chooser starts.
    EXPECT_EQ (chooser.getBounds(), juce::Rectangle<int> (1100, 535, 225, 20));
    EXPECT_EQ (chooser.getJustificationType(), juce::Justification::left);
    EXPECT_EQ (chooser.getRight(), panelArea.getRight());
    EXPECT_EQ (chooserLabel.getBounds(), juce::Rectangle<int> (950, 535, 150, 20));
    EXPECT_EQ (chooserLabel.getText(), "Reverb Type:");
    EXPECT_EQ (chooserLabel.getJustificationType(), juce::Justification::right);
    EXPECT_EQ (chooserLabel.getRight(), chooser.getX());

    // Laying out again keeps the same bounds and justifications.
    editor->resized();
    EXPECT_EQ (chooser.getJustificationType(), juce::Justification::left);
    EXPECT_EQ (editor->findKnob ("feedback")->getBounds(), juce::Rectangle<int> (191, 145, 322, 280));
}

TEST (Editor, ChooserListsTheTwelveAlgorithmsInIndexOrderUnderFourHeadings)
{
    CindermoorAudioProcessor processor;
    auto editor = openEditor (processor);
    auto& chooser = editor->getReverbTypeComboBox();

    // "#" marks a heading, "-" a separator, otherwise an item with its ID.
    const juce::StringArray expected {
        "#Allpass Rings", "1 Dattorro Plate", "2 Dattorro Hall", "3 Gardner Small Room", "4 Gardner Medium Room", "5 Gardner Large Room",
        "-", "#Schroeder Reverbs", "6 Freeverb",
        "-", "#Feedback Delay Networks", "7 Anderson 8th Order FDN", "8 Circulant 8th Order FDN", "9 Hadamard 8th Order FDN", "10 Householder 8th Order FDN",
        "-", "#Special FX", "11 Constellation", "12 Event Horizon",
    };

    juce::StringArray entries;
    // Item IDs are the algorithm index plus 1, because ComboBox uses ID 0 for no selection.
    for (juce::PopupMenu::MenuItemIterator it (*chooser.getRootMenu()); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            entries.add ("-");
        else if (item.isSectionHeader)
            entries.add ("#" + item.text);
        else
            entries.add (juce::String (item.itemID) + " " + item.text);
    }
    EXPECT_EQ (entries, expected);

    // getNumItems counts only real items, not headings or separators.
    ASSERT_EQ (chooser.getNumItems(), numAlgorithms);
    EXPECT_EQ (chooser.getItemText (7), "Circulant 8th Order FDN");
    // A new editor shows ID 1, the parameter's index 0.
    EXPECT_EQ (chooser.getSelectedId(), 1);
}

TEST (Editor, ChoosingAnItemSetsTheAlgorithm)
{
    CindermoorAudioProcessor processor;
    auto editor = openEditor (processor);
    auto& chooser = editor->getReverbTypeComboBox();

    // ID 6 is index 5, so the parameter becomes 5.
    chooser.setSelectedId (6, juce::sendNotificationSync);
    EXPECT_EQ (chooser.getText(), "Freeverb");
    EXPECT_EQ (getParameter (processor, "reverbType"), 5.0f);

    // Going down from the last index makes each call differ from the previous selection, so each
    // one notifies.
    for (int index = numAlgorithms - 1; index >= 0; --index)
    {
        chooser.setSelectedItemIndex (index, juce::sendNotificationSync);
        EXPECT_EQ (getParameter (processor, "reverbType"), (float) index);
    }
}

TEST (Editor, FollowsTheHostsAlgorithmChoice)
{
    CindermoorAudioProcessor processor;

    // Opened on an instance that already runs the circulant network.
    setParameter (processor, "reverbType", 7.0f);
    const auto before = parameterValues (processor);
    auto editor = openEditor (processor);
    auto& chooser = editor->getReverbTypeComboBox();
    EXPECT_EQ (chooser.getText(), "Circulant 8th Order FDN");
    EXPECT_EQ (chooser.getSelectedId(), 8);
    // Opening must set the chooser from the parameter without writing any value back.
    EXPECT_EQ (parameterValues (processor), before);

    // A host change while the editor is open.
    for (int index = 0; index < numAlgorithms; ++index)
    {
        // Each host value must show as the same chooser index.
        setParameter (processor, "reverbType", (float) index);
        EXPECT_EQ (chooser.getSelectedItemIndex(), index);
    }
    setParameter (processor, "reverbType", 7.0f);
    EXPECT_EQ (chooser.getText(), "Circulant 8th Order FDN");
}

TEST (Editor, OpeningTheEditorChangesNoParameter)
{
    CindermoorAudioProcessor processor;
    // Non-default values, so a reset to defaults on opening or closing would show up.
    const std::pair<const char*, float> settings[] = { { "roomSize", 0.9f }, { "preDelay", 42.0f }, { "feedback", 0.8f },
                                                       { "highCut", 6000.0f }, { "lowCut", 300.0f }, { "reverbType", 11.0f } };
    for (const auto& [id, value] : settings)
        setParameter (processor, id, value);

    const auto before = parameterValues (processor);
    auto editor = openEditor (processor);
    EXPECT_EQ (parameterValues (processor), before);
    editor.reset();
    EXPECT_EQ (parameterValues (processor), before);
}

TEST (Editor, EveryKnobIsBoundToItsParameter)
{
    CindermoorAudioProcessor processor;
    auto editor = openEditor (processor);

    for (auto* id : allParameterIDs)
    {
        if (juce::String (id) == "reverbType")
            continue;

        auto* knob = editor->findKnob (id);
        ASSERT_NE (knob, nullptr) << id;
        auto* parameter = processor.getValueTreeState().getParameter (id);
        const auto& range = parameter->getNormalisableRange();

        EXPECT_DOUBLE_EQ (knob->getMinimum(), range.start) << id;
        EXPECT_DOUBLE_EQ (knob->getMaximum(), range.end) << id;
        EXPECT_FLOAT_EQ ((float) knob->getValue(), getParameter (processor, id)) << id;

        // Host to knob: three quarters of the range.
        const float hostValue = range.snapToLegalValue (range.convertFrom0to1 (0.75f));
        setParameter (processor, id, hostValue);
        EXPECT_FLOAT_EQ ((float) knob->getValue(), hostValue) << id;

        // Knob to host: a quarter of the range, as a drag or a typed value would set it.
        const float userValue = range.snapToLegalValue (range.convertFrom0to1 (0.25f));
        knob->setValue (userValue, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (getParameter (processor, id), userValue) << id;

        // Typing a value into the text box sets the parameter too.
        const float typedValue = range.snapToLegalValue (range.convertFrom0to1 (0.5f));
        auto* textBox = textBoxOf (*knob);
        ASSERT_NE (textBox, nullptr) << id;
        // getTextFromValue formats the value as the knob displays it, so the text box must parse
        // its own format back.
        textBox->setText (knob->getTextFromValue (typedValue), juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (getParameter (processor, id), typedValue) << id;

        // Double-click returns the default.
        EXPECT_FLOAT_EQ ((float) knob->getDoubleClickReturnValue(), range.convertFrom0to1 (parameter->getDefaultValue())) << id;
    }
}

TEST (Editor, VersionTextShowsTheRegisteredVersion)
{
    const auto text = CindermoorAudioProcessorEditor::versionText();
    const auto lines = juce::StringArray::fromLines (text);
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (lines[0], "Version 0.5.5");
    EXPECT_EQ (lines[0], juce::String ("Version ") + JucePlugin_VersionString);
    // The second line starts with a space and, once trimmed, ends with ".example".
    EXPECT_TRUE (lines[1].startsWithChar (' '));
    EXPECT_TRUE (lines[1].trim().endsWith (".example"));
}

//==============================================================================
TEST (GrayBlueLookAndFeel, SetsElevenColoursAndLeavesTheRest)
{
    const GrayBlueLookAndFeel scheme;
    // A stock LookAndFeel_V4 supplies the reference for colours the scheme must not change.
    const juce::LookAndFeel_V4 stock;

    const std::pair<int, juce::uint32> set[] = {
        { juce::Slider::thumbColourId, 0xFFF0F8FF },
        { juce::Slider::rotarySliderFillColourId, 0xFFB0C4DE },
        { juce::Slider::trackColourId, 0xFF778899 },
        { juce::Slider::textBoxOutlineColourId, 0xFFF0F8FF },
        { juce::Slider::textBoxTextColourId, 0xFFF0F8FF },
        { juce::Label::textColourId, 0xFFF0F8FF },
        { juce::ComboBox::backgroundColourId, 0x00AA88CC },
        { juce::ComboBox::buttonColourId, 0xFF708090 },
        { juce::ComboBox::textColourId, 0xFFF0F8FF },
        { juce::ComboBox::outlineColourId, 0xFFF0F8FF },
        { juce::ComboBox::arrowColourId, 0xFFF0F8FF },
    };
    for (const auto& [id, argb] : set)
        EXPECT_EQ (scheme.findColour (id).getARGB(), argb) << std::hex << id;

    // The chooser background is fully transparent, which the render test checks through the
    // chooser.
    EXPECT_EQ (scheme.findColour (juce::ComboBox::backgroundColourId).getAlpha(), 0);

    const int untouched[] = {
        juce::Slider::rotarySliderOutlineColourId, juce::Slider::backgroundColourId,
        juce::Slider::textBoxBackgroundColourId, juce::Slider::textBoxHighlightColourId,
        juce::Label::backgroundColourId, juce::Label::outlineColourId,
        juce::Label::textWhenEditingColourId,
        juce::ComboBox::focusedOutlineColourId,
        juce::PopupMenu::backgroundColourId, juce::PopupMenu::textColourId,
        juce::PopupMenu::headerTextColourId, juce::PopupMenu::highlightedBackgroundColourId,
        juce::PopupMenu::highlightedTextColourId,
        juce::ResizableWindow::backgroundColourId,
    };
    for (const auto id : untouched)
    {
        // Each ID must be specified by the stock scheme, so the comparison never matches two unset
        // colours.
        ASSERT_TRUE (stock.isColourSpecified (id)) << std::hex << id;
        EXPECT_EQ (scheme.findColour (id), stock.findColour (id)) << std::hex << id;
    }
}

TEST (GrayBlueLookAndFeel, EditorUsesItsOwnSchemeAndLeavesTheDefaultAlone)
{
    // Kept by reference so the test can tell whether the editor replaced the global default.
    auto& defaultBefore = juce::LookAndFeel::getDefaultLookAndFeel();
    const auto defaultThumb = defaultBefore.findColour (juce::Slider::thumbColourId);

    CindermoorAudioProcessor processor;
    auto editor = openEditor (processor);

    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &defaultBefore);
    EXPECT_EQ (dynamic_cast<GrayBlueLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    EXPECT_NE (dynamic_cast<GrayBlueLookAndFeel*> (&editor->getLookAndFeel()), nullptr);
    // Ensures the aliceblue checks below cannot pass through the default scheme.
    EXPECT_NE (defaultThumb.getARGB(), aliceblue);

    // Every widget draws with the editor's scheme.
    for (auto* child : editor->getChildren())
        EXPECT_EQ (&child->getLookAndFeel(), &editor->getLookAndFeel());

    EXPECT_EQ (editor->findKnob ("roomSize")->findColour (juce::Slider::thumbColourId).getARGB(), aliceblue);
    EXPECT_EQ (editor->getReverbTypeLabel().findColour (juce::Label::textColourId).getARGB(), aliceblue);
    EXPECT_EQ (editor->getReverbTypeComboBox().findColour (juce::ComboBox::backgroundColourId).getARGB(), 0x00AA88CCu);

    editor.reset();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &defaultBefore);
    EXPECT_EQ (defaultBefore.findColour (juce::Slider::thumbColourId), defaultThumb);
}

TEST (GrayBlueLookAndFeel, TwoOpenEditorsKeepTheirColoursWhenOneCloses)
{
    CindermoorAudioProcessor first, second;
    auto firstEditor = openEditor (first);
    auto secondEditor = openEditor (second);

    // Each editor owns a separate scheme object, so closing one cannot take away the other's
    // colours.
    EXPECT_NE (&firstEditor->getLookAndFeel(), &secondEditor->getLookAndFeel());

    auto coloursOf = [] (CindermoorAudioProcessorEditor& editor)
    {
        return std::vector<juce::uint32> {
            editor.findKnob ("dryWetMix")->findColour (juce::Slider::rotarySliderFillColourId).getARGB(),
            editor.findKnobLabel ("feedback")->findColour (juce::Label::textColourId).getARGB(),
            editor.getReverbTypeComboBox().findColour (juce::ComboBox::outlineColourId).getARGB(),
        };
    };
    const std::vector<juce::uint32> scheme { lightsteelblue, aliceblue, aliceblue };

    EXPECT_EQ (coloursOf (*firstEditor), scheme);
    EXPECT_EQ (coloursOf (*secondEditor), scheme);

    // The editor opened last closes first, then the other way round.
    secondEditor.reset();
    EXPECT_EQ (coloursOf (*firstEditor), scheme);
    EXPECT_NE (dynamic_cast<GrayBlueLookAndFeel*> (&firstEditor->getLookAndFeel()), nullptr);

    // Reopens the second editor so the first can close while the second stays open.
    secondEditor = openEditor (second);
    firstEditor.reset();
    EXPECT_EQ (coloursOf (*secondEditor), scheme);
}

//==============================================================================
TEST (Editor, RendersOffscreenInTheColourScheme)
{
    CindermoorAudioProcessor processor;
    auto editor = openEditor (processor);

    // Snapshot of the whole editor at scale 1, children included, so it matches the 1350 by 600
    // bounds.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    ASSERT_EQ (image.getWidth(), 1350);
    ASSERT_EQ (image.getHeight(), 600);

    // Written to the build tree for anyone to look at; CINDERMOOR_WRITE_EDITOR_PICTURE=1 writes
    // the README's picture (docs/editor.png) instead.
    const char* writePicture = std::getenv ("CINDERMOOR_WRITE_EDITOR_PICTURE");
    // Only the exact value "1" selects the docs path, two levels up from this file's directory;
    // anything else writes under the test output directory.
    const auto file = writePicture != nullptr && std::string (writePicture) == "1"
                    ? juce::File (__FILE__).getParentDirectory().getParentDirectory().getSiblingFile ("docs").getChildFile ("editor.png")
                    : juce::File (CINDERMOOR_TEST_OUTPUT_DIR).getChildFile ("CindermoorEditor.png");
    file.getParentDirectory().createDirectory();
    // JUCE's FileOutputStream appends to an existing file, so the old picture is deleted first.
    file.deleteFile();
    {
        // The inner block closes the stream before the file size is checked.
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk());
        juce::PNGImageFormat png;
        ASSERT_TRUE (png.writeImageToStream (image, stream));
    }
    EXPECT_GT (file.getSize(), 0);

    auto pixel = [&image] (int x, int y) { return image.getPixelAt (x, y).getARGB(); };

    // Window background around and below the panel, and through the see-through chooser.
    EXPECT_EQ (pixel (5, 5), background);
    EXPECT_EQ (pixel (1340, 300), background);
    EXPECT_EQ (pixel (10, 590), background);
    // (1250, 545) lies inside the chooser, whose transparent background lets the window colour
    // through.
    EXPECT_EQ (pixel (1250, 545), background);

    // The rounded panel, clear of widgets; its corner is rounded off.
    EXPECT_EQ (pixel (600, 90), panel);
    EXPECT_EQ (pixel (30, 300), panel);
    EXPECT_EQ (pixel (1300, 510), panel);
    // One pixel inside the panel's top-left corner, where the rounding leaves a colour other than
    // the panel's.
    EXPECT_NE (pixel (26, 81), panel);

    // Title and version text in aliceblue, nothing else in their boxes.
    EXPECT_TRUE (containsColour (image, { 25, 10, 350, 45 }, aliceblue));
    EXPECT_TRUE (containsColour (image, { 975, 15, 350, 45 }, aliceblue));
    // The title box must lie outside the panel.
    EXPECT_FALSE (containsColour (image, { 25, 10, 350, 45 }, panel));

    // The knobs draw with the scheme's fill colour: the decay knob's default lies above its
    // minimum, so its value arc is drawn.
    EXPECT_TRUE (containsColour (image, editor->findKnob ("feedback")->getBounds(), lightsteelblue));
    // The chooser's outline and text.
    EXPECT_TRUE (containsColour (image, editor->getReverbTypeComboBox().getBounds(), aliceblue));
}
