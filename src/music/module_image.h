// All the module image's headers at once, for includers that have not yet moved to the one they
// use: module_format.h (the bytes), module_description.h (the editable form), module_reader.h,
// module_writer.h, module_xm.h and embedded_module.h. New code includes the part it needs.
#pragma once

#include "music/embedded_module.h"
#include "music/module_description.h"
#include "music/module_format.h"
#include "music/module_reader.h"
#include "music/module_writer.h"
#include "music/module_xm.h"
