#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstddef>

/** Values side by side, one per lane of a SIMD register, for loops that run several filters,
    lines or tank halves together; and layout changes between "one array per lane" and "one row
    of lanes per sample". Every lane does the same IEEE operations, rounding where a scalar step
    would, as one value after the other: code built on these gives the same bits as a plain loop.

    SSE2 on x86, NEON on Arm, otherwise a plain scalar fallback (FloatLanes one lane wide). */
#if JUCE_USE_SIMD && (defined (__SSE2__) || defined (_M_X64))
 #define CINDERMOOR_LANES_SSE2 1
 #include <emmintrin.h>
#elif JUCE_USE_SIMD && (defined (__ARM_NEON) || defined (__aarch64__) || defined (_M_ARM64))
 #define CINDERMOOR_LANES_NEON 1
 #include <arm_neon.h>
#endif

//==============================================================================
/** A register of floats. Arrays given to fromRawArray and copyToRawArray are aligned for 16
    bytes. */
struct FloatLanes
{
   #if CINDERMOOR_LANES_SSE2
    static constexpr std::size_t width = 4;
    __m128 v;

    static FloatLanes expand (float x) noexcept { return { _mm_set1_ps (x) }; }
    static FloatLanes fromRawArray (const float* a) noexcept { return { _mm_load_ps (a) }; }
    void copyToRawArray (float* a) const noexcept { _mm_store_ps (a, v); }

    FloatLanes operator+ (FloatLanes o) const noexcept { return { _mm_add_ps (v, o.v) }; }
    FloatLanes operator- (FloatLanes o) const noexcept { return { _mm_sub_ps (v, o.v) }; }
    FloatLanes operator* (FloatLanes o) const noexcept { return { _mm_mul_ps (v, o.v) }; }
   #elif CINDERMOOR_LANES_NEON
    static constexpr std::size_t width = 4;
    float32x4_t v;

    static FloatLanes expand (float x) noexcept { return { vdupq_n_f32 (x) }; }
    static FloatLanes fromRawArray (const float* a) noexcept { return { vld1q_f32 (a) }; }
    void copyToRawArray (float* a) const noexcept { vst1q_f32 (a, v); }

    FloatLanes operator+ (FloatLanes o) const noexcept { return { vaddq_f32 (v, o.v) }; }
    FloatLanes operator- (FloatLanes o) const noexcept { return { vsubq_f32 (v, o.v) }; }
    FloatLanes operator* (FloatLanes o) const noexcept { return { vmulq_f32 (v, o.v) }; }
   #else
    static constexpr std::size_t width = 1;
    float v;

    static FloatLanes expand (float x) noexcept { return { x }; }
    static FloatLanes fromRawArray (const float* a) noexcept { return { *a }; }
    void copyToRawArray (float* a) const noexcept { *a = v; }

    FloatLanes operator+ (FloatLanes o) const noexcept { return { v + o.v }; }
    FloatLanes operator- (FloatLanes o) const noexcept { return { v - o.v }; }
    FloatLanes operator* (FloatLanes o) const noexcept { return { v * o.v }; }
   #endif
};

inline constexpr std::size_t floatLaneWidth = FloatLanes::width;

/** Each lane's float truncated toward zero, as (int) does, less the int at the same place of
    `subtrahends`; stored at `to`. Both int arrays are aligned for 16 bytes. */
inline void storeTruncatedLess (FloatLanes x, const int* subtrahends, int* to) noexcept
{
   #if CINDERMOOR_LANES_SSE2
    _mm_store_si128 ((__m128i*) to, _mm_sub_epi32 (_mm_cvttps_epi32 (x.v), _mm_load_si128 ((const __m128i*) subtrahends)));
   #elif CINDERMOOR_LANES_NEON
    vst1q_s32 (to, vsubq_s32 (vcvtq_s32_f32 (x.v), vld1q_s32 (subtrahends)));
   #else
    *to = (int) x.v - *subtrahends;
   #endif
}

//==============================================================================
/** Two floats and two doubles side by side, for the two halves of a tank that share every
    factor: each step is one two-lane operation, each lane exactly the scalar step (products in
    double where widened, rounded to float where narrowed). */
namespace PairLanes
{
   #if CINDERMOOR_LANES_SSE2
    struct Floats { __m128 v; };   // lanes 0 and 1 in use, the others zero or ignored
    struct Doubles { __m128d v; };

    inline Floats make (float a, float b) noexcept { return { _mm_unpacklo_ps (_mm_set_ss (a), _mm_set_ss (b)) }; }
    inline Doubles splat (double a) noexcept { return { _mm_set1_pd (a) }; }
    inline float lane0 (Floats a) noexcept { return _mm_cvtss_f32 (a.v); }
    inline float lane1 (Floats a) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (a.v, a.v, 1)); }

    inline Floats operator+ (Floats a, Floats b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
    inline Floats operator- (Floats a, Floats b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
    inline Floats operator* (Floats a, Floats b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
    inline Doubles operator+ (Doubles a, Doubles b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
    inline Doubles operator* (Doubles a, Doubles b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }

    inline Doubles widen (Floats a) noexcept { return { _mm_cvtps_pd (a.v) }; }
    inline Floats narrow (Doubles a) noexcept { return { _mm_cvtpd_ps (a.v) }; }
   #else
    struct Floats { float a, b; };
    struct Doubles { double a, b; };

    inline Floats make (float a, float b) noexcept { return { a, b }; }
    inline Doubles splat (double a) noexcept { return { a, a }; }
    inline float lane0 (Floats x) noexcept { return x.a; }
    inline float lane1 (Floats x) noexcept { return x.b; }

    inline Floats operator+ (Floats x, Floats y) noexcept { return { x.a + y.a, x.b + y.b }; }
    inline Floats operator- (Floats x, Floats y) noexcept { return { x.a - y.a, x.b - y.b }; }
    inline Floats operator* (Floats x, Floats y) noexcept { return { x.a * y.a, x.b * y.b }; }
    inline Doubles operator+ (Doubles x, Doubles y) noexcept { return { x.a + y.a, x.b + y.b }; }
    inline Doubles operator* (Doubles x, Doubles y) noexcept { return { x.a * y.a, x.b * y.b }; }

    inline Doubles widen (Floats x) noexcept { return { (double) x.a, (double) x.b }; }
    inline Floats narrow (Doubles x) noexcept { return { (float) x.a, (float) x.b }; }
   #endif
}

//==============================================================================
/** Layout changes between "one array per lane" (what a delay line reads or takes over a run)
    and "one row of lanes per sample" (what a loop running filters side by side steps through).
    Pure data movement: every value arrives with its bits untouched. */
namespace LaneTranspose
{
    /** to[c][r] = from[r][c] for r, c < 4: four runs of four floats become four runs of four
        floats across them. No alignment is needed, and no run may overlap another. */
    inline void transpose4x4 (const std::array<const float*, 4>& from, const std::array<float*, 4>& to) noexcept
    {
       #if CINDERMOOR_LANES_SSE2
        __m128 r0 = _mm_loadu_ps (from[0]), r1 = _mm_loadu_ps (from[1]);
        __m128 r2 = _mm_loadu_ps (from[2]), r3 = _mm_loadu_ps (from[3]);
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
        _mm_storeu_ps (to[0], r0);
        _mm_storeu_ps (to[1], r1);
        _mm_storeu_ps (to[2], r2);
        _mm_storeu_ps (to[3], r3);
       #elif CINDERMOOR_LANES_NEON
        // Pairs of rows interleaved (a0 b0 a2 b2 / a1 b1 a3 b3, the same for c and d), then
        // their halves joined: a0 b0 c0 d0, a1 b1 c1 d1, a2 b2 c2 d2, a3 b3 c3 d3.
        const float32x4x2_t ab = vtrnq_f32 (vld1q_f32 (from[0]), vld1q_f32 (from[1]));
        const float32x4x2_t cd = vtrnq_f32 (vld1q_f32 (from[2]), vld1q_f32 (from[3]));
        vst1q_f32 (to[0], vcombine_f32 (vget_low_f32 (ab.val[0]), vget_low_f32 (cd.val[0])));
        vst1q_f32 (to[1], vcombine_f32 (vget_low_f32 (ab.val[1]), vget_low_f32 (cd.val[1])));
        vst1q_f32 (to[2], vcombine_f32 (vget_high_f32 (ab.val[0]), vget_high_f32 (cd.val[0])));
        vst1q_f32 (to[3], vcombine_f32 (vget_high_f32 (ab.val[1]), vget_high_f32 (cd.val[1])));
       #else
        // All sixteen read before any is written, as the register versions do.
        float t[4][4];
        for (size_t r = 0; r < 4; ++r)
            for (size_t c = 0; c < 4; ++c)
                t[c][r] = from[r][c];

        for (size_t c = 0; c < 4; ++c)
            for (size_t r = 0; r < 4; ++r)
                to[c][r] = t[c][r];
       #endif
    }

    /** rows[j Lanes + l] = columns[l][i + j] for j < 4, l < Lanes: the tile of four samples
        from i on, one row per sample. Column is float or const float. */
    template <size_t Lanes, typename Column>
    inline void tileToRows (const std::array<Column*, Lanes>& columns, int i, float* rows) noexcept
    {
        static_assert (Lanes % 4 == 0, "lanes go four at a time");

        for (size_t l = 0; l < Lanes; l += 4)
            transpose4x4 ({ columns[l] + i, columns[l + 1] + i, columns[l + 2] + i, columns[l + 3] + i },
                          { rows + l, rows + Lanes + l, rows + 2 * Lanes + l, rows + 3 * Lanes + l });
    }

    /** columns[l][i + j] = rows[j Lanes + l] for j < 4, l < Lanes: the way back. */
    template <size_t Lanes>
    inline void rowsToTile (const float* rows, const std::array<float*, Lanes>& columns, int i) noexcept
    {
        static_assert (Lanes % 4 == 0, "lanes go four at a time");

        for (size_t l = 0; l < Lanes; l += 4)
            transpose4x4 ({ rows + l, rows + Lanes + l, rows + 2 * Lanes + l, rows + 3 * Lanes + l },
                          { columns[l] + i, columns[l + 1] + i, columns[l + 2] + i, columns[l + 3] + i });
    }

    /** rows[i Lanes + l] = columns[l][i] for i < n, l < Lanes: Lanes arrays of n values
        become n rows of Lanes values, tile by tile and the last n % 4 rows one by one. */
    template <size_t Lanes, typename Column>
    inline void columnsToRows (const std::array<Column*, Lanes>& columns, float* rows, int n) noexcept
    {
        int i = 0;

        for (; i + 4 <= n; i += 4)
            tileToRows (columns, i, rows + (size_t) i * Lanes);

        for (; i < n; ++i)
            for (size_t l = 0; l < Lanes; ++l)
                rows[(size_t) i * Lanes + l] = columns[l][i];
    }

    /** columns[l][i] = rows[i Lanes + l] for i < n, l < Lanes: the way back. */
    template <size_t Lanes>
    inline void rowsToColumns (const float* rows, const std::array<float*, Lanes>& columns, int n) noexcept
    {
        int i = 0;

        for (; i + 4 <= n; i += 4)
            rowsToTile (rows + (size_t) i * Lanes, columns, i);

        for (; i < n; ++i)
            for (size_t l = 0; l < Lanes; ++l)
                columns[l][i] = rows[(size_t) i * Lanes + l];
    }
}
