/*
 * Times the peer reverbs with the same stereo block loop and counters as the algorithms, and
 * registers JUCE's dsp::Reverb as one of them. runPeer prepares each peer at the bench rate, then
 * has measureBlocks run blocks out of place, from fixed noise into a separate output buffer.
 * JuceReverbPeer fits the in-place juce::dsp::Reverb to that out-of-place interface.
 */
#include "BenchHelpers.h"
#include "PeerBench.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

void bench::runPeer (benchmark::State& state, Peer& peer)
{
    // Checked before prepare, so a peer that is not two in and two out is skipped without being
    // set up.
    if (peer.numInputs() != numChannels || peer.numOutputs() != numChannels)
    {
        state.SkipWithError ("not a stereo peer");
        return;
    }

    peer.prepare ((int) sampleRate);

    // Out of place, as Faust computes; the same noise every block, as for the algorithms.
    auto input = noise();
    juce::AudioBuffer<float> output (numChannels, blockSize);
    // The pointer arrays never change: every block reads the same input and overwrites the same
    // output.
    std::array<float*, numChannels> inputs { input.getWritePointer (0), input.getWritePointer (1) };
    std::array<float*, numChannels> outputs { output.getWritePointer (0), output.getWritePointer (1) };

    // The algorithms run with denormals flushed; so do the peers.
    juce::ScopedNoDenormals noDenormals;

    measureBlocks (state, [&]
    {
        peer.process (blockSize, inputs.data(), outputs.data());
        benchmark::DoNotOptimize (outputs[0]);
        // Keeps the compiler from dropping the writes to an output buffer that nothing reads.
        benchmark::ClobberMemory();
    });
}

namespace
{
    /** JUCE's own Freeverb, juce::dsp::Reverb, at its default parameters, in place. */
    class JuceReverbPeer final : public bench::Peer
    {
    public:
        int numInputs() override { return bench::numChannels; }
        int numOutputs() override { return bench::numChannels; }

        void prepare (int sampleRate) override
        {
            reverb.prepare ({ (double) sampleRate, (juce::uint32) bench::blockSize, (juce::uint32) bench::numChannels });
            // A default-constructed Parameters gives the reverb JUCE's default settings.
            reverb.setParameters (juce::dsp::Reverb::Parameters {});
        }

        void process (int numFrames, float** inputs, float** outputs) override
        {
            for (int c = 0; c < bench::numChannels; ++c)
                juce::FloatVectorOperations::copy (outputs[c], inputs[c], numFrames);

            // The block wraps the output pointers, so the reverb overwrites the copied input in
            // place.
            juce::dsp::AudioBlock<float> block (outputs, (size_t) bench::numChannels, (size_t) numFrames);
            reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
        }

    private:
        juce::dsp::Reverb reverb;
    };

    const bool registered = []
    {
        bench::registerPeer ("JuceReverb", [] { return std::unique_ptr<bench::Peer> (new JuceReverbPeer()); });
        return true;
    }();
}
