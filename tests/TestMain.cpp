#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <csignal>

int main (int argc, char** argv)
{
   #ifdef SIGPIPE
    // As hosts do: a write to a socket whose reader has gone must fail, not end the process.
    // When a loaded bundle's JUCE shuts down (JUCE 8 signals its timer thread to stop without
    // waiting, and its message queue closes the reading end of its socket first), one last
    // posted message can meet that socket half closed.
    std::signal (SIGPIPE, SIG_IGN);
   #endif

    ::testing::InitGoogleTest (&argc, argv);
    // JUCE's message manager, fonts and hosting expect an initialised JUCE.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
