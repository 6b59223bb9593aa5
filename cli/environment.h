// Sets a variable of the program's own environment (for the library, which reads it there, such
// as KINOVEX_USB_SERIAL from --usb-serial): setenv on POSIX, _putenv_s on Windows.
#ifndef KINOVEX_CLI_ENVIRONMENT_H
#define KINOVEX_CLI_ENVIRONMENT_H

#include <string>

namespace kinovex::cli {

void setEnvironment(const char* name, const std::string& value);

} // namespace kinovex::cli

#endif
