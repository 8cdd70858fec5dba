// The module player that stands in for the sound card's: plays a module image of the MXM format
// through libxmp and exposes the sync byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tesmarak {

inline constexpr uint32_t MUSIC_PORT_EXPLICIT = 0x80000000u;  // port request bit 31: low bits are the port

// 1 when the module copy is a valid module image and is ready to start; 0 (nothing touched) otherwise.
uint32_t music_load(uint32_t port_request, void* player_state, uint32_t longest_timer_period, uint8_t* module);
void music_start(uint32_t order_position);
void music_stop();
// 0 until the first sync command, then the parameter of the latest one.
uint8_t music_sync();

// How playback is driven; the host chooses before music_load.
enum class PlayerOutput {
    audio_device,  // the SDL audio callback renders the ticks (falls back to timer_thread)
    timer_thread,  // silent, a thread advances the ticks in real time
    virtual_clock  // silent or captured, ticks advance with the emulated clock (platform/clock.h)
};
void player_set_output(PlayerOutput output);
// What drives the ticks since music_start: the requested output, or timer_thread where the audio
// device could not be opened or there is no usable card.
PlayerOutput player_active_output();

// The output format: 48,000 frames a second of interleaved stereo, signed 16-bit.
inline constexpr int PLAYER_RATE = 48000;
inline constexpr int PLAYER_CHANNELS = 2;

// On the virtual clock, receives the audio of each tick as it is played (silence when the card
// has no usable setting), from inside music_sync; it must not call the player. Null: none.
using PlayerAudioSink = void (*)(const int16_t* samples, std::size_t frames, void* user);
void player_set_audio_sink(PlayerAudioSink sink, void* user);

// Whether the loaded module plays with sound: the card's setting was usable.
bool player_sound_enabled();

// A point of the song: the order position and row of a tick and its start, in audio frames
// since music_start.
struct PlayerPosition {
    int order = -1;  // -1: no tick played yet
    int row = 0;
    int64_t frame = 0;
};
// The tick played last, and the tick that set the sync byte's current value (order -1 while it
// is still the 0 of music_start).
PlayerPosition player_position();
PlayerPosition player_sync_position();
// The length of one pass through the loaded song, in seconds (0 when nothing is loaded).
double player_song_seconds();

// The card's settings as the ULTRASND value gives them: "port,dma,dma,irq,irq", the base port
// in hexadecimal (210 to 260 in steps of 10), DMA channels 1 to 7 and IRQs 2 to 15 in decimal.
struct UltrasndSetting {
    uint16_t port = 0;
    uint8_t playback_dma = 0, record_dma = 0;
    uint8_t gf1_irq = 0, midi_irq = 0;
};
// False for anything else: empty, not hexadecimal, out of range, missing or extra fields, overlong.
bool parse_ultrasnd(std::string_view value, UltrasndSetting& setting);
bool gus_port_valid(uint32_t port);  // one of the card's base ports, 210h to 260h

}  // namespace tesmarak
