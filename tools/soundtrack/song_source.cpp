// Reader of the song's text form (see song_source.h).
#include "song_source.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

#include "instruments.h"

namespace tesmarak::soundtrack {
namespace {

// One parsed token of a track: what may sound or change on a single row. An instrument by itself
// does not count as content, so empty() ignores it and render_pattern passes over such a cell,
// though the cell still takes up its step of time.
struct Cell {
    uint8_t note = 0;        // 0 none, 1-96, MXM_KEY_OFF
    uint8_t instrument = 0;  // 0: the track's
    int volume = -1;         // -1 none, else 0-64
    bool has_effect = false;
    uint8_t effect = 0;
    uint8_t parameter = 0;
    bool empty() const { return note == 0 && volume < 0 && !has_effect; }
};

// A named, reusable run of cells. Time comes from position: cell i falls i steps after the first
// one, so empty cells matter as rests and are kept.
struct Track {
    uint8_t instrument = 0;
    int step = 0;  // 0: the pattern's
    std::vector<Cell> cells;
};

// One use of a track in a channel line, with the modifiers that apply to this use alone. The zero
// in step and instrument and the -1 in pan mean "not given", and render_pattern then falls back to
// the track or the pattern.
struct Placement {
    std::string track;
    int transpose = 0;
    int delay = 0;
    int percent = 100;
    int pan = -1;
    int step = 0;
    // Skipping tokens also skips their time: with at=8, cell 8 lands on the placement's first row
    // and the placement gets 8 steps shorter.
    int at = 0;  // first token played
    uint8_t instrument = 0;  // 0: the track's
};

// The placements of one channel, played one after another. The sequence starts over when it ends
// before the pattern does, unless once is set.
struct ChannelSource {
    std::vector<Placement> placements;  // empty: the channel stays empty
    bool once = false;
    // Set when a section is cut into slices: slice 2 starts at row 128 of the timeline, so a
    // sequence whose length does not divide 64 runs on across the pattern boundary instead of
    // restarting.
    int offset = 0;  // rows of the channel's timeline before the pattern's first row
};

struct PatternSource {
    int step = 2;
    int length = 1;  // patterns
    std::vector<int> gains;  // percent for each pattern of a section (the last for the rest); empty: 100
    std::map<int, ChannelSource> channels;
    // With gains 100,80 slice 0 gets 100 and slices 1, 2 and later get 80. The index is clamped to
    // the last entry, so a short list never reads past its end.
    int gain(int slice) const {
        if (gains.empty()) return 100;
        return gains[static_cast<std::size_t>(std::min<int>(slice, static_cast<int>(gains.size()) - 1))];
    }
};

// State shared by the whole read, included files too. Tracks and patterns must be defined before
// the line that uses them, while order names are only looked up once everything is read. The two
// references are borrowed from read_song's caller, so a Reader must not outlive that call.
struct Reader {
    const std::vector<uint8_t>& default_volumes;
    SongSource& song;
    std::string error;
    std::map<std::string, Track> tracks;
    std::map<std::string, PatternSource> patterns;
    std::vector<std::string> order_names;
    int include_depth = 0;

    // Keeps the first error only, since later ones may just follow from it. It returns false so
    // that a caller can report and leave in one statement.
    bool fail(const std::string& where, const std::string& what) {
        if (error.empty()) error = where + ": " + what;
        return false;
    }
};

// Accepts a whole word or nothing: "12x" and the empty text fail. The plus sign is removed first
// because std::from_chars does not take one. On failure value may still have been overwritten, as
// "12x" leaves 12 there, so callers must look at the result before using it.
bool parse_int(std::string_view s, int& value) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data(), end, value);
    return ec == std::errc() && ptr == end && !s.empty();
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "C-4", "F#5": note 1 (C-0) to 96 (B-7); 0 when the text is no note.
uint8_t parse_note(std::string_view s) {
    // The position of a letter is its semitone, with the spaces standing for the sharps: C is 0, E
    // is 4, F is 5, B is 11. "F#5" gives 5 * 12 + 5 + 1 + 1 = 67.
    static constexpr std::string_view letters = "C D EF G A B";
    if (s.size() != 3) return 0;
    const std::size_t index = letters.find(s[0]);
    if (index == std::string_view::npos || s[0] == ' ') return 0;
    int semitone = static_cast<int>(index);
    if (s[1] == '#') ++semitone;
    else if (s[1] != '-') return 0;
    // A sharp exists only where a space follows the letter in the table. E is followed by F, and B
    // is the last character, so both are refused.
    if (s[1] == '#' && (index + 1 >= letters.size() || letters[index + 1] != ' ')) return 0;  // no E#, B#
    if (s[2] < '0' || s[2] > '7') return 0;
    return static_cast<uint8_t>((s[2] - '0') * 12 + semitone + 1);
}

// One token (without its *N repeat) into a cell.
bool parse_cell(std::string_view token, Cell& cell, std::string& what) {
    // A token is an optional head (key off, a dot for no note, or a note) followed by any number
    // of suffixes: v for volume, : for an effect, @ for an instrument. Without a head the suffixes
    // start at once, so "v32" reads the same as ".v32".
    std::size_t at = 0;
    if (token.starts_with("===")) {
        cell.note = MXM_KEY_OFF;
        at = 3;
    } else if (token.starts_with(".")) {
        at = 1;
    } else if (token.size() >= 3 && parse_note(token.substr(0, 3))) {
        cell.note = parse_note(token.substr(0, 3));
        at = 3;
    }
    while (at < token.size()) {
        const char kind = token[at++];
        std::size_t end = at;
        while (end < token.size() && token[end] != 'v' && token[end] != ':' && token[end] != '@') ++end;
        const std::string_view arg = token.substr(at, end - at);
        at = end;
        if (kind == 'v') {
            int v = 0;
            // The comma expression stores the message and then returns false; the caller adds the
            // file and line.
            if (!parse_int(arg, v) || v < 0 || v > 64) return what = "bad volume in '" + std::string(token) + "'", false;
            cell.volume = v;
        } else if (kind == ':') {
            if (arg.size() != 3 || hex_digit(arg[1]) < 0 || hex_digit(arg[2]) < 0)
                return what = "bad effect in '" + std::string(token) + "'", false;
            const char letter = arg[0];
            int number = -1;
            if (letter >= '0' && letter <= '9') number = letter - '0';
            else if (letter >= 'A' && letter <= 'Z') number = letter - 'A' + 10;
            if (number < 0) return what = "bad effect letter in '" + std::string(token) + "'", false;
            const int param = hex_digit(arg[1]) * 16 + hex_digit(arg[2]);
            cell.has_effect = true;
            // ":E93" has the parameter 0x93, so it becomes effect EFFECT_EXTENDED_BASE + 9 with
            // parameter 3. Other letters keep their number, so ":C20" is effect 12 with parameter
            // 0x20.
            if (number == 14) {  // Exy is stored as its own effect number 36 + x, parameter y
                cell.effect = static_cast<uint8_t>(EFFECT_EXTENDED_BASE + (param >> 4));
                cell.parameter = static_cast<uint8_t>(param & 0x0F);
            } else {
                cell.effect = static_cast<uint8_t>(number);
                cell.parameter = static_cast<uint8_t>(param);
            }
        } else if (kind == '@') {
            const int n = instrument_number(arg);
            if (n == 0) return what = "unknown instrument '" + std::string(arg) + "'", false;
            cell.instrument = static_cast<uint8_t>(n);
        } else {
            return what = "cannot read token '" + std::string(token) + "'", false;
        }
    }
    return true;
}

// The words of a line up to its comment: a `#` that starts a word (inside a word it is a sharp).
std::vector<std::string> words_of(const std::string& line) {
    std::size_t comment = 0;
    // The character before the sign decides, so "F#5" stays whole while "C-4 #low" ends after the
    // note.
    while (comment < line.size() && !(line[comment] == '#' && (comment == 0 || std::isspace(static_cast<unsigned char>(line[comment - 1])))))
        ++comment;
    std::istringstream in(line.substr(0, comment));
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

bool read_file(Reader& r, const std::string& path);

// Reads the lines after a track head up to its "end". Dense tracks append tokens in reading order,
// and line breaks mean nothing. Sparse tracks have a fixed length, and each line starts with the
// index of the cell its first token fills. line_number is the caller's counter, advanced here so
// that later messages still point to the right line.
bool read_track(Reader& r, std::istream& in, const std::string& path, int& line_number,
                const std::vector<std::string>& head) {
    const std::string where = path + ":" + std::to_string(line_number);
    if (head.size() < 2) return r.fail(where, "track needs a name");
    Track track;
    int sparse = 0;
    for (std::size_t i = 2; i < head.size(); ++i) {
        if (head[i] == "step" && i + 1 < head.size()) {
            if (!parse_int(head[++i], track.step) || track.step < 1) return r.fail(where, "bad step");
        } else if (head[i] == "sparse" && i + 1 < head.size()) {
            if (!parse_int(head[++i], sparse) || sparse < 1) return r.fail(where, "bad sparse length");
            // All cells exist from the start as rests, so lines may come in any order, and a later
            // line overwrites an earlier one at the same index.
            track.cells.resize(static_cast<std::size_t>(sparse));
        } else if (int n = instrument_number(head[i]); n != 0) {
            track.instrument = static_cast<uint8_t>(n);
        } else {
            return r.fail(where, "unknown word '" + head[i] + "' in track head");
        }
    }
    for (std::string line; std::getline(in, line);) {
        ++line_number;
        const std::string here = path + ":" + std::to_string(line_number);
        const std::vector<std::string> words = words_of(line);
        if (words.size() == 1 && words[0] == "end") {
            if (track.cells.empty()) return r.fail(here, "empty track");
            // Names are unique over all included files. The message points to the head of the
            // second track, not to its end.
            if (!r.tracks.emplace(head[1], std::move(track)).second) return r.fail(where, "track " + head[1] + " twice");
            return true;
        }
        std::size_t next = 0;  // where a sparse line's tokens go
        for (std::size_t w = 0; w < words.size(); ++w) {
            const std::string& word = words[w];
            if (sparse && w == 0) {
                int index = 0;
                if (!parse_int(word, index) || index < 0 || index >= sparse) return r.fail(here, "bad index " + word);
                next = static_cast<std::size_t>(index);
                continue;
            }
            // A bar is only a visual divider and takes no time.
            if (word == "|") continue;
            std::string_view token = word;
            int repeat = 1;
            // The repeat is cut off before parse_cell sees the token, because that function would
            // reject the star.
            if (const std::size_t star = token.rfind('*'); star != std::string_view::npos) {
                if (!parse_int(token.substr(star + 1), repeat) || repeat < 1) return r.fail(here, "bad repeat in " + word);
                token = token.substr(0, star);
            }
            Cell cell;
            std::string what;
            if (!parse_cell(token, cell, what)) return r.fail(here, what);
            if (sparse) {
                // Checked before writing, since the loop below indexes without a bound. In a
                // sparse track of 32, "30 C-4*2" fits and "30 C-4*3" fails.
                if (next + static_cast<std::size_t>(repeat) > track.cells.size()) return r.fail(here, "past the sparse length");
                for (int k = 0; k < repeat; ++k) track.cells[next++] = cell;
            } else {
                track.cells.insert(track.cells.end(), static_cast<std::size_t>(repeat), cell);
            }
        }
    }
    return r.fail(where, "track without end");
}

// Reads a pattern head, its channel lines and "end". A section, which is a pattern with a length
// above 1, is also stored as slices named NAME.0, NAME.1 and so on, and those are what the order
// list can name.
bool read_pattern(Reader& r, std::istream& in, const std::string& path, int& line_number,
                  const std::vector<std::string>& head) {
    const std::string where = path + ":" + std::to_string(line_number);
    if (head.size() < 2) return r.fail(where, "pattern needs a name");
    PatternSource pattern;
    for (std::size_t i = 2; i + 1 < head.size(); i += 2) {
        // Copies everything from the base, including its step, length and gains, so it has to come
        // first in the head: a step or gain written before it is overwritten.
        if (head[i] == "from") {
            auto base = r.patterns.find(head[i + 1]);
            if (base == r.patterns.end()) return r.fail(where, "no pattern " + head[i + 1] + " before this one");
            pattern.channels = base->second.channels;
            pattern.step = base->second.step;
            pattern.length = base->second.length;
            pattern.gains = base->second.gains;
        } else if (head[i] == "step") {
            if (!parse_int(head[i + 1], pattern.step) || pattern.step < 1) return r.fail(where, "bad step");
        } else if (head[i] == "gain") {
            pattern.gains.clear();
            std::string_view list = head[i + 1];
            // The bound includes list.size() so that a trailing comma yields an empty last item,
            // which parse_int rejects. For "100,80" the items start at 0 and 4, and then at
            // becomes 7 and the loop ends.
            for (std::size_t at = 0; at <= list.size();) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                int value = 0;
                if (!parse_int(list.substr(at, comma - at), value) || value < 0 || value > 400)
                    return r.fail(where, "bad gain '" + head[i + 1] + "'");
                pattern.gains.push_back(value);
                at = comma + 1;
            }
        } else if (head[i] == "length") {
            if (!parse_int(head[i + 1], pattern.length) || pattern.length < 1 || pattern.length > MXM_MAX_PATTERNS)
                return r.fail(where, "bad length");
        } else {
            return r.fail(where, "unknown word '" + head[i] + "' in pattern head");
        }
    }
    // The loop above stops before a lone last word, so an even count is checked here; otherwise
    // that word would be dropped silently.
    if (head.size() % 2 != 0) return r.fail(where, "pattern head has a word without its value");
    for (std::string line; std::getline(in, line);) {
        ++line_number;
        const std::string here = path + ":" + std::to_string(line_number);
        const std::vector<std::string> words = words_of(line);
        if (words.empty()) continue;
        if (words.size() == 1 && words[0] == "end") {
            if (r.patterns.count(head[1])) return r.fail(where, "pattern " + head[1] + " twice");
            if (pattern.length > 1) {  // the section's slices, each one pattern long
                for (int i = 0; i < pattern.length; ++i) {
                    PatternSource slice = pattern;
                    slice.length = 1;
                    slice.gains = {pattern.gain(i)};
                    // Added to the offset rather than assigned, because channels inherited through
                    // "from" may already start later in their timeline.
                    for (auto& [ch, c] : slice.channels) c.offset += i * PATTERN_ROWS;
                    r.patterns[head[1] + "." + std::to_string(i)] = std::move(slice);
                }
            }
            // The whole section is kept under its plain name for a later "from"; read_song refuses
            // it in the order list because its length is not 1.
            r.patterns.emplace(head[1], std::move(pattern));
            return true;
        }
        int channel = 0;
        if (!parse_int(words[0], channel) || channel < 0 || channel >= MXM_MAX_CHANNELS)
            return r.fail(here, "bad channel '" + words[0] + "'");
        ChannelSource source;
        std::vector<Placement>& placements = source.placements;
        if (!(words.size() == 2 && words[1] == "-")) {
            // Mods apply to the placements of the last NAME or NAME*N; before the first name,
            // to every placement of the line.
            Placement line_mods;
            std::size_t group = 0;
            // Applies a modifier to its target and replaces any earlier value. In "+12 bass lead
            // -5" both tracks start from 12, and then lead alone is set to -5, not to 7.
            auto each = [&](auto set) {
                if (placements.empty()) set(line_mods);
                for (std::size_t k = group; k < placements.size(); ++k) set(placements[k]);
            };
            for (std::size_t i = 1; i < words.size(); ++i) {
                const std::string& w = words[i];
                int value = 0;
                const std::size_t star = w.rfind('*');
                const std::string name = w.substr(0, star);
                int repeat = 1;
                // Modifiers are tried before track names, so a track whose name reads as a
                // modifier, such as "once", cannot be placed. A word that fails its range check
                // falls through to the error at the end of the chain.
                if ((w[0] == '+' || w[0] == '-') && parse_int(w, value)) {
                    each([&](Placement& p) { p.transpose = value; });
                } else if (w[0] == '>' && parse_int(w.substr(1), value) && value >= 0) {
                    each([&](Placement& p) { p.delay = value; });
                } else if (w[0] == '%' && parse_int(w.substr(1), value) && value >= 0) {
                    each([&](Placement& p) { p.percent = value; });
                } else if (w.starts_with("pan=") && parse_int(w.substr(4), value) && value >= 0 &&
                           value <= 255) {
                    each([&](Placement& p) { p.pan = value; });
                } else if (w.starts_with("step=") && parse_int(w.substr(5), value) && value >= 1) {
                    each([&](Placement& p) { p.step = value; });
                } else if (w.starts_with("at=") && parse_int(w.substr(3), value) && value >= 0) {
                    each([&](Placement& p) { p.at = value; });
                } else if (w[0] == '@' && instrument_number(w.substr(1)) != 0) {
                    each([&](Placement& p) { p.instrument = static_cast<uint8_t>(instrument_number(w.substr(1))); });
                } else if (w == "once") {
                    source.once = true;
                } else if (r.tracks.count(name) &&
                           (star == std::string::npos || (parse_int(w.substr(star + 1), repeat) && repeat >= 1))) {
                    group = placements.size();
                    Placement p = line_mods;
                    p.track = name;
                    placements.insert(placements.end(), static_cast<std::size_t>(repeat), p);
                } else {
                    return r.fail(here, "unknown track or modifier '" + w + "'");
                }
            }
        }
        // Replaces the channel as a whole, which is how a pattern made with "from" changes or,
        // with "-", silences an inherited channel. The new line also starts at offset 0, even when
        // the base was a slice.
        pattern.channels[channel] = std::move(source);
    }
    return r.fail(where, "pattern without end");
}

bool read_file(Reader& r, const std::string& path) {
    std::ifstream in(path);
    if (!in) return r.fail(path, "cannot open");
    // Includes are looked up relative to the including file. Without a slash find_last_of gives
    // npos, and npos + 1 wraps to 0, which leaves the folder empty.
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    int line_number = 0;
    for (std::string line; std::getline(in, line);) {
        ++line_number;
        const std::string where = path + ":" + std::to_string(line_number);
        const std::vector<std::string> w = words_of(line);
        if (w.empty()) continue;
        int value = 0;
        // Requires exactly one argument within the range and leaves it in value for the branch
        // that matched.
        auto number = [&](std::size_t i, int low, int high) {
            return w.size() == i + 1 && parse_int(w[i], value) && value >= low && value <= high;
        };
        if (w[0] == "track") {
            if (!read_track(r, in, path, line_number, w)) return false;
        } else if (w[0] == "pattern") {
            if (!read_pattern(r, in, path, line_number, w)) return false;
        } else if (w[0] == "include" && w.size() == 2) {
            // The limit also ends a file that includes itself. The count is not restored on
            // failure, which does not matter because the first error ends the whole read.
            if (++r.include_depth > 8) return r.fail(where, "includes nested too deep");
            if (!read_file(r, folder + w[1])) return false;
            --r.include_depth;
        } else if (w[0] == "order") {
            // Appends, so the order list may be spread over several lines and files.
            r.order_names.insert(r.order_names.end(), w.begin() + 1, w.end());
        } else if (w[0] == "channels" && number(1, 1, MXM_MAX_CHANNELS)) {
            r.song.channels = static_cast<uint32_t>(value);
        } else if (w[0] == "speed" && number(1, 1, 31)) {
            r.song.speed = static_cast<uint8_t>(value);
        } else if (w[0] == "tempo" && number(1, 32, 255)) {
            r.song.tempo = static_cast<uint8_t>(value);
        } else if (w[0] == "restart" && number(1, 0, MXM_MAX_ORDERS - 1)) {
            r.song.restart = static_cast<uint32_t>(value);
        } else if (w[0] == "mix" && number(1, 1, 100)) {
            // The branch after this one has an empty body because its condition already stores
            // both bounds in the song.
            r.song.mix = value;
        } else if (w[0] == "pitch_bounds" && w.size() == 3 && parse_int(w[1], r.song.lowest_pitch) &&
                   parse_int(w[2], r.song.highest_pitch)) {
        } else {
            return r.fail(where, "cannot read '" + line + "'");
        }
    }
    return true;
}

// Instrument numbers start at 1, the volume table at 0. An instrument the table does not cover
// counts as full volume, 64.
int default_volume(const Reader& r, uint8_t instrument) {
    if (instrument == 0 || instrument > r.default_volumes.size()) return 64;
    return r.default_volumes[instrument - 1u];
}

// Lays one pattern's channels out into 64 rows of entries.
bool render_pattern(Reader& r, const std::string& name, const PatternSource& source, ModulePattern& out) {
    out.rows.assign(PATTERN_ROWS, {});
    for (const auto& [channel, channel_source] : source.channels) {
        const std::vector<Placement>& placements = channel_source.placements;
        if (placements.empty()) continue;
        if (static_cast<uint32_t>(channel) >= r.song.channels)
            return r.fail(name, "channel " + std::to_string(channel) + " beyond the song's channels");
        struct Placed { int row; Cell cell; uint8_t instrument; };
        std::vector<Placed> sequence;
        int length = 0;
        for (const Placement& p : placements) {
            const Track& track = r.tracks.at(p.track);
            // The most specific step wins: the placement's, then the track's, then the pattern's.
            const int step = p.step ? p.step : track.step ? track.step : source.step;
            if (static_cast<std::size_t>(p.at) >= track.cells.size()) return r.fail(name, "at= past the end of " + p.track);
            for (std::size_t i = static_cast<std::size_t>(p.at); i < track.cells.size(); ++i) {
                const Cell& c = track.cells[i];
                if (!c.empty()) {
                    Cell cell = c;
                    const uint8_t instrument = cell.instrument ? cell.instrument
                                               : p.instrument ? p.instrument
                                                              : track.instrument;
                    // Key-offs and cells without a note are neither transposed nor in need of an
                    // instrument.
                    if (cell.note >= 1 && cell.note <= MXM_NOTES) {
                        const int note = cell.note + p.transpose;
                        if (note < 1 || note > MXM_NOTES) return r.fail(name, "note transposed out of range in " + p.track);
                        cell.note = static_cast<uint8_t>(note);
                        if (instrument == 0) return r.fail(name, "note without instrument in " + p.track);
                    }
                    // Index 0 is right for slices too, as each was given a list holding just its
                    // own gain.
                    const int gain = source.gain(0);
                    // When nothing scales the cell, a note without a volume keeps its volume
                    // column empty instead of getting the default written out.
                    if ((p.percent != 100 || gain != 100) && (cell.volume >= 0 || (cell.note >= 1 && cell.note <= MXM_NOTES))) {
                        // Rounded once, to nearest: base x percent % x gain %.
                        const int base = cell.volume >= 0 ? cell.volume : default_volume(r, instrument);
                        // A base of 48 at 50 % with a gain of 90 is (216000 + 5000) / 10000 = 22,
                        // the nearest to 21.6. Rounding after each factor could drift by one.
                        cell.volume = (base * p.percent * gain + 5000) / 10000;
                        if (cell.volume > 64) return r.fail(name, "volume above 64 in " + p.track);
                    }
                    // Panning takes the cell's only effect slot, so an effect written in the track
                    // wins and that note gets no panning command.
                    if (p.pan >= 0 && cell.note >= 1 && cell.note <= MXM_NOTES && !cell.has_effect) {
                        cell.has_effect = true;
                        cell.effect = EFFECT_SET_PANNING;
                        cell.parameter = static_cast<uint8_t>(p.pan);
                    }
                    // The delay moves the cell but does not lengthen the sequence. In a 16-row
                    // sequence a cell on row 14 with a delay of 3 lands on row 17, inside the next
                    // pass.
                    sequence.push_back({length + p.delay, cell, instrument});
                }
                length += step;
            }
        }
        // The channel's timeline runs from its offset; this pattern shows rows [offset, offset + 64).
        const int first = channel_source.offset;
        const int last = first + PATTERN_ROWS;
        // Rounds up to the passes needed to reach the end of the window. With length 48 and offset
        // 64 the window ends at 128, giving 175 / 48 = 3 passes, from rows 0, 48 and 96. length is
        // at least 1, since there is at least one cell left to play and each step is at least 1.
        const int repeats = channel_source.once ? 1 : (last + length - 1) / length;
        for (int k = 0; k < repeats; ++k) {
            for (const Placed& placed : sequence) {
                const int at = k * length + placed.row;
                if (at < first || at >= last) continue;
                const int row = at - first;
                ModuleRow& entries = out.rows[static_cast<std::size_t>(row)];
                // A clash can come from a delayed cell running into the next placement or the next
                // pass. It is reported rather than resolved, because a channel holds one entry for
                // each row.
                if (std::any_of(entries.begin(), entries.end(),
                                [&](const ModuleEntry& e) { return e.channel == channel; }))
                    return r.fail(name, "two cells on channel " + std::to_string(channel) + " in row " + std::to_string(row));
                ModuleEntry e;
                e.channel = static_cast<uint8_t>(channel);
                e.note = placed.cell.note;
                e.instrument = (placed.cell.note >= 1 && placed.cell.note <= MXM_NOTES) ? placed.instrument : 0;
                // Zero means no volume command, so volumes are stored from 0x10 up: 0 becomes 0x10
                // and 64 becomes 0x50.
                e.volume = placed.cell.volume >= 0 ? static_cast<uint8_t>(0x10 + placed.cell.volume) : 0;
                e.effect = placed.cell.has_effect ? placed.cell.effect : 0;
                e.parameter = placed.cell.has_effect ? placed.cell.parameter : 0;
                entries.push_back(e);
            }
        }
    }
    for (ModuleRow& row : out.rows)
        std::sort(row.begin(), row.end(), [](const ModuleEntry& a, const ModuleEntry& b) { return a.channel < b.channel; });
    return true;
}

}  // namespace

// Reads all the text first, then renders patterns as the order list reaches them. A pattern the
// list never names is not rendered, so mistakes found only in render_pattern go unreported for it.
// When it returns false, song may be partly filled and error holds the first failure.
bool read_song(const std::string& path, const std::vector<uint8_t>& default_volumes, SongSource& song,
               std::string& error) {
    song = SongSource{};
    Reader r{default_volumes, song, {}, {}, {}, {}, 0};
    bool ok = read_file(r, path);
    if (ok && song.channels == 0) ok = r.fail(path, "no channels given");
    if (ok && r.order_names.empty()) ok = r.fail(path, "no order list");
    std::map<std::string, uint8_t> numbers;
    for (const std::string& name : r.order_names) {
        if (!ok) break;
        auto found = r.patterns.find(name);
        if (found == r.patterns.end() || found->second.length != 1) {
            ok = r.fail(path, "order names " + name + ", which is no pattern of one pattern's length");
            break;
        }
        // Patterns are numbered by first use and rendered once: the order "a b a" gives two
        // patterns and the orders 0, 1, 0.
        auto [it, inserted] = numbers.emplace(name, static_cast<uint8_t>(song.patterns.size()));
        if (inserted) {
            song.patterns.emplace_back();
            song.pattern_names.push_back(name);
            ok = render_pattern(r, name, found->second, song.patterns.back());
        }
        song.orders.push_back(it->second);
    }
    if (ok && song.orders.size() > MXM_MAX_ORDERS) ok = r.fail(path, "order list too long");
    // Checked only here because a restart line may come before the order lines it refers to.
    if (ok && song.restart >= song.orders.size()) ok = r.fail(path, "restart beyond the order list");
    error = r.error;
    return ok;
}

}  // namespace tesmarak::soundtrack
