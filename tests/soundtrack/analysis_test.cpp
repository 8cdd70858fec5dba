// The soundtrack's meters (tools/soundtrack/analysis.h) on signals whose figures are known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis.h"

namespace tesmarak {
namespace {

TEST(SoundtrackMeters, MeasureKnownSignals) {
    const std::size_t n = soundtrack::RENDER_RATE * 4;
    std::vector<int16_t> mono(2 * n), unrelated(2 * n), burst(2 * n, 0);
    uint32_t seed = 12345;
    auto noise = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int16_t>(static_cast<int32_t>(seed >> 16 & 0x7FFF) - 16384);
    };
    for (std::size_t i = 0; i < n; ++i) {
        const int16_t v = static_cast<int16_t>(8000.0 * std::sin(2 * 3.141592653589793 * 1000.0 * static_cast<double>(i) / soundtrack::RENDER_RATE));
        mono[2 * i] = mono[2 * i + 1] = v;
        unrelated[2 * i] = noise();
        unrelated[2 * i + 1] = noise();
    }
    const soundtrack::StereoFigures m = soundtrack::stereo_figures(mono, {0, n});
    EXPECT_NEAR(m.correlation, 1.0, 1e-9);
    EXPECT_NEAR(m.mono_db, 0.0, 1e-9);
    const soundtrack::StereoFigures u = soundtrack::stereo_figures(unrelated, {0, n});
    EXPECT_NEAR(u.correlation, 0.0, 0.01);
    EXPECT_NEAR(u.mono_db, -3.0, 0.1);
    // A 1 kHz sine at 8,000 of 32,768: -12.24 dBFS peak, -15.25 dBFS RMS; no top-octave energy.
    EXPECT_NEAR(soundtrack::peak_dbfs(mono, {0, n}), 20 * std::log10(8000.0 / 32768.0), 0.01);
    EXPECT_NEAR(soundtrack::rms_dbfs(mono, {0, n}), 20 * std::log10(8000.0 / 32768.0 / std::sqrt(2.0)), 0.01);
    EXPECT_LT(soundtrack::band_share_db(mono, 18000.0, 24000.0), -60.0);
    // A steady tone has no loudness range; BS.1770 reads a 1 kHz sine in both channels at about
    // its RMS level + 3 dB (two channels) - 0.691 + the K-filter's +0.69 dB at 1 kHz.
    const soundtrack::Loudness l = soundtrack::loudness(mono);
    EXPECT_NEAR(l.range_lu, 0.0, 0.1);
    EXPECT_NEAR(l.integrated_lufs, -15.25 + 3.01, 0.2);
    EXPECT_EQ(soundtrack::clipped_samples(mono), 0u);
    // A noise burst out of silence is a broadband onset at its start and nowhere else.
    for (std::size_t i = n / 2; i < n / 2 + soundtrack::RENDER_RATE / 20; ++i) burst[2 * i] = burst[2 * i + 1] = noise();
    const soundtrack::Onset at = soundtrack::onset_near(burst, n / 2, 20.0);
    EXPECT_TRUE(at.found);
    EXPECT_NEAR(at.offset_ms, 0.0, 2.0);
    EXPECT_FALSE(soundtrack::onset_near(burst, n / 4, 20.0).found);
    EXPECT_FALSE(soundtrack::onset_near(mono, n / 2, 20.0).found);
}

}  // namespace
}  // namespace tesmarak
