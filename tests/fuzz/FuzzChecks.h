#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#if JUCE_LINUX || JUCE_BSD
namespace juce
{
    // JUCE's own step of its Linux message loop (juce_linux_Messaging.cpp).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
#endif

namespace fuzz
{
    /** Nothing runs JUCE's message loop inside a fuzzer: dispatch what a restore posted,
        so the queue does not fill up and block the process. */
    inline void dispatchPendingMessages()
    {
       #if JUCE_LINUX || JUCE_BSD
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
       #endif
    }

    /** Aborts (a finding for the fuzzer) unless every parameter is finite and within 0..1. */
    inline void checkParameters (juce::AudioProcessor& processor)
    {
        for (auto* parameter : processor.getParameters())
        {
            const float value = parameter->getValue();
            if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
            {
                std::fprintf (stderr, "parameter %s holds %f\n", parameter->getName (100).toRawUTF8(), (double) value);
                std::abort();
            }
        }
    }
}
