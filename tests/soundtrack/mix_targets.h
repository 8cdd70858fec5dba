// The targets a rendering of the soundtrack holds as the demo plays it (to its end cue), for
// libxmp's rendering (the player's own audio) and libopenmpt's alike.
#pragma once

#include <gtest/gtest.h>

#include "analysis.h"

namespace tesmarak::soundtrack {

// `loudness_lufs`: the integrated loudness this renderer is held to, +- 1 LU.
inline void expect_mix_targets(const MixFigures& m, double loudness_lufs) {
    // It carries on small speakers: little below 60 Hz, enough from 1 to 4 kHz.
    EXPECT_LT(m.balance.below_60_hz, 0.15);
    EXPECT_GE(m.balance.from_1_to_4_khz, 0.08);
    EXPECT_NEAR(m.loudness.integrated_lufs, loudness_lufs, 1.0);
    EXPECT_LE(m.true_peak_dbtp, -1.0);
    EXPECT_EQ(m.clipped, 0u);
    // The arc of the whole song, and movement inside each middle section.
    EXPECT_GE(m.loudness.range_lu, 8.0);
    for (std::size_t s = 0; s < MIDDLE_SECTIONS.size(); ++s)
        EXPECT_GE(m.section_range_lu[s], 2.0) << MIDDLE_SECTIONS[s].name;
    // The last chord still sounds in the 200 ms before the end cue.
    EXPECT_GT(m.end_rms_dbfs, -40.0);
}

}  // namespace tesmarak::soundtrack
