// What the Schroeder family shares: the three Gardner rooms and Freeverb.

#include "Freeverb.h"
#include "GardnerRooms.h"
#include "ProcessorFactory.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <typeinfo>

namespace
{
    using test::maker;

    // At room size 0.5, the multiplier 1.0.
    ReverbProcessorParameters settings (float decay, float damping, float modDepth, float modRate, float roomSize = 0.5f)
    {
        // The arguments are passed on in the helper's order, damping first and decay second, with
        // a fixed 0.75 in its third place.
        return test::handedOver (damping, decay, 0.75f, modDepth, modRate, roomSize);
    }

    //==============================================================================
    // What the three rooms and Freeverb share.
    struct SchroederCase
    {
        const char* name;
        int index;
        test::Maker make;
    };

    // The indices match the reverbType choices: SmallRoom 2, MediumRoom 3, LargeRoom 4, Freeverb
    // 5.
    const SchroederCase schroederCases[] = {
        { "GardnerSmallRoom", 2, maker<GardnerSmallRoom>() },
        { "GardnerMediumRoom", 3, maker<GardnerMediumRoom>() },
        { "GardnerLargeRoom", 4, maker<GardnerLargeRoom>() },
        { "Freeverb", 5, maker<Freeverb>() },
    };

    // Lets googletest print a case by its name.
    void PrintTo (const SchroederCase& c, std::ostream* os) { *os << c.name; }

    class SchroederAlgorithm : public ::testing::TestWithParam<SchroederCase> {};
}

// Test names take the case name, for example FactoryMakesItUnderItsIndex/Freeverb.
INSTANTIATE_TEST_SUITE_P (RoomsAndFreeverb, SchroederAlgorithm, ::testing::ValuesIn (schroederCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_P (SchroederAlgorithm, FactoryMakesItUnderItsIndex)
{
    const ProcessorFactory factory (ProcessorFactory::algorithmMapping());
    const auto made = factory.create (GetParam().index);
    ASSERT_NE (made, nullptr);
    const auto direct = GetParam().make();
    const ReverbProcessorBase& fromTheFactory = *made;
    const ReverbProcessorBase& madeDirectly = *direct;
    // typeid on a reference to a polymorphic base gives the dynamic type, so the concrete classes
    // are compared.
    EXPECT_EQ (typeid (fromTheFactory), typeid (madeDirectly));
}

TEST_P (SchroederAlgorithm, StoresRoomSizeAsAMultiplierFromQuarterToOneAndThreeQuarters)
{
    auto algorithm = GetParam().make();
    // The stored multiplier is 0.25 + 1.5 * given: for example 0.3 gives 0.25 + 0.45 = 0.7.
    const std::pair<float, float> cases[] = { { 0.0f, 0.25f }, { 1.0f, 1.75f }, { 0.5f, 1.0f }, { 0.3f, 0.7f } };

    for (const auto& [given, stored] : cases)
    {
        algorithm->setParameters (settings (0.5f, 20000.0f, 0.0f, 0.35f, given));
        EXPECT_FLOAT_EQ (algorithm->getParameters().roomSize, stored) << "given " << given;
    }
}

TEST_P (SchroederAlgorithm, MonoRunsLikeChannelZeroOfStereo)
{
    const auto input = test::noiseThenSilence (2, 3000, 12000);
    const auto parameters = settings (0.8f, 6000.0f, 1.0f, 3.0f, 0.4f);

    auto stereo = GetParam().make();
    const auto stereoOut = test::render (*stereo, input, parameters);

    auto mono = GetParam().make();
    // The mono render gets only the first channel of the same input, with the same parameters.
    const auto monoOut = test::render (*mono, test::firstChannels (input, 1), parameters);

    EXPECT_GT (test::peak (monoOut), 0.0f);
    EXPECT_TRUE (test::sameChannel (monoOut, 0, stereoOut, 0));
    // Stereo channel 1 must differ from channel 0, though both are fed from the same kind of
    // input.
    EXPECT_FALSE (test::sameChannel (stereoOut, 0, stereoOut, 1)) << "the channels should decorrelate";
}

// The channels' LFOs run alike while every block carries every channel; a block that carries
// only the first leaves the second's LFO (and everything else of it) where it was.
TEST_P (SchroederAlgorithm, AChannelLeftOutOfABlockCarriesOnWhereItStopped)
{
    const auto parameters = settings (0.8f, 20000.0f, 1.0f, 5.0f);
    const auto input = test::noiseThenSilence (2, 3000, 6000);
    const auto monoBlock = test::noise (1, 700, 7);

    auto interrupted = GetParam().make();
    // Prepared for two channels, but the first block carries only channel 0.
    interrupted->prepare ({ 44100.0, 512, 2 });
    test::process (*interrupted, monoBlock, parameters, 700);
    const auto interruptedOut = test::process (*interrupted, input, parameters, 512);

    auto straight = GetParam().make();
    const auto straightOut = test::render (*straight, input, parameters);

    // Channel 1 must match a render that never had the mono block, so channel 1's state did not
    // move during it.
    EXPECT_TRUE (test::sameChannel (interruptedOut, 1, straightOut, 1));
}

TEST_P (SchroederAlgorithm, ModulationReachesTheOutput)
{
    const auto input = test::noiseThenSilence (2, 2000, 12000);
    auto still = GetParam().make();
    auto swept = GetParam().make();
    const auto stillOut = test::render (*still, input, settings (0.8f, 20000.0f, 0.0f, 5.0f));
    const auto sweptOut = test::render (*swept, input, settings (0.8f, 20000.0f, 1.0f, 5.0f));
    // With modDepth 0 against 1 at rate 5, each output channel must change.
    EXPECT_FALSE (test::sameChannel (stillOut, 0, sweptOut, 0));
    EXPECT_FALSE (test::sameChannel (stillOut, 1, sweptOut, 1));
}

TEST_P (SchroederAlgorithm, TailDiesAwayAtTheDefaultDecay)
{
    // 11025 samples, 0.25 s at 44100 Hz, of excitation, with four seconds of render after it.
    const auto input = test::noiseThenSilence (2, 11025, 4 * 44100);
    auto algorithm = GetParam().make();
    const auto out = test::render (*algorithm, input, settings (0.35f, 10100.0f, 0.0f, 0.35f, 0.5f));

    const double early = test::energy (out, 11025, 11025);
    const double late = test::energy (out, 3 * 44100, 44100);
    EXPECT_GT (early, 0.0);
    // A late second, starting 3 s in, must hold less than a millionth of the early window's
    // energy, 60 dB below it.
    EXPECT_LT (late, 1.0e-6 * early);
}
