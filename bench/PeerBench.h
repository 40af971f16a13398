#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>

// Other reverbs measured in the same run, so that every figure can be read as a ratio.
// This header stays free of JUCE: the Faust-generated peers include it next to Faust's own
// headers, whose global class `dsp` must not meet `using namespace juce`.
namespace bench
{
    /** A stereo reverb that processes non-interleaved blocks from inputs to outputs. */
    class Peer
    {
    public:
        virtual ~Peer() = default;
        virtual int numInputs() = 0;
        virtual int numOutputs() = 0;
        virtual void prepare (int sampleRate) = 0;
        virtual void process (int numFrames, float** inputs, float** outputs) = 0;
    };

    /** Stereo, 48 kHz, 512-frame blocks of noise; reports the same counters as the algorithms. */
    void runPeer (benchmark::State& state, Peer& peer);

    inline void registerPeer (const std::string& name, std::function<std::unique_ptr<Peer>()> make)
    {
        benchmark::RegisterBenchmark (("peer/" + name).c_str(), [make] (benchmark::State& state)
        {
            auto peer = make();
            runPeer (state, *peer);
        })->Unit (benchmark::kMicrosecond);
    }
}

#define CINDERMOOR_PEER_STRINGIFY_(x) #x
#define CINDERMOOR_PEER_STRINGIFY(x) CINDERMOOR_PEER_STRINGIFY_(x)

/** Registers a Faust-generated class (see bench/faust/architecture.cpp) as a peer under its class name. */
#define CINDERMOOR_FAUST_PEER(ClassName)                                                          \
    namespace                                                                                     \
    {                                                                                             \
        class FaustPeer final : public bench::Peer                                                \
        {                                                                                         \
        public:                                                                                   \
            int numInputs() override { return faust.getNumInputs(); }                            \
            int numOutputs() override { return faust.getNumOutputs(); }                           \
            void prepare (int sampleRate) override { faust.init (sampleRate); }                   \
            void process (int numFrames, float** inputs, float** outputs) override                \
            {                                                                                     \
                faust.compute (numFrames, inputs, outputs);                                       \
            }                                                                                     \
                                                                                                  \
        private:                                                                                  \
            ClassName faust;                                                                      \
        };                                                                                        \
                                                                                                  \
        const bool faustPeerRegistered = []                                                       \
        {                                                                                         \
            bench::registerPeer (CINDERMOOR_PEER_STRINGIFY (ClassName),                            \
                                 [] { return std::unique_ptr<bench::Peer> (new FaustPeer()); });  \
            return true;                                                                          \
        }();                                                                                      \
    }
