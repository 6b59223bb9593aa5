// JSON text to a document that keeps its keys in file order, refusing what a plain parse lets
// through: a key twice in one object (the second would silently win).
#ifndef KINOVEX_MOTION_JSON_TEXT_H
#define KINOVEX_MOTION_JSON_TEXT_H

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace kinovex::motion {

using Document = nlohmann::ordered_json;

// False with one message: "line L, column C: ..." for a syntax error, "PATH: duplicate key "K""
// for a repeated key.
bool parseJson(std::string_view text, Document& document, std::string& error);

// The path syntax of every message: keys joined by ".", array elements as "[i]".
std::string joinPath(const std::string& parent, const std::string& key);
std::string indexPath(const std::string& parent, std::size_t index);

// Text for a message: control characters (C0, DEL and C1, the last as its two UTF-8 bytes) and
// bytes that are not UTF-8 as \xNN, so that a message is one line whatever the file holds, and
// reaches a terminal as text.
std::string printable(std::string_view text);

} // namespace kinovex::motion

#endif
