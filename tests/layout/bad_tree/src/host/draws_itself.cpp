// A fixture for the include check: a host file outside sdl/ that calls SDL itself.
#include <SDL.h>
