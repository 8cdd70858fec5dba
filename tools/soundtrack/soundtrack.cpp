// Builds the module description and renders XM modules with libxmp.
#include "soundtrack.h"

#include <xmp.h>

#include "instruments.h"
#include "music/module_reader.h"
#include "music/module_xm.h"
#include "song_source.h"

namespace tesmarak::soundtrack {

// Turns a song text into a module description, puts names into the XM translation of a module
// image, and plays XM bytes into PCM. The stages share no state: the first yields a description,
// the second takes an encoded image, so encoding happens between them, and the renderer accepts
// any XM bytes. Naming and name reading both rely on one walk over the XM layout to find the
// instruments.
bool build_soundtrack(const std::string& song_path, ModuleDescription& description, std::string& error) {
    std::vector<ModuleInstrument> instruments = make_instruments();
    std::vector<uint8_t> default_volumes;
    // The reader gets the volumes before the master level is applied, so the mix scales them only
    // once. front() needs at least one sample in each instrument.
    for (const ModuleInstrument& in : instruments) default_volumes.push_back(in.samples.front().volume);
    SongSource song;
    // Returning here leaves the caller's description untouched.
    if (!read_song(song_path, default_volumes, song, error)) return false;
    description = ModuleDescription{};
    description.orders = song.orders;
    description.restart_position = song.restart;
    description.channels = song.channels;
    description.initial_speed = song.speed;
    description.initial_tempo = song.tempo;
    description.linear_frequency = true;
    description.keep_channel_panning = false;
    description.delta_coded = true;
    description.lowest_pitch = song.lowest_pitch;
    description.highest_pitch = song.highest_pitch;
    description.patterns = std::move(song.patterns);
    description.instruments = std::move(instruments);
    // The master level: every volume scaled alike, rounded to nearest, so the mix keeps headroom.
    auto scaled = [&](int v) { return static_cast<uint8_t>((v * song.mix + 50) / 100); };
    // With a mix of 80, volume 48 becomes (3840 + 50) / 100 = 38. This covers notes that carry no
    // volume of their own.
    for (ModuleInstrument& in : description.instruments)
        for (ModuleSample& s : in.samples) s.volume = scaled(s.volume);
    // Only 0x10 to 0x50 in the volume column means "set volume" 0 to 64; other values must pass
    // unchanged. At mix 50, 0x40 is volume 48, scaled to 24 and stored as 0x28.
    for (ModulePattern& p : description.patterns)
        for (ModuleRow& row : p.rows)
            for (ModuleEntry& e : row)
                if (e.volume >= 0x10 && e.volume <= 0x50) e.volume = static_cast<uint8_t>(0x10 + scaled(e.volume - 0x10));
    return true;
}

namespace {

constexpr std::size_t XM_NAME_SIZE = 22;
constexpr std::size_t XM_HEADER_SIZE_AT = 60;  // the header size counts from here
constexpr std::size_t XM_PATTERN_COUNT_AT = 70, XM_INSTRUMENT_COUNT_AT = 72;
constexpr std::size_t XM_INSTRUMENT_NAME_AT = 4, XM_INSTRUMENT_SAMPLES_AT = 27;
constexpr std::size_t XM_SAMPLE_NAME_AT = 18;

// Little-endian, read from the highest byte down: 14 01 gives 0x0114 = 276. at() throws if a field
// lies past the end.
uint32_t get(const std::vector<uint8_t>& b, std::size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b.at(at + static_cast<std::size_t>(i));
    return v;
}

// Where each instrument of an XM module starts, and where each of its sample headers starts.
struct XmInstrument {
    std::size_t at = 0;
    std::vector<std::size_t> sample_headers;
};
std::vector<XmInstrument> xm_instruments(const std::vector<uint8_t>& xm) {
    std::vector<XmInstrument> out;
    std::size_t at = XM_HEADER_SIZE_AT + get(xm, XM_HEADER_SIZE_AT, 4);
    // Each pattern is skipped by its header length plus the packed data size stored at offset 7.
    for (uint32_t p = get(xm, XM_PATTERN_COUNT_AT, 2); p > 0; --p) at += get(xm, at, 4) + get(xm, at + 7, 2);
    for (uint32_t i = get(xm, XM_INSTRUMENT_COUNT_AT, 2); i > 0; --i) {
        XmInstrument in{at, {}};
        const uint32_t samples = get(xm, at + XM_INSTRUMENT_SAMPLES_AT, 2);
        std::size_t header = at + get(xm, at, 4), data = 0;
        // The sample header size is read only when the instrument has samples.
        const std::size_t header_size = samples ? get(xm, at + 29, 4) : 0;
        for (uint32_t k = 0; k < samples; ++k, header += header_size) {
            in.sample_headers.push_back(header);
            data += get(xm, header, 4);
        }
        out.push_back(in);
        // All sample headers precede the sample data, so header now points at the first data byte.
        // Two 40-byte headers with 100 and 60 data bytes put the next instrument 80 + 160 bytes
        // past the instrument header.
        at = header + data;
    }
    return out;
}

// Overwrites the whole fixed field, cutting longer names and zero-filling shorter ones; nothing
// moves, so offsets found earlier stay valid.
void put_name(std::vector<uint8_t>& xm, std::size_t at, std::string_view name) {
    for (std::size_t i = 0; i < XM_NAME_SIZE; ++i) xm.at(at + i) = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
}

}  // namespace

std::vector<uint8_t> soundtrack_xm(const std::vector<uint8_t>& image) {
    // The size is tested first because the magic check receives only a pointer.
    if (image.size() < MXM_HEADER_SIZE || !has_module_magic(image.data())) return {};
    std::vector<uint8_t> xm = mxm_to_xm(image.data());
    const std::vector<XmInstrument> instruments = xm_instruments(xm);
    for (std::size_t i = 0; i < instruments.size() && i < INSTRUMENT_TITLES.size(); ++i) {
        put_name(xm, instruments[i].at + XM_INSTRUMENT_NAME_AT, INSTRUMENT_TITLES[i]);
        for (std::size_t header : instruments[i].sample_headers) put_name(xm, header + XM_SAMPLE_NAME_AT, INSTRUMENT_TITLES[i]);
    }
    return xm;
}

std::vector<std::string> xm_instrument_names(const std::vector<uint8_t>& xm) {
    std::vector<std::string> names;
    for (const XmInstrument& in : xm_instruments(xm)) {
        std::string name(xm.begin() + static_cast<std::ptrdiff_t>(in.at + XM_INSTRUMENT_NAME_AT),
                         xm.begin() + static_cast<std::ptrdiff_t>(in.at + XM_INSTRUMENT_NAME_AT + XM_NAME_SIZE));
        while (!name.empty() && (name.back() == '\0' || name.back() == ' ')) name.pop_back();
        names.push_back(name);
    }
    return names;
}

bool render_xm(const std::vector<uint8_t>& xm, Rendering& out, uint32_t muted) {
    out = Rendering{};
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module_from_memory(ctx, xm.data(), static_cast<long>(xm.size())) != 0) {
        xmp_free_context(ctx);
        return false;
    }
    bool ok = xmp_start_player(ctx, RENDER_RATE, 0) == 0;
    if (ok) {
        // libxmp accepts the mode and channel mutes only once the player has started.
        xmp_set_player(ctx, XMP_PLAYER_MODE, XMP_MODE_FT2);
        for (int ch = 0; ch < 32; ++ch)
            if (muted >> ch & 1u) xmp_channel_mute(ctx, ch, 1);
        xmp_frame_info info{};
        while (xmp_play_frame(ctx) == 0) {
            xmp_get_frame_info(ctx, &info);
            // Tested before copying, so the first tick of the second pass is not appended.
            if (info.loop_count > 0) break;
            const int16_t* samples = static_cast<const int16_t*>(info.buffer);
            // A stereo frame is two 16-bit samples, 4 bytes: 3840 bytes make 960 frames and 1920
            // values.
            const int frames = info.buffer_size / 4;
            // Copied because libxmp reuses its buffer for the next tick.
            out.pcm.insert(out.pcm.end(), samples, samples + 2 * frames);
            out.ticks.push_back({info.pos, info.row, info.frame, frames});
        }
        xmp_end_player(ctx);
    }
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return ok;
}

}  // namespace tesmarak::soundtrack
