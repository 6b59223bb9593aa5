/*
 * Creates or overwrites one variable in this process's environment through the platform's C
 * runtime.
 */
#include "environment.h"

#include <cstdlib>

namespace kinovex::cli {

void setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

} // namespace kinovex::cli
