# The compile options of the project's own code: the plug-in's sources (engine/, plugin/,
# editor/), the tests, the benchmarks and the fuzzers. JUCE's module sources keep JUCE's own.
#
# No contraction into fused multiply-adds: the engine defines its rounding step by step, and a
# truncated tap position must not move with the target CPU. Tests and benchmarks compile the
# engine's inline code too, so they must round exactly as the plug-in does.
add_library(cindermoor_build_flags INTERFACE)
if(MSVC)
    # /fp:precise contracts nothing (only /fp:contract and /fp:fast do).
    target_compile_options(cindermoor_build_flags INTERFACE /W4 /fp:precise)
else()
    target_compile_options(cindermoor_build_flags INTERFACE -Wall -Wextra -Wno-unused-parameter -ffp-contract=off)
endif()
