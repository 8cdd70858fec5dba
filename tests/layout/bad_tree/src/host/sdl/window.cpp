// A fixture for the include check: SDL where it belongs, which the check lets through.
#include <SDL.h>
#include <SDL_syswm.h>
