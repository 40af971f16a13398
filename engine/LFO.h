#pragma once

#include <cstdint>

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

    /** The values at the current phase, then one phase increment. */
    SignalGenData renderAudioOutput() override { return render(); }

    /** The same as renderAudioOutput, callable without a virtual dispatch. */
    SignalGenData render() noexcept;

    /** render().output alone, with the same phase step: for a caller that reads nothing else,
        it spares the quadrature waveform (whose phase is derived afresh on every render). */
    double renderOutput() noexcept;

    static bool checkAndWrapModulo (double& value, double increment) noexcept;
    static bool advanceAndCheckWrapModulo (double& value, double increment) noexcept;
    static void advanceModulo (double& value, double increment) noexcept { value += increment; }

private:
    OscillatorParameters parameters;
    double sampleRate = 0.0;
    double phase = 0.0;
    double phaseIncrement = 0.0;
    double quadraturePhase = 0.0;
};
