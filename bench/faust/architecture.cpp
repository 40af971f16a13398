// Faust architecture for the benchmark peers: the generated class, registered as a peer.
// Each .dsp file beside this one is compiled to C++ with it at build time (bench/CMakeLists.txt).
#include <faust/dsp/dsp.h>
#include <faust/gui/UI.h>
#include <faust/gui/meta.h>

#include "PeerBench.h"

<<includeIntrinsic>>

<<includeclass>>

CINDERMOOR_FAUST_PEER (FAUSTCLASS)
