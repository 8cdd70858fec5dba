// A fixture for the include check: an effect that reaches into the player.
#include "player/player.h"
