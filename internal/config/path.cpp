// Dot paths: "a.b[0].c".
#include <charconv>

#include "internal/config/manager.hpp"

namespace ostra::config {
namespace {

// Accepts an optional sign and decimal digits that fit in 64 bits; an overflow makes from_chars
// fail and the result false. A "-1" parses here and is refused later by indexStep as out of range.
bool parseIndex(std::string_view text, int64_t& out) {
    if (text.empty()) return false;
    std::string_view digits = text;
    if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
    if (digits.empty()) return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    // from_chars takes a minus but no plus, so a plus is stepped over. The digit check above has
    // already ruled out "+-1".
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    auto [ptr, ec] = std::from_chars(begin, text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

bool isTextMap(const Value& v) { return v.IsMap() && v.AsMap() != nullptr; }

}  // namespace

// For "a.b[0].c" the steps are key a, key b, index 0 and key c. A component such as "[0]" has no
// key and gives the index step alone.
Result<std::vector<pathPart>> parsePath(std::string_view path) {
    std::vector<pathPart> parts;
    size_t start = 0;
    while (true) {
        size_t dot = path.find('.', start);
        std::string_view component = path.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        size_t open = component.find('[');
        size_t close = component.find(']');
        if (open != std::string_view::npos && close != std::string_view::npos) {
            if (close < open) {
                return fail("invalid path component \"" + std::string(component) +
                            "\": ']' before '['");
            }
            std::string key(component.substr(0, open));
            if (!key.empty()) parts.push_back({key, false, 0});
            int64_t index = 0;
            if (parseIndex(component.substr(open + 1, close - open - 1), index)) {
                // The index step repeats the key so that indexStep can name the list in its
                // errors.
                parts.push_back({key, true, index});
            }
        } else {
            parts.push_back({std::string(component), false, 0});
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

namespace {

// One index step, shared by reading and writing. A typed nil list has no elements.
Result<Value> indexStep(const Value& current, const pathPart& part) {
    if (!current.IsList()) return fail("path component " + part.key + " is not an array");
    size_t size = current.Size();
    // The sign is tested before the cast, which would turn -1 into a huge number.
    if (part.index < 0 || static_cast<size_t>(part.index) >= size) {
        return fail("array index " + std::to_string(part.index) + " out of range for " + part.key);
    }
    return current.AsList()->items[static_cast<size_t>(part.index)];
}

}  // namespace

Result<Value> navigatePath(const Value& document, std::string_view path) {
    if (path.empty()) return document;
    auto parts = OSTRA_TRY(parsePath(path));
    Value current = document;
    for (const pathPart& part : parts) {
        if (part.isArray) {
            current = OSTRA_TRY(indexStep(current, part));
            continue;
        }
        if (!isTextMap(current)) return fail("path component " + part.key + " is not a map");
        const Value* next = current.AsMap()->Find(part.key);
        // A missing key ends the walk with nil even when steps remain, so "a.b.c" without b is no
        // error. Stepping into a scalar or past the end of a list is one.
        if (!next) return Value();
        current = *next;
    }
    return current;
}

Result<void> setValueAtPath(Value& document, std::string_view path, const Value& v) {
    if (path.empty()) return fail("empty path");
    auto parts = OSTRA_TRY(parsePath(path));
    // Reached for a path like "[x]", which has neither a key nor a readable index; parts.back()
    // below needs at least one step.
    if (parts.empty()) return fail("invalid path \"" + std::string(path) + "\": no key to set");
    // Lists and maps are shared handles, so walking by value still edits the document.
    Value current = document;
    // Stops one step short, so current ends as the container to change: for "cluster.nodes[0].ip"
    // it is element 0, and ip is set after the loop.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const pathPart& part = parts[i];
        if (part.isArray) {
            current = OSTRA_TRY(indexStep(current, part));
            continue;
        }
        if (!isTextMap(current)) return fail("path component " + part.key + " is not a map");
        auto& entries = current.AsMap()->entries;
        auto it = entries.find(part.key);
        if (it == entries.end()) {
            // Missing keys become maps, but lists are neither created nor extended. If a later
            // step fails, the new maps stay in document, so a caller must discard it on error, as
            // setValue does by returning before the write.
            it = entries.emplace(part.key, Value::MakeMap()).first;
        }
        current = it->second;
    }
    const pathPart& last = parts.back();
    if (last.isArray) return fail("cannot set array element directly");
    if (!isTextMap(current)) return fail("cannot set value on non-map");
    // Replaces an existing value whole, maps included, without merging.
    current.AsMap()->entries.insert_or_assign(last.key, v);
    return {};
}

}  // namespace ostra::config
