/*
 * Registers benchmarks for a Dattorro plate and a large concert hall B.
 */
#include "BenchHelpers.h"
#include "ConcertHallB.h"
#include "DattorroVerb.h"

CINDERMOOR_ALGORITHM_BENCHMARK (DattorroPlateAlone, DattorroPlate());
CINDERMOOR_ALGORITHM_BENCHMARK (LargeConcertHallBAlone, LargeConcertHallB());
