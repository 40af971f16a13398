// Pins the exact output of every algorithm (alone, made by the factory) and of the whole chain
// with each algorithm, for a fixed input and a few settings, so that work on speed can never
// change the sound. Each case is stored in tests/fixtures/output-pins.txt as a 64-bit FNV-1a
// hash of every output sample's float bits plus a few sample values for diagnosis.
//
// When a change of the sound is intended, regenerate the pins and rebuild nothing:
//   CINDERMOOR_WRITE_OUTPUT_PINS=1 build/tests/CindermoorTests --gtest_filter='OutputPin*'
// (CINDERMOOR_OUTPUT_PINS=<file> reads or writes another file.)

#include "AlgorithmTable.h"
#include "ProcessorTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <sstream>

namespace
{
    // Half a second at 48 kHz; every case renders this many frames.
    constexpr int numFrames = 24000;

    // Frames whose values the fixture keeps: on the first channel, and on the last one.
    constexpr std::array<int, 6> firstChannelProbes { 1, 480, 2400, 9000, 16000, numFrames - 1 };
    // For a mono render the last channel is the first, so these probes repeat first-channel
    // frames.
    constexpr std::array<int, 2> lastChannelProbes { 2400, 16000 };
    // Eight probes, which fixes the Pin array and the number of probe fields on each fixture line.
    constexpr std::size_t numProbes = firstChannelProbes.size() + lastChannelProbes.size();

    const char* const regenerateCommand =
        "CINDERMOOR_WRITE_OUTPUT_PINS=1 build/tests/CindermoorTests --gtest_filter='OutputPin*'";

    /** Bit results only hold for one arithmetic: the platform's libm, the processor family and
        contraction into fused multiply-adds all move the last bits. The JUCE version is not part
        of it: the engine's arithmetic is its own (its lines follow one rule whatever JUCE the
        build uses), so every supported JUCE must give these very bits, and a difference fails. */
    std::string platform()
    {
       #if defined(__x86_64__) || defined(_M_X64)
        std::string arch = "x86_64";
       #elif defined(__aarch64__) || defined(_M_ARM64)
        std::string arch = "arm64";
       #else
        std::string arch = "other-arch";
       #endif
       #if defined(__linux__)
        const char* os = "linux";
       #elif defined(__APPLE__)
        const char* os = "macos";
       #elif defined(_WIN32)
        const char* os = "windows";
       #else
        const char* os = "other-os";
       #endif
       #if defined(__FMA__) || defined(__FAST_MATH__)
        // A build with FMA or fast math gets a platform key of its own, so pins made without them
        // are skipped rather than failed.
        const char* fma = "fma";
       #else
        const char* fma = "no-fma";
       #endif
        // For example "x86_64-linux-no-fma", which is matched against the fixture's platform line.
        return arch + "-" + os + "-" + fma;
    }

    std::uint32_t bitsOf (float value)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof bits);
        return bits;
    }

    // The inverse of bitsOf, so that stored probe bits can be printed as values.
    float floatOf (std::uint32_t bits)
    {
        float value;
        std::memcpy (&value, &bits, sizeof value);
        return value;
    }

    /** Noise from integer arithmetic alone, so that the input is the same on every platform. */
    class Noise
    {
    public:
        // A zero seed would stay zero for ever, since each step only shifts and xors.
        explicit Noise (std::uint32_t seed) : state (seed) {}

        float next()
        {
            // The three xorshift steps of a 32-bit generator, in integers only, so every platform
            // gives the same sequence.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // The top 24 bits, 0 to 16777215, scaled by 2/2^24 and offset by -1 fall in [-1, 1)
            // and are exact in float. For example, 8388608 gives 0.0.
            return (float) (state >> 8) * (2.0f / 16777216.0f) - 1.0f;
        }

    private:
        std::uint32_t state;
    };

    /** A unit impulse, a burst of noise, a quieter burst later on, and silence for the tails;
        each channel with noise of its own. */
    juce::AudioBuffer<float> pinInput (int numChannels)
    {
        juce::AudioBuffer<float> buffer (numChannels, numFrames);
        // Cleared, so everything outside the impulse and the bursts is silence for the tails.
        buffer.clear();

        for (int c = 0; c < numChannels; ++c)
        {
            // A different seed for each channel, so the channels' noise differs.
            Noise noise (0x9e3779b9u + (std::uint32_t) c * 7919u);
            auto* samples = buffer.getWritePointer (c);
            samples[0] = 1.0f;
            // Noise at half scale fills frames 1 to 4095, right after the impulse at frame 0.
            for (int i = 1; i < 4096; ++i)
                samples[i] = 0.5f * noise.next();
            // A quieter burst fills frames 12000 to 12511.
            for (int i = 12000; i < 12512; ++i)
                samples[i] = 0.125f * noise.next();
        }

        return buffer;
    }

    struct Pin
    {
        std::uint64_t hash = 0;
        // Zeroed, so a Pin read from a short line cannot hold garbage.
        std::array<std::uint32_t, numProbes> probes {};
    };

    Pin pinOf (const juce::AudioBuffer<float>& output)
    {
        Pin pin;
        // The 64-bit FNV offset basis; with the FNV prime below, the hash is the standard FNV-1a.
        std::uint64_t hash = 14695981039346656037ull;

        for (int c = 0; c < output.getNumChannels(); ++c)
        {
            for (int i = 0; i < output.getNumSamples(); ++i)
            {
                const auto bits = bitsOf (output.getSample (c, i));
                for (int byte = 0; byte < 4; ++byte)
                {
                    // Each sample's four bytes go in from low to high, xor then multiply, channel
                    // after channel. Reordering channels or bytes would change every stored hash.
                    hash ^= (bits >> (8 * byte)) & 0xffu;
                    hash *= 1099511628211ull;
                }
            }
        }

        pin.hash = hash;
        std::size_t p = 0;
        for (auto frame : firstChannelProbes)
            pin.probes[p++] = bitsOf (output.getSample (0, frame));
        for (auto frame : lastChannelProbes)
            pin.probes[p++] = bitsOf (output.getSample (output.getNumChannels() - 1, frame));
        return pin;
    }

    //==============================================================================
    // The settings the algorithms get alone: the chain's defaults as handed over, a heavy set,
    // and a set that changes in every block.
    ReverbProcessorParameters defaultSet() { return test::handedOver (10100.0f, 0.35f, 0.67f, 0.5f, 2.25f, 0.5f); }
    ReverbProcessorParameters heavySet() { return test::handedOver (20000.0f, 0.99f, 0.99f, 1.0f, 5.0f, 1.0f); }

    /** Where the algorithms' runs meet their limits: every length far below one sample (a
        handed-over room size below the smallest), the smallest room at 8 kHz with full depth
        (swept lines closer than one sample) and the largest at 192 kHz (lines clamped at
        their ends). */
    ReverbProcessorParameters belowTheSmallestSet() { return test::handedOver (20000.0f, 0.9f, 0.75f, 0.0f, 0.0f, -0.1665f); }
    ReverbProcessorParameters smallestFullDepthSet() { return test::handedOver (20000.0f, 0.99f, 0.75f, 1.0f, 5.0f, 0.0f); }
    ReverbProcessorParameters largestSet() { return test::handedOver (20000.0f, 0.99f, 0.75f, 1.0f, 2.0f, 1.0f); }

    // The settings change with every block. Block 0 gives 200, 0.2, 0, 0, 0, 0, and block 1 gives
    // 10100, about 0.332, about 0.424, 0.5, 1.25 and about 0.778.
    ReverbProcessorParameters automatedSet (int block)
    {
        return test::handedOver (200.0f + 1980.0f * (float) ((block * 5) % 11),
                                 0.2f + 0.79f * (float) (block % 7) / 6.0f,
                                 0.99f * (float) ((block * 3) % 8) / 7.0f,
                                 (float) (block % 3) / 2.0f,
                                 5.0f * (float) (block % 5) / 4.0f,
                                 (float) ((block * 7) % 10) / 9.0f);
    }

    juce::AudioBuffer<float> renderAlone (int index, double sampleRate, int numChannels, int blockSize,
                                          const std::function<ReverbProcessorParameters (int block)>& parametersFor)
    {
        // A fresh factory and algorithm for each render, so no state carries over from one case to
        // the next.
        const ProcessorFactory factory { ProcessorFactory::algorithmMapping() };
        auto algorithm = factory.create (index);
        // Processing runs in place over the input, so the returned buffer is the output.
        auto output = pinInput (numChannels);

        // With no algorithm at this index, the pin is of the unprocessed input.
        if (algorithm == nullptr)
            return output;

        algorithm->prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels });
        juce::MidiBuffer midi;

        // 24000 frames in 512-frame blocks leaves a last block of 448 frames. In 300-frame blocks
        // they divide evenly into 80.
        for (int start = 0, block = 0; start < numFrames; start += blockSize, ++block)
        {
            // A JUCE buffer built from existing channel pointers refers to them without copying,
            // so the block is processed in place inside output.
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), numChannels, start,
                                           std::min (blockSize, numFrames - start));
            // Parameters are set before every block, so the automated case changes them between
            // blocks.
            algorithm->setParameters (parametersFor (block));
            algorithm->processBlock (view, midi);
        }

        return output;
    }

    //==============================================================================
    // The settings the whole chain gets: host values by parameter ID.
    using HostValues = std::vector<std::pair<const char*, float>>;

    HostValues shapedValues()
    {
        return { { "roomSize", 0.8f }, { "preDelay", 23.0f }, { "feedback", 0.8f }, { "damping", 0.3f },
                 { "diffusion", 0.5f }, { "earlySize", 0.8f }, { "earlyDecay", 0.6f }, { "modRate", 3.1f },
                 { "modDepth", 0.9f }, { "highCut", 9000.0f }, { "lowCut", 120.0f }, { "earlyLateMix", 0.4f },
                 { "dryWetMix", 0.7f } };
    }

    HostValues heavyValues()
    {
        return { { "roomSize", 1.0f }, { "preDelay", 150.0f }, { "feedback", 0.99f }, { "damping", 0.0f },
                 { "diffusion", 0.99f }, { "earlySize", 1.0f }, { "earlyDecay", 0.99f }, { "modRate", 5.0f },
                 { "modDepth", 1.0f }, { "earlyLateMix", 0.5f }, { "dryWetMix", 1.0f } };
    }

    // For example, block 0 sets every value here to zero except highCut at 200 and lowCut at 20.
    HostValues automatedValues (int block)
    {
        return { { "roomSize", (float) ((block * 7) % 10) / 9.0f }, { "preDelay", (float) ((block * 13) % 151) },
                 { "feedback", 0.99f * (float) (block % 7) / 6.0f }, { "damping", (float) ((block * 5) % 11) / 10.0f },
                 { "diffusion", 0.99f * (float) ((block * 3) % 8) / 7.0f }, { "earlySize", (float) (block % 4) / 3.0f },
                 { "earlyDecay", 0.99f * (float) (block % 6) / 5.0f }, { "modRate", 5.0f * (float) (block % 5) / 4.0f },
                 { "modDepth", (float) (block % 3) / 2.0f }, { "highCut", 200.0f + 1980.0f * (float) ((block * 3) % 11) },
                 { "lowCut", 20.0f + 98.0f * (float) (block % 11) }, { "earlyLateMix", (float) (block % 5) / 4.0f },
                 { "dryWetMix", (float) ((block * 2) % 9) / 8.0f } };
    }

    void applyHostValues (CindermoorAudioProcessor& processor, const HostValues& values)
    {
        // Values are set in list order.
        for (const auto& [id, value] : values)
            test::setParameter (processor, id, value);
    }

    /** The chain, stereo, 48 kHz, 512-frame blocks; `beforeBlock` sets host values before each block. */
    juce::AudioBuffer<float> renderChain (const std::function<void (CindermoorAudioProcessor&, int block)>& beforeBlock)
    {
        constexpr int blockSize = 512;
        CindermoorAudioProcessor processor;
        // Called with -1 before prepare, so the one-time settings are in place when the chain is
        // prepared.
        beforeBlock (processor, -1);
        test::prepare (processor, 48000.0, blockSize, 2);

        auto output = pinInput (2);
        juce::MidiBuffer midi;

        for (int start = 0, block = 0; start < numFrames; start += blockSize, ++block)
        {
            // Block numbers start at 0 here, which the one-time setups tell apart from -1.
            beforeBlock (processor, block);
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, start, std::min (blockSize, numFrames - start));
            processor.processBlock (view, midi);
        }

        return output;
    }

    //==============================================================================
    struct PinCase
    {
        std::string name;
        std::function<juce::AudioBuffer<float>()> render;
    };

    void PrintTo (const PinCase& pinCase, std::ostream* out) { *out << pinCase.name; }

    // Seven alone cases and five chain cases for each algorithm, in a fixed order that the writer
    // keeps too.
    std::vector<PinCase> pinCases()
    {
        std::vector<PinCase> cases;
        const auto names = reverbTypeChoices();

        for (int index = 0; index < numAlgorithms; ++index)
        {
            // Case names take the form alone/<choice name>/<setting>, and the fixture is keyed by
            // them.
            const auto alone = "alone/" + names[index].toStdString() + "/";
            cases.push_back ({ alone + "default", [=] { return renderAlone (index, 48000.0, 2, 512, [] (int) { return defaultSet(); }); } });
            cases.push_back ({ alone + "heavy", [=] { return renderAlone (index, 48000.0, 2, 512, [] (int) { return heavySet(); }); } });
            cases.push_back ({ alone + "automated", [=] { return renderAlone (index, 48000.0, 2, 512, automatedSet); } });
            cases.push_back ({ alone + "mono-44k-300", [=] { return renderAlone (index, 44100.0, 1, 300, [] (int) { return defaultSet(); }); } });
            cases.push_back ({ alone + "below-smallest", [=] { return renderAlone (index, 48000.0, 2, 512, [] (int) { return belowTheSmallestSet(); }); } });
            cases.push_back ({ alone + "8k-smallest", [=] { return renderAlone (index, 8000.0, 2, 512, [] (int) { return smallestFullDepthSet(); }); } });
            cases.push_back ({ alone + "192k-largest", [=] { return renderAlone (index, 192000.0, 2, 512, [] (int) { return largestSet(); }); } });

            const auto chain = "chain/" + names[index].toStdString() + "/";
            // The algorithm is selected by setting the reverbType parameter to its index as a
            // float.
            const auto selectThis = [index] (CindermoorAudioProcessor& processor) { test::setParameter (processor, "reverbType", (float) index); };

            cases.push_back ({ chain + "default", [=] {
                return renderChain ([=] (CindermoorAudioProcessor& p, int block) { if (block < 0) selectThis (p); }); } });
            cases.push_back ({ chain + "shaped", [=] {
                return renderChain ([=] (CindermoorAudioProcessor& p, int block) { if (block < 0) { selectThis (p); applyHostValues (p, shapedValues()); } }); } });
            cases.push_back ({ chain + "heavy", [=] {
                return renderChain ([=] (CindermoorAudioProcessor& p, int block) { if (block < 0) { selectThis (p); applyHostValues (p, heavyValues()); } }); } });
            cases.push_back ({ chain + "automated", [=] {
                // The setup call's -1 is clamped to 0, so the chain is prepared with block 0's
                // values and then starts block 0 with them again.
                return renderChain ([=] (CindermoorAudioProcessor& p, int block) { selectThis (p); applyHostValues (p, automatedValues (std::max (block, 0))); }); } });
            // Starts on the next algorithm and switches to this one while the tail rings.
            cases.push_back ({ chain + "switched", [=] {
                return renderChain ([=] (CindermoorAudioProcessor& p, int block)
                {
                    if (block < 0)
                    {
                        // The last algorithm wraps around to algorithm 0 as its starting one.
                        test::setParameter (p, "reverbType", (float) ((index + 1) % numAlgorithms));
                        applyHostValues (p, shapedValues());
                    }
                    else if (block == 16)
                    {
                        selectThis (p);
                    }
                }); } });
        }

        return cases;
    }

    //==============================================================================
    struct Fixture
    {
        std::string platform;
        std::map<std::string, Pin> pins;
        // Non-empty when the fixture could not be read or a line was malformed; the tests then
        // fail with this text.
        std::string error;
    };

    juce::File fixtureFile()
    {
        if (const char* path = std::getenv ("CINDERMOOR_OUTPUT_PINS"))
            return juce::File (path);

        // Without the variable, the fixture is found beside the tests directory this source file
        // sits in, at the path compiled in through __FILE__.
        return juce::File (__FILE__).getParentDirectory().getSiblingFile ("fixtures").getChildFile ("output-pins.txt");
    }

    bool writing()
    {
        const char* flag = std::getenv ("CINDERMOOR_WRITE_OUTPUT_PINS");
        // Only exactly "1" turns writing on; any other value checks.
        return flag != nullptr && std::string (flag) == "1";
    }

    Fixture readFixture()
    {
        Fixture fixture;
        const auto file = fixtureFile();
        std::ifstream in (file.getFullPathName().toStdString());

        if (! in)
        {
            fixture.error = "cannot read " + file.getFullPathName().toStdString();
            return fixture;
        }

        std::string line;
        while (std::getline (in, line))
        {
            // Blank lines and lines starting with # are skipped, which covers the header the
            // writer puts out.
            if (line.empty() || line[0] == '#')
                continue;

            std::istringstream fields (line);
            std::string name;
            fields >> name;

            // A line named platform sets the fixture's platform instead of a pin.
            if (name == "platform")
            {
                fields >> fixture.platform;
                continue;
            }

            Pin pin;
            // std::hex stays set on the stream, so the probes are read as hex too, matching how
            // writeFixture writes them.
            fields >> std::hex >> pin.hash;
            for (auto& probe : pin.probes)
                fields >> probe;

            // A line with a missing or unreadable field stops the read and marks the whole fixture
            // bad. Extra fields after the eight probes are ignored.
            if (fields.fail())
            {
                fixture.error = "malformed line: " + line;
                return fixture;
            }

            // A repeated name keeps the last line's pin.
            fixture.pins[name] = pin;
        }

        return fixture;
    }

    const Fixture& fixture()
    {
        // Read once per test process and shared by every case.
        static const Fixture loaded = readFixture();
        return loaded;
    }

    std::string hex (std::uint64_t value, int digits)
    {
        std::ostringstream out;
        // Zero-padded to a fixed width: 16 digits for the hash and 8 for each probe.
        out << std::hex << std::setfill ('0') << std::setw (digits) << value;
        return out.str();
    }

    void writeFixture()
    {
        const auto file = fixtureFile();
        std::ofstream out (file.getFullPathName().toStdString());
        // Inside a void function this assert returns from writeFixture when the file cannot be
        // opened.
        ASSERT_TRUE (out) << "cannot write " << file.getFullPathName();

        // The probe frames listed in this header are written out by hand and must be kept in step
        // with the two probe arrays.
        out << "# The pinned output of every algorithm alone and of the whole chain with each algorithm\n"
               "# (tests/unit/OutputPinTest.cpp): case, FNV-1a 64 of all output samples' float bits, then the\n"
               "# float bits of probe samples (first channel: frames 1 480 2400 9000 16000 23999; last channel:\n"
               "# frames 2400 16000). Regenerate only when a change of the sound is intended:\n"
               "#   " << regenerateCommand << "\n"
               "platform " << platform() << "\n";

        for (const auto& pinCase : pinCases())
        {
            // Every case is rendered once, in pinCases order.
            const auto pin = pinOf (pinCase.render());
            out << pinCase.name << ' ' << hex (pin.hash, 16);
            for (auto probe : pin.probes)
                out << ' ' << hex (probe, 8);
            out << '\n';
        }

        // Checks the stream after all writes, so a failure part-way through is reported.
        ASSERT_TRUE (out.good()) << "cannot write " << file.getFullPathName();
    }

    std::string describeProbes (const Pin& now, const Pin& pinned)
    {
        std::ostringstream out;
        out.precision (9);
        std::size_t p = 0;
        // p advances in the order pinOf filled the probes, first-channel frames and then
        // last-channel frames, so each line pairs the right values.
        const auto describe = [&] (const char* channel, int frame)
        {
            out << "\n  " << channel << " channel, frame " << frame << ": now " << floatOf (now.probes[p])
                << ", pinned " << floatOf (pinned.probes[p]) << (now.probes[p] != pinned.probes[p] ? "   <- differs" : "");
            ++p;
        };
        for (auto frame : firstChannelProbes)
            describe ("first", frame);
        for (auto frame : lastChannelProbes)
            describe ("last", frame);
        return out.str();
    }

    class OutputPin : public testing::TestWithParam<PinCase> {};
}

TEST_P (OutputPin, OutputIsBitForBitThePinnedOne)
{
    // While writing, the pins are made by the fixture test, so the checks would only compare
    // against a file being rewritten.
    if (writing())
        GTEST_SKIP() << "writing the pins instead";

    const auto& pins = fixture();
    ASSERT_TRUE (pins.error.empty()) << pins.error << "\nGenerate the pins with: " << regenerateCommand;

    // Pins from another platform key are not compared, because their last bits may differ there.
    if (pins.platform != platform())
        GTEST_SKIP() << "the pins were made on " << pins.platform << ", this build is " << platform()
                     << "; to pin this platform, generate them here: " << regenerateCommand;

    const auto& pinCase = GetParam();
    const auto entry = pins.pins.find (pinCase.name);
    ASSERT_NE (entry, pins.pins.end()) << pinCase.name << " has no pin; generate the pins with: " << regenerateCommand;

    const auto now = pinOf (pinCase.render());
    const auto& pinned = entry->second;

    // Both the hash and every probe must match; the probes are what the message prints to show
    // where the output moved.
    EXPECT_TRUE (now.hash == pinned.hash && now.probes == pinned.probes)
        << pinCase.name << ": the output is no longer bit for bit the pinned one (hash " << hex (now.hash, 16)
        << ", pinned " << hex (pinned.hash, 16) << ")." << describeProbes (now, pinned)
        << "\nA change in where work happens must not change a single bit. If this change of the sound is"
           " intended, regenerate the pins: " << regenerateCommand;
}

INSTANTIATE_TEST_SUITE_P (OutputPins, OutputPin, testing::ValuesIn (pinCases()),
                          [] (const testing::TestParamInfo<PinCase>& info)
                          {
                              // Characters that are not letters or digits become underscores, so a
                              // name such as alone/x/default turns into alone_x_default, which
                              // googletest accepts.
                              auto name = info.param.name;
                              for (auto& c : name)
                                  if (! std::isalnum ((unsigned char) c))
                                      c = '_';
                              return name;
                          });

// Writes the pins when asked; otherwise checks that the fixture pins exactly today's cases.
TEST (OutputPinFixture, PinsExactlyTheCasesOfThisTest)
{
    if (writing())
    {
        // The one place the fixture is written; the per-case tests skip while this runs.
        writeFixture();
        return;
    }

    const auto& pins = fixture();
    ASSERT_TRUE (pins.error.empty()) << pins.error << "\nGenerate the pins with: " << regenerateCommand;

    if (pins.platform != platform())
        GTEST_SKIP() << "the pins were made on " << pins.platform << ", this build is " << platform();

    std::vector<std::string> expected, stored;
    for (const auto& pinCase : pinCases())
        expected.push_back (pinCase.name);
    // A std::map iterates in key order, so stored comes out sorted and only expected needs
    // sorting.
    for (const auto& [name, pin] : pins.pins)
        stored.push_back (name);
    std::sort (expected.begin(), expected.end());

    // Equality catches both cases with no pin and pins with no case, and a repeated case name
    // would fail too because the map keeps one entry per name.
    EXPECT_EQ (stored, expected) << "the fixture is stale; regenerate the pins: " << regenerateCommand;
}
