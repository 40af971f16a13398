/*
 * Registers benchmarks for Constellation and EventHorizon, each default-constructed.
 */
#include "BenchHelpers.h"
#include "SpecialFX.h"

CINDERMOOR_ALGORITHM_BENCHMARK (constellationAlone, Constellation());
CINDERMOOR_ALGORITHM_BENCHMARK (eventHorizonAlone, EventHorizon());
