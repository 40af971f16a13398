/*
 * Reads a saved plugin state defensively and cleans up its parameter values. read checks the
 * binary header and stored length, and checks that the text is valid UTF-8. It then runs
 * structureOf, a byte scan that tracks element depth and spots "<?" past the start, before handing
 * the text to JUCE's parser. isPlainNumber accepts only a bounded decimal syntax.
 * limitParameterValues uses it to drop unusable values, clamp the rest to each parameter's range
 * and add children for parameters the state leaves out.
 */
#include "StateXml.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace StateXml
{
namespace
{
    // Compared with the first four bytes read little-endian; the stored length is the next four,
    // and the text starts at byte 8.
    constexpr juce::uint32 binaryXmlMagic = 0x21324356;

    /** Position just past `terminator`, or `length` when it does not occur. */
    size_t skipPast (const char* text, size_t length, size_t from, const char* terminator) noexcept
    {
        const size_t terminatorLength = std::strlen (terminator);

        // The bound i + terminatorLength <= length keeps memcmp inside the text: with length 10
        // and "-->", the last start tried is 7.
        for (size_t i = from; i + terminatorLength <= length; ++i)
            if (std::memcmp (text + i, terminator, terminatorLength) == 0)
                return i + terminatorLength;

        // An unterminated comment, tag or section swallows the rest of the text, which ends the
        // scan.
        return length;
    }
}

bool isPlainNumber (const juce::String& text)
{
    // Long texts and long exponents are refused: JUCE's number reader overflows its
    // exponent (undefined behaviour) on a long run of exponent digits.
    constexpr int maximumLength = 64, maximumExponentDigits = 4;
    const auto trimmed = text.trim();

    if (trimmed.isEmpty() || trimmed.length() > maximumLength)
        return false;

    auto p = trimmed.getCharPointer();
    // At most one leading sign; a second sign leaves no digits and fails.
    if (*p == '+' || *p == '-')
        ++p;

    int mantissaDigits = 0;
    while (p.isDigit()) { ++p; ++mantissaDigits; }

    if (*p == '.')
    {
        ++p;
        while (p.isDigit()) { ++p; ++mantissaDigits; }
    }

    // Digits may sit on either side of the point, so "5." and ".5" pass, while ".", "e3", "inf"
    // and "nan" fail here and never reach JUCE's number reader.
    if (mantissaDigits == 0)
        return false;

    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;

        int exponentDigits = 0;
        while (p.isDigit()) { ++p; ++exponentDigits; }

        // "1e400" has three exponent digits and passes this test; "1e12345" has five and is
        // refused.
        if (exponentDigits == 0 || exponentDigits > maximumExponentDigits)
            return false;
    }

    // Anything left after the number, as in "1.5x" or "1e5.0", makes the text fail.
    return p.isEmpty();
}

Structure structureOf (const char* text, size_t length) noexcept
{
    Structure structure;

    // Starting at 1 lets a declaration at index 0 through; a "<?" after leading white space is
    // still counted. The loop stops at the first hit.
    for (size_t i = 1; i + 1 < length && ! structure.instructionBeyondDeclaration; ++i)
        structure.instructionBeyondDeclaration = text[i] == '<' && text[i + 1] == '?';

    int depth = 0;
    size_t i = 0;

    while (i < length)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        const char next = i + 1 < length ? text[i + 1] : '\0';

        if (next == '/')
        {
            // Clamped at zero so stray closing tags cannot hide later nesting: "</a></a><b><c>"
            // still reports depth 2.
            depth = std::max (0, depth - 1);
            i = skipPast (text, length, i, ">");
        }
        else if (next == '?')
        {
            i = skipPast (text, length, i, "?>");
        }
        else if (next == '!')
        {
            // Checking length - i before each memcmp keeps the comparison inside the text; any
            // other "<!" construct ends at the next '>'.
            if (length - i >= 4 && std::memcmp (text + i, "<!--", 4) == 0)
                i = skipPast (text, length, i + 4, "-->");
            else if (length - i >= 9 && std::memcmp (text + i, "<![CDATA[", 9) == 0)
                i = skipPast (text, length, i + 9, "]]>");
            else
                i = skipPast (text, length, i, ">");
        }
        else
        {
            // An opening tag: find its end outside quoted attribute values.
            char quote = 0;
            size_t j = i + 1;
            // The quote state keeps a '>' inside an attribute value, as in <a b=">">, from ending
            // the tag early.
            for (; j < length; ++j)
            {
                const char c = text[j];
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    break;
                }
            }

            // "<a/>" leaves the depth alone and "<a>" raises it. A tag with no '>' (j == length)
            // also counts as an opening.
            const bool selfClosing = j < length && j > i + 1 && text[j - 1] == '/';
            if (! selfClosing)
                structure.nestingDepth = std::max (structure.nestingDepth, ++depth);

            // When no '>' was found, i moves past length and the scan ends.
            i = j + 1;
        }
    }

    return structure;
}

std::unique_ptr<juce::XmlElement> read (const void* data, int sizeInBytes)
{
    // The header takes eight bytes, so a size of exactly 8 holds no text and is refused as well.
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return {};

    // As JUCE's reader: a length that reads as zero or negative gives nothing, and the
    // text never runs past the data.
    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (storedLength <= 0)
        return {};

    // A stored length of 1000 with 108 bytes of data reads only the 100 text bytes present.
    const auto textLength = (size_t) std::min (sizeInBytes - 8, storedLength);
    const char* text = bytes + 8;

    // The text may end inside a multi-byte sequence at the very end of the data; decoding
    // unchecked UTF-8 would read past it.
    if (! juce::CharPointer_UTF8::isValidString (text, (int) textLength))
        return {};

    const auto structure = structureOf (text, textLength);
    if (structure.nestingDepth > maximumNestingDepth || structure.instructionBeyondDeclaration)
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text, (int) textLength));
}

void limitParameterValues (juce::XmlElement& state, juce::AudioProcessorValueTreeState& parameters)
{
    static const juce::Identifier idAttribute { "id" }, valueAttribute { "value" };

    for (auto* child = state.getFirstChildElement(); child != nullptr;)
    {
        // Taken before the child may be removed, because removeChildElement with true deletes it.
        auto* next = child->getNextElement();
        // A child whose id names no parameter, or that has no value attribute, is left untouched.
        auto* parameter = parameters.getParameter (child->getStringAttribute (idAttribute));

        if (parameter != nullptr && child->hasAttribute (valueAttribute))
        {
            const auto text = child->getStringAttribute (valueAttribute);
            // Text that fails isPlainNumber becomes NaN, so it takes the same removal path as an
            // infinite value.
            const double value = isPlainNumber (text) ? text.getDoubleValue() : std::numeric_limits<double>::quiet_NaN();

            if (! std::isfinite (value))
            {
                state.removeChildElement (child, true);
            }
            else
            {
                const auto& range = parameter->getNormalisableRange();
                // With a range of 0 to 1, a stored 1.7 is written back as 1. A value already
                // inside the range keeps its original text.
                const double limited = juce::jlimit ((double) range.start, (double) range.end, value);

                if (limited != value)
                    child->setAttribute (valueAttribute, limited);
            }
        }

        child = next;
    }

    // A parameter the state does not mention keeps its current value: JUCE's restore
    // would otherwise reset it to its default. Appended in ascending ID order, the order
    // in which JUCE itself adds missing children.
    juce::StringArray missing;
    // Run after the loop, so a child removed for a bad value counts as missing and is added back
    // with the current value. Only ranged parameters are considered.
    for (auto* parameter : parameters.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (state.getChildByAttribute (idAttribute, ranged->getParameterID()) == nullptr)
                missing.add (ranged->getParameterID());

    // false makes the sort case-sensitive.
    missing.sort (false);

    for (const auto& id : missing)
    {
        auto* parameter = parameters.getParameter (id);
        auto* child = state.createNewChildElement ("PARAM");
        child->setAttribute (idAttribute, id);
        // The current normalised value is converted back into the parameter's own units, the form
        // the value attributes hold.
        child->setAttribute (valueAttribute, (double) parameter->convertFrom0to1 (parameter->getValue()));
    }
}
}
