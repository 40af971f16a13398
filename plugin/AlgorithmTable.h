#pragma once

// One include per algorithm family.
#include "ConcertHallB.h"
#include "DattorroVerb.h"
#include "FDNs.h"
#include "Freeverb.h"
#include "GardnerRooms.h"
#include "SpecialFX.h"

#include "ProcessorFactory.h"

#include <array>

/** One algorithm as the host, the editor and the chain know it. */
struct AlgorithmEntry
{
    using Maker = AlgorithmPointer (*) (MemorySource&);

    const char* choice;         // the reverbType choice string
    const char* chooserHeading; // the editor chooser's group: a group's rows stand together
    const char* chooserText;    // the chooser's item
    bool monoEarlyReflections;  // the early reflections run without their cross-feed (EarlyReflections::setMonoFlag)
    Maker make;                 // a new, unprepared object in the memory given; allocates from it
};

/** Every algorithm, by algorithm index (the reverbType choice index). Saved projects and
    automation store the index and hosts show the choice string, so rows are only ever added
    at the end and no choice string changes. */
inline constexpr std::array algorithmTable {
    //               choice              chooser heading            chooser item                 mono   maker
    AlgorithmEntry { "DattorroPlate",    "Allpass Rings",           "Dattorro Plate",            true,  makeAlgorithm<DattorroPlate> },
    AlgorithmEntry { "DattorroHall",     "Allpass Rings",           "Dattorro Hall",             false, makeAlgorithm<LargeConcertHallB> },
    AlgorithmEntry { "SmallRoom",        "Allpass Rings",           "Gardner Small Room",        false, makeAlgorithm<GardnerSmallRoom> },
    AlgorithmEntry { "MediumRoom",       "Allpass Rings",           "Gardner Medium Room",       false, makeAlgorithm<GardnerMediumRoom> },
    AlgorithmEntry { "LargeRoom",        "Allpass Rings",           "Gardner Large Room",        false, makeAlgorithm<GardnerLargeRoom> },
    AlgorithmEntry { "Freeverb",         "Schroeder Reverbs",       "Freeverb",                  true,  makeAlgorithm<Freeverb> },
    AlgorithmEntry { "Anderson8xFDN",    "Feedback Delay Networks", "Anderson 8th Order FDN",    false, [] (MemorySource& m) { return makeAlgorithm<GeneralizedFDN> (m, 8, "Anderson"); } },
    AlgorithmEntry { "circulant8xFDN",   "Feedback Delay Networks", "Circulant 8th Order FDN",   false, [] (MemorySource& m) { return makeAlgorithm<GeneralizedFDN> (m, 8, "circulant"); } },
    AlgorithmEntry { "Hadamard8xFDN",    "Feedback Delay Networks", "Hadamard 8th Order FDN",    false, [] (MemorySource& m) { return makeAlgorithm<GeneralizedFDN> (m, 8, "Hadamard"); } },
    AlgorithmEntry { "Householder8xFDN", "Feedback Delay Networks", "Householder 8th Order FDN", false, [] (MemorySource& m) { return makeAlgorithm<GeneralizedFDN> (m, 8, "Householder"); } },
    AlgorithmEntry { "Constellation",    "Special FX",              "Constellation",             false, makeAlgorithm<Constellation> },
    AlgorithmEntry { "EventHorizon",     "Special FX",              "Event Horizon",             false, makeAlgorithm<EventHorizon> },
};

constexpr int numAlgorithms = (int) algorithmTable.size();
