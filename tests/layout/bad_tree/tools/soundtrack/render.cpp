// A fixture for the include check: the soundtrack tool may use libxmp.
#include <xmp.h>
