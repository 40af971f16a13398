/*
 * Checks that the processor's saved state round-trips, has the expected binary XML layout, and
 * that setStateInformation leaves parameters unchanged, or finite and in range, when given
 * foreign, truncated, malformed or hostile data. Helpers in the anonymous namespace build blobs in
 * one of two ways: by parsing XML and framing it with copyXmlToBinary, or by framing raw text
 * directly. They also read all fourteen parameters back by id. Each case builds a fresh processor,
 * so no state carries over between cases.
 */
#include "ProcessorTestHelpers.h"
#include "StateXml.h"

#include <gtest/gtest.h>

using test::getParameter;
using test::setParameter;

namespace
{
    // The ids in the order the saved XML lists its PARAM children, which is alphabetical. The
    // layout test checks that order, and the other helpers use this array as the full parameter
    // list.
    const char* const idsInSavedOrder[] = { "damping", "diffusion", "dryWetMix", "earlyDecay", "earlyLateMix",
                                            "earlySize", "feedback", "highCut", "lowCut", "modDepth",
                                            "modRate", "preDelay", "reverbType", "roomSize" };

    juce::MemoryBlock binaryOf (const juce::String& xmlText)
    {
        juce::MemoryBlock block;
        // If the text is not well-formed, parseXML returns null and the returned block stays
        // empty, so the caller passes a zero-size blob.
        if (auto xml = juce::parseXML (xmlText))
            juce::AudioProcessor::copyXmlToBinary (*xml, block);
        return block;
    }

    /** The text framed as JUCE's binary XML without parsing it first (JUCE's parser cannot
        take every hostile text). */
    juce::MemoryBlock unparsedBinaryOf (const std::string& text)
    {
        juce::MemoryBlock raw;
        const auto length = (juce::uint32) text.size();
        // The header is four magic bytes followed by the text length as a 32-bit little-endian
        // value. For example, a length of 300 (0x12C) gives the bytes 0x2C, 0x01, 0, 0. No
        // terminating null is appended, unlike the saved form checked in the layout test.
        const juce::uint8 header[] = { 0x56, 0x43, 0x32, 0x21, (juce::uint8) (length & 0xff), (juce::uint8) ((length >> 8) & 0xff),
                                       (juce::uint8) ((length >> 16) & 0xff), (juce::uint8) (length >> 24) };
        raw.append (header, sizeof (header));
        raw.append (text.data(), length);
        return raw;
    }

    // A map keyed by id lets a single EXPECT_EQ compare every parameter and print any that differ.
    std::map<juce::String, float> allValues (CindermoorAudioProcessor& processor)
    {
        std::map<juce::String, float> values;
        for (auto* id : idsInSavedOrder)
            values[id] = getParameter (processor, id);
        return values;
    }

    void expectAllFiniteAndInRange (CindermoorAudioProcessor& processor)
    {
        for (auto* id : idsInSavedOrder)
        {
            const float value = getParameter (processor, id);
            // getParameter is compared against range.start and range.end, so it returns real-unit
            // values rather than normalised ones.
            const auto& range = processor.getValueTreeState().getParameter (id)->getNormalisableRange();
            EXPECT_TRUE (std::isfinite (value)) << id;
            EXPECT_GE (value, range.start) << id;
            EXPECT_LE (value, range.end) << id;
        }
    }
}

TEST (State, RoundTripRestoresEveryParameter)
{
    CindermoorAudioProcessor source;
    // Every parameter is moved off its default, so the round trip cannot pass just because both
    // processors hold defaults.
    const std::pair<const char*, float> changes[] = {
        { "roomSize", 0.8f }, { "preDelay", 42 }, { "feedback", 0.9f }, { "damping", 0.1f }, { "diffusion", 0.3f },
        { "earlySize", 0.2f }, { "earlyDecay", 0.7f }, { "modRate", 3.5f }, { "modDepth", 0.25f }, { "highCut", 8000 },
        { "lowCut", 150 }, { "earlyLateMix", 0.6f }, { "dryWetMix", 0.9f }, { "reverbType", 9 } };
    for (const auto& [id, value] : changes)
        setParameter (source, id, value);

    juce::MemoryBlock saved;
    source.getStateInformation (saved);

    CindermoorAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (allValues (restored), allValues (source));
    // Without this check, a setParameter that silently failed on the source would still let the
    // two maps match.
    EXPECT_FLOAT_EQ (getParameter (restored, "reverbType"), 9.0f);
}

TEST (State, SavedFormIsBinaryXmlWithSortedParamChildren)
{
    CindermoorAudioProcessor processor;
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    const auto* bytes = static_cast<const juce::uint8*> (saved.getData());
    // Needs the 8 header bytes plus at least one more byte.
    ASSERT_GT (saved.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    // The total size is the 8 header bytes, plus the text length, plus one null terminator. For
    // example, a length of 1000 gives 1009 bytes.
    ASSERT_EQ (saved.getSize(), 8u + length + 1u);
    EXPECT_EQ (bytes[8 + length], 0);

    const juce::String text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) length);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Cindermoor>")) << text;

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Cindermoor");
    EXPECT_EQ (xml->getNumAttributes(), 0);
    ASSERT_EQ (xml->getNumChildElements(), 14);

    int i = 0;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getStringAttribute ("id"), idsInSavedOrder[i]);
        // getDefaultValue is normalised to 0..1, so it is converted through the range to real
        // units before comparing with the stored value.
        const float expected = processor.getValueTreeState().getParameter (idsInSavedOrder[i])->getNormalisableRange()
                                   .convertFrom0to1 (processor.getValueTreeState().getParameter (idsInSavedOrder[i])->getDefaultValue());
        EXPECT_FLOAT_EQ ((float) child->getDoubleAttribute ("value"), expected) << idsInSavedOrder[i];
        ++i;
    }
}

// Each blob fails in its own way: a foreign root tag, a header claiming one byte with no payload,
// wrong magic, XML with no header, and a null pointer. Setting roomSize to 0.2 first separates
// ignoring the data from resetting to defaults.
TEST (State, ForeignOrShortDataIsIgnored)
{
    const juce::MemoryBlock foreign = binaryOf ("<Other><PARAM id=\"roomSize\" value=\"0.9\"/></Other>");
    const juce::uint8 eightBytes[] = { 0x56, 0x43, 0x32, 0x21, 1, 0, 0, 0 };
    const juce::uint8 noMagic[] = { 1, 2, 3, 4, 5, 0, 0, 0, '<', 'a', '/', '>', 0 };
    const juce::String plainXml = "<Cindermoor><PARAM id=\"roomSize\" value=\"0.9\"/></Cindermoor>";

    const std::vector<std::pair<const void*, int>> blobs = {
        { foreign.getData(), (int) foreign.getSize() },
        { eightBytes, (int) sizeof (eightBytes) },
        { noMagic, (int) sizeof (noMagic) },
        { plainXml.toRawUTF8(), (int) plainXml.getNumBytesAsUTF8() },
        { nullptr, 0 },
    };

    for (const auto& [data, size] : blobs)
    {
        CindermoorAudioProcessor processor;
        setParameter (processor, "roomSize", 0.2f);
        const auto before = allValues (processor);
        processor.setStateInformation (data, size);
        EXPECT_EQ (allValues (processor), before);
    }
}

TEST (State, MissingElementKeepsTheValueAndMissingAttributeGivesTheDefault)
{
    CindermoorAudioProcessor processor;
    setParameter (processor, "roomSize", 0.2f);
    setParameter (processor, "feedback", 0.9f);

    // feedback has no value attribute, and the unknown id must not disturb anything. roomSize has
    // no element at all.
    const auto blob = binaryOf ("<Cindermoor><PARAM id=\"feedback\"/><PARAM id=\"preDelay\" value=\"20\"/>"
                                "<PARAM id=\"unknown\" value=\"3\"/></Cindermoor>");
    processor.setStateInformation (blob.getData(), (int) blob.getSize());

    EXPECT_FLOAT_EQ (getParameter (processor, "roomSize"), 0.2f) << "no element: value kept";
    // 0.35 is expected to be feedback's default, replacing the 0.9 set above.
    EXPECT_FLOAT_EQ (getParameter (processor, "feedback"), 0.35f) << "no value attribute: default";
    EXPECT_FLOAT_EQ (getParameter (processor, "preDelay"), 20.0f);
}

TEST (State, HostileValuesEndFiniteAndInRange)
{
    struct Case { const char* id; const char* value; float expected; };
    // Out-of-range numbers clamp to the range ends; for example, highCut 30000 ends at 20000.
    // 12.5e2 is read as 1250 and clamped to 1000. Text that is not a number, nan, inf and
    // overflowing values keep the current value: 7 for preDelay (set below), and the untouched
    // value 2.25 for modRate.
    const Case cases[] = {
        { "highCut", "30000", 20000.0f }, { "highCut", "-5", 200.0f },    { "roomSize", "1e300", 1.0f },
        { "roomSize", "-1e300", 0.0f },   { "reverbType", "99", 11.0f },  { "reverbType", "-3", 0.0f },
        { "preDelay", "1e400", 7.0f },    { "preDelay", "nan", 7.0f },    { "preDelay", "inf", 7.0f },
        { "preDelay", "-inf", 7.0f },     { "modRate", "abc", 2.25f },   { "modRate", "1e999999999999", 2.25f }, { "modRate", "0.5x", 2.25f },     { "lowCut", "12.5e2", 1000.0f },
    };

    for (const auto& c : cases)
    {
        CindermoorAudioProcessor processor;
        setParameter (processor, "preDelay", 7.0f);
        const auto blob = binaryOf (juce::String ("<Cindermoor><PARAM id=\"") + c.id + "\" value=\"" + c.value + "\"/></Cindermoor>");
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_FLOAT_EQ (getParameter (processor, c.id), c.expected) << c.id << " = " << c.value;
        expectAllFiniteAndInRange (processor);
    }
}

TEST (State, HostileBlobsNeitherCrashNorCorrupt)
{
    CindermoorAudioProcessor reference;
    setParameter (reference, "roomSize", 0.8f);
    juce::MemoryBlock valid;
    reference.getStateInformation (valid);

    std::vector<juce::MemoryBlock> blobs;

    // Cuts at 9 and 20 bytes, at half, and at two bytes short of the full size, which drops the
    // terminator and the last character.
    for (size_t cut : { (size_t) 9, (size_t) 20, valid.getSize() / 2, valid.getSize() - 2 })
        blobs.emplace_back (valid.getData(), cut);

    // Rewrites the length field so it disagrees with the real data size. The values range from
    // zero up to lengths at and beyond 2^31.
    for (const juce::uint32 length : { 0u, 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu })
    {
        auto blob = valid;
        auto* bytes = static_cast<juce::uint8*> (blob.getData());
        for (int b = 0; b < 4; ++b)
            bytes[4 + b] = (juce::uint8) ((length >> (8 * b)) & 0xff);
        blobs.push_back (blob);
    }

    {
        // Invalid UTF-8, including a multi-byte lead at the very end of the data.
        auto blob = binaryOf ("<Cindermoor><PARAM id=\"roomSize\" value=\"0.1\"/></Cindermoor>");
        auto* bytes = static_cast<juce::uint8*> (blob.getData());
        // Byte 20 lies inside the text, past the 8-byte header. 0xff is never valid in UTF-8.
        bytes[20] = 0xff;
        blobs.push_back (blob);

        juce::MemoryBlock truncatedSequence;
        // The declared length of 16 exceeds the 4 bytes that follow. The last of those bytes,
        // 0xf0, is a lead byte with no continuation bytes.
        const juce::uint8 header[] = { 0x56, 0x43, 0x32, 0x21, 16, 0, 0, 0 };
        truncatedSequence.append (header, sizeof (header));
        truncatedSequence.append ("<a>\xf0", 4);
        blobs.push_back (truncatedSequence);
    }

    {
        // Deeply nested and very large XML.
        std::string deep;
        for (int i = 0; i < 200000; ++i)
            deep += "<Cindermoor>";
        // 200000 unclosed roots, framed raw so that the deep text reaches setStateInformation.
        blobs.push_back (unparsedBinaryOf (deep));

        std::string huge ("<Cindermoor>");
        for (int i = 0; i < 50000; ++i)
            huge += "<PARAM id=\"roomSize\" value=\"0.4\" junk=\"xxxxxxxxxxxxxxxxxxxx\"/>";
        huge += "</Cindermoor>";
        blobs.push_back (binaryOf (juce::String (huge)));
    }

    for (const auto& blob : blobs)
    {
        CindermoorAudioProcessor processor;
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        // These blobs have no fixed outcome, so only finiteness and range are checked.
        expectAllFiniteAndInRange (processor);
    }
}

TEST (StateXml, PlainNumbers)
{
    // Accepts signs, a leading or trailing dot, an exponent in either case, surrounding spaces,
    // and 1e9999.
    for (const char* accepted : { "0", "-1.5", "+2.", ".25", "1e3", "1.5E-12", " 20000 ", "1e9999" })
        EXPECT_TRUE (StateXml::isPlainNumber (accepted)) << accepted;

    // Refuses empty text, words, a lone sign or dot, an incomplete exponent, hex, a second dot,
    // and inner spaces. It also refuses 1e99999 and the long zero-padded fraction, even though
    // 1e9999 is accepted.
    for (const char* refused : { "", "abc", "nan", "inf", "-", ".", "1e", "1e99999", "0x10", "1.5.5", "1e+", "2 3",
                                 "0.00000000000000000000000000000000000000000000000000000000000000001" })
        EXPECT_FALSE (StateXml::isPlainNumber (refused)) << refused;
}

TEST (StateXml, StructureScanSkipsQuotesCommentsAndDeclarations)
{
    struct Case { const char* text; int depth; bool instructionBeyondDeclaration; };
    // depth is the deepest nesting reached. The first case has a holding b, then c, giving 2. The
    // second case shows that a quoted "/>" does not close an element. The third shows that comment
    // and CDATA contents are not counted.
    const Case cases[] = {
        { "<a><b/><c></c></a>", 2, false },
        { "<?xml version=\"1.0\"?> <a x=\"/>\"><b>", 2, false },
        { "<a><!-- <b><c><d> --><![CDATA[<e><f>]]></a>", 1, false },
        { "<a><b><c><d>", 4, false },
        { "no tags", 0, false },
        { "<a><?pi?>text</a>", 1, true },
        { "<?xml?><a/><?pi?>", 0, true },
        { "<a x=\"<?\"><!-- <?pi?> --></a>", 1, true },
    };

    for (const auto& c : cases)
    {
        const auto structure = StateXml::structureOf (c.text, std::strlen (c.text));
        EXPECT_EQ (structure.nestingDepth, c.depth) << c.text;
        EXPECT_EQ (structure.instructionBeyondDeclaration, c.instructionBeyondDeclaration) << c.text;
    }
}

TEST (State, ProcessingInstructionInsideTheStateIsRefusedWithoutHanging)
{
    // JUCE's XML parser never returns from an element holding a processing instruction
    // followed by text; such a state is refused like any unreadable one.
    CindermoorAudioProcessor processor;
    setParameter (processor, "roomSize", 0.3f);

    // Framed raw so that the test itself never hands this text to parseXML.
    const auto blob = unparsedBinaryOf ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                        "<Cindermoor><?pi?>text<PARAM id=\"roomSize\" value=\"0.9\"/></Cindermoor>");
    processor.setStateInformation (blob.getData(), (int) blob.getSize());

    // Keeping 0.3 shows the whole state was refused rather than partly applied.
    EXPECT_FLOAT_EQ (getParameter (processor, "roomSize"), 0.3f);
}
