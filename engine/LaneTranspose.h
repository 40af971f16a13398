#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstddef>

#if JUCE_USE_SSE_INTRINSICS
 #include <xmmintrin.h>
#elif JUCE_USE_ARM_NEON
 #include <arm_neon.h>
#endif

/** Layout changes between "one array per lane" (what a delay line reads or takes over a
    stretch) and "one row of lanes per sample" (what a loop running filters side by side
    steps through). Pure data movement: every value arrives with its bits untouched, so code
    built on it gives the same output as a copy one value at a time. */
namespace LaneTranspose
{
    /** to[c][r] = from[r][c] for r, c < 4: four runs of four floats become four runs of four
        floats across them. No alignment is needed, and no run may overlap another. */
    inline void transpose4x4 (const std::array<const float*, 4>& from, const std::array<float*, 4>& to) noexcept
    {
       #if JUCE_USE_SSE_INTRINSICS
        __m128 r0 = _mm_loadu_ps (from[0]), r1 = _mm_loadu_ps (from[1]);
        __m128 r2 = _mm_loadu_ps (from[2]), r3 = _mm_loadu_ps (from[3]);
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
        _mm_storeu_ps (to[0], r0);
        _mm_storeu_ps (to[1], r1);
        _mm_storeu_ps (to[2], r2);
        _mm_storeu_ps (to[3], r3);
       #elif JUCE_USE_ARM_NEON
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
