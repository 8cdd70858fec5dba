#include "host/sdl/sdl_audio.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>

namespace tesmarak {
namespace {

constexpr int AUDIO_DEVICE_FRAMES = 512;  // the device buffer: about 10.7 ms at 48 kHz

SDL_AudioDeviceID device = 0;
std::atomic<int> volume{100};
std::atomic<bool> muted{false};
int gain_played = 100;  // the gain at the end of the last buffer; the audio thread's own

void pull(void*, Uint8* stream, int length) {
    auto* samples = reinterpret_cast<int16_t*>(stream);
    const std::size_t frames = static_cast<std::size_t>(length / PLAYER_FRAME_BYTES);
    player_pull_audio(samples, frames);
    const int gain = muted ? 0 : volume.load();
    if (gain == 100 && gain_played == 100) return;
    apply_volume(samples, frames, gain_played, gain);  // from the last buffer's gain: no click
    gain_played = gain;
}

bool open(void*) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec want{};
    want.freq = PLAYER_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = PLAYER_CHANNELS;
    want.samples = AUDIO_DEVICE_FRAMES;
    want.callback = pull;
    SDL_AudioSpec have{};
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // SDL converts to the device's format
    if (device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    // SDL opens a device paused; pull is not called before this.
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void close(void*) {
    if (device == 0) return;
    SDL_CloseAudioDevice(device);  // waits for a running callback; none starts afterwards
    device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// An open device that reads as stopped has gone away, for instance unplugged.
bool lost(void*) { return device != 0 && SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED; }

}  // namespace

void apply_volume(int16_t* samples, std::size_t frames, int from, int to) {
    for (std::size_t f = 0; f < frames; ++f) {
        const int64_t g = from * static_cast<int64_t>(frames - f) + to * static_cast<int64_t>(f);
        for (int c = 0; c < PLAYER_CHANNELS; ++c) {
            int16_t& s = samples[f * PLAYER_CHANNELS + static_cast<std::size_t>(c)];
            s = static_cast<int16_t>(s * g / (100 * static_cast<int64_t>(frames)));
        }
    }
}

void sdl_audio_set_volume(int percent) { volume = std::clamp(percent, 0, 100); }
int sdl_audio_volume() { return volume; }
void sdl_audio_set_muted(bool m) { muted = m; }
bool sdl_audio_muted() { return muted; }

PlayerAudioDevice sdl_audio_device() { return PlayerAudioDevice{open, close, lost, nullptr}; }

}  // namespace tesmarak
