// A fixture for the include check: the player's scheduling calling libxmp past its engine.
#include <xmp.h>
