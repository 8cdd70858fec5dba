// The committed soundtrack: it is what the generator makes from the song source, it keeps the
// structure and the sync cues the scenes are timed by, and it plays as real music: wide, shaped,
// unclipped, no note faster than the output rate, a drum hit on every cue the viewer sees, drums
// that vary, and a last chord that rings into the demo's end. The acoustic checks measure one
// pass rendered by libxmp as the player mixes it (tools/soundtrack/analysis.h; soundtrack_render
// prints the same figures).
#include <gtest/gtest.h>

#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

#include "analysis.h"
#include "instruments.h"
#include "mix_targets.h"
#include "music/module_reader.h"
#include "support/cue_table.h"
#include "support/song_walk.h"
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
    const testing::SongWalk played = testing::walk_song(d);
    Walk w{played.cues, played.cue_channels, {}, std::vector<std::set<int>>(d.orders.size()),
           played.tempos, static_cast<long>(played.pass_ticks), played.jumps};
    for (const testing::SongWalk::Row& r : played.rows) {
        w.speeds[static_cast<std::size_t>(r.position)].insert(r.speed);
        w.row_tick[{r.position, r.row}] = static_cast<long>(r.tick);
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
    // One pass through libxmp, rendered once for the tests that listen to it.
    static const soundtrack::Rendering& rendering() {
        static const soundtrack::Rendering r = [] {
            soundtrack::Rendering out;
            EXPECT_TRUE(soundtrack::render_xm(xm, out));
            return out;
        }();
        return r;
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
    EXPECT_EQ(h.instruments, static_cast<uint32_t>(soundtrack::INSTRUMENT_COUNT));
    EXPECT_EQ(h.initial_speed, 3);
    EXPECT_EQ(h.initial_tempo, 125);
    EXPECT_EQ(h.flags, MXM_FLAG_LINEAR | MXM_FLAG_DELTA);
    EXPECT_EQ(h.sample_words, 0u);
    EXPECT_EQ((h.sample_bytes + 2 * h.sample_words) % MXM_SAMPLE_BLOCK_UNIT, 0u);
    EXPECT_LE(image.size(), 500000u);
    for (uint32_t ch = 0; ch < MXM_MAX_CHANNELS; ++ch) EXPECT_EQ(module_channel_panning(image.data(), ch), 128) << ch;
    ASSERT_EQ(description.instruments.size(), static_cast<std::size_t>(soundtrack::INSTRUMENT_COUNT));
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
// image's times, the music is audible in every order position before the last (where it has come
// to rest before the end cue) and never reaches full scale.
TEST_F(Soundtrack, RenderedPassIsTimedAudibleAndUnclipped) {
    const soundtrack::Rendering& r = rendering();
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

    // Level of each order position.
    std::vector<double> energy(31, 0.0);
    std::vector<long> count(31, 0);
    int peak = 0;
    std::size_t at = 0;
    for (const soundtrack::RenderedTick& t : r.ticks) {
        for (int i = 0; i < 2 * t.frames; ++i, ++at) {
            const int v = r.pcm[at];
            peak = std::max(peak, std::abs(v));
            energy[t.position] += static_cast<double>(v) * v;
            ++count[t.position];
        }
    }
    for (int pos = 0; pos < 30; ++pos) {
        const double rms_db = 20.0 * std::log10(std::sqrt(energy[pos] / static_cast<double>(count[pos])) / 32768.0);
        EXPECT_GT(rms_db, -36.0) << "position " << pos << " is nearly silent";
    }
    EXPECT_LT(peak, 29204) << "peak above -1 dBFS";  // headroom: nothing clips
}

// The exported module names what each instrument is, as a tracker shows it (and libxmp reads it).
TEST_F(Soundtrack, ExportedModuleNamesItsInstruments) {
    const std::vector<std::string> names = soundtrack::xm_instrument_names(xm);
    ASSERT_EQ(names.size(), static_cast<std::size_t>(soundtrack::INSTRUMENT_COUNT));
    for (int i = 0; i < soundtrack::INSTRUMENT_COUNT; ++i) {
        EXPECT_EQ(names[static_cast<std::size_t>(i)], soundtrack::INSTRUMENT_TITLES[static_cast<std::size_t>(i)]) << i;
        EXPECT_LE(soundtrack::INSTRUMENT_TITLES[static_cast<std::size_t>(i)].size(), 22u);
    }
    xmp_context ctx = xmp_create_context();
    ASSERT_EQ(xmp_load_module_from_memory(ctx, xm.data(), static_cast<long>(xm.size())), 0);
    xmp_module_info info;
    xmp_get_module_info(ctx, &info);
    ASSERT_EQ(info.mod->ins, soundtrack::INSTRUMENT_COUNT);
    for (int i = 0; i < info.mod->ins; ++i) {
        EXPECT_EQ(std::string(info.mod->xxi[i].name), soundtrack::INSTRUMENT_TITLES[static_cast<std::size_t>(i)]) << i;
    }
    xmp_release_module(ctx);
    xmp_free_context(ctx);
}

// No note plays its sample faster than the player mixes (48 kHz), where linear interpolation
// folds the sample's top down into the audible band; every instrument is played.
TEST_F(Soundtrack, NoNoteIsPlayedAboveTheOutputRate) {
    const std::vector<soundtrack::FastestNote> fastest = soundtrack::fastest_notes(description);
    ASSERT_EQ(fastest.size(), static_cast<std::size_t>(soundtrack::INSTRUMENT_COUNT));
    for (const soundtrack::FastestNote& f : fastest) {
        const std::string_view name = soundtrack::INSTRUMENT_NAMES[static_cast<std::size_t>(f.instrument - 1)];
        EXPECT_GE(f.position, 0) << name << " is never played";
        EXPECT_LE(f.rate_hz, soundtrack::RENDER_RATE) << name << ": note " << f.note << " at " << f.position << "/"
                                                      << f.row << " plays at " << f.rate_hz << " Hz";
    }
    // The song uses no pitch effects that could raise a note above its own rate.
    for (const ModulePattern& p : description.patterns)
        for (const ModuleRow& row : p.rows)
            for (const ModuleEntry& e : row) {
                EXPECT_TRUE(e.effect != EFFECT_ARPEGGIO || e.parameter == 0);
                EXPECT_NE(e.effect, EFFECT_PORTA_UP);
                EXPECT_NE(e.effect, EFFECT_FINE_PORTA_UP);
                EXPECT_NE(e.effect, EFFECT_EXTRA_FINE_PORTA);
            }
}

// A stereo mix: the whole song's left/right correlation at most 0.85, and no order position folds
// to mono badly (the mono sum stays within 3 dB of the stereo level).
TEST_F(Soundtrack, MixIsWideAndFoldsToMono) {
    const soundtrack::Rendering& r = rendering();
    const soundtrack::StereoFigures all = soundtrack::stereo_figures(r.pcm, {0, r.pcm.size() / 2});
    EXPECT_LE(all.correlation, 0.85);
    EXPECT_GT(all.correlation, 0.3);  // wide, not hollow
    const std::vector<soundtrack::FrameRange> positions = soundtrack::position_ranges(r);
    ASSERT_EQ(positions.size(), 31u);
    for (std::size_t pos = 0; pos + 1 < positions.size(); ++pos) {  // the last one is the silent tail
        EXPECT_GE(soundtrack::stereo_figures(r.pcm, positions[pos]).mono_db, -3.0) << "position " << pos;
    }
}

// The sections have a shape: a quiet opening, a lift for the credits, the peak under the object,
// a calmer outro; a loudness range of at least 8 LU, the sample peak at most -1 dBFS, nothing
// clipped.
TEST_F(Soundtrack, DynamicsHaveAShapeAndHeadroom) {
    const soundtrack::Rendering& r = rendering();
    const std::vector<soundtrack::FrameRange> positions = soundtrack::position_ranges(r);
    ASSERT_EQ(positions.size(), 31u);
    auto level = [&](int first, int last) {
        return soundtrack::rms_dbfs(r.pcm, {positions[static_cast<std::size_t>(first)].first,
                                            positions[static_cast<std::size_t>(last)].last});
    };
    const double opening = level(0, 1), credits = level(4, 9), particles = level(10, 13), quadrant = level(14, 17),
                 greetings = level(18, 21), climax = level(22, 25), outro = level(26, 29);
    EXPECT_LT(opening, credits - 4.0);
    for (double other : {credits, particles, quadrant, greetings, outro}) EXPECT_LT(other, climax - 1.0);
    EXPECT_LT(outro, climax - 4.0);
    EXPECT_LT(greetings, quadrant - 1.0);  // a breath between the flashes and the climax

    const soundtrack::Loudness l = soundtrack::loudness(r.pcm);
    EXPECT_GE(l.range_lu, 8.0);
    EXPECT_LE(soundtrack::peak_dbfs(r.pcm, {0, r.pcm.size() / 2}), -1.0);
    EXPECT_EQ(soundtrack::clipped_samples(r.pcm), 0u);
}

// Every sync cue that changes the picture lands on a clear drum hit: a broadband onset within
// 20 ms of the row that carries it.
TEST_F(Soundtrack, VisibleCuesLandOnBroadbandOnsets) {
    const soundtrack::Rendering& r = rendering();
    const std::vector<soundtrack::VisibleCue> cues = soundtrack::visible_cues(r, image);
    EXPECT_EQ(cues.size(), cue_table().size() - 2);  // all but the repeated first flash and the end
    for (const soundtrack::VisibleCue& c : cues) {
        const soundtrack::Onset o = soundtrack::onset_near(r.pcm, c.frame, 20.0);
        EXPECT_TRUE(o.found) << "cue " << c.value << " at " << c.position << "/" << c.row << ": rises "
                             << o.rise_db[0] << " and " << o.rise_db[1] << " dB";
    }
}

// The mix as the demo plays it: balanced for small speakers, at a common loudness with headroom
// for the true peak, an arc over the song and movement inside each middle section, the last chord
// heard up to the end cue.
TEST_F(Soundtrack, MixCarriesAndMovesAsTheDemoPlaysIt) {
    const soundtrack::Rendering& r = rendering();
    const soundtrack::MixFigures m = soundtrack::mix_figures(r.pcm, r, image);
    std::printf("below 60 Hz %.1f %%, 1-4 kHz %.1f %%, %.1f LUFS, %.2f dBTP, range %.1f LU\n", 100 * m.balance.below_60_hz,
                100 * m.balance.from_1_to_4_khz, m.loudness.integrated_lufs, m.true_peak_dbtp, m.loudness.range_lu);
    soundtrack::expect_mix_targets(m, -17.0);
}

// The last chord rings into the end cue and fades under the demo's stop: the 200 ms before the cue
// are quieter than the second before them; after the cue the pass fades to silence, so a tracker
// that loops the song does not click either.
TEST_F(Soundtrack, LastChordFadesIntoTheEndCue) {
    const soundtrack::Rendering& r = rendering();
    const std::size_t end = soundtrack::end_cue_frame(r, image), rate = soundtrack::RENDER_RATE;
    ASSERT_LT(end, r.pcm.size() / 2);
    const double last = soundtrack::rms_dbfs(r.pcm, {end - rate / 5, end});
    EXPECT_GT(last, -40.0);
    EXPECT_LT(last, soundtrack::rms_dbfs(r.pcm, {end - rate / 5 - rate, end - rate / 5}));
    EXPECT_LT(soundtrack::peak_dbfs(r.pcm, {r.pcm.size() / 2 - rate / 2, r.pcm.size() / 2}), -60.0);
}

// The drums vary: no channel plays one drum bar more than four times in a row, and every middle
// section has a fill or a break at least every eight bars.
TEST_F(Soundtrack, DrumBarsVaryWithFillsInEveryMiddleSection) {
    std::vector<int> drums;
    for (const char* name : {"kick", "snare", "hat", "crash", "openhat"}) drums.push_back(soundtrack::instrument_number(name));
    const std::vector<soundtrack::DrumBar> bars = soundtrack::drum_bars(description, drums);
    const soundtrack::RepeatedBars repeated = soundtrack::longest_repeated_drum_bar(bars);
    EXPECT_LE(repeated.count, 4) << "channel " << repeated.channel << " from " << bars[repeated.first_bar].position << "/"
                                 << bars[repeated.first_bar].row;
    for (const soundtrack::SongSection& s : soundtrack::MIDDLE_SECTIONS)
        EXPECT_LE(soundtrack::longest_stretch_without_fill(bars, s.first, s.last), 7) << s.name;
}

}  // namespace
}  // namespace tesmarak
