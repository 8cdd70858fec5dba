#include "host/sdl/sdl_audio.h"

#include <SDL.h>

namespace tesmarak {
namespace {

constexpr int AUDIO_DEVICE_FRAMES = 512;  // the device buffer: about 10.7 ms at 48 kHz

SDL_AudioDeviceID device = 0;

void pull(void*, Uint8* stream, int length) {
    player_pull_audio(reinterpret_cast<int16_t*>(stream), static_cast<std::size_t>(length / PLAYER_FRAME_BYTES));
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
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void close(void*) {
    if (device == 0) return;
    SDL_CloseAudioDevice(device);  // waits for a running callback; none starts afterwards
    device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool lost(void*) { return device != 0 && SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED; }

}  // namespace

PlayerAudioDevice sdl_audio_device() { return PlayerAudioDevice{open, close, lost, nullptr}; }

}  // namespace tesmarak
