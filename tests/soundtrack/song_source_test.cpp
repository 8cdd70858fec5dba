// The song source reader: small songs that show each rule of the text form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "song_source.h"

namespace tesmarak::soundtrack {
namespace {

// Writes `text` as a song file of its own and reads it; instrument n + 1 defaults to volume 40.
bool read_text(const std::string& name, const std::string& text, SongSource& song, std::string& error) {
    const std::filesystem::path dir = std::filesystem::path(TESMARAK_BINARY_DIR) / "song_source_test";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / (name + ".txt")).string();
    std::ofstream(path) << text;
    return read_song(path, std::vector<uint8_t>(10, 40), song, error);
}

struct Expect {
    int pattern, row, channel, note, instrument, volume, effect, parameter;
};

struct Case {
    const char* name;
    const char* text;
    std::vector<Expect> entries;  // the song's only entries, in pattern, row, channel order
};

const char* HEAD = "channels 4\n";

TEST(SongSource, LaysTracksOutAsTheRulesSay) {
    const Case cases[] = {
        {"repeat_sharp_comment",  // a short track repeats; # inside a word is a sharp
         "track t lead step 16 # comment\n C#4 . . .\nend\npattern p\n 1 t\nend\norder p\n",
         {{0, 0, 1, 50, 6, 0, 0, 0}}},
        {"fill_and_volume",  // 16-row track repeats four times; vNN is the volume column
         "track t bass step 4\n A-1v20 . . .\nend\npattern p\n 0 t\nend\norder p\n",
         {{0, 0, 0, 22, 5, 0x24, 0, 0}, {0, 16, 0, 22, 5, 0x24, 0, 0}, {0, 32, 0, 22, 5, 0x24, 0, 0},
          {0, 48, 0, 22, 5, 0x24, 0, 0}}},
        {"section_delay_crosses_patterns",  // a section's channel runs on; a delay carries over
         "track t pad step 32\n A-3 .\nend\npattern s length 2\n 2 t >40 %50 pan=200\nend\norder s.0 s.1\n",
         {{0, 40, 2, 46, 7, 0x10 + 20, 8, 200}, {1, 40, 2, 46, 7, 0x10 + 20, 8, 200}}},
        {"line_mods_transpose_and_instrument",  // mods before the first track apply to all
         "track a lead step 32\n C-4\nend\ntrack b step 32\n D-4\nend\npattern p\n 0 +12 @bell a b\nend\norder p\n",
         {{0, 0, 0, 61, 9, 0, 0, 0}, {0, 32, 0, 63, 9, 0, 0, 0}}},
        {"sparse_once_extended_effects_keyoff",  // Exy splits into 36 + x; === is key off
         "track s step 1 sparse 8\n 2 :EC2 ===\nend\npattern p\n 3 s once\nend\norder p\n",
         {{0, 2, 3, 0, 0, 0, 48, 2}, {0, 3, 3, 97, 0, 0, 0, 0}}},
        {"section_gain",  // gain scales every note's volume, one value a slice, the last for the rest;
                          // a note without volume starts from its instrument's (40); rounded once, half up
         "track t lead step 32\n C-4 C-4v20\nend\npattern s length 3 gain 50,75\n 0 t\n 1 t %50\nend\n"
         "order s.0 s.1 s.2\n",
         {{0, 0, 0, 49, 6, 0x10 + 20, 0, 0}, {0, 0, 1, 49, 6, 0x10 + 10, 0, 0},
          {0, 32, 0, 49, 6, 0x10 + 10, 0, 0}, {0, 32, 1, 49, 6, 0x10 + 5, 0, 0},
          {1, 0, 0, 49, 6, 0x10 + 30, 0, 0}, {1, 0, 1, 49, 6, 0x10 + 15, 0, 0},
          {1, 32, 0, 49, 6, 0x10 + 15, 0, 0}, {1, 32, 1, 49, 6, 0x10 + 8, 0, 0},
          {2, 0, 0, 49, 6, 0x10 + 30, 0, 0}, {2, 0, 1, 49, 6, 0x10 + 15, 0, 0},
          {2, 32, 0, 49, 6, 0x10 + 15, 0, 0}, {2, 32, 1, 49, 6, 0x10 + 8, 0, 0}}},
        {"from_and_at",  // a variation replaces one channel; at= starts inside a track
         "track a kick step 32\n C-4 D-4\nend\npattern p\n 0 a\n 1 a\nend\npattern q from p\n 1 a at=1 once\nend\n"
         "order q\n",
         {{0, 0, 0, 49, 1, 0, 0, 0}, {0, 0, 1, 51, 1, 0, 0, 0}, {0, 32, 0, 51, 1, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SongSource song;
        std::string error;
        ASSERT_TRUE(read_text(c.name, std::string(HEAD) + c.text, song, error)) << c.name << ": " << error;
        std::vector<Expect> got;
        for (std::size_t p = 0; p < song.patterns.size(); ++p)
            for (std::size_t row = 0; row < song.patterns[p].rows.size(); ++row)
                for (const ModuleEntry& e : song.patterns[p].rows[row])
                    got.push_back({static_cast<int>(p), static_cast<int>(row), e.channel, e.note, e.instrument, e.volume,
                                   e.effect, e.parameter});
        ASSERT_EQ(got.size(), c.entries.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const Expect& g = got[i];
            const Expect& x = c.entries[i];
            EXPECT_EQ(std::tie(g.pattern, g.row, g.channel, g.note, g.instrument, g.volume, g.effect, g.parameter),
                      std::tie(x.pattern, x.row, x.channel, x.note, x.instrument, x.volume, x.effect, x.parameter))
                << c.name << " entry " << i;
        }
    }
}

TEST(SongSource, ReportsWhereTheSourceIsWrong) {
    const std::pair<const char*, const char*> cases[] = {
        {"track t lead\n C-4 Q-9\nend\n", "errors_token.txt:3: cannot read token 'Q-9'"},
        {"pattern p\n 0 nosuch\nend\n", "errors_track.txt:3: unknown track or modifier 'nosuch'"},
        {"track t lead step 1\n C-4\nend\npattern p\n 0 t\n 1 t\nend\npattern q\n 0 t t >1\nend\norder q\n",
         "two cells on channel 0"},
        {"track t lead\n C-4\nend\npattern s length 2\n 0 t\nend\norder s\n", "no pattern of one pattern's length"},
        {"track t lead\n H-4\nend\n", "cannot read token 'H-4'"},
        {"track t lead\n C-4\nend\npattern p gain 50,x\n 0 t\nend\n", "bad gain '50,x'"},
        {"track t lead\n C-4v64\nend\npattern p gain 150\n 0 t\nend\norder p\n", "volume above 64"},
    };
    int n = 0;
    for (auto [text, message] : cases) {
        SongSource song;
        std::string error;
        const std::string name = n == 0 ? "errors_token" : n == 1 ? "errors_track" : "errors_" + std::to_string(n);
        ++n;
        EXPECT_FALSE(read_text(name, std::string(HEAD) + text, song, error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace tesmarak::soundtrack
