// Builds the module description and renders XM modules with libxmp.
#include "soundtrack.h"

#include <xmp.h>

#include "instruments.h"
#include "song_source.h"

namespace tesmarak::soundtrack {

bool build_soundtrack(const std::string& song_path, ModuleDescription& description, std::string& error) {
    std::vector<ModuleInstrument> instruments = make_instruments();
    std::vector<uint8_t> default_volumes;
    for (const ModuleInstrument& in : instruments) default_volumes.push_back(in.samples.front().volume);
    SongSource song;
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
    for (ModuleInstrument& in : description.instruments)
        for (ModuleSample& s : in.samples) s.volume = scaled(s.volume);
    for (ModulePattern& p : description.patterns)
        for (ModuleRow& row : p.rows)
            for (ModuleEntry& e : row)
                if (e.volume >= 0x10 && e.volume <= 0x50) e.volume = static_cast<uint8_t>(0x10 + scaled(e.volume - 0x10));
    return true;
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
        xmp_set_player(ctx, XMP_PLAYER_MODE, XMP_MODE_FT2);
        for (int ch = 0; ch < 32; ++ch)
            if (muted >> ch & 1u) xmp_channel_mute(ctx, ch, 1);
        xmp_frame_info info{};
        while (xmp_play_frame(ctx) == 0) {
            xmp_get_frame_info(ctx, &info);
            if (info.loop_count > 0) break;
            const int16_t* samples = static_cast<const int16_t*>(info.buffer);
            const int frames = info.buffer_size / 4;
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
