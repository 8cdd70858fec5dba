// Placeholder until the player lands: silent, the sync byte stays 0.
#include "platform/player/music_player.h"

namespace tesmarak {
uint32_t music_load(uint32_t, void*, uint32_t, uint8_t*) { return 0; }
void music_start(uint32_t) {}
void music_stop() {}
uint8_t music_sync() { return 0; }
void player_set_output(PlayerOutput) {}
}  // namespace tesmarak
