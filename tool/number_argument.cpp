#include "number_argument.h"

#include "decimal.h"
#include "device_text.h"

namespace kinovex::tool {

bool parseNumberArgument(const char* text, uint8_t& out) {
    return text != nullptr && cli::parseDecimal(text, 255, out);
}

std::string quotedArgument(const char* text) {
    return escapeDeviceText(text);
}

} // namespace kinovex::tool
