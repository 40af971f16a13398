#include "ConcertHallB.h"

#include "CutoffLimit.h"
#include "Lanes.h"
#include "Schedule.h"

//==============================================================================
/* The hall's network: two input stages (one per channel) feeding a tank of two halves, each four
   stages of an allpass structure (one allpass, or allpasses nested outer first, the innermost of
   the fourth swept by the LFO through a two-tap filter) ending in a stage delay. The tank's
   places are one table: what each place is, its length in half 0 and in half 1, its gains. A
   line is a place in one half; the halves run side by side, half 0 in lane 0 and half 1 in
   lane 1, so that every step is one two-lane operation. The tank is written once, in signal
   order, as its stages' steps:

       tankStep<stage> (s, m) -> m

   m is the running value (of both halves), s the stage's slots at one sample. A step is made of
   allpass (s, m, outer, inner...), the allpass step around the ones nested in it, and
   delay (s, m, place), the stage delay: push m, then m = its read. A stage's loop walks the lines
   of the places its step names, and only those: they are found by running the step once, at
   compile time, on slots that only note the names (PlaceRecorder). The schedule (Pass, at the
   end) takes the stages in runs from the third on, each stage one loop over a run. */

namespace
{
    namespace lanes = PairLanes;

    using lanes::Floats;
    using lanes::Doubles;

    //==============================================================================
    // The hall's numbers.

    /** The places of a tank half, in signal order: each stage's allpasses, outer first, then the
        stage's delay. */
    enum Place
    {
        firstAllpass, firstDelay,
        secondAllpass, secondDelay,
        thirdOuter, thirdInner, thirdDelay,
        fourthOuter, fourthMiddle, fourthInnermost, fourthFilter, fourthDelay,
        numPlaces
    };

    /** The tank's halves, each the lane that carries it. */
    enum Half { half0, half1 };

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
        Place place;
        Kind kind;
        std::array<int, 2> length;      // in samples before room-size scaling, in half 0, half 1
        int maximum;                    // the lines' maximum delay
        double g = 0.0, k = 0.0;        // an allpass's diffusion and loss factors
    };

    constexpr std::array<PlaceNumbers, numPlaces> places {{
        // place           kind                length         maximum   g      k          lines in half 0, half 1
        { firstAllpass,    Kind::allpass,      {  239,  205 }, 4410,  0.375, 0.844 }, // allpassDelay0, allpassDelay7
        { firstDelay,      Kind::stageDelay,   {    2,    1 },    8 },                // stageDelay0, stageDelay4
        { secondAllpass,   Kind::allpass,      {  392,  329 }, 4410,  0.312, 0.906 }, // allpassDelay1, allpassDelay8
        { secondDelay,     Kind::stageDelay,   { 1055, 1460 }, 4410 },                // stageDelay1, stageDelay5
        { thirdOuter,      Kind::allpass,      {  612,  368 }, 4410,  0.406, 0.844 }, // allpassDelay3, allpassDelay10
        { thirdInner,      Kind::allpass,      { 1944, 2032 }, 4410,  0.25,  0.938 }, // allpassDelay2, allpassDelay9
        { thirdDelay,      Kind::stageDelay,   {  344,  500 }, 4410 },                // stageDelay2, stageDelay6
        { fourthOuter,     Kind::allpass,      { 1264, 1340 }, 4410,  0.406, 0.844 }, // allpassDelay6, allpassDelay13
        { fourthMiddle,    Kind::allpass,      {  819,  688 }, 4410,  0.25,  0.938 }, // allpassDelay5, allpassDelay12
        { fourthInnermost, Kind::sweptAllpass, { 1333, 1457 }, 4410,  0.25,  0.938 }, // allpassDelay4, allpassDelay11
        { fourthFilter,    Kind::filter,       {    1,    1 }, 1764 },                // modFilterLine0, modFilterLine1
        { fourthDelay,     Kind::stageDelay,   { 1572,   16 }, 4410 } }};             // stageDelay3, stageDelay7

    constexpr bool rowsFollowThePlaces() noexcept
    {
        for (int p = 0; p < numPlaces; ++p)
            if (places[(size_t) p].place != p)
                return false;

        return true;
    }

    static_assert (rowsFollowThePlaces(), "one row per place, in the order of the places");

    /** How far the LFO sweeps the swept allpass, in samples either way at full modDepth. */
    constexpr double modulationSamples = 150.0;

    /** The swept allpass's filter: d = direct x d[n] + delayed x d[n - 1]. */
    struct FilterGains
    {
        static constexpr double direct = 0.781, delayed = 0.219;
    };

    /** The input stage's gains: its low-pass P = lowPassInput x + lowPassMemory P[n - 1], the
        one-sample delay's gain, the end value's and the filtered end value's gains into the tank
        (each times decay), and its feedback filter G = filterEndValue F + filterMemory G[n - 1]. */
    struct InputGains
    {
        static constexpr double lowPassInput = 0.812, lowPassMemory = 0.188;
        static constexpr double delayed = 0.5;
        static constexpr double endValueDecay = 0.688, filteredDecay = 0.312;
        static constexpr double filterEndValue = -0.125, filterMemory = 0.875;
    };

    /** What one stage delay adds to a channel's output: one or two taps, at positions read after
        the push (p reads what was pushed p - 1 samples before; `stageOutput` is the stage delay's
        own read), their weighted sum formed in double and rounded once as it is added. */
    struct OutputTerm
    {
        Half half;
        Place delay;
        int channel;
        std::array<int, 2> position;     // the second 0: one tap
        std::array<double, 2> weight;

        constexpr int numTaps() const noexcept { return position[1] != 0 ? 2 : 1; }
    };

    constexpr int stageOutput = -1;

    /** The taps read after each stage delay, in stage order: half 0's stages, then half 1's.
        In each channel the first term sets the output and the later ones add to it. */
    constexpr std::array<OutputTerm, 8> outputTerms {{
        // half  stage delay   channel  positions         weights
        { half0, secondDelay,  1,       { stageOutput },  { 0.938 } },
        { half0, thirdDelay,   0,       { 276, 312 },     { 0.938, -0.438 } },
        { half0, thirdDelay,   1,       { 40 },           { 0.438 } },
        { half0, fourthDelay,  1,       { 36, 1572 },     { 0.469, 0.125 } },
        { half1, secondDelay,  0,       { 625 },          { 0.938 } },
        { half1, thirdDelay,   0,       { 468 },          { 0.438 } },
        { half1, thirdDelay,   1,       { 24, 192 },      { 0.938, -0.438 } },
        { half1, fourthDelay,  0,       { 8 },            { 0.125 } } }};

    constexpr double outputGain = 3.0;

    //==============================================================================
    // The lines: one per place and half, each with the room of the longest.

    constexpr int longestMaximum = []
    {
        int longest = 0;

        for (const auto& place : places)
            longest = std::max (longest, place.maximum);

        return longest;
    }();

    /** Every line gets the room of the longest: the short stage delays' and the filter lines'
        reads are then walked as plain arrays for as long as the others' (a short stage delay in
        room of its own would wrap every 16 samples), and a sample's push slots in all the lines
        lie at fixed distances from one another. */
    constexpr LockstepLayout<2 * numPlaces> tankLayout { equalLockstepCapacities<2 * numPlaces> (longestMaximum) };

    constexpr LockstepLine lineOf (Place place, int half) noexcept
    {
        return tankLayout[(size_t) (2 * place + half)];
    }

    //==============================================================================
    // A block's settings.

    /** The samples a fixed read of a line finds: an interpolated read's two, a stage delay's
        `first` only. */
    enum class Slot { first, second };

    constexpr int numReadSlotsOf (Kind kind) noexcept
    {
        switch (kind)
        {
            case Kind::allpass:
            case Kind::filter:       return 2;
            case Kind::stageDelay:   return 1;
            case Kind::sweptAllpass: return 0;   // its reads move every sample: found from its push slot
        }

        return 0;
    }

    /** Where a block reads a line, in samples back from a sample's own slot: an interpolated
        read's two samples, or a stage delay's one (`first`). */
    struct LineRead
    {
        unsigned first = 0, second = 0;
    };

    /** An allpass's factors, as the products its step forms with the block's diffusion and decay
        (each the leading product of its expression). */
    struct AllpassFactors
    {
        Doubles diffused, negatedDiffused, decayed;
    };

    /** A place in a block: its lines' reads (in half 0, half 1), an interpolated read's weight of
        its second sample (lane 0's and lane 1's), and an allpass's factors. */
    struct PlaceSettings
    {
        std::array<LineRead, 2> reads {};
        Floats fraction = lanes::make (0.0f, 0.0f);
        AllpassFactors factors {};
    };

    struct TankSettings
    {
        std::array<PlaceSettings, numPlaces> byPlace;

        const PlaceSettings& operator[] (Place place) const noexcept { return byPlace[(size_t) place]; }

        /** Where a fixed read of a place's line finds one of its samples. */
        LockstepTap tap (Place place, int half, Slot slot) const noexcept
        {
            const auto& read = byPlace[(size_t) place].reads[(size_t) half];
            return { lineOf (place, half), slot == Slot::first ? read.first : read.second };
        }
    };

    /** Every place's reads, fractions and factors in a block of room size rs. */
    TankSettings tankSettings (float rs, float diffusion, float decay) noexcept
    {
        TankSettings settings {};

        for (const auto& numbers : places)
        {
            auto& place = settings.byPlace[(size_t) numbers.place];
            place.factors = { lanes::splat (numbers.g * diffusion), lanes::splat (-numbers.g * diffusion),
                              lanes::splat (numbers.k * decay) };

            std::array<float, 2> fraction {};

            for (int half = 0; half < 2; ++half)
            {
                const auto length = (float) numbers.length[(size_t) half];
                auto& read = place.reads[(size_t) half];

                if (numbers.kind == Kind::allpass || numbers.kind == Kind::filter)
                {
                    const auto where = numbers.kind == Kind::filter ? fractionalRead (length, numbers.maximum, false)
                                                                    : fractionalRead (length * rs, numbers.maximum, true);
                    read = { where.first, where.second };
                    fraction[(size_t) half] = where.fraction;
                }
                else if (numbers.kind == Kind::stageDelay)
                {
                    read.first = wholeRead ((int) (length * rs), numbers.maximum, false);
                }
            }

            place.fraction = lanes::make (fraction[0], fraction[1]);
        }

        return settings;
    }

    /** The input stage's feedback gains. */
    struct InputSettings
    {
        double endValueDecay, filteredDecay;
    };

    InputSettings inputSettings (float decay) noexcept
    {
        return { (double) decay * InputGains::endValueDecay, (double) decay * InputGains::filteredDecay };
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

    /** A channel's input stage for sample x, given the end value F that enters it; returns the
        start value of its half. */
    inline float inputStage (InputHistory& history, float& dampingState, float dampingCoefficient, float x,
                             float endValue, const InputSettings& settings) noexcept
    {
        // The low-pass memory, then P = 0.812 x + 0.188 P[n - 1] into it.
        float input = oneSampleBack (history.lowPass1, history.lowPass2);
        const auto lowPassed = (float) (InputGains::lowPassInput * x + InputGains::lowPassMemory * input);
        history.lowPass2 = history.lowPass1;
        history.lowPass1 = lowPassed;

        // Through the one-sample delay.
        const float delayed = oneSampleBack (history.delay1, history.delay2);
        history.delay2 = history.delay1;
        history.delay1 = input;
        input = (float) (InputGains::delayed * delayed);

        // The end value, and the end value through the feedback filter, each times decay.
        input = (float) (input + endValue * settings.endValueDecay);
        const auto filtered = (float) (InputGains::filterEndValue * endValue
                                       + InputGains::filterMemory * oneSampleBack (history.filter1, history.filter2));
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

    /** Both halves' values for each sample of a run. */
    using Run = std::array<Floats, LfoStretch::capacity>;

    /** Values per channel (or half) for each sample of a run, and one more. */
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
    // The steps a tank stage is written in. They run on a stage's slots at one sample (or on a
    // PlaceRecorder), through these primitives: read (place), an allpass's or the filter's read;
    // push (place, x); delayed (place), a stage delay's read after its push; sweptRead (place);
    // factorsOf (place), an allpass's factors; wide (g), a gain as a double in both lanes.
    // Products are formed in double and rounded where stored.

    /** The swept allpass and its filter's place. */
    struct Swept
    {
        Place allpass, filter;
    };

    /** The allpass step of `place` on m, given its line's output d: `inner` gives what the line
        takes, from the steps nested in it, run between the line's read and its push. */
    template <typename Slots, typename Signal, typename Inner>
    constexpr Signal allpassStep (Slots& s, Place place, Signal d, Signal m, Inner&& inner) noexcept
    {
        const auto& factors = s.factorsOf (place);
        m = m + narrow (factors.diffused * widen (d));                  // m + g diffusion d
        const Signal f = narrow (factors.negatedDiffused * widen (m));  // -g diffusion m
        s.push (place, inner (m));
        return narrow (factors.decayed * widen (d) + widen (f));        // k decay d + f
    }

    /** A plain allpass, or the innermost of a nest, at its fixed read. */
    template <typename Slots, typename Signal>
    constexpr Signal allpass (Slots& s, Signal m, Place place) noexcept
    {
        return allpassStep (s, place, s.read (place), m, [] (Signal x) { return x; });
    }

    /** The swept allpass: its line read where the LFO sweeps it, through the two-tap filter. */
    template <typename Slots, typename Signal>
    constexpr Signal allpass (Slots& s, Signal m, Swept swept) noexcept
    {
        Signal d = s.sweptRead (swept.allpass);
        s.push (swept.filter, d);
        d = narrow (s.wide (FilterGains::direct) * widen (d));                                    // 0.781 d[n]
        d = narrow (widen (d) + s.wide (FilterGains::delayed) * widen (s.read (swept.filter)));   // + 0.219 d[n - 1]
        return allpassStep (s, swept.allpass, d, m, [] (Signal x) { return x; });
    }

    /** Allpasses nested in one another, outer first: each line takes what the ones inside it
        make of its m. */
    template <typename Slots, typename Signal, typename Inner, typename... Innermost>
    constexpr Signal allpass (Slots& s, Signal m, Place outer, Inner inner, Innermost... innermost) noexcept
    {
        return allpassStep (s, outer, s.read (outer), m, [&] (Signal x) { return allpass (s, x, inner, innermost...); });
    }

    /** The stage delay that ends a stage: push m, then m = its read. */
    template <typename Slots, typename Signal>
    constexpr Signal delay (Slots& s, Signal m, Place place) noexcept
    {
        s.push (place, m);
        return s.delayed (place);
    }

    //==============================================================================
    // The tank.

    /** The network's stages, in signal order: both channels' input stages, then the tank's four,
        each one stage of half 0 (0 to 3) and one of half 1 (4 to 7), side by side. */
    enum class Stage { input, first, second, third, fourth };
    constexpr int numStages = 5;

    /** A tank stage's step: its allpass structure, outer first, then its stage delay. What the
        fourth leaves is the halves' end values. */
    template <Stage stage, typename Slots, typename Signal>
    constexpr Signal tankStep (Slots& s, Signal m) noexcept
    {
        static_assert (stage != Stage::input);

        if constexpr (stage == Stage::first)
        {
            m = allpass (s, m, firstAllpass);
            m = delay (s, m, firstDelay);
        }
        else if constexpr (stage == Stage::second)
        {
            m = allpass (s, m, secondAllpass);
            m = delay (s, m, secondDelay);
        }
        else if constexpr (stage == Stage::third)
        {
            m = allpass (s, m, thirdOuter, thirdInner);
            m = delay (s, m, thirdDelay);
        }
        else
        {
            m = allpass (s, m, fourthOuter, fourthMiddle, Swept { fourthInnermost, fourthFilter });
            m = delay (s, m, fourthDelay);
        }

        return m;
    }

    //==============================================================================
    // What a stage's loop walks.

    /** A value that stands in for one, where a step runs only to show what it names. */
    struct Unvalued {};

    constexpr Unvalued operator+ (Unvalued, Unvalued) noexcept { return {}; }
    constexpr Unvalued operator* (Unvalued, Unvalued) noexcept { return {}; }
    constexpr Unvalued widen (Unvalued) noexcept { return {}; }
    constexpr Unvalued narrow (Unvalued) noexcept { return {}; }

    constexpr bool is (Place place, Kind kind) noexcept { return places[(size_t) place].kind == kind; }

    /** Reached only where a step names a place as what it is not (reads a stage delay as an
        allpass, say): not a constant expression, so that such a step does not compile. */
    inline void placeNamedAsWhatItIsNot() noexcept {}

    /** Slots that give no values and note each place a step names, as what it is. */
    struct PlaceRecorder
    {
        struct Factors
        {
            Unvalued diffused, negatedDiffused, decayed;
        };

        std::array<bool, numPlaces> named {};

        constexpr Unvalued read (Place p) noexcept { return name (p, is (p, Kind::allpass) || is (p, Kind::filter)); }
        constexpr Unvalued delayed (Place p) noexcept { return name (p, is (p, Kind::stageDelay)); }
        constexpr Unvalued sweptRead (Place p) noexcept { return name (p, is (p, Kind::sweptAllpass)); }
        constexpr void push (Place p, Unvalued) noexcept { name (p, true); }
        constexpr Factors factorsOf (Place p) noexcept { name (p, is (p, Kind::allpass) || is (p, Kind::sweptAllpass)); return {}; }
        constexpr Unvalued wide (double) const noexcept { return {}; }

        constexpr Unvalued name (Place place, bool asWhatItIs) noexcept
        {
            if (! asWhatItIs)
                placeNamedAsWhatItIsNot();

            named[(size_t) place] = true;
            return {};
        }
    };

    /** The places a stage's loop walks: those its step names, and the line its input is read
        on, if any. */
    template <Stage stage, typename From>
    constexpr std::array<bool, numPlaces> placesWalkedBy() noexcept
    {
        PlaceRecorder recorder;
        tankStep<stage> (recorder, Unvalued {});

        if (From::line != numPlaces)
            recorder.delayed (From::line);

        return recorder.named;
    }

    /** Where a loop's slots lie among its taps: first the push slots of the first place it
        walks (in half 0), which give every line's; then, for each place it walks, in the order of
        the places, the slots of its read in half 0, then in half 1. */
    struct SlotPlan
    {
        Place firstWalked = numPlaces;
        std::size_t count = 1;
        std::array<std::array<std::array<std::size_t, 2>, 2>, numPlaces> index {};   // by place, half and slot
    };

    constexpr SlotPlan slotPlanOf (const std::array<bool, numPlaces>& walked) noexcept
    {
        SlotPlan plan;

        for (int p = 0; p < numPlaces; ++p)
        {
            if (! walked[(size_t) p])
                continue;

            if (plan.firstWalked == numPlaces)
                plan.firstWalked = (Place) p;

            for (auto& half : plan.index[(size_t) p])
                for (int slot = 0; slot < numReadSlotsOf (places[(size_t) p].kind); ++slot)
                    half[(size_t) slot] = plan.count++;
        }

        return plan;
    }

    /** The taps of a stage's loop, as its slot plan lays them out. */
    template <Stage stage, typename From>
    struct StageTaps
    {
        static constexpr SlotPlan plan = slotPlanOf (placesWalkedBy<stage, From>());

        static std::size_t index (Place place, int half, Slot slot) noexcept
        {
            return plan.index[(size_t) place][(size_t) half][(size_t) slot];
        }

        static std::array<LockstepTap, plan.count> of (const TankSettings& settings) noexcept
        {
            std::array<LockstepTap, plan.count> taps {};
            taps[0] = { lineOf (plan.firstWalked, half0), 0u };

            for (int p = 0; p < numPlaces; ++p)
                for (int half = 0; half < 2; ++half)
                    for (int slot = 0; slot < numReadSlotsOf (places[(size_t) p].kind); ++slot)
                        if (const auto k = index ((Place) p, half, (Slot) slot); k != 0)   // 0: a place the loop does not walk
                            taps[k] = settings.tap ((Place) p, half, (Slot) slot);

            return taps;
        }
    };

    /** A stage's slots at sample j of a segment of its loop (the segment from forEachSlotSegment
        that starts at position `position`, sample `stretchIndex` of the stretch): the primitives
        its step is written in, both halves at once. */
    template <typename Taps, typename Pointers>
    struct SampleSlots
    {
        const Pointers& slots;
        const TankSettings& settings;
        const ModulatedReads& swept;
        unsigned position;
        std::size_t stretchIndex;
        int j;

        /** The segment's push slots of a place's line: the lines share one position and one
            capacity (tankLayout), so every line's lie as far from the first walked line's as the
            line's storage starts after that line's. */
        float* pushSlotsOf (Place place, int half) const noexcept
        {
            return slots[0] + (lineOf (place, half).start - lineOf (Taps::plan.firstWalked, half0).start);
        }

        /** A read's slot of a place's line at this sample. */
        float at (Place place, int half, Slot slot) const noexcept { return slots[Taps::index (place, half, slot)][j]; }

        void push (Place place, Floats x) const noexcept
        {
            pushSlotsOf (place, half0)[j] = lanes::lane0 (x);
            pushSlotsOf (place, half1)[j] = lanes::lane1 (x);
        }

        /** An allpass's read, before its push, or the filter's, after it. */
        Floats read (Place place) const noexcept
        {
            const auto value1 = lanes::make (at (place, half0, Slot::first), at (place, half1, Slot::first));
            const auto value2 = lanes::make (at (place, half0, Slot::second), at (place, half1, Slot::second));
            return value1 + settings[place].fraction * (value2 - value1);
        }

        /** A stage delay's read, after its push. */
        Floats delayed (Place place) const noexcept
        {
            return lanes::make (at (place, half0, Slot::first), at (place, half1, Slot::first));
        }

        /** The swept allpass's read, at distances that change every sample: on the lines
            themselves, whose first sample lies `position` (masked) before the push slots'. */
        Floats sweptRead (Place place) const noexcept
        {
            const auto mask0 = lineOf (place, half0).mask;
            const auto mask1 = lineOf (place, half1).mask;
            const float* const line0 = pushSlotsOf (place, half0) - (position & mask0);
            const float* const line1 = pushSlotsOf (place, half1) - (position & mask1);
            const unsigned here = position + (unsigned) j;
            const std::size_t k = stretchIndex + (std::size_t) j;
            const auto& reads0 = swept.left;
            const auto& reads1 = swept.right;

            const auto value1 = lanes::make (line0[(here - reads0.first[k]) & mask0], line1[(here - reads1.first[k]) & mask1]);
            const auto value2 = lanes::make (line0[(here - reads0.second[k]) & mask0], line1[(here - reads1.second[k]) & mask1]);
            return value1 + lanes::make (reads0.fraction[k], reads1.fraction[k]) * (value2 - value1);
        }

        const AllpassFactors& factorsOf (Place place) const noexcept { return settings[place].factors; }

        static Doubles wide (double g) noexcept { return lanes::splat (g); }
    };

    //==============================================================================
    // What a stage's loop takes, and where it leaves its results.

    /** The first stage's input: the start values the input stages left over a run. */
    struct FromInputStages
    {
        static constexpr Place line = numPlaces;   // none read

        const RunValues& starts;

        template <typename Slots>
        Floats operator() (const Slots&, int j) const noexcept { return lanes::make (starts[0][(size_t) j], starts[1][(size_t) j]); }
    };

    /** A stage's input: the results the stage before it left in a run. */
    struct FromRun
    {
        static constexpr Place line = numPlaces;   // none read

        const Run& run;

        template <typename Slots>
        Floats operator() (const Slots&, int j) const noexcept { return run[(size_t) j]; }
    };

    /** A stage's input: what the stage delay before it leaves, read on its line. */
    template <Place delayBefore>
    struct FromLine
    {
        static constexpr Place line = delayBefore;

        template <typename Slots>
        Floats operator() (const Slots& s, int) const noexcept { return s.delayed (delayBefore); }
    };

    /** A stage's results: in a run, for the next stage. */
    struct IntoRun
    {
        Run& run;

        void operator() (int j, Floats m) const noexcept { run[(size_t) j] = m; }
    };

    /** A stage's results: nowhere, for the next stage reads them on the stage's delay line. */
    struct LeftOnTheLine
    {
        void operator() (int, Floats) const noexcept {}
    };

    /** The fourth stage's results, the halves' end values: for the input stages at the next
        sample, half 0's entering channel 1 and half 1's channel 0. */
    struct IntoInputStages
    {
        RunValues& endValues;

        void operator() (int j, Floats end) const noexcept
        {
            endValues[1][(size_t) j + 1] = lanes::lane0 (end);
            endValues[0][(size_t) j + 1] = lanes::lane1 (end);
        }
    };

    //==============================================================================
    // The output.

    constexpr std::size_t numTermsOf (int channel) noexcept
    {
        std::size_t n = 0;

        for (const auto& term : outputTerms)
            n += term.channel == channel ? 1 : 0;

        return n;
    }

    /** A channel's terms, in stage order. */
    template <int channel>
    constexpr std::array<OutputTerm, numTermsOf (channel)> termsOf() noexcept
    {
        std::array<OutputTerm, numTermsOf (channel)> terms {};
        std::size_t k = 0;

        for (const auto& term : outputTerms)
            if (term.channel == channel)
                terms[k++] = term;

        return terms;
    }

    constexpr auto channel0Output = termsOf<0>();
    constexpr auto channel1Output = termsOf<1>();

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
            for (int t = 0; t < term.numTaps(); ++t)
            {
                const int position = term.position[(size_t) t];
                *tap++ = position == stageOutput ? settings.tap (term.delay, term.half, Slot::first)
                                                 : LockstepTap { lineOf (term.delay, term.half),
                                                                 wholeRead (position, places[(size_t) term.delay].maximum, false) };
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

    using HallSchedule = Schedule<Stage, numStages>;

    /** The network's one loop closes where the end values leave the fourth stage and enter the
        input stages at the next sample. The third stage reads the second stage's results on its
        delay's line, at least 262 samples back at the smallest room size: that read is the cut.
        A run no longer than that finds the third stage's input pushed by earlier runs, so runs
        start at the third stage and go round, and the input stages then find every end value
        they take already made. A read of the sample just pushed (at room sizes far below the
        smallest) leaves runs of one sample in signal order, where the second stage has pushed
        what the third reads. */
    HallSchedule scheduleFor (const TankSettings& settings) noexcept
    {
        const auto& cut = settings[secondDelay].reads;
        return { (int) std::min (cut[half0].first, cut[half1].first), Stage::third };
    }

    /** What takes the network's stages over a block: the block's settings, the cursor of the
        lines, the input stages' state, and what the stages hand on over a run. */
    struct Pass
    {
        // The run values are left unset: every stage writes a run's values before the next reads them.
        Pass (Cursor<LockstepLines>& linesToUse, const TankSettings& settingsToUse, const InputSettings& inputToUse,
              const ModulatedReads& sweptToUse, const StereoBlock& blockToUse, std::array<InputChannel, 2>& channelsToUse) noexcept
            : lines (linesToUse), settings (settingsToUse), input (inputToUse), swept (sweptToUse), block (blockToUse),
              channels (channelsToUse)
        {
        }

        Cursor<LockstepLines>& lines;
        const TankSettings& settings;
        const InputSettings& input;
        const ModulatedReads& swept;
        const StereoBlock& block;
        std::array<InputChannel, 2>& channels;

        // Where in the block the stretch being taken starts.
        int stretchStart = 0;

        // Over a run: each half's start value, the first and the third stage's results, and the
        // end value that enters each channel's input stage (that of the other half): [0] at the
        // run's first sample, [k + 1] after its sample k.
        RunValues starts;
        Run afterFirst, afterThird;
        RunValues endValues;

        /** The `count` samples of the block from `from` on, one stretch of the swept reads, in
            runs as the schedule cuts them. Kept out of line: inlined, its values would stay in
            registers around the sine calls of the LFO's loop before it. */
        CINDERMOOR_OUT_OF_LINE void takeStretch (const HallSchedule& schedule, int from, int count) noexcept
        {
            stretchStart = from;
            schedule.take (count, *this);
        }

        /** One stage over the n samples of the stretch from `from` on. Each takes what the stage
            before it left over the run, but the third, behind the cut: it reads the second
            stage's results on the second stage delay's line, so no run holds them. */
        void take (Stage stage, int from, int n) noexcept
        {
            switch (stage)
            {
                case Stage::input:  runInputStages (channels, block, stretchStart + from, n, input, endValues, starts); break;
                case Stage::first:  runStage<Stage::first> (from, n, FromInputStages { starts }, IntoRun { afterFirst }); break;
                case Stage::second: runStage<Stage::second> (from, n, FromRun { afterFirst }, LeftOnTheLine {}); break;
                case Stage::third:  runStage<Stage::third> (from, n, FromLine<secondDelay> {}, IntoRun { afterThird }); break;
                case Stage::fourth: runStage<Stage::fourth> (from, n, FromRun { afterThird }, IntoInputStages { endValues }); break;
            }
        }

        /** The run has taken every stage: its last end values enter the next run's first sample,
            and the lines move on past it. */
        void ran (int n) noexcept
        {
            for (auto& values : endValues)
                values[0] = values[(size_t) n];

            lines.advance (n);
        }

        /** A tank stage over the n samples of the stretch from `from` on: one loop over the slots
            of the places it walks, between their wraps. */
        template <Stage stage, typename From, typename Into>
        void runStage (int from, int n, From stageInput, Into stageOutput) noexcept
        {
            using Taps = StageTaps<stage, From>;
            const unsigned at = lines.getPosition();

            lines.forEachSlotSegment (at, n, Taps::of (settings), [&] (int first, int count, const auto& slots)
            {
                using Slots = SampleSlots<Taps, std::decay_t<decltype (slots)>>;

                for (int j = 0; j < count; ++j)
                {
                    const Slots s { slots, settings, swept, at + (unsigned) first, (std::size_t) (from + first), j };
                    stageOutput (first + j, tankStep<stage> (s, stageInput (s, first + j)));
                }
            });
        }
    };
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
    reset();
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
    const auto schedule = scheduleFor (settings);
    const auto toChannel0 = outputTaps<channel0Output> (settings);
    const auto toChannel1 = outputTaps<channel1Output> (settings);

    const auto& swept = places[fourthInnermost];
    modulatedReads.beginBlock ((float) swept.length[half0] * rs, (float) swept.length[half1] * rs, modulationSamples,
                               (double) parameters.modDepth, swept.maximum);

    auto lines = tank.cursor();
    std::array<InputChannel, 2> channels { inputChannel (inputStages[0].history, inputStages[0].damping, channelInput[0]),
                                           inputChannel (inputStages[1].history, inputStages[1].damping, channelInput[1]) };

    Pass pass (lines, settings, input, modulatedReads, block, channels);
    pass.endValues[0][0] = channelFeedback[0];
    pass.endValues[1][0] = channelFeedback[1];

    lfos.forEachStretch (1, block.numSamples, (double) parameters.modRate, true, [&] (int from, int count, const LfoValues& lfo)
    {
        modulatedReads.sweep (lfo.of (0), count);
        const unsigned stretchStart = lines.getPosition();

        pass.takeStretch (schedule, from, count);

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
        channelFeedback[c] = pass.endValues[c][0];
    }
}
