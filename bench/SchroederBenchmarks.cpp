/*
 * Registers benchmarks for the small, medium and large Gardner rooms and for Freeverb, each
 * default-constructed.
 */
#include "BenchHelpers.h"
#include "Freeverb.h"
#include "GardnerRooms.h"

CINDERMOOR_ALGORITHM_BENCHMARK (benchGardnerSmallRoom, GardnerSmallRoom());
CINDERMOOR_ALGORITHM_BENCHMARK (benchGardnerMediumRoom, GardnerMediumRoom());
CINDERMOOR_ALGORITHM_BENCHMARK (benchGardnerLargeRoom, GardnerLargeRoom());
CINDERMOOR_ALGORITHM_BENCHMARK (benchFreeverb, Freeverb());
