#include "ConcertHallB.h"

#include "CutoffLimit.h"
#include "Lanes.h"

namespace
{
    //==============================================================================
    // The hall's fixed numbers: its lines with their lengths and gains, the input stage's and the
    // swept allpass filter's gains, and the output taps. What runs them follows further down.

    /** The tank's lines, as the hall's design names them: fourteen allpasses, the filter lines of
        the two swept allpasses, and the eight stage delays (0 to 3 end half 0's stages, 4 to 7
        half 1's). */
    enum TankLine
    {
        allpassDelay0, allpassDelay1, allpassDelay2, allpassDelay3, allpassDelay4, allpassDelay5, allpassDelay6,
        allpassDelay7, allpassDelay8, allpassDelay9, allpassDelay10, allpassDelay11, allpassDelay12, allpassDelay13,
        modFilterLine0, modFilterLine1,
        stageDelay0, stageDelay1, stageDelay2, stageDelay3, stageDelay4, stageDelay5, stageDelay6, stageDelay7,
        numTankLines
    };

    /** The places of a tank half, in signal order: each of its four stages' allpasses, outer
        first, then the stage's delay. A place is one line in half 0 and one in half 1. */
    enum Place
    {
        firstAllpass, firstDelay,
        secondAllpass, secondDelay,
        thirdOuter, thirdInner, thirdDelay,
        fourthOuter, fourthMiddle, fourthInnermost, fourthFilter, fourthDelay,
        numPlaces
    };

    /** How a place's lines are read. */
    enum class Kind
    {
        allpass,        // before its push, at length x room size
        sweptAllpass,   // before its push, at length x room size swept by the LFO
        filter,         // one sample back, after its push (the swept allpass's two-tap filter)
        stageDelay      // after its push, at length x room size truncated to whole samples
    };

    struct PlaceNumbers
    {
        Kind kind;
        std::array<TankLine, 2> line;   // in half 0, half 1
        std::array<int, 2> length;      // in samples before room-size scaling, in half 0, half 1
        int maximum;                    // the lines' maximum delay
        double g = 0.0, k = 0.0;        // an allpass's diffusion and loss factors
    };

    constexpr std::array<PlaceNumbers, numPlaces> places {{
        // kind                line in half 0, 1                  length         maximum   g      k
        { Kind::allpass,      { allpassDelay0,  allpassDelay7 },  {  239,  205 }, 4410,  0.375, 0.844 }, // firstAllpass
        { Kind::stageDelay,   { stageDelay0,    stageDelay4 },    {    2,    1 },    8 },                // firstDelay
        { Kind::allpass,      { allpassDelay1,  allpassDelay8 },  {  392,  329 }, 4410,  0.312, 0.906 }, // secondAllpass
        { Kind::stageDelay,   { stageDelay1,    stageDelay5 },    { 1055, 1460 }, 4410 },                // secondDelay
        { Kind::allpass,      { allpassDelay3,  allpassDelay10 }, {  612,  368 }, 4410,  0.406, 0.844 }, // thirdOuter
        { Kind::allpass,      { allpassDelay2,  allpassDelay9 },  { 1944, 2032 }, 4410,  0.25,  0.938 }, // thirdInner
        { Kind::stageDelay,   { stageDelay2,    stageDelay6 },    {  344,  500 }, 4410 },                // thirdDelay
        { Kind::allpass,      { allpassDelay6,  allpassDelay13 }, { 1264, 1340 }, 4410,  0.406, 0.844 }, // fourthOuter
        { Kind::allpass,      { allpassDelay5,  allpassDelay12 }, {  819,  688 }, 4410,  0.25,  0.938 }, // fourthMiddle
        { Kind::sweptAllpass, { allpassDelay4,  allpassDelay11 }, { 1333, 1457 }, 4410,  0.25,  0.938 }, // fourthInnermost
        { Kind::filter,       { modFilterLine0, modFilterLine1 }, {    1,    1 }, 1764 },                // fourthFilter
        { Kind::stageDelay,   { stageDelay3,    stageDelay7 },    { 1572,   16 }, 4410 } }};             // fourthDelay

    /** How far the LFO sweeps the swept allpasses, in samples either way at full modDepth. */
    constexpr double modulationSamples = 150.0;

    /** The swept allpass's filter: d = direct x d[n] + delayed x d[n - 1]. */
    struct FilterGains { double direct, delayed; };
    constexpr FilterGains filterGains { 0.781, 0.219 };

    /** The input stage: its low-pass (of the input and its own last value), the one-sample delay's
        gain, the end value's and the filtered end value's gains into the tank (each times decay),
        and the feedback filter (of the end value and its own last value). */
    struct InputGains
    {
        double lowPassInput, lowPassMemory, delayed;
        double endValueDecay, filteredDecay;
        double filterEndValue, filterMemory;
    };

    constexpr InputGains inputGains { 0.812, 0.188, 0.5, 0.688, 0.312, -0.125, 0.875 };

    /** What one stage delay adds to a channel's output: one or two taps, at positions read after
        the push (p reads what was pushed p - 1 samples before), their weighted sum formed in double
        and rounded once as it is added. `stageOutput` stands for what the stage delay leaves. */
    struct OutputTerm
    {
        TankLine line;
        std::array<int, 2> position;     // the second 0: one tap
        std::array<double, 2> weight;

        constexpr int numTaps() const noexcept { return position[1] != 0 ? 2 : 1; }
    };

    constexpr int stageOutput = -1;

    /** Each channel's terms, in stage order. */
    constexpr std::array<OutputTerm, 4> channel0Output {{ { stageDelay2, { 276, 312 }, { 0.938, -0.438 } },
                                                          { stageDelay5, { 625 }, { 0.938 } },
                                                          { stageDelay6, { 468 }, { 0.438 } },
                                                          { stageDelay7, { 8 }, { 0.125 } } }};

    constexpr std::array<OutputTerm, 4> channel1Output {{ { stageDelay1, { stageOutput }, { 0.938 } },
                                                          { stageDelay2, { 40 }, { 0.438 } },
                                                          { stageDelay3, { 36, 1572 }, { 0.469, 0.125 } },
                                                          { stageDelay6, { 24, 192 }, { 0.938, -0.438 } } }};

    constexpr double outputGain = 3.0;

    //==============================================================================
    // The lines.

    constexpr int longestMaximum = []
    {
        int longest = 0;

        for (const auto& place : places)
            longest = std::max (longest, place.maximum);

        return longest;
    }();

    /** Every tank line gets the room of the longest: the short stage delays' and the filter lines'
        reads are then walked as plain arrays for as long as the others' (a short stage delay in
        room of its own would wrap every 16 samples). */
    constexpr LockstepLayout<numTankLines> tankLayout { equalLockstepCapacities<numTankLines> (longestMaximum) };

    /** The place a tank line belongs to, and its half. */
    constexpr std::pair<Place, int> placeOf (TankLine line) noexcept
    {
        for (int p = 0; p < numPlaces; ++p)
            for (int half = 0; half < 2; ++half)
                if (places[(size_t) p].line[(size_t) half] == line)
                    return { (Place) p, half };

        return { numPlaces, 0 };
    }

    //==============================================================================
    // A block's settings.

    /** The two halves run side by side, half 0 in lane 0 and half 1 in lane 1: they share every
        factor and differ only in their lines, so each step is one two-lane operation. */
    namespace lanes = PairLanes;

    using lanes::Floats;
    using lanes::Doubles;

    /** An allpass's factors, as the products its step forms with the block's diffusion and decay
        (each the leading product of its expression). */
    struct AllpassFactors
    {
        Doubles diffused, negatedDiffused, decayed;
    };

    /** The taps a place's lines give a loop over a run (see forEachSlotSegment), in this order: each
        lane's push (a tap at distance 0); then an allpass's or the filter's first and second read
        in lane 0, the same in lane 1; or a stage delay's read in lane 0, in lane 1. The swept
        allpass's reads move every sample; they are found on its lines from its push slots. */
    constexpr int numTapsOf (Place place) noexcept
    {
        switch (places[(size_t) place].kind)
        {
            case Kind::allpass:
            case Kind::filter:       return 6;
            case Kind::stageDelay:   return 4;
            case Kind::sweptAllpass: return 2;
        }

        return 0;
    }

    /** A place in a block: its taps, the fixed reads' fractions (lane 0's and lane 1's) and an
        allpass's factors. */
    struct PlaceSettings
    {
        std::array<LockstepTap, 6> taps {};
        Floats fraction = lanes::make (0.0f, 0.0f);
        AllpassFactors factors {};
    };

    using TankSettings = std::array<PlaceSettings, numPlaces>;

    /** Every place's taps, fractions and factors in a block of room size rs. */
    TankSettings tankSettings (float rs, float diffusion, float decay) noexcept
    {
        TankSettings settings {};

        for (int p = 0; p < numPlaces; ++p)
        {
            const auto& numbers = places[(size_t) p];
            auto& place = settings[(size_t) p];
            const auto line = [&numbers] (int half) { return tankLayout[numbers.line[(size_t) half]]; };

            place.taps[0] = { line (0), 0u };
            place.taps[1] = { line (1), 0u };
            place.factors = { lanes::splat (numbers.g * diffusion), lanes::splat (-numbers.g * diffusion),
                              lanes::splat (numbers.k * decay) };

            if (numbers.kind == Kind::allpass || numbers.kind == Kind::filter)
            {
                const auto readOf = [&numbers, rs] (int half)
                {
                    const auto length = (float) numbers.length[(size_t) half];
                    return numbers.kind == Kind::filter ? fractionalRead (length, numbers.maximum, false)
                                                        : fractionalRead (length * rs, numbers.maximum, true);
                };

                const auto half0 = readOf (0), half1 = readOf (1);
                place.taps[2] = { line (0), half0.first };
                place.taps[3] = { line (0), half0.second };
                place.taps[4] = { line (1), half1.first };
                place.taps[5] = { line (1), half1.second };
                place.fraction = lanes::make (half0.fraction, half1.fraction);
            }
            else if (numbers.kind == Kind::stageDelay)
            {
                for (int half = 0; half < 2; ++half)
                {
                    const auto delay = (int) ((float) numbers.length[(size_t) half] * rs);
                    place.taps[(size_t) (2 + half)] = { line (half), wholeRead (delay, numbers.maximum, false) };
                }
            }
        }

        return settings;
    }

    /** How far back a stage delay is read, after its push, in a half. */
    unsigned stageRead (const TankSettings& settings, Place place, int half) noexcept
    {
        return settings[(size_t) place].taps[(size_t) (2 + half)].second;
    }

    /** The input stage's feedback gains. */
    struct InputSettings
    {
        double endValueDecay, filteredDecay;
    };

    InputSettings inputSettings (float decay) noexcept
    {
        return { (double) decay * inputGains.endValueDecay, (double) decay * inputGains.filteredDecay };
    }

    //==============================================================================
    // The input stage.

    using InputHistory = LargeConcertHallB::InputHistory;

    /** What each of the input stage's lines reads: a linearly interpolating line read at a delay
        of exactly 1 weighs the inputs one and two back by 1 and 0 (so an infinity two back still
        gives NaN, as such a line gives). */
    inline float oneSampleBack (float last, float beforeLast) noexcept
    {
        return LockstepLines::Steps::interpolate (last, beforeLast, 0.0f);
    }

    /** A channel's input stage for sample x, given the end value that enters it; returns the
        start value of its half. */
    inline float inputStage (InputHistory& history, float& dampingState, float dampingCoefficient, float x,
                             float endValue, const InputSettings& settings) noexcept
    {
        float input = oneSampleBack (history.lowPass1, history.lowPass2);
        const auto lowPassed = (float) (inputGains.lowPassInput * x + inputGains.lowPassMemory * input);
        history.lowPass2 = history.lowPass1;
        history.lowPass1 = lowPassed;

        const float delayed = oneSampleBack (history.delay1, history.delay2);
        history.delay2 = history.delay1;
        history.delay1 = input;
        input = (float) (inputGains.delayed * delayed);

        input = (float) (input + endValue * settings.endValueDecay);
        const auto filtered = (float) (inputGains.filterEndValue * endValue
                                       + inputGains.filterMemory * oneSampleBack (history.filter1, history.filter2));
        history.filter2 = history.filter1;
        history.filter1 = filtered;
        input = (float) (input + filtered * settings.filteredDecay);

        return OnePoleTPTFilter<float>::lowPassStep (dampingState, dampingCoefficient, input);
    }

    /** A channel's input stage as a loop holds it: its lines' history, its damping low-pass's
        state and coefficient, and its last result (the start value of its half). */
    struct InputChannel
    {
        InputHistory history;
        float dampingState, dampingCoefficient, start;
    };

    InputChannel inputChannel (const InputHistory& history, const OnePoleTPTFilter<float>& damping, float start) noexcept
    {
        return { history, damping.getState (0), damping.getCoefficient(), start };
    }

    /** Values per channel (or half) for each sample of a run. */
    using RunValues = std::array<std::array<float, LfoStretch::capacity + 1>, 2>;

    /** Both channels' input stages over the n samples of the block from `first` on: at sample j
        channel c takes the block's sample and the end value endValues[c][j], and leaves its half's
        start value in starts[c][j]. A channel the block does not carry keeps its last start value. */
    void runInputStages (std::array<InputChannel, 2>& channels, const StereoBlock& block, int first, int n,
                         const InputSettings& settings, const RunValues& endValues, RunValues& starts) noexcept
    {
        // Each channel's one-sample recurrences in locals of their own, so in registers: they
        // are all that is serial in this loop.
        auto& [channel0, channel1] = channels;
        float x0 = channel0.start, x1 = channel1.start;
        float state0 = channel0.dampingState, state1 = channel1.dampingState;
        auto history0 = channel0.history, history1 = channel1.history;

        for (int j = 0; j < n; ++j)
        {
            const auto k = (size_t) j;

            if (block.numChannels > 0)
                x0 = inputStage (history0, state0, channel0.dampingCoefficient, block.channels[0][first + j], endValues[0][k], settings);

            if (block.numChannels > 1)
                x1 = inputStage (history1, state1, channel1.dampingCoefficient, block.channels[1][first + j], endValues[1][k], settings);

            starts[0][k] = x0;
            starts[1][k] = x1;
        }

        channel0.start = x0;
        channel1.start = x1;
        channel0.dampingState = state0;
        channel1.dampingState = state1;
        channel0.history = history0;
        channel1.history = history1;
    }

    //==============================================================================
    // The tank, in signal order: one sample of each of a half's four stages, both halves side by
    // side (the hall's design numbers half 0's stages 0 to 3 and half 1's 4 to 7). A stage lists
    // the places its loop walks; s (StageSlots, below) reads and pushes their lines at a sample.

    template <Place... here>
    struct PlaceTaps;

    /** What a line takes when nothing is nested in its allpass: m itself. */
    constexpr auto nothingNested = [] (Floats m) noexcept { return m; };

    /** The allpass step of `place` on m, given its line's output d: `inner` gives what the line
        takes, from the steps nested in it, run between this line's read and its push. Products
        are formed in double and rounded where stored. */
    template <typename Slots, typename Inner>
    Floats allpass (const Slots& s, Place place, Floats d, Floats m, Inner&& inner) noexcept
    {
        const auto& factors = s.factorsOf (place);
        const Doubles wideD = lanes::widen (d);
        m = m + lanes::narrow (factors.diffused * wideD);
        const Floats f = lanes::narrow (factors.negatedDiffused * lanes::widen (m));
        s.push (place, inner (m));
        return lanes::narrow (factors.decayed * wideD + lanes::widen (f));
    }

    /** An allpass at its fixed read, around the steps nested in it. */
    template <typename Slots, typename Inner>
    Floats allpass (const Slots& s, Place place, Floats m, Inner&& inner) noexcept
    {
        return allpass (s, place, s.read (place), m, inner);
    }

    /** A plain allpass at its fixed read. */
    template <typename Slots>
    Floats allpass (const Slots& s, Place place, Floats m) noexcept
    {
        return allpass (s, place, m, nothingNested);
    }

    /** The fourth stage's innermost allpass: its line read where the LFO sweeps it, through the
        two-tap filter. */
    template <typename Slots>
    Floats sweptAllpass (const Slots& s, Floats m) noexcept
    {
        Floats d = s.sweptRead (fourthInnermost);
        s.push (fourthFilter, d);
        d = lanes::narrow (lanes::splat (filterGains.direct) * lanes::widen (d));
        d = lanes::narrow (lanes::widen (d) + lanes::splat (filterGains.delayed) * lanes::widen (s.read (fourthFilter)));
        return allpass (s, fourthInnermost, d, m, nothingNested);
    }

    /** Stage 0 (4 in half 1): a plain allpass on the input stage's result, into the short stage
        delay. */
    struct FirstStage
    {
        using Taps = PlaceTaps<firstAllpass, firstDelay>;

        template <typename Slots>
        static void step (const Slots& s, Floats start) noexcept
        {
            s.push (firstDelay, allpass (s, firstAllpass, start));
        }
    };

    /** Stage 1 (5): a plain allpass on what the first stage delay leaves. */
    struct SecondStage
    {
        using Taps = PlaceTaps<firstDelay, secondAllpass, secondDelay>;

        template <typename Slots>
        static void step (const Slots& s) noexcept
        {
            s.push (secondDelay, allpass (s, secondAllpass, s.delayed (firstDelay)));
        }
    };

    /** Stage 2 (6): an allpass nested in an allpass. */
    struct ThirdStage
    {
        using Taps = PlaceTaps<secondDelay, thirdOuter, thirdInner, thirdDelay>;

        template <typename Slots>
        static void step (const Slots& s) noexcept
        {
            s.push (thirdDelay, allpass (s, thirdOuter, s.delayed (secondDelay), [&s] (Floats inner) noexcept
            {
                return allpass (s, thirdInner, inner);
            }));
        }
    };

    /** Stage 3 (7): three nested allpasses, the innermost swept. What its stage delay leaves is
        the half's end value. */
    struct FourthStage
    {
        using Taps = PlaceTaps<thirdDelay, fourthOuter, fourthMiddle, fourthInnermost, fourthFilter, fourthDelay>;

        template <typename Slots>
        static Floats step (const Slots& s) noexcept
        {
            s.push (fourthDelay, allpass (s, fourthOuter, s.delayed (thirdDelay), [&s] (Floats middle) noexcept
            {
                return allpass (s, fourthMiddle, middle, [&s] (Floats innermost) noexcept
                {
                    return sweptAllpass (s, innermost);
                });
            }));

            return s.delayed (fourthDelay);
        }
    };

    //==============================================================================
    // The tank's slots.

    /** The taps of a loop over the places `here`: those of each place, one place after the
        other. */
    template <Place... here>
    struct PlaceTaps
    {
        static constexpr std::size_t count = (std::size_t) (numTapsOf (here) + ...);

        static constexpr std::size_t firstTapOf (Place place) noexcept
        {
            std::size_t first = 0;

            for (const Place p : { here... })
            {
                if (p == place)
                    break;

                first += (std::size_t) numTapsOf (p);
            }

            return first;
        }

        static std::array<LockstepTap, count> of (const TankSettings& settings) noexcept
        {
            std::array<LockstepTap, count> taps {};

            for (const Place p : { here... })
                std::copy_n (settings[(size_t) p].taps.begin(), numTapsOf (p), taps.begin() + (std::ptrdiff_t) firstTapOf (p));

            return taps;
        }
    };

    /** What a stage's step sees of sample j of a run: the slots of its places' taps (from
        forEachSlotSegment, for samples from position `position` on, sample `stretchIndex` of the
        stretch), read and written by place, both halves at once. */
    template <typename Taps, typename Pointers>
    struct StageSlots
    {
        const Pointers& slots;
        const TankSettings& settings;
        const ModulatedReads& swept;
        unsigned position;
        std::size_t stretchIndex;
        int j;

        static std::size_t tap (Place place, int k) noexcept
        {
            jassert (Taps::firstTapOf (place) < Taps::count); // a place of this stage's loop
            return Taps::firstTapOf (place) + (std::size_t) k;
        }

        const AllpassFactors& factorsOf (Place place) const noexcept { return settings[(size_t) place].factors; }

        void push (Place place, Floats x) const noexcept
        {
            slots[tap (place, 0)][j] = lanes::lane0 (x);
            slots[tap (place, 1)][j] = lanes::lane1 (x);
        }

        /** An allpass's or the filter's read. */
        Floats read (Place place) const noexcept
        {
            const auto value1 = lanes::make (slots[tap (place, 2)][j], slots[tap (place, 4)][j]);
            const auto value2 = lanes::make (slots[tap (place, 3)][j], slots[tap (place, 5)][j]);
            return value1 + settings[(size_t) place].fraction * (value2 - value1);
        }

        /** What a stage delay leaves, read after its push. */
        Floats delayed (Place place) const noexcept
        {
            return lanes::make (slots[tap (place, 2)][j], slots[tap (place, 3)][j]);
        }

        /** The swept allpass's read, at distances that change every sample: on the lines
            themselves, whose first sample lies `position` (masked) before the push slots'. */
        Floats sweptRead (Place place) const noexcept
        {
            const auto mask0 = tankLayout[places[(size_t) place].line[0]].mask;
            const auto mask1 = tankLayout[places[(size_t) place].line[1]].mask;
            const float* const line0 = slots[tap (place, 0)] - (position & mask0);
            const float* const line1 = slots[tap (place, 1)] - (position & mask1);
            const unsigned here = position + (unsigned) j;
            const std::size_t k = stretchIndex + (std::size_t) j;
            const auto& half0 = swept.left;
            const auto& half1 = swept.right;

            const auto value1 = lanes::make (line0[(here - half0.first[k]) & mask0], line1[(here - half1.first[k]) & mask1]);
            const auto value2 = lanes::make (line0[(here - half0.second[k]) & mask0], line1[(here - half1.second[k]) & mask1]);
            return value1 + lanes::make (half0.fraction[k], half1.fraction[k]) * (value2 - value1);
        }
    };

    /** Calls step (slots, k) for each sample k of the run of n samples from position `at` (sample
        `stretchIndex` of the stretch): one loop over the slots of the stage's places, between two
        of their wraps. */
    template <typename TankStage, typename Step>
    void forEachSample (Cursor<LockstepLines>& lines, unsigned at, int n, std::size_t stretchIndex,
                        const TankSettings& settings, const ModulatedReads& swept, Step&& step) noexcept
    {
        using Taps = typename TankStage::Taps;

        lines.forEachSlotSegment (at, n, Taps::of (settings), [&] (int from, int count, const auto& slots)
        {
            using Slots = StageSlots<Taps, std::decay_t<decltype (slots)>>;

            for (int j = 0; j < count; ++j)
                step (Slots { slots, settings, swept, at + (unsigned) from, stretchIndex + (std::size_t) from, j }, from + j);
        });
    }

    //==============================================================================
    // The output.

    template <const auto& terms>
    constexpr std::size_t numOutputTaps() noexcept
    {
        std::size_t n = 0;

        for (const auto& term : terms)
            n += (std::size_t) term.numTaps();

        return n;
    }

    /** The taps of a channel's terms, in order. */
    template <const auto& terms>
    std::array<LockstepTap, numOutputTaps<terms>()> outputTaps (const TankSettings& settings) noexcept
    {
        std::array<LockstepTap, numOutputTaps<terms>()> taps {};
        auto* tap = taps.data();

        for (const auto& term : terms)
        {
            const auto [place, half] = placeOf (term.line);

            for (int t = 0; t < term.numTaps(); ++t)
            {
                const int position = term.position[(size_t) t];
                *tap++ = { tankLayout[term.line], position == stageOutput ? stageRead (settings, place, half)
                                                                          : wholeRead (position, places[(size_t) place].maximum, false) };
            }
        }

        return taps;
    }

    /** Writes a channel's output for the `count` samples that began at position `first`, from
        its terms' taps, which every one of those samples has passed: the taps only leave the
        tank, so they can be summed once a stretch has run (and has read its input). */
    template <const auto& terms>
    void writeOutput (const Cursor<LockstepLines>& lines, unsigned first, int count,
                      const std::array<LockstepTap, numOutputTaps<terms>()>& taps, float* out) noexcept
    {
        lines.forEachTapSegment (first, count, taps, [out] (int from, int n, const auto& t)
        {
            for (int j = 0; j < n; ++j)
            {
                float sum = 0.0f;
                std::size_t tap = 0;

                for (std::size_t i = 0; i < terms.size(); ++i)
                {
                    double term = terms[i].weight[0] * t[tap++][j];

                    if (terms[i].numTaps() == 2)
                        term = term + terms[i].weight[1] * t[tap++][j];

                    sum = i == 0 ? (float) term : (float) (sum + term);
                }

                out[from + j] = (float) (outputGain * sum);
            }
        });
    }

    //==============================================================================
    // The schedule.

    /** The network's stages, in signal order. */
    enum class Stage { input, first, second, third, fourth };
    constexpr int numStages = 5;

    /** How a stretch is taken: in runs of at most runMaximum samples, each taking every stage
        once, from `start` on in signal order and round from the input stages to the one before
        it. */
    struct Schedule
    {
        int runMaximum;
        Stage start;

        /** Takes `count` samples run by run: stage (stage, done, n) for each stage, in this
            schedule's order, of the run of n samples from sample `done` on; then ran (n). */
        template <typename RunStage, typename Ran>
        void take (int count, RunStage&& stage, Ran&& ran) const
        {
            for (int done = 0; done < count;)
            {
                const int n = std::min (runMaximum, count - done);

                for (int k = 0; k < numStages; ++k)
                    stage ((Stage) (((int) start + k) % numStages), done, n);

                ran (n);
                done += n;
            }
        }
    };

    /** The network's one loop closes where the end values leave the fourth stage and enter the
        input stages at the next sample. The second stage delay lies on it and is read
        `secondDelayRead` samples back (at least 262 at the smallest room size): a run no longer
        than that finds all the third stage's input pushed by earlier runs, so it can start there,
        and the input stages then find every end value they take already made. A distance of 0 (at
        room sizes far below the smallest) leaves runs of one sample in signal order: the
        sample-by-sample schedule. */
    Schedule scheduleFor (unsigned secondDelayRead) noexcept
    {
        if (secondDelayRead == 0)
            return { 1, Stage::input };

        return { (int) std::min (secondDelayRead, (unsigned) LfoStretch::capacity), Stage::third };
    }
}

LargeConcertHallB::LargeConcertHallB (MemorySource& memory) : TankReverb (0.5, memory) {}

void LargeConcertHallB::prepareAlgorithm (const juce::dsp::ProcessSpec& spec)
{
    const juce::dsp::ProcessSpec monoSpec { spec.sampleRate, spec.maximumBlockSize, 1 };

    for (auto& stage : inputStages)
    {
        stage.history = {};
        stage.damping.prepare (monoSpec);
    }

    tank.prepare (tankLayout.totalSize);

    lfos.prepare (1, spec.sampleRate);
}

void LargeConcertHallB::reset()
{
    for (auto& stage : inputStages)
    {
        stage.history = {};
        stage.damping.reset();
    }

    tank.clear();

    lfos.rewind ((double) (int) sampleRate);
}

void LargeConcertHallB::restart()
{
    for (auto& stage : inputStages)
    {
        stage.history = {};
        stage.damping.reset();
    }

    tank.clear();
    lfos.restart();
    channelInput = {};
    channelFeedback = {};
}

void LargeConcertHallB::process (juce::AudioBuffer<float>& buffer, int numChannels)
{
    const StereoBlock block (buffer, numChannels);

    const float dampingCutoff = limitCutoff (parameters.damping, sampleRate);
    for (auto& stage : inputStages)
        stage.damping.setCutoffFrequency (dampingCutoff);

    const float rs = parameters.roomSize;
    const auto settings = tankSettings (rs, parameters.diffusion, parameters.decay);
    const auto input = inputSettings (parameters.decay);
    const auto schedule = scheduleFor (std::min (stageRead (settings, secondDelay, 0), stageRead (settings, secondDelay, 1)));
    const auto toChannel0 = outputTaps<channel0Output> (settings);
    const auto toChannel1 = outputTaps<channel1Output> (settings);

    auto lines = tank.cursor();
    std::array<InputChannel, 2> channels { inputChannel (inputStages[0].history, inputStages[0].damping, channelInput[0]),
                                           inputChannel (inputStages[1].history, inputStages[1].damping, channelInput[1]) };

    // Over a run: each half's start value, and the end value that enters each channel's input
    // stage (that of the other half): [0] at the run's first sample, [k + 1] after its sample k.
    RunValues starts, endValues;
    endValues[0][0] = channelFeedback[0];
    endValues[1][0] = channelFeedback[1];

    modulatedReads.beginBlock ((float) places[fourthInnermost].length[0] * rs, (float) places[fourthInnermost].length[1] * rs,
                               modulationSamples, (double) parameters.modDepth, places[fourthInnermost].maximum);

    lfos.forEachStretch (1, block.numSamples, (double) parameters.modRate, true, [&] (int from, int count, const LfoValues& lfo)
    {
        modulatedReads.sweep (lfo.of (0), count);
        const unsigned stretchStart = lines.getPosition();

        schedule.take (count, [&] (Stage stage, int done, int n)
        {
            const auto eachSample = [&, at = lines.getPosition()] (auto tankStage, auto&& step)
            {
                forEachSample<decltype (tankStage)> (lines, at, n, (size_t) done, settings, modulatedReads, step);
            };

            switch (stage)
            {
                case Stage::input:
                    runInputStages (channels, block, from + done, n, input, endValues, starts);
                    break;

                case Stage::first:
                    eachSample (FirstStage{}, [&] (const auto& s, int j)
                    {
                        FirstStage::step (s, lanes::make (starts[0][(size_t) j], starts[1][(size_t) j]));
                    });
                    break;

                case Stage::second:
                    eachSample (SecondStage{}, [] (const auto& s, int) { SecondStage::step (s); });
                    break;

                case Stage::third:
                    eachSample (ThirdStage{}, [] (const auto& s, int) { ThirdStage::step (s); });
                    break;

                case Stage::fourth:
                    eachSample (FourthStage{}, [&] (const auto& s, int j)
                    {
                        // Half 0's end value enters channel 1, half 1's channel 0.
                        const Floats end = FourthStage::step (s);
                        endValues[1][(size_t) j + 1] = lanes::lane0 (end);
                        endValues[0][(size_t) j + 1] = lanes::lane1 (end);
                    });
                    break;
            }
        },
        [&] (int n)
        {
            // The run's last end values enter the next run's first sample.
            for (auto& values : endValues)
                values[0] = values[(size_t) n];

            lines.advance (n);
        });

        if (block.numChannels > 0)
            writeOutput<channel0Output> (lines, stretchStart, count, toChannel0, block.channels[0] + from);

        if (block.numChannels > 1)
            writeOutput<channel1Output> (lines, stretchStart, count, toChannel1, block.channels[1] + from);
    });

    for (size_t c = 0; c < 2; ++c)
    {
        inputStages[c].history = channels[c].history;
        inputStages[c].damping.setState (0, channels[c].dampingState);
        channelInput[c] = channels[c].start;
        channelFeedback[c] = endValues[c][0];
    }
}
