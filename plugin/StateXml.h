#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Reading the saved state defensively: a host may hand back anything. */
namespace StateXml
{
    /** Deeper nesting than this is refused before parsing; the state itself is two levels
        deep, and JUCE's XML parser recurses once per level. */
    constexpr int maximumNestingDepth = 32;

    /** The XML of JUCE's binary XML format (magic number, length, UTF-8 text), or nullptr
        when the data is not in that form, is not valid UTF-8, nests too deeply or does
        not parse. */
    std::unique_ptr<juce::XmlElement> read (const void* data, int sizeInBytes);

    /** A decimal number as JUCE writes one (sign, digits, point, exponent of up to four
        digits), at most 64 characters, surrounding white space allowed. */
    bool isPlainNumber (const juce::String& text);

    /** Makes a state safe to restore: a child whose "value" is not a finite plain number
        is removed (its parameter keeps its value), any
        other value is limited to its parameter's range, and every parameter without a
        child gets one holding its current value (so it keeps that value). */
    void limitParameterValues (juce::XmlElement& state, juce::AudioProcessorValueTreeState& parameters);

    /** The deepest element nesting in the text, with quotes, comments, CDATA and
        declarations skipped the way an XML parser skips them. */
    int nestingDepth (const char* text, size_t length) noexcept;
}
