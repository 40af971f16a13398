#pragma once

#include "CustomDelays.h"
#include "LFO.h"
#include "OnePoleTPTFilter.h"
#include "ReverbAlgorithm.h"
#include "LockstepLines.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

/** Mixing matrix, delay lengths and line roles of one eighth-order network. */
struct FDNConfiguration
{
    static constexpr int maxOrder = 8;
    using Matrix = std::array<std::array<float, maxOrder>, maxOrder>;

    Matrix mixingMatrix {};                    // row = line written, column = line read
    float matrixScale = 1.0f;                  // applied to every entry
    std::array<int, maxOrder> delayLengths {}; // samples; independent of the sample rate
    std::array<int, 2> inputLines {};          // the line fed by channel 0, by channel 1
    std::array<int, 2> modulatedLines {};      // the line swept by the LFO's output, by its quadrature

    enum Sweep : std::size_t { byOutput, byQuadrature }; // the entries of modulatedLines
};

/** A feedback delay network per channel, up to eight delay lines. Per sample, in signal order:
    what the lines gave at the step before is mixed through the matrix; scaled by `decay` and
    low-passed per line at `damping`, with channels 0 and 1 adding their input to one line each,
    it is written into the lines; the lines are read (two of them along a sweep of up to 16
    samples by the channel's LFO); and the sample is replaced by the sum of what they gave (wet
    only). Reads damping, decay, modRate and roomSize. */
class GeneralizedFDN : public ReverbAlgorithm
{
public:
    /** `order`: number of lines, limited to 1 to 8. `matrixName`: "Anderson", "circulant", "Hadamard"
        or "Householder" (exact, case-sensitive); any other name builds the Anderson network.
        The delay lines, filters and LFOs are made by prepare, from `memory`. */
    GeneralizedFDN (int order, std::string matrixName, MemorySource& memory = heapMemory());

    /** Clears the delay lines and the low-passes. */
    void reset() override;

    /** As reset, and what the lines gave last and the LFOs back where prepare left them. */
    void restart() override;

    /** The name table: 1 Anderson, 2 circulant, 3 Hadamard, 4 Householder; unknown names give 1. */
    static int matrixType (const std::string& matrixName);

    /** The configuration of a type from matrixType; an out-of-table type gives Anderson's. */
    static FDNConfiguration configuration (int type);

    static constexpr int maximumDelayInSamples = 22050;
    static constexpr float modulationDepthInSamples = 16.0f;

private:
    /** Allocates the delay memory (room for a delay of 22050 samples per line and channel) and
        the per-channel state for spec.numChannels, and starts every LFO at phase 0. */
    void prepareAlgorithm (const juce::dsp::ProcessSpec& spec) override;

    /** Channels beyond the prepared count (all of them before the first prepare) are left
        unchanged. */
    void process (juce::AudioBuffer<float>& buffer, int numChannels) override;

    static constexpr int maxOrder = FDNConfiguration::maxOrder;
    static constexpr int stretchCapacity = LfoStretch::capacity;
    using LineValues = std::array<float, maxOrder>;

    /** Where channel c's swept lines read during the stretch (n samples of its LFO values),
        and the stretch's cut. */
    void formSweptReads (int c, int n, const LfoValues& lfo) noexcept;

    /** The cut of the current stretch (n samples): the shortest distance any line is read back
        at over it; 0 when some line reads the sample it has just been given. */
    int shortestReadBack (int n) const noexcept;

    /** Where line l reads during the stretch: its swept reads, or nullptr for its base read. */
    const SweptReads* sweepOf (int l) const noexcept;

    /** The line channel c feeds, or -1. */
    int inputLineOf (int c) const noexcept;

    /** Takes the network's stages over one channel's stretch (defined with the stages). */
    class Pass;

    /** Per sweep (FDNConfiguration::Sweep): the LFO's output, its quadrature. */
    template <typename Value>
    using PerSweep = std::array<Value, 2>;

    /** The swept lines' delays as a delay line's pop would hold them. */
    using SweptDelays = PerSweep<SweptDelay>;

    /** Per channel: the lines, what each gave at the latest step, and the swept lines' delays
        as a delay line's pop would hold them (each block starts them at the base delay). */
    struct ChannelState
    {
        explicit ChannelState (MemorySource& memory) : lines (memory) {}

        LockstepLines lines;
        LineValues lineOutputs {};
        SweptDelays sweptDelays {};
    };

    EngineVector<ChannelState> channels { memory };                  // one per prepared channel
    EngineVector<OnePoleTPTFilter<float>> lowPassFilters { memory }; // one per line
    Lfos lfos { Lfos::Layout::onePerChannel, 0.25, memory };          // rendered a stretch ahead
    int order = maxOrder;
    std::array<int, maxOrder> delayLengths {};
    std::array<int, 2> inputLines {};
    PerSweep<int> sweptLines { -1, -1 };            // the lines the LFO sweeps, if below the order, or -1

    // The matrix as the mix indexes it: [column][row], the entry times the matrix's scale in float.
    alignas (16) float scaledColumns[maxOrder][maxOrder] {};

    // This block's settings, the same for every channel.
    struct BlockSettings
    {
        float decay = 0.0f;
        LineValues baseDelays {};                             // room-size-scaled lengths
        std::array<FractionalRead, maxOrder> baseReads {};    // where an unswept line reads
        alignas (16) float coefficients[maxOrder] {};         // the low-passes'; 0 past the order
        PerSweep<float> sweptBase {};                         // the swept lines' base delays (0 for none)
    } block;

    // The current stretch's swept reads and cut, and how they were formed (for the next channel).
    PerSweep<SweptReads> sweeps;
    struct SweptFrom
    {
        bool fromFirstValues = false; // formed from LFO 0's values
        SweptDelays before {}, after {};
        int cut = 0;
    } swept;

    // What a pass works in, sized for a stretch so that no pass allocates (the pass names the
    // parts it reads and writes).
    static constexpr int sampleZero = 4, lanePadding = 16;

    // Per line: what it gives at each sample of a run from sampleZero on, and at sampleZero - 1
    // what it gave at the step before the run. Sample 0 lies on a 16-byte boundary, lanePadding
    // leaves room for the lanes a sum loads past a run, and the lines at and above the order
    // stay 0.
    alignas (16) float lineOutputs[maxOrder][sampleZero + stretchCapacity + lanePadding] {};

    alignas (16) float pushedRows[stretchCapacity][maxOrder] {};    // v at each sample of a run, a row of lanes
    alignas (16) float inputLineColumn[stretchCapacity] {};         // the input line's v over a segment of a run
    alignas (16) float outputSums[stretchCapacity + lanePadding] {}; // the sum of the line outputs at each sample of a run
    float stretchInput[stretchCapacity] {};                          // the channel's input over the stretch
};
