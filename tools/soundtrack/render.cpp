// soundtrack_render XM [WAV] [--solo CH,CH,...] [--measure OTHER.wav] [--openmpt]
//
// Plays one pass of an XM module as the player mixes it (libxmp, 48 kHz stereo 16-bit) and
// prints what a listener's meters show: the level, peak and stereo width of each order position,
// the loudness and loudness range of the pass, its peak and clipped samples, the share of the
// 18-24 kHz band, the broadband onset at every sync cue that changes the picture, the level at
// the demo's end cue and the fastest note of every instrument; then the mix as the demo plays it
// up to its end cue (the energy below 60 Hz and from 1 to 4 kHz, loudness, true peak, each
// middle section's loudness range, the level of the last 200 ms) and the drum bars (the longest
// run of one repeated bar, the longest stretch of each middle section without a fill). Writes
// the audio as a WAV file when asked; --solo mutes every channel but the ones listed. --measure
// takes the audio of another renderer's WAV (16-bit stereo at 48 kHz, e.g. a directory
// capture's audio.wav) and measures it with the XM's timing instead; --openmpt measures
// libopenmpt's rendering (its defaults) when the tool is built with libopenmpt.
//
// The module image with the sync commands is read from the XM's name with .mxm for .xm.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#if SOUNDTRACK_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.h>
#endif

#include "analysis.h"
#include "instruments.h"
#include "music/module_reader.h"
#include "soundtrack.h"

namespace {

using namespace tesmarak::soundtrack;

void put32(std::ofstream& out, uint32_t v) {
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    out.write(b, 4);
}
void put16(std::ofstream& out, uint32_t v) {
    const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    out.write(b, 2);
}

bool write_wav(const char* path, const std::vector<int16_t>& pcm) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const uint32_t data_bytes = static_cast<uint32_t>(pcm.size() * 2);
    out.write("RIFF", 4);
    put32(out, 36 + data_bytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 2);
    put32(out, RENDER_RATE);
    put32(out, RENDER_RATE * 4);
    put16(out, 4);
    put16(out, 16);
    out.write("data", 4);
    put32(out, data_bytes);
    for (int16_t s : pcm) put16(out, static_cast<uint16_t>(s));
    return static_cast<bool>(out);
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t le(const std::vector<uint8_t>& b, std::size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

// The samples of a 16-bit stereo PCM WAV at RENDER_RATE; false for anything else.
bool read_wav(const std::string& path, std::vector<int16_t>& pcm) {
    const std::vector<uint8_t> b = read_bytes(path);
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return false;
    bool format_ok = false;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = le(b, at + 4, 4);
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
            format_ok = le(b, at + 8, 2) == 1 && le(b, at + 10, 2) == 2 && le(b, at + 12, 4) == RENDER_RATE &&
                        le(b, at + 22, 2) == 16;
        } else if (std::memcmp(b.data() + at, "data", 4) == 0 && format_ok) {
            const std::size_t n = std::min<std::size_t>(size, b.size() - at - 8) / 2;
            pcm.resize(n);
            for (std::size_t i = 0; i < n; ++i) pcm[i] = static_cast<int16_t>(le(b, at + 8 + 2 * i, 2));
            return true;
        }
        at += 8 + size + (size & 1u);
    }
    return false;
}

// One pass of the module through libopenmpt at its defaults; false without libopenmpt.
bool render_openmpt(const std::vector<uint8_t>& xm, std::vector<int16_t>& pcm) {
#if SOUNDTRACK_HAVE_OPENMPT
    int error = 0;
    openmpt_module* mod = openmpt_module_create_from_memory2(xm.data(), xm.size(), nullptr, nullptr, nullptr, nullptr,
                                                             &error, nullptr, nullptr);
    if (!mod) return false;
    pcm.clear();
    std::vector<int16_t> buffer(2 * 4096);
    for (std::size_t frames; (frames = openmpt_module_read_interleaved_stereo(mod, RENDER_RATE, 4096, buffer.data())) > 0;)
        pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(2 * frames));
    openmpt_module_destroy(mod);
    return true;
#else
    (void)xm;
    (void)pcm;
    return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t muted = 0;
    std::string measure;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--solo" && i + 1 < argc) {
            muted = ~0u;
            for (const char* p = argv[++i]; *p;) {
                char* end = nullptr;
                muted &= ~(1u << (std::strtoul(p, &end, 10) & 31u));
                p = *end ? end + 1 : end;
            }
        } else if (a == "--openmpt") {
            measure = "openmpt";
        } else if (a == "--measure" && i + 1 < argc) {
            measure = argv[++i];
        } else {
            args.push_back(a);
        }
    }
    if (args.empty() || args.size() > 2) {
        std::fprintf(stderr, "usage: %s XM [WAV] [--solo CH,CH,...] [--measure OTHER.wav]\n", argv[0]);
        return 2;
    }
    const std::vector<uint8_t> xm = read_bytes(args[0]);
    Rendering r;
    if (!render_xm(xm, r, muted)) {
        std::fprintf(stderr, "libxmp cannot load %s\n", args[0].c_str());
        return 1;
    }
    std::string image_path = args[0];
    if (image_path.size() > 3 && image_path.ends_with(".xm")) image_path.replace(image_path.size() - 3, 3, ".mxm");
    const std::vector<uint8_t> image = read_bytes(image_path);
    const bool have_image = image.size() > tesmarak::MXM_HEADER_SIZE && tesmarak::has_module_magic(image.data());

    std::vector<int16_t> pcm = r.pcm;
    if (measure == "openmpt") {
        if (!render_openmpt(xm, pcm)) {
            std::fprintf(stderr, "no libopenmpt in this build, or it cannot load %s\n", args[0].c_str());
            return 1;
        }
        std::printf("measuring libopenmpt's rendering with the timing of %s\n", args[0].c_str());
    } else if (!measure.empty()) {
        if (!read_wav(measure, pcm)) {
            std::fprintf(stderr, "%s is no 16-bit stereo PCM WAV at %d Hz\n", measure.c_str(), RENDER_RATE);
            return 1;
        }
        std::printf("measuring %s with the timing of %s\n", measure.c_str(), args[0].c_str());
    }
    const std::size_t frames = pcm.size() / 2;

    const std::vector<FrameRange> positions = position_ranges(r);
    double worst_mono = 0;
    for (std::size_t pos = 0; pos < positions.size(); ++pos) {
        const FrameRange p = positions[pos];
        const StereoFigures s = stereo_figures(pcm, p);
        worst_mono = std::min(worst_mono, s.mono_db);
        std::printf("pos %2zu  %6.2f s  rms %6.1f dBFS  peak %6.1f dBFS  correlation %5.2f  mono %5.1f dB\n", pos,
                    static_cast<double>(p.first) / RENDER_RATE, rms_dbfs(pcm, p), peak_dbfs(pcm, p), s.correlation, s.mono_db);
    }
    const FrameRange all{0, frames};
    const StereoFigures s = stereo_figures(pcm, all);
    const Loudness l = loudness(pcm);
    std::printf("length %.2f s, peak %.2f dBFS, %zu clipped samples\n", static_cast<double>(frames) / RENDER_RATE,
                peak_dbfs(pcm, all), clipped_samples(pcm));
    std::printf("correlation %.3f, side %.1f dB below mid, mono sum %.1f dB (worst order position %.1f dB)\n",
                s.correlation, -s.side_db, s.mono_db, worst_mono);
    std::printf("integrated loudness %.1f LUFS, loudness range %.1f LU\n", l.integrated_lufs, l.range_lu);
    std::printf("18-24 kHz: %.1f dB of the whole energy\n", band_share_db(pcm, 18000.0, 24000.0));

    if (have_image) {
        const tesmarak::ModuleDescription d = tesmarak::read_module_image(image.data());
        const std::vector<VisibleCue> cues = visible_cues(r, image);
        int hits = 0;
        for (const VisibleCue& c : cues) {
            const Onset o = onset_near(pcm, c.frame, 20.0);
            hits += o.found;
            if (!o.found) {
                std::printf("  no broadband onset at %2d/%02d (value %d, %.2f s): rises %.1f and %.1f dB at %+.1f ms\n",
                            c.position, c.row, c.value, static_cast<double>(c.frame) / RENDER_RATE, o.rise_db[0],
                            o.rise_db[1], o.offset_ms);
            }
        }
        std::printf("broadband onsets within 20 ms of %d of the %zu visible cues\n", hits, cues.size());
        std::vector<std::pair<double, const VisibleCue*>> weakest;
        for (const VisibleCue& c : cues) weakest.push_back({onset_near(pcm, c.frame, 20.0).strength_db, &c});
        std::sort(weakest.begin(), weakest.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::printf("  the weakest:");
        for (std::size_t k = 0; k < std::min<std::size_t>(5, weakest.size()); ++k)
            std::printf(" %d/%02d %.1f dB", weakest[k].second->position, weakest[k].second->row, weakest[k].first);
        std::printf("\n");

        // The end cue: the music's level in the last 100 ms before it and from it to the pass's end.
        int end_position = 0, end_row = 0;
        for (std::size_t pos = 0; pos < d.orders.size(); ++pos)
            for (std::size_t row = 0; row < d.patterns[d.orders[pos]].rows.size(); ++row)
                for (const tesmarak::ModuleEntry& e : d.patterns[d.orders[pos]].rows[row])
                    if (tesmarak::sync_value(e.effect, e.parameter) >= 0) end_position = static_cast<int>(pos), end_row = static_cast<int>(row);
        const std::size_t end = row_frame(r, end_position, end_row);
        const FrameRange before{end - RENDER_RATE / 10, end}, after{end, frames};
        std::printf("end cue %d/%d at %.2f s: last 100 ms rms %.1f dBFS peak %.1f dBFS, after it peak %.1f dBFS\n",
                    end_position, end_row, static_cast<double>(end) / RENDER_RATE, rms_dbfs(pcm, before),
                    peak_dbfs(pcm, before), peak_dbfs(pcm, after));

        for (const FastestNote& f : fastest_notes(d)) {
            const std::string name = f.instrument <= INSTRUMENT_COUNT ? std::string(INSTRUMENT_NAMES[f.instrument - 1u]) : "?";
            if (f.position < 0) {
                std::printf("  %-8s never played\n", name.c_str());
            } else {
                std::printf("  %-8s fastest note %d at %2d/%02d plays its sample at %.0f Hz\n", name.c_str(), f.note, f.position,
                            f.row, f.rate_hz);
            }
        }

        const MixFigures m = mix_figures(pcm, r, image);
        std::printf("as the demo plays it (to the end cue):\n");
        std::printf("  below 60 Hz %.1f %% of the energy, 1-4 kHz %.1f %%\n", 100.0 * m.balance.below_60_hz,
                    100.0 * m.balance.from_1_to_4_khz);
        std::printf("  integrated loudness %.1f LUFS, true peak %.2f dBTP, %zu clipped samples, loudness range %.1f LU\n",
                    m.loudness.integrated_lufs, m.true_peak_dbtp, m.clipped, m.loudness.range_lu);
        std::printf("  loudness range inside");
        for (std::size_t k = 0; k < MIDDLE_SECTIONS.size(); ++k)
            std::printf(" %s %.1f LU", MIDDLE_SECTIONS[k].name, m.section_range_lu[k]);
        std::printf("\n  the last 200 ms before the end cue: rms %.1f dBFS\n", m.end_rms_dbfs);
        std::vector<int> drums;
        for (const char* name : {"kick", "snare", "hat", "crash", "openhat"}) drums.push_back(instrument_number(name));
        const std::vector<DrumBar> bars = drum_bars(d, drums);
        const RepeatedBars repeated = longest_repeated_drum_bar(bars);
        std::printf("drum bars: %zu; the longest run of one bar: %d on channel %d from bar %zu (%d/%02d)\n", bars.size(),
                    repeated.count, repeated.channel, repeated.first_bar,
                    repeated.first_bar < bars.size() ? bars[repeated.first_bar].position : -1,
                    repeated.first_bar < bars.size() ? bars[repeated.first_bar].row : 0);
        std::printf("  the most bars in a row without a fill or a break:");
        for (const SongSection& sec : MIDDLE_SECTIONS)
            std::printf(" %s %d", sec.name, longest_stretch_without_fill(bars, sec.first, sec.last));
        std::printf("\n");
    } else {
        std::printf("(no module image %s: no cues, end level or note rates)\n", image_path.c_str());
    }
    if (args.size() == 2 && !write_wav(args[1].c_str(), pcm)) return 1;
    return 0;
}
