/*
 * Turns a command's result into one JSON or YAML document on standard output. A command first
 * calls beginOutput, which checks the format and reserves standard output, then builds a value
 * with the small builders and hands it to writeDocument. YAML goes to the library's encoder; JSON
 * is written by the recursive encoder here, which appends to a single string and runs on a
 * separate large stack.
 */
#include "cmd/ostra/document.hpp"

#include <cmath>

#include "internal/bigstack/bigstack.hpp"
#include "internal/output/output.hpp"
#include "internal/strconv/json.hpp"
#include "internal/yaml/yaml.hpp"

namespace ostra::cmd {
namespace {

using value::Value;

// Past this depth the text goes on without line breaks: indentation would grow with the
// square of the depth.
constexpr int kIndentedDepth = 64;

// Depth 2 gives a line break and four spaces. For a list at depth 64 the items, at depth 65,
// follow each other without breaks, while its closing bracket still gets its own line.
void newline(std::string& out, int depth) {
    if (depth > kIndentedDepth) return;
    out += '\n';
    out.append(static_cast<size_t>(depth) * 2, ' ');
}

void appendString(std::string& out, std::string_view s) { strconv::AppendJSONString(out, s, {}); }

// Documents are built by the commands or decoded from the store, so depth is bounded by the
// store's own limit; the encoder recurses only through the containers, on a big stack.
Result<void> encode(std::string& out, const Value& v, int depth) {
    // Handled before the branches by type, which dereference the list or map pointer. An absent
    // list or map keeps its shape as [] or {}; only a value of neither kind becomes null.
    if (v.IsNilish()) {
        if (v.IsList())
            out += "[]";
        else if (v.IsMap() || v.IsAnyMap())
            out += "{}";
        else
            out += "null";
        return {};
    }
    if (v.IsBool()) {
        out += v.AsBool() ? "true" : "false";
    } else if (v.IsInteger()) {
        // Relies on the unsigned kinds standing together in the enum, from Uint to Uintptr. They
        // need their own path because values above the signed 64-bit maximum have no signed form.
        bool isUnsigned = v.kind() >= value::GoKind::Uint && v.kind() <= value::GoKind::Uintptr;
        out += isUnsigned ? std::to_string(v.AsUint()) : std::to_string(v.AsInt());
    } else if (v.IsFloat()) {
        if (std::isnan(v.AsFloat()) || std::isinf(v.AsFloat())) {
            // JSON has no such numbers; keep the YAML spelling as text.
            appendString(out, std::isnan(v.AsFloat()) ? ".nan"
                              : v.AsFloat() > 0       ? ".inf"
                                                      : "-.inf");
        } else {
            value::AppendFloat(out, v.AsFloat());
        }
    } else if (v.IsString()) {
        appendString(out, v.AsString());
    } else if (v.IsList()) {
        const auto& items = v.AsList()->items;
        // Returns early, as the closing line break below would otherwise split the two brackets
        // over two lines.
        if (items.empty()) {
            out += "[]";
            return {};
        }
        out += '[';
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) out += ',';
            newline(out, depth + 1);
            OSTRA_CHECK(encode(out, items[i], depth + 1));
        }
        newline(out, depth);
        out += ']';
    } else if (v.IsMap() || v.IsAnyMap()) {
        // JSON keys are text: a general mapping's keys are written in their text form.
        std::vector<std::pair<std::string, const Value*>> entries;
        // Both kinds of map are brought to one list of text keys and pointers, so the writing
        // below exists once. The pointers refer into v, and nothing is copied but the keys.
        if (v.IsMap()) {
            for (const auto& [key, item] : v.AsMap()->entries) entries.emplace_back(key, &item);
        } else {
            for (const auto& [key, item] : v.AsAnyMap()->entries)
                entries.emplace_back(value::FormatDefault(key), &item);
        }
        if (entries.empty()) {
            out += "{}";
            return {};
        }
        out += '{';
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i) out += ',';
            newline(out, depth + 1);
            appendString(out, entries[i].first);
            out += ": ";
            OSTRA_CHECK(encode(out, *entries[i].second, depth + 1));
        }
        newline(out, depth);
        out += '}';
    } else {
        // Any remaining kind is written as a JSON string of its default text form.
        appendString(out, value::FormatDefault(v));
    }
    return {};
}

}  // namespace

void addOutputFlag(cli::Command& cmd, std::string* target) {
    cmd.Flags().StringVar(target, "output", 'o', "text", "output format: text, json, yaml");
}

Result<OutputFormat> beginOutput(std::string_view flag) {
    OutputFormat format;
    if (flag == "text")
        format = OutputFormat::Text;
    else if (flag == "json")
        format = OutputFormat::Json;
    else if (flag == "yaml")
        format = OutputFormat::Yaml;
    else
        return fail("unknown output format \"" + std::string(flag) + "\" (want text, json, yaml)");
    // Reserved only once the flag is known to be good, so a rejected format leaves standard output
    // as it was.
    if (format != OutputFormat::Text) output::ReserveStdout();
    return format;
}

Result<std::string> encodeJSON(const Value& v) {
    std::string out;
    // The store keeps documents up to 10,000 levels deep: more than the caller's stack holds
    // for this recursion (sanitizer builds least of all).
    Result<void> done = fail("cannot make a stack for a document this deep");
    // done starts out holding the error for a stack that could not be made, and the encoder's
    // result replaces it when the function runs. The check after this one therefore sees only the
    // encoder's own failure.
    if (!bigstack::Run([&] { done = encode(out, v, 0); })) return std::unexpected(done.error());
    OSTRA_CHECK(done);
    out += '\n';
    return out;
}

Result<void> writeDocument(const Value& document, OutputFormat format) {
    std::string text;
    // Every format but Yaml is written as JSON, so callers in text mode print their own lines and
    // do not come here.
    if (format == OutputFormat::Yaml) {
        text = OSTRA_TRY(yaml::Encode(document));
    } else {
        text = OSTRA_TRY(encodeJSON(document));
    }
    output::Document(text);
    return {};
}

// Going through a std::map sorts the fields by key, whatever order the caller lists them in; of
// two equal keys the first is kept.
Value object(std::initializer_list<std::pair<const std::string, Value>> fields) {
    return Value::MakeMap(std::map<std::string, Value, std::less<>>(fields));
}
Value text(std::string s) { return Value::String(std::move(s)); }
Value textOrNull(std::string s) { return s.empty() ? Value() : Value::String(std::move(s)); }
Value list(std::vector<Value> items) { return Value::MakeList(std::move(items)); }

// Empty version, address or image texts become null, whereas a node without roles keeps an empty
// list.
Value nodesValue(const std::vector<external::NodeInfo>& nodes) {
    std::vector<Value> items;
    items.reserve(nodes.size());
    for (const auto& node : nodes) {
        std::vector<Value> roles;
        roles.reserve(node.roles.size());
        for (const auto& role : node.roles) roles.push_back(text(role));
        items.push_back(object({{"name", text(node.name)},
                                {"ready", Value::Bool(node.ready)},
                                {"roles", list(std::move(roles))},
                                {"version", textOrNull(node.version)},
                                {"internal_ip", textOrNull(node.internalIP)},
                                {"os_image", textOrNull(node.osImage)}}));
    }
    return list(std::move(items));
}

}  // namespace ostra::cmd
