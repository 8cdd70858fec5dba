// The committed soundtrack: it is what the generator makes from the song source, it keeps the
// structure and the sync cues the scenes are timed by, and it plays as real, unclipped music.
#include <gtest/gtest.h>

#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

#include "instruments.h"
#include "music/module_reader.h"
#include "support/cue_table.h"
#include "soundtrack.h"

namespace tesmarak {
namespace {

const std::string ASSETS = std::string(TESMARAK_SOURCE_DIR) + "/assets/";
constexpr double TICK_SECONDS = 2.5 / 125.0;  // tempo 125
constexpr int ROWS = 64;

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Cue = testing::SongCue;

// The cue table the scenes are timed by.
const auto cue_table = testing::song_cue_table;

// What the song does row by row, walked in play order (the song has no jumps or breaks; the
// walk checks that too): the sync commands, the speed of every order position and the time of
// each row's first tick.
struct Walk {
    std::vector<Cue> cues;
    std::vector<int> cue_channels;
    std::map<std::pair<int, int>, long> row_tick;  // (position, row) -> ticks from the start
    std::vector<std::set<int>> speeds;             // per position
    std::set<int> tempos;
    long total_ticks = 0;
    bool jumps = false;
};

Walk walk(const ModuleDescription& d) {
    Walk w;
    int speed = d.initial_speed;
    w.tempos.insert(d.initial_tempo);
    for (std::size_t pos = 0; pos < d.orders.size(); ++pos) {
        w.speeds.emplace_back();
        const ModulePattern& p = d.patterns[d.orders[pos]];
        for (std::size_t row = 0; row < p.rows.size(); ++row) {
            for (const ModuleEntry& e : p.rows[row]) {
                if (e.effect == EFFECT_SPEED_TEMPO && e.parameter >= 1 && e.parameter < 32) speed = e.parameter;
                if (e.effect == EFFECT_SPEED_TEMPO && e.parameter >= 32) w.tempos.insert(e.parameter);
                if (e.effect == EFFECT_POSITION_JUMP || e.effect == EFFECT_PATTERN_BREAK ||
                    e.effect == EFFECT_PATTERN_LOOP || e.effect == EFFECT_PATTERN_DELAY)
                    w.jumps = true;
                if (const int v = sync_value(e.effect, e.parameter); v >= 0) {
                    w.cues.push_back({static_cast<int>(pos), static_cast<int>(row), v});
                    w.cue_channels.push_back(e.channel);
                }
            }
            w.speeds.back().insert(speed);
            w.row_tick[{static_cast<int>(pos), static_cast<int>(row)}] = w.total_ticks;
            w.total_ticks += speed;
        }
    }
    return w;
}

class Soundtrack : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        image = read_bytes(ASSETS + "soundtrack.mxm");
        xm = read_bytes(ASSETS + "soundtrack.xm");
        ASSERT_TRUE(has_module_magic(image.data()));
        description = read_module_image(image.data());
        song = walk(description);
    }
    static inline std::vector<uint8_t> image, xm;
    static inline ModuleDescription description;
    static inline Walk song;
};

// The committed files are exactly what the generator makes of the committed source.
TEST_F(Soundtrack, GeneratorReproducesTheCommittedFilesByteForByte) {
    const std::filesystem::path out = std::filesystem::path(TESMARAK_BINARY_DIR) / "soundtrack_regenerated";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const std::string command = std::string("\"") + SOUNDTRACK_GENERATOR + "\" \"" + TESMARAK_SOURCE_DIR +
                                "/tools/soundtrack/song/song.txt\" \"" + out.string() + "\" > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(read_bytes((out / "soundtrack.mxm").string()) == image) << "regenerate assets/soundtrack.mxm";
    EXPECT_TRUE(read_bytes((out / "soundtrack.xm").string()) == xm) << "regenerate assets/soundtrack.xm";
}

TEST_F(Soundtrack, KeepsTheFixedStructure) {
    const ModuleHeader h = read_module_header(image.data());
    EXPECT_EQ(h.song_length, 31u);
    EXPECT_EQ(h.restart_position, 0u);
    EXPECT_EQ(h.channels, 24u);
    EXPECT_EQ(h.instruments, 10u);
    EXPECT_EQ(h.initial_speed, 3);
    EXPECT_EQ(h.initial_tempo, 125);
    EXPECT_EQ(h.flags, MXM_FLAG_LINEAR | MXM_FLAG_DELTA);
    EXPECT_EQ(h.sample_words, 0u);
    EXPECT_EQ((h.sample_bytes + 2 * h.sample_words) % MXM_SAMPLE_BLOCK_UNIT, 0u);
    EXPECT_LE(image.size(), 500000u);
    for (uint32_t ch = 0; ch < MXM_MAX_CHANNELS; ++ch) EXPECT_EQ(module_channel_panning(image.data(), ch), 128) << ch;
    ASSERT_EQ(description.instruments.size(), 10u);
    for (const ModuleInstrument& in : description.instruments) {
        ASSERT_EQ(in.samples.size(), 1u);
        EXPECT_FALSE(in.samples[0].sixteen_bit);
        EXPECT_GT(in.samples[0].data8.size(), 1000u);
        EXPECT_TRUE(std::all_of(in.sample_map.begin(), in.sample_map.end(), [](uint8_t s) { return s == 0; }));
    }
    for (const ModulePattern& p : description.patterns) EXPECT_EQ(p.rows.size(), static_cast<std::size_t>(ROWS));
}

TEST_F(Soundtrack, SpeedIsSixAtTheEndsAndThreeBetweenAtTempo125) {
    ASSERT_EQ(song.speeds.size(), 31u);
    for (int pos = 0; pos < 31; ++pos) {
        const int expected = (pos <= 3 || pos >= 26) ? 6 : 3;
        EXPECT_EQ(song.speeds[pos], std::set<int>{expected}) << "position " << pos;
    }
    EXPECT_EQ(song.tempos, std::set<int>{125});
    EXPECT_FALSE(song.jumps);
    EXPECT_NEAR(static_cast<double>(song.total_ticks) * TICK_SECONDS, 153.6, 1e-9);
}

// Every cue of the table at its position and row with its value, and no sync command elsewhere.
TEST_F(Soundtrack, SyncCommandsAreExactlyTheCueTable) {
    EXPECT_EQ(song.cues, cue_table());
    // Each on the one channel that carries nothing else, so no note ever displaces a cue.
    ASSERT_FALSE(song.cue_channels.empty());
    const int cue_channel = song.cue_channels.front();
    EXPECT_TRUE(std::all_of(song.cue_channels.begin(), song.cue_channels.end(), [&](int c) { return c == cue_channel; }));
    for (const ModulePattern& p : description.patterns)
        for (const ModuleRow& row : p.rows)
            for (const ModuleEntry& e : row)
                if (e.channel == cue_channel) {
                    EXPECT_TRUE(e.effect == EFFECT_SYNC && e.note == 0 && e.volume == 0);
                }
}

TEST_F(Soundtrack, CuesComeAtTheTimesOfTheTable) {
    // The table gives times to a tenth of a second; allow that rounding plus one tick.
    const std::tuple<int, int, double> timed[] = {
        {1, 52, 13.9}, {3, 52, 29.3}, {4, 0, 30.7}, {4, 12, 31.4}, {6, 12, 39.1}, {8, 12, 46.8}, {10, 0, 53.8},
        {14, 0, 69.1}, {17, 60, 84.2}, {18, 0, 84.5}, {21, 52, 99.1}, {22, 0, 99.8}, {26, 0, 115.2}, {30, 12, 147.4}};
    for (auto [pos, row, seconds] : timed) {
        const double t = static_cast<double>(song.row_tick.at({pos, row})) * TICK_SECONDS;
        EXPECT_NEAR(t, seconds, 0.05 + TICK_SECONDS) << pos << "/" << row;
    }
}

// The flashes land on drum hits: every quadrant cue row starts a kick-sample tom or a snare.
TEST_F(Soundtrack, QuadrantFlashesLandOnDrumHits) {
    const int kick = soundtrack::instrument_number("kick"), snare = soundtrack::instrument_number("snare");
    int checked = 0;
    for (const Cue& c : song.cues) {
        if (c.position < 14 || c.position > 17) continue;
        const ModuleRow& row = description.patterns[description.orders[c.position]].rows[c.row];
        EXPECT_TRUE(std::any_of(row.begin(), row.end(), [&](const ModuleEntry& e) {
            return e.note >= 1 && e.note <= MXM_NOTES && (e.instrument == kick || e.instrument == snare);
        })) << c.position << "/" << c.row;
        ++checked;
    }
    EXPECT_EQ(checked, 52);
}

// The greetings follow the phrases: a lead note starts on each cue 8 and is released on each 9.
TEST_F(Soundtrack, GreetingCuesAreOnPhraseBoundaries) {
    const int lead = soundtrack::instrument_number("lead");
    int checked = 0;
    for (const Cue& c : song.cues) {
        if (c.position < 18 || c.position > 21) continue;
        const ModuleRow& row = description.patterns[description.orders[c.position]].rows[c.row];
        const bool lead_starts = std::any_of(row.begin(), row.end(), [&](const ModuleEntry& e) {
            return e.instrument == lead && e.note >= 1 && e.note <= MXM_NOTES;
        });
        const bool released = std::any_of(row.begin(), row.end(), [](const ModuleEntry& e) { return e.note == MXM_KEY_OFF; });
        EXPECT_TRUE(c.value == 8 ? lead_starts : released) << c.position << "/" << c.row;
        ++checked;
    }
    EXPECT_EQ(checked, 16);
}

// One pass through libxmp as the player mixes it: the XM opens, its rows come at the module
// image's times, the music is audible in every section and never reaches full scale.
TEST_F(Soundtrack, RenderedPassIsTimedAudibleAndUnclipped) {
    soundtrack::Rendering r;
    ASSERT_TRUE(soundtrack::render_xm(xm, r));
    ASSERT_FALSE(r.ticks.empty());
    const double frames_per_tick = soundtrack::RENDER_RATE * TICK_SECONDS;  // 960
    EXPECT_EQ(r.pcm.size() / 2, static_cast<std::size_t>(std::lround(static_cast<double>(song.total_ticks) * frames_per_tick)));

    // The first tick of every row starts at the frame the walk of the image gives it.
    std::map<std::pair<int, int>, long> first_frame;
    long frame = 0;
    for (const soundtrack::RenderedTick& t : r.ticks) {
        first_frame.emplace(std::pair{t.position, t.row}, frame);
        frame += t.frames;
    }
    ASSERT_EQ(first_frame.size(), song.row_tick.size());
    for (const Cue& c : cue_table()) {
        const double expected = static_cast<double>(song.row_tick.at({c.position, c.row})) * frames_per_tick;
        EXPECT_NEAR(static_cast<double>(first_frame.at({c.position, c.row})), expected, frames_per_tick)
            << c.position << "/" << c.row;
    }

    // Level of each order position (up to the demo's end in the last one).
    std::vector<double> energy(31, 0.0);
    std::vector<long> count(31, 0);
    int peak = 0;
    std::size_t at = 0;
    for (const soundtrack::RenderedTick& t : r.ticks) {
        for (int i = 0; i < 2 * t.frames; ++i, ++at) {
            const int v = r.pcm[at];
            peak = std::max(peak, std::abs(v));
            if (t.position < 30 || t.row < 12) {
                energy[t.position] += static_cast<double>(v) * v;
                ++count[t.position];
            }
        }
    }
    for (int pos = 0; pos < 31; ++pos) {
        const double rms_db = 20.0 * std::log10(std::sqrt(energy[pos] / static_cast<double>(count[pos])) / 32768.0);
        EXPECT_GT(rms_db, -36.0) << "position " << pos << " is nearly silent";
    }
    EXPECT_LT(peak, 29204) << "peak above -1 dBFS";  // headroom: nothing clips
}

}  // namespace
}  // namespace tesmarak
