#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Reading the saved state defensively: a host may hand back anything. */
namespace StateXml
{
    /** Deeper nesting than this is refused before parsing; the state itself is two levels
        deep, and JUCE's XML parser recurses once per level. */
    constexpr int maximumNestingDepth = 32;

    /** The XML of JUCE's binary XML format (magic number, length, UTF-8 text), or nullptr
        when the data is not in that form, is not valid UTF-8, nests too deeply, holds a
        processing instruction other than the leading declaration or does not parse. */
    std::unique_ptr<juce::XmlElement> read (const void* data, int sizeInBytes);

    /** A decimal number as JUCE writes one (sign, digits, point, exponent of up to four
        digits), at most 64 characters, surrounding white space allowed. */
    bool isPlainNumber (const juce::String& text);

    /** Makes a state safe to restore: a child whose "value" is not a finite plain number
        is removed (its parameter keeps its value), any
        other value is limited to its parameter's range, and every parameter without a
        child gets one holding its current value (so it keeps that value). */
    void limitParameterValues (juce::XmlElement& state, juce::AudioProcessorValueTreeState& parameters);

    /** What the text's markup holds, found without parsing it. */
    struct Structure
    {
        /** The deepest element nesting. */
        int nestingDepth = 0;

        /** "<?" anywhere but at the start of the text (where the XML declaration goes).
            JUCE's parser loops forever on a processing instruction inside an element
            followed by text; JUCE's writer writes none but the declaration (and escapes
            '<' in attributes and text), so looking for the two characters is enough and
            cannot be misled by markup the way a structural scan could. */
        bool instructionBeyondDeclaration = false;
    };

    /** Scans the markup with quotes, comments, CDATA and declarations skipped the way an
        XML parser skips them. */
    Structure structureOf (const char* text, size_t length) noexcept;
}
