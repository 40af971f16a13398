/*
 * Registers four benchmarks, each a GeneralizedFDN (8, ...) under one of the names Anderson,
 * circulant, Hadamard or Householder.
 */
#include "BenchHelpers.h"
#include "FDNs.h"

CINDERMOOR_ALGORITHM_BENCHMARK (andersonFDN, GeneralizedFDN (8, "Anderson"));
CINDERMOOR_ALGORITHM_BENCHMARK (circulantFDN, GeneralizedFDN (8, "circulant"));
CINDERMOOR_ALGORITHM_BENCHMARK (hadamardFDN, GeneralizedFDN (8, "Hadamard"));
CINDERMOOR_ALGORITHM_BENCHMARK (householderFDN, GeneralizedFDN (8, "Householder"));
