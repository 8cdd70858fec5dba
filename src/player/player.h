// The module player as hosts and tests control it: what drives the playback, the sound device it
// pulls through, the audio of the emulated clock, and where in the song it is. The demo itself
// sees only player/music.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "player/music.h"

namespace tesmarak {

// How playback is driven; the host chooses before music_load.
enum class PlayerOutput {
    AUDIO_DEVICE,  // the host's sound device pulls the ticks (falls back to TIMER_THREAD)
    TIMER_THREAD,  // silent, a thread advances the ticks in real time
    VIRTUAL_CLOCK  // silent or captured, ticks advance with the emulated clock (pc/clock.h)
};
void player_set_output(PlayerOutput output);
// What drives the ticks since music_start: the requested output, or timer_thread where the audio
// device could not be opened or there is no usable card.
PlayerOutput player_active_output();

// The output format: 48,000 frames a second of interleaved stereo, signed 16-bit.
inline constexpr int PLAYER_RATE = 48000;
inline constexpr int PLAYER_CHANNELS = 2;
inline constexpr int PLAYER_FRAME_BYTES = PLAYER_CHANNELS * 2;  // one stereo frame of 16-bit samples
// When the music stops, its sound ramps down to silence over this many frames (10 ms) instead of
// stopping in one sample: music_stop fades a sound device's output before closing it, and an
// offline run ramps the last 10 ms of its audio.
inline constexpr std::size_t PLAYER_FADE_FRAMES = PLAYER_RATE / 100;

// A sound device of the host's. With the audio_device output, music_start opens it when the card
// is usable; from then on the device pulls the song with player_pull_audio on a thread of its own.
struct PlayerAudioDevice {
    // Starts pulling (PLAYER_RATE, PLAYER_CHANNELS); false when there is no device to open.
    bool (*open)(void* user) = nullptr;
    // Stops pulling: returns once no pull runs and none will start.
    void (*close)(void* user) = nullptr;
    // True when the device has stopped pulling by itself (unplugged, its sound server gone).
    bool (*lost)(void* user) = nullptr;
    void* user = nullptr;
};
// The device music_start opens for the audio_device output; without one (open null) that output
// falls back to the timer thread.
void player_set_audio_device(const PlayerAudioDevice& device);
// The device's pull: the next `frames` frames of the song (silence once it has ended), publishing
// each tick's sync value as its audio goes out.
void player_pull_audio(int16_t* samples, std::size_t frames);

// Hands the playback over from the virtual clock to the output set with player_set_output (a
// sound device, or the timer thread) at clock `at`, for a run fast-forwarded on the virtual
// clock and then played live: the ticks begun by `at` are played first as on the virtual clock
// (their sync values published, their audio to the sink), and the device's first pull begins
// with the song's frame at `at`; the timer thread plays the next tick when its time comes after
// `at`. Nothing while the virtual clock does not drive the music.
void player_hand_over(int64_t at);

// Holds the live output (true) or lets it go on (false). A sound device's output ramps down over
// PLAYER_FADE_FRAMES and is then silent, no tick is played and the sync byte stands; going on
// takes the song from the frame where it stopped, ramping up over as many frames. The timer
// thread's song time stands. On the virtual clock the music moves only with the clock anyway.
void player_pause(bool paused);
bool player_paused();

// On the virtual clock, receives the audio of each tick as it is played (silence when the card
// has no usable setting), from inside music_sync; it must not call the player. Null: none.
using PlayerAudioSink = void (*)(const int16_t* samples, std::size_t frames, void* user);
void player_set_audio_sink(PlayerAudioSink sink, void* user);

// On the virtual clock, whether a thread of the player's renders ticks ahead of the clock into a
// bounded queue (the default where the build has threads and the process may run on more than
// one processor) or music_sync renders each tick when its time comes. Both give the same ticks, audio, positions and sync values at the same moments.
// Takes effect at the next music_start.
void player_set_render_ahead(bool ahead);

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

}  // namespace tesmarak
