// JSON text to a document that keeps its keys in file order, refusing what a plain parse lets
// through: a key twice in one object (the second would silently win), a NUL byte (the parser
// would end the input there), and nesting deeper than any motion file or request body needs
// (each level costs memory before anything looks at the document).
#ifndef KINOVEX_MOTION_JSON_TEXT_H
#define KINOVEX_MOTION_JSON_TEXT_H

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace kinovex::motion {

using Document = nlohmann::ordered_json;

// The deepest motion file nests 6 arrays and objects; the rest is room for later formats.
constexpr std::size_t kMaxNesting = 10;

// The one strict reading of JSON text, for motion files and the panel's request bodies alike.
// False with one message: "line L, column C: ..." for a syntax error, a NUL byte or an array or
// object nested deeper than kMaxNesting (refused where it opens, before the tree below it is
// built), "PATH: duplicate key "K"" for a repeated key. The first fault in the text is named.
bool parseJson(std::string_view text, Document& document, std::string& error);

// Why a text is refused: where (the path of a value, "line L, column C" for JSON syntax, "" for
// the text as a whole) and what is wrong there.
struct Refusal {
    std::string where;
    std::string text;
    // "WHERE: TEXT", or TEXT alone.
    std::string message() const;
};
bool parseJson(std::string_view text, Document& document, Refusal& refusal);

// The same, saying what kind of fault it found, for front ends that word some kinds their way.
enum class JsonFault { None, Syntax, Nul, Nesting, DuplicateKey };
JsonFault readJson(std::string_view text, Document& document, std::string& error);
JsonFault readJson(std::string_view text, Document& document, Refusal& refusal);

// The path of every message: keys joined by ".", array elements as "[n]" numbered from 1 (index
// is from 0).
std::string joinPath(const std::string& parent, const std::string& key);
std::string indexPath(const std::string& parent, std::size_t index);

// Text for a message: control characters (C0, DEL and C1, the last as its two UTF-8 bytes) and
// bytes that are not UTF-8 as \xNN, so that a message is one line whatever the file holds, and
// reaches a terminal as text.
std::string printable(std::string_view text);

} // namespace kinovex::motion

#endif
