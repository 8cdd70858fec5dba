// The synthesized instruments: each tonal one sounds at the pitch of the note it is played on,
// measured from its sample data, not from the tuning formula.
#include <gtest/gtest.h>

#include <cmath>

#include "instruments.h"

namespace tesmarak::soundtrack {
namespace {

constexpr double XM_C4_RATE = 8363.0;

// The playback rate of note `note` (1 = C-0) with a pitch offset in 1/256 semitone.
double playback_rate(int note, int16_t pitch_offset) {
    return XM_C4_RATE * std::pow(2.0, (note - 49 + pitch_offset / 256.0) / 12.0);
}

// Normalised autocorrelation of the data from `from` on at `lag` sample values.
double correlation(const std::vector<int8_t>& data, std::size_t from, long lag) {
    double sum = 0, a2 = 0, b2 = 0;
    for (std::size_t i = from; i + static_cast<std::size_t>(lag) < data.size() && i < from + 8000; ++i) {
        const double a = data[i], b = data[i + static_cast<std::size_t>(lag)];
        sum += a * b; a2 += a * a; b2 += b * b;
    }
    return sum / std::sqrt(a2 * b2 + 1e-9);
}

// The period (in sample values) near `guess` x `periods` that best repeats the data, divided
// by `periods`: the autocorrelation peak over many periods, refined by a parabola.
double measured_period(const std::vector<int8_t>& data, std::size_t from, double guess, int periods) {
    auto correlation = [&](long lag) { return tesmarak::soundtrack::correlation(data, from, lag); };
    const long centre = std::lround(guess * periods);  // lags in sample values
    // Within half a period of the multiple, so that a neighbouring multiple (periods +- 1, which
    // decays less or more) is never taken for it when a period is only a few dozen values long.
    const long half = std::max(1L, std::lround(guess / 2));
    long best = centre;
    for (long lag = centre - half; lag <= centre + half; ++lag)
        if (correlation(lag) > correlation(best)) best = lag;
    const double l = correlation(best - 1), c = correlation(best), r = correlation(best + 1);
    const double shift = 0.5 * (l - r) / (l - 2 * c + r);
    return (static_cast<double>(best) + shift) / periods;
}

TEST(Instruments, TonalInstrumentsSoundAtTheirNotes) {
    const std::vector<ModuleInstrument> all = make_instruments();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(INSTRUMENT_COUNT));
    struct Case { const char* name; int note; double hz; std::size_t from; };
    const Case cases[] = {
        {"bass", 22, 55.0, 6000},   // A-1, measured in its steady loop
        {"lead", 58, 440.0, 0},
        {"pad", 46, 220.0, 0},
        {"pluck", 58, 440.0, 200},
        {"bell", 58, 440.0, 200},
    };
    for (const Case& c : cases) {
        const ModuleSample& s = all[static_cast<std::size_t>(instrument_number(c.name) - 1)].samples.at(0);
        const double rate = playback_rate(c.note, s.pitch_offset);
        // An even count: the lead's sub-octave and the bell's 1:3.5 strike repeat every two periods.
        const int periods = 2 * std::max(1, static_cast<int>(750.0 / (rate / c.hz)));
        const double period = measured_period(s.data8, c.from, rate / c.hz, periods);
        const double cents = 1200.0 * std::log2(rate / period / c.hz);
        EXPECT_LT(std::fabs(cents), 8.0) << c.name << " is " << cents << " cents off";
        // Many periods cannot tell octaves apart; one period can: the sound repeats after one
        // period of its note and is far from repeating after half of one.
        const double one = correlation(s.data8, c.from, std::lround(period));
        const double half = correlation(s.data8, c.from, std::lround(period / 2));
        EXPECT_GT(one, 0.5) << c.name << " does not repeat at its period: an octave low?";
        EXPECT_LT(half, 0.2) << c.name << " repeats at half its period: an octave high?";
    }
}

TEST(Instruments, SamplesUseTheEightBitRangeAndLoopsStayInside) {
    for (const ModuleInstrument& in : make_instruments()) {
        const ModuleSample& s = in.samples.at(0);
        int peak = 0;
        for (int8_t v : s.data8) peak = std::max(peak, std::abs(static_cast<int>(v)));
        EXPECT_GE(peak, 120);  // scaled to the full range, not left quiet in 8 bits
        if (s.voice_mode & VOICE_LOOP) {
            EXPECT_LT(s.loop_start, s.loop_end);
            EXPECT_EQ(s.loop_end, s.data8.size());
        }
        EXPECT_LE(s.volume, 64);
    }
}

}  // namespace
}  // namespace tesmarak::soundtrack
