#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Memory.h"

enum class LfoShape : std::int32_t
{
    triangle = 0,
    sine = 1,
    saw = 2
};

struct OscillatorParameters
{
    LfoShape shape = LfoShape::triangle;
    double frequencyHz = 0.0;
};

/** One render: the waveform, its negation, the waveform a quarter period later and its negation. */
struct SignalGenData
{
    double output = 0.0;
    double invertedOutput = 0.0;
    double quadratureOutput = 0.0;
    double invertedQuadratureOutput = 0.0;
};

class IAudioSignalGenerator
{
public:
    virtual ~IAudioSignalGenerator() {}
    virtual bool reset (double sampleRate) = 0;
    virtual SignalGenData renderAudioOutput() = 0;
};

inline double unipolarToBipolar (double x) noexcept { return 2.0 * x - 1.0; }

/** The modulation source of every algorithm: a low-frequency triangle, sine or saw.
    Never allocates. */
class LFO : public IAudioSignalGenerator
{
public:
    /** Seeds the C library's random generator with the time (a copy does not). */
    LFO();
    LFO (const LFO&) = default;
    LFO& operator= (const LFO&) = default;
    ~LFO() override {}

    /** Stores the rate, recomputes the increment and puts the phase back to the start. */
    bool reset (double newSampleRate) override;

    OscillatorParameters getParameters() const noexcept { return parameters; }

    /** A new frequency changes the increment; the phase carries on without a jump. */
    void setParameters (const OscillatorParameters& newParameters) noexcept;

    /** Sets the shape and the rate and puts the phase back to the start. */
    void start (LfoShape shape, double frequencyHz, double newSampleRate);

    /** A new rate with the shape and the phase kept. */
    void setFrequency (double frequencyHz) noexcept
    {
        auto changed = parameters;
        changed.frequencyHz = frequencyHz;
        setParameters (changed);
    }

    /** The values at the current phase, then one phase increment. */
    SignalGenData renderAudioOutput() override { return render(); }

    /** The same as renderAudioOutput, callable without a virtual dispatch. */
    SignalGenData render() noexcept
    {
        checkAndWrapModulo (phase, phaseIncrement);

        quadraturePhase = phase;
        advanceAndCheckWrapModulo (quadraturePhase, 0.25);

        SignalGenData data;
        data.output = waveform (phase);
        data.quadratureOutput = waveform (quadraturePhase);
        data.invertedOutput = -data.output;
        data.invertedQuadratureOutput = -data.quadratureOutput;

        advanceModulo (phase, phaseIncrement);
        return data;
    }

    /** render().output alone, with the same phase step: for a caller that reads nothing else,
        it spares the quadrature waveform (whose phase is derived afresh on every render). */
    double renderOutput() noexcept
    {
        checkAndWrapModulo (phase, phaseIncrement);
        const double output = waveform (phase);
        advanceModulo (phase, phaseIncrement);
        return output;
    }

    /** numSamples renders ahead of a sample loop: output[i] and quadrature[i] are what the
        i-th render() would give. Rendering them together keeps the sine calls out of loops
        that would otherwise spill their whole state around every call. */
    void renderBlock (double* output, double* quadrature, int numSamples) noexcept
    {
        // The phase in a local copy for the loop: the stores of the values cannot then be
        // taken to change it, so it stays in a register.
        auto lfo = *this;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto data = lfo.render();
            output[i] = data.output;
            quadrature[i] = data.quadratureOutput;
        }

        *this = lfo;
    }

    /** numSamples renderOutput() values. */
    void renderOutputBlock (double* output, int numSamples) noexcept
    {
        auto lfo = *this;

        for (int i = 0; i < numSamples; ++i)
            output[i] = lfo.renderOutput();

        *this = lfo;
    }

    static bool checkAndWrapModulo (double& value, double increment) noexcept
    {
        if (increment > 0.0 && value >= 1.0)
        {
            value -= 1.0;
            return true;
        }

        if (increment < 0.0 && value <= 0.0)
        {
            value += 1.0;
            return true;
        }

        return false;
    }

    static bool advanceAndCheckWrapModulo (double& value, double increment) noexcept
    {
        value += increment;
        return checkAndWrapModulo (value, increment);
    }

    static void advanceModulo (double& value, double increment) noexcept { value += increment; }

private:
    double waveform (double p) const noexcept
    {
        constexpr double pi = 3.141592653589793;

        switch (parameters.shape)
        {
            // sin (pi - 2 pi p), formed as the negation of 2p pi - pi.
            case LfoShape::sine:     return std::sin (-(2.0 * p * pi - pi));
            case LfoShape::triangle: return 2.0 * std::fabs (unipolarToBipolar (p)) - 1.0;
            case LfoShape::saw:      return unipolarToBipolar (p);
            default:                 return 0.0;
        }
    }

    OscillatorParameters parameters;
    double sampleRate = 0.0;
    double phase = 0.0;
    double phaseIncrement = 0.0;
    double quadraturePhase = 0.0;
};

/** LFO values rendered ahead for a stretch of at most `capacity` samples of a block: an
    algorithm walks its block in such stretches, so that no block size needs more room. */
struct LfoStretch
{
    static constexpr int capacity = 256;

    std::array<double, capacity> output {}, quadrature {};
};

/** The four values of sample k of a stretch in the order the four-phase sweeps take them (0, 90,
    180 and 270 degrees), narrowed to float; the inverted ones are negated in double first, as the
    LFO's own inverted outputs are. */
inline std::array<float, 4> quarterPhases (double output, double quadrature) noexcept
{
    return { (float) output, (float) quadrature, (float) -output, (float) -quadrature };
}

inline std::array<float, 4> quarterPhases (const LfoStretch& values, std::size_t k) noexcept
{
    return quarterPhases (values.output[k], values.quadrature[k]);
}

/** One stretch's values of an algorithm's LFOs: of (lfo) holds LFO lfo's values for the
    stretch's samples. An LFO in step with LFO 0 holds LFO 0's very values (inStepWithFirst). */
class LfoValues
{
public:
    LfoValues (const LfoStretch* renderedToUse, int inStepToUse) noexcept : rendered (renderedToUse), inStep (inStepToUse) {}

    const LfoStretch& of (int lfo) const noexcept { return rendered[inStepWithFirst (lfo) ? 0 : lfo]; }

    bool inStepWithFirst (int lfo) const noexcept { return lfo < inStep; }

private:
    const LfoStretch* rendered;
    int inStep;
};

/** The LFOs of an algorithm, all sines: one per prepared channel, or one that every channel
    shares. prepare starts each at the algorithm's start rate; a block then sets their rate and
    walks its samples in stretches, with every LFO's values for each stretch rendered ahead.

    LFOs that have been given the same calls since prepare hold the same state, so their channels
    take channel 0's render instead of computing the same sines again; a block that carries fewer
    channels leaves the others behind, and those render their own from then on (until the next
    prepare). Never allocates after prepare. */
class Lfos
{
public:
    enum class Layout { onePerChannel, shared };

    /** `memory`: where prepare allocates the LFOs and room for their values. */
    Lfos (Layout layoutToUse, double startRateHz, MemorySource& memory = heapMemory()) noexcept
        : layout (layoutToUse), startRate (startRateHz), lfos (memory), rendered (memory)
    {
    }

    /** One LFO per channel, or one (allocates); each started as a sine at the start rate. */
    void prepare (int numChannels, double sampleRate);

    /** Every LFO as prepare left it: at the start rate and phase, and all in step. */
    void restart() noexcept;

    int size() const noexcept { return (int) lfos.size(); }

    /** For a loop that renders sample by sample. */
    LFO& operator[] (int index) noexcept { return lfos[(size_t) index]; }

    /** A new rate (Hz) for every LFO, the phases carrying on. */
    void setFrequency (double frequencyHz) noexcept
    {
        for (auto& lfo : lfos)
            lfo.setFrequency (frequencyHz);
    }

    /** Every LFO back at its start phase, at its current rate and the given sample rate. */
    void rewind (double sampleRate) noexcept
    {
        for (auto& lfo : lfos)
            lfo.reset (sampleRate);
    }

    /** Sets the rate (Hz) of the first numLfos LFOs, the phases carrying on; then walks the
        block's numSamples in stretches of at most LfoStretch::capacity and calls
        stretch (start, n, values) for each: values holds each of those LFOs' values for the
        samples start..start+n-1 (the quadrature too when asked). Without LFOs, nothing is
        called. */
    template <typename Stretch>
    void forEachStretch (int numLfos, int numSamples, double frequencyHz, bool withQuadrature, Stretch&& stretch)
    {
        if (numLfos <= 0)
            return;

        beginBlock (numLfos, frequencyHz);

        for (int start = 0; start < numSamples; start += LfoStretch::capacity)
        {
            const int n = std::min (LfoStretch::capacity, numSamples - start);
            render (numLfos, n, withQuadrature);
            stretch (start, n, LfoValues { rendered.data(), inStep });
        }

        endBlock();
    }

private:
    void beginBlock (int numLfos, double frequencyHz) noexcept;

    /** The next n values of LFO 0 and of each of the first numLfos that is not in step with it. */
    void render (int numLfos, int n, bool withQuadrature) noexcept
    {
        for (int index = 0; index < numLfos; ++index)
        {
            // Those in step with LFO 0 are given its values.
            if (index > 0 && index < inStep)
                continue;

            auto& values = rendered[(size_t) index];
            auto& lfo = lfos[(size_t) index];

            if (withQuadrature)
                lfo.renderBlock (values.output.data(), values.quadrature.data(), n);
            else
                lfo.renderOutputBlock (values.output.data(), n);
        }
    }

    /** The LFOs that took LFO 0's values take its state too. */
    void endBlock() noexcept;

    Layout layout;
    double startRate;
    double preparedRate = 0.0;
    EngineVector<LFO> lfos;
    EngineVector<LfoStretch> rendered; // each LFO's values for the current stretch
    int inStep = 0;      // the first inStep LFOs hold the same state
    int blockLfos = 0;
};
