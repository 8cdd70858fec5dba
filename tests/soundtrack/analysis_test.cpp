// The soundtrack's meters (tools/soundtrack/analysis.h) on signals and songs whose figures are known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis.h"
#include "music/module_description.h"

namespace tesmarak {
namespace {

constexpr double PI = 3.141592653589793;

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

// The balance meters on tones whose energies are known: a 40 Hz sine carries a quarter of the
// energy beside a 2 kHz sine of sqrt 3 times its amplitude; a 70 Hz tone is not counted below 60 Hz.
TEST(SoundtrackMeters, SpectralBalanceSplitsKnownTones) {
    const std::size_t n = soundtrack::RENDER_RATE * 2;
    auto tones = [n](double low_hz, double low_amplitude, double high_hz, double high_amplitude) {
        std::vector<int16_t> pcm(2 * n);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / soundtrack::RENDER_RATE;
            const double v = low_amplitude * std::sin(2 * PI * low_hz * t) + high_amplitude * std::sin(2 * PI * high_hz * t);
            pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(std::lround(v));
        }
        return pcm;
    };
    const soundtrack::SpectralBalance b = soundtrack::spectral_balance(tones(40.0, 4000.0, 2000.0, 4000.0 * std::sqrt(3.0)), {0, n});
    EXPECT_NEAR(b.below_60_hz, 0.25, 0.01);
    EXPECT_NEAR(b.from_1_to_4_khz, 0.75, 0.01);
    const soundtrack::SpectralBalance above = soundtrack::spectral_balance(tones(70.0, 8000.0, 500.0, 8000.0), {0, n});
    EXPECT_LT(above.below_60_hz, 0.01);
    EXPECT_LT(above.from_1_to_4_khz, 0.01);
}

// A sine at a quarter of the rate sampled 45 degrees off its crests: every sample is at 1/sqrt 2
// of the wave's peak, which the true-peak meter finds between them (3 dB above the samples).
TEST(SoundtrackMeters, TruePeakFindsTheCrestBetweenSamples) {
    const std::size_t n = soundtrack::RENDER_RATE / 2;
    std::vector<int16_t> pcm(2 * n);
    for (std::size_t i = 0; i < n; ++i)
        pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(std::lround(20000.0 * std::sin(PI / 2 * static_cast<double>(i) + PI / 4)));
    const double crest = 20 * std::log10(20000.0 / 32768.0);
    EXPECT_NEAR(soundtrack::peak_dbfs(pcm, {0, n}), crest - 3.01, 0.01);
    EXPECT_NEAR(soundtrack::true_peak_dbtp(pcm, {100, n - 100}), crest, 0.01);
    // A slow tone's true peak is its sample peak.
    for (std::size_t i = 0; i < n; ++i)
        pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(std::lround(20000.0 * std::sin(2 * PI * 100.0 * static_cast<double>(i) / soundtrack::RENDER_RATE)));
    EXPECT_NEAR(soundtrack::true_peak_dbtp(pcm, {100, n - 100}), crest, 0.01);
}

// The loudness range of a stretch on its own: a tone that steps 6 dB every 6 s reads about 6 LU
// over the steps and nothing inside one step.
TEST(SoundtrackMeters, LoudnessRangeOfAStretch) {
    const std::size_t step = soundtrack::RENDER_RATE * 6, n = 4 * step;
    std::vector<int16_t> pcm(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const double amplitude = (i / step) % 2 ? 4000.0 : 8000.0;
        pcm[2 * i] = pcm[2 * i + 1] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2 * PI * 1000.0 * static_cast<double>(i) / soundtrack::RENDER_RATE)));
    }
    EXPECT_NEAR(soundtrack::loudness(pcm, {0, n}).range_lu, 6.02, 0.3);
    EXPECT_NEAR(soundtrack::loudness(pcm, {step, 2 * step}).range_lu, 0.0, 0.1);
    EXPECT_NEAR(soundtrack::loudness(pcm, {step, 2 * step}).integrated_lufs, soundtrack::loudness(pcm, {3 * step, 4 * step}).integrated_lufs, 0.01);
}

// Drum bars of small songs: a bar repeated verbatim counts until a velocity changes, other
// instruments do not count, speed 3 makes a bar 32 rows; a fill is a bar far from every bar the
// section plays twice.
TEST(SoundtrackMeters, DrumBarsCountRepeatsAndFills) {
    auto song = [](std::vector<std::vector<ModuleEntry>> bars, int speed) {
        ModuleDescription d;
        d.initial_speed = static_cast<uint8_t>(speed);
        const std::size_t rows = static_cast<std::size_t>(soundtrack::BAR_TICKS / speed);
        ModulePattern p;
        for (const std::vector<ModuleEntry>& bar : bars) {
            std::vector<ModuleRow> r(rows);
            for (const ModuleEntry& e : bar) r[e.parameter].push_back({e.channel, e.note, e.instrument, e.volume, 0, 0});
            p.rows.insert(p.rows.end(), r.begin(), r.end());
        }
        d.patterns.push_back(p);
        d.orders.push_back(0);
        return d;
    };
    // Entries with the row in the parameter: kick (1) on 0 and 8, a lead note (6) that never counts.
    const std::vector<ModuleEntry> groove = {{0, 49, 1, 0, 0, 0}, {0, 49, 1, 0, 0, 8}, {1, 60, 6, 0, 0, 4}};
    std::vector<ModuleEntry> softer = groove;
    softer[1].volume = 0x30;
    std::vector<ModuleEntry> fill = {groove[0], groove[2]};  // toms for the second kick
    for (const uint8_t row : {uint8_t{10}, uint8_t{12}, uint8_t{14}}) fill.push_back({0, 61, 1, 0, 0, row});
    const std::vector<int> drums = {1};

    const std::vector<soundtrack::DrumBar> six = soundtrack::drum_bars(song({groove, groove, groove, softer, groove, groove}, 6), drums);
    ASSERT_EQ(six.size(), 6u);
    EXPECT_EQ(six[1].row, 16);
    const soundtrack::RepeatedBars r = soundtrack::longest_repeated_drum_bar(six);
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(r.channel, 0);
    EXPECT_EQ(r.first_bar, 0u);
    // Velocities aside the six bars are one groove: no fill anywhere.
    EXPECT_EQ(soundtrack::longest_stretch_without_fill(six, 0, 0), 6);

    const std::vector<soundtrack::DrumBar> three = soundtrack::drum_bars(song({groove, groove, fill, groove, groove, groove, groove, groove}, 3), drums);
    ASSERT_EQ(three.size(), 8u);
    EXPECT_EQ(three[1].row, 32);
    EXPECT_EQ(soundtrack::longest_repeated_drum_bar(three).count, 5);
    EXPECT_EQ(soundtrack::longest_stretch_without_fill(three, 0, 0), 5);
    EXPECT_EQ(soundtrack::longest_stretch_without_fill(three, 1, 1), 0);  // no bar in that position
}

}  // namespace
}  // namespace tesmarak
