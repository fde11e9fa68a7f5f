/*
 * Parses JSON through nlohmann's SAX interface into a tree of limited depth. The parser calls
 * Builder for each event: open and close track the nesting, and place hangs kept values into the
 * innermost open container. ParseFirst returns the finished root, or the error Builder recorded.
 */
#include "api/internal/base/json_read.hpp"

#include <string>
#include <vector>

namespace central::json {
namespace {

using Json = nlohmann::ordered_json;

// The SAX receiver that builds the tree down to kKeptDepth levels.
class Builder {
public:
    Json root;
    std::string error;

    bool null() { return value(nullptr); }
    bool boolean(bool b) { return value(b); }
    bool number_integer(Json::number_integer_t n) { return value(n); }
    bool number_unsigned(Json::number_unsigned_t n) { return value(n); }
    bool number_float(Json::number_float_t n, const std::string&) { return value(n); }
    bool string(std::string& s) { return value(std::move(s)); }
    bool binary(Json::binary_t& b) { return value(Json::binary(std::move(b))); }
    bool start_object(size_t) { return open(Json::object()); }
    bool start_array(size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& k) {
        if (depth_ <= kKeptDepth) key_ = std::move(k);
        return true;
    }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
        error = e.what();
        return false;
    }

private:
    // Stores v where the parser stands and returns where it went.
    Json* place(Json&& v) {
        if (path_.empty()) {
            root = std::move(v);
            return &root;
        }
        // A container is in path_ only while it is its parent's newest child, and the parent gains
        // no other until it closes, so these pointers stay valid as arrays grow.
        Json& parent = *path_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        // A repeated key finds its existing slot, so the last value wins.
        Json& slot = parent[key_];
        slot = std::move(v);
        return &slot;
    }
    template <typename V>
    bool value(V&& v) {
        // Scalars directly inside a container at level 32 are kept; deeper ones are parsed and
        // dropped.
        if (depth_ <= kKeptDepth) place(Json(std::forward<V>(v)));
        return true;
    }
    bool open(Json&& empty) {
        // Counted before the test, so 10000 open levels pass and the next one stops the parse.
        if (++depth_ > kMaxDepth) {
            error = "exceeded max depth";
            return false;
        }
        if (depth_ <= kKeptDepth) path_.push_back(place(std::move(empty)));
        return true;
    }
    bool close() {
        // Tested before the decrement, so that exactly the levels open pushed are popped.
        if (depth_ <= kKeptDepth) path_.pop_back();
        --depth_;
        return true;
    }

    std::vector<Json*> path_;  // the open containers that are kept
    std::string key_;
    size_t depth_ = 0;  // open containers, kept or not
};

}  // namespace

Result<nlohmann::ordered_json> ParseFirst(std::string_view text) {
    Builder b;
    // The final false turns off strict mode, which would reject text after the first value.
    if (!Json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json, false))
        return fail(b.error.empty() ? "invalid JSON" : b.error);
    return std::move(b.root);
}

}  // namespace central::json
