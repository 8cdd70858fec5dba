// A fixture for the include check: a scene that reaches up into the host.
#include "host/timeline.h"
#include "driver/driver.h"
