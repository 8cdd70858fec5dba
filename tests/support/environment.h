// Setting and removing environment variables in a test, on POSIX and on Windows (whose C library
// has no setenv; there a variable set to "" is removed).
#pragma once

#include <cstdlib>

namespace tesmarak::testing {

inline void set_environment(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

inline void unset_environment(const char* name) {
#if defined(_WIN32)
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

}  // namespace tesmarak::testing
