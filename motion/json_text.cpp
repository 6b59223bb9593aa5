#include "json_text.h"

#include <cstdio>
#include <unordered_set>
#include <vector>

namespace kinovex::motion {

namespace {

// Builds the document as nlohmann's own DOM parser does, and keeps each open container's key or
// index, so that a duplicate key can be named by where it is. The path text is made only for that
// message: made at every level it would cost the square of the nesting depth.
class Builder : public nlohmann::json_sax<Document> {
  public:
    explicit Builder(Document& root) : root_(root) {}

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return put(value); }
    bool number_unsigned(number_unsigned_t value) override { return put(value); }
    bool number_float(number_float_t value, const string_t&) override { return put(value); }
    bool string(string_t& value) override { return put(value); }
    bool binary(binary_t& value) override { return put(Document::binary(value)); }

    bool start_object(std::size_t) override { return open(Document::object()); }
    bool start_array(std::size_t) override { return open(Document::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        Level& level = stack_.back();
        if (!level.keys.insert(name).second) {
            error_ = {objectPath(), "duplicate key \"" + printable(name) + "\""};
            return false;
        }
        level.key = name;
        return true;
    }

    bool parse_error(std::size_t byte, const std::string&,
                     const nlohmann::detail::exception& failure) override {
        syntaxByte_ = byte;
        syntaxWhat_ = failure.what();
        return false;
    }

    const Refusal& error() const { return error_; }
    std::size_t syntaxByte() const { return syntaxByte_; }
    const std::string& syntaxWhat() const { return syntaxWhat_; }

  private:
    struct Level {
        Document* value;
        std::string key;       // the key being read, in an object
        std::size_t index = 0; // elements so far, in an array
        // An object's keys so far: the document's own lookup is a linear search.
        std::unordered_set<std::string> keys;
    };

    // Where the next value goes; for an array, its index is the count so far.
    Document* place(Document&& value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Level& level = stack_.back();
        if (level.value->is_array()) {
            level.value->push_back(std::move(value));
            ++level.index;
            return &level.value->back();
        }
        // The key is new (key() saw to that), so it goes at the end without a search.
        auto& members = level.value->get_ref<Document::object_t&>();
        members.emplace_back(level.key, std::move(value));
        return &members.back().second;
    }
    bool put(Document&& value) {
        place(std::move(value));
        return true;
    }
    bool open(Document&& container) {
        Document* value = place(std::move(container));
        stack_.push_back({value, {}, 0, {}});
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
    // The path of the innermost open container: each outer level's key, or the number of the
    // element it is in (the count so far, which counts the one being read: from 1).
    std::string objectPath() const {
        std::string path;
        for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
            const Level& level = stack_[i];
            if (level.value->is_array()) {
                path += "[" + std::to_string(level.index) + "]";
            } else {
                path += (path.empty() ? "" : ".") + printable(level.key);
            }
        }
        return path;
    }

    Document& root_;
    std::vector<Level> stack_;
    Refusal error_;
    std::size_t syntaxByte_ = 0;
    std::string syntaxWhat_;
};

// nlohmann's text after "parse error at line L, column C: ", or after the "[json.exception.*] "
// of a message without a place (a number too large for a double).
std::string reasonOf(const std::string& what) {
    std::size_t at = what.find("column");
    at = at == std::string::npos ? what.find("] ") : what.find(": ", at);
    return printable(at == std::string::npos ? what : what.substr(at + 2));
}

// "line L, column C" of the byte at offset end (columns count bytes).
std::string placeOf(std::string_view text, std::size_t end) {
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(end - lineStart + 1);
}

// Where the first array or object deeper than kMaxNesting opens, or npos: one walk over the
// bytes, skipping strings, that keeps no more than a count.
std::size_t tooDeep(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) {
                return i;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth; // a bracket that does not match is the parser's to name
        }
    }
    return std::string_view::npos;
}

} // namespace

std::string Refusal::message() const {
    return where.empty() ? text : where + ": " + text;
}

bool parseJson(std::string_view text, Document& document, std::string& error) {
    return readJson(text, document, error) == JsonFault::None;
}

bool parseJson(std::string_view text, Document& document, Refusal& refusal) {
    return readJson(text, document, refusal) == JsonFault::None;
}

JsonFault readJson(std::string_view text, Document& document, std::string& error) {
    Refusal refusal;
    const JsonFault fault = readJson(text, document, refusal);
    if (fault != JsonFault::None) {
        error = refusal.message();
    }
    return fault;
}

JsonFault readJson(std::string_view text, Document& document, Refusal& refusal) {
    document = Document();
    // nlohmann's lexer takes a NUL byte for the end of the input: a document followed by one would
    // pass with whatever comes after it unread. No JSON text holds one, so it is refused first.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        refusal = {placeOf(text, nul), "unexpected NUL byte (0x00)"};
        return JsonFault::Nul;
    }
    // Only the text before a container too deep is parsed: a fault in it comes first, and
    // otherwise the parse ends at that container's place, which the depth's message names.
    const std::size_t deep = tooDeep(text);
    const std::string_view parsed = text.substr(0, deep);
    Builder builder(document);
    const bool ok = Document::sax_parse(parsed.begin(), parsed.end(), &builder);
    if (ok && deep == std::string_view::npos) {
        return JsonFault::None;
    }
    JsonFault fault = JsonFault::Syntax;
    if (!builder.error().text.empty()) {
        refusal = builder.error();
        fault = JsonFault::DuplicateKey;
    } else if (deep != std::string_view::npos && (ok || builder.syntaxByte() > deep)) {
        refusal = {placeOf(text, deep),
                   "arrays and objects nested more than " + std::to_string(kMaxNesting) + " deep"};
        fault = JsonFault::Nesting;
    } else {
        // byte counts the characters read, the failing one included.
        const std::size_t end =
            std::min(builder.syntaxByte() > 0 ? builder.syntaxByte() - 1 : 0, text.size());
        refusal = {placeOf(text, end), reasonOf(builder.syntaxWhat())};
    }
    document = Document();
    return fault;
}

std::string joinPath(const std::string& parent, const std::string& key) {
    return parent.empty() ? key : parent + "." + key;
}

std::string indexPath(const std::string& parent, std::size_t index) {
    // Elements are numbered from 1, as people count steps, and as the player's "step 2 of 3".
    return parent + "[" + std::to_string(index + 1) + "]";
}

std::string printable(std::string_view text) {
    std::string out;
    const auto hex = [&out](unsigned char byte) {
        char buffer[5];
        std::snprintf(buffer, sizeof buffer, "\\x%02X", byte);
        out += buffer;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            hex(byte);
            ++i;
            continue;
        }
        if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        // A whole, shortest-form UTF-8 sequence passes; anything else is shown byte by byte.
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
        bool whole = length != 0 && byte <= 0xF4 && i + length <= text.size();
        for (std::size_t j = 1; whole && j < length; ++j) {
            whole = (static_cast<unsigned char>(text[i + j]) & 0xC0) == 0x80;
        }
        // U+0080 to U+009F are controls too: CSI (U+009B) starts an escape sequence as ESC [ does.
        if (whole && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            hex(byte);
            hex(static_cast<unsigned char>(text[i + 1]));
            i += 2;
            continue;
        }
        if (whole && length >= 3) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            whole = !(byte == 0xE0 && second < 0xA0) && !(byte == 0xED && second >= 0xA0) &&
                    !(byte == 0xF0 && second < 0x90) && !(byte == 0xF4 && second >= 0x90);
        }
        if (!whole) {
            hex(byte);
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

} // namespace kinovex::motion
