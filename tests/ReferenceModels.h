#pragma once

#include <cmath>
#include <vector>

// Building blocks for the plain sample-by-sample models the algorithms are compared with.
namespace test
{
    /** A linearly interpolating line kept as its whole history: a read at `now` with delay
        d returns the input of d samples before, whether it comes before or after the push. */
    class HistoryLine
    {
    public:
        float read (int now, float delay) const
        {
            const int whole = (int) std::floor (delay);
            const float fraction = delay - (float) whole;
            const float nearer = at (now - whole);
            const float further = at (now - whole - 1);
            return nearer + fraction * (further - nearer);
        }

        void push (float sample) { pushed.push_back (sample); }

    private:
        float at (int index) const { return index < 0 ? 0.0f : pushed.at ((size_t) index); }
        std::vector<float> pushed;
    };

    /** What was written into a line at each of `length` steps, in double precision; nothing
        was written before step 0. */
    template <int length>
    struct WrittenHistory
    {
        std::vector<double> written = std::vector<double> ((size_t) length, 0.0);
        double operator() (int n) const { return n >= 0 ? written[(size_t) n] : 0.0; }

        // What a linearly interpolating line returns at a fractional delay.
        double operator() (int n, float delay) const
        {
            const int whole = (int) std::floor (delay);
            const double fraction = delay - (float) whole;
            const double newer = (*this) (n - whole);
            return newer + fraction * ((*this) (n - whole - 1) - newer);
        }
    };
}
