/*
 * Turns a directory of corpus text files into a list of disagreements with the template engine.
 * RunDir loads the cases, renders them one at a time and compares the error flag and the text with
 * what the case expects. For a case, the two JSON documents become Values that serve both as
 * template data and as the source behind the lookup functions. A template failure is an ordinary
 * result that can match, while an unreadable file stops the run and bad JSON costs just its own
 * case.
 */
#include "tests/template/corpus_runner.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/template/template.hpp"

namespace ostra::tmpl::corpus {

namespace {

using value::Value;

// dots only, no [n]: what config/secret look up
Value valueByPath(const Value& root, std::string_view path) {
    // An empty path means the whole document.
    if (path.empty()) return root;
    Value cur = root;
    size_t start = 0;
    for (;;) {
        size_t dot = path.find('.', start);
        std::string_view part =
            path.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // With path "a.b" the first pass looks up "a" and moves start to 2, and the second looks
        // up "b" and returns it. A missing key, or a step into something that is not a map, leaves
        // next null and ends in a nil Value instead of an error.
        const Value* next = nullptr;
        if (cur.IsMap() && cur.AsMap()) {
            next = cur.AsMap()->Find(part);
        } else if (cur.IsAnyMap() && cur.AsAnyMap()) {
            next = cur.AsAnyMap()->Find(Value::String(std::string(part)));
        }
        if (!next) return Value();
        cur = *next;
        if (dot == std::string_view::npos) return cur;
        start = dot + 1;
    }
}

void addLookup(FuncTable& table, const std::string& name, const Value& doc) {
    Func f;
    f.name = name;
    f.params = {value::types::String};
    // The closure keeps its own copy of doc, so the table entry does not depend on the caller's
    // reference staying alive.
    f.call = [doc](std::span<const Value> args) -> Result<Value> {
        return valueByPath(doc, args[0].AsString());
    };
    table.Add(std::move(f));
}

std::string escapeForReport(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::vector<Case> LoadFile(const std::string& path, std::string& error) {
    // Binary mode keeps the bytes as stored, since the comparison is exact.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return {};
    }
    std::stringstream buf;
    buf << in.rdbuf();
    std::string data = buf.str();
    std::vector<Case> cases;
    // These outlive a case: one without its own config or secrets section inherits the last one
    // seen earlier in the file.
    std::string config = "{}", secrets = "{}";
    std::string section;
    std::string body;
    bool inBody = false;
    auto flush = [&] {
        if (!inBody || cases.empty()) return;
        // Since one newline is dropped, a body meant to end in a newline needs an extra blank
        // line: "ab\n\n" is stored as "ab\n".
        if (!body.empty() && body.back() == '\n') body.pop_back();  // the marker's newline
        Case& c = cases.back();
        if (section == "config") {
            c.config = config = body;
        } else if (section == "secrets") {
            c.secrets = secrets = body;
        } else if (section == "template") {
            c.templateText = body;
        } else if (section == "output") {
            c.expected = body;
        } else if (section == "error") {
            c.expected = body;
            c.expectError = true;
        }
        body.clear();
        inBody = false;
    };
    size_t pos = 0;
    while (pos < data.size()) {
        size_t eol = data.find('\n', pos);
        std::string_view line(data.data() + pos,
                              (eol == std::string::npos ? data.size() : eol) - pos);
        size_t next = eol == std::string::npos ? data.size() : eol + 1;
        if (line.starts_with("=== case: ")) {
            // Must run before the push, because flush writes to cases.back() and also updates the
            // config and secrets that the new case copies.
            flush();
            Case c;
            c.file = path;
            c.name = std::string(line.substr(10));
            c.config = config;
            c.secrets = secrets;
            cases.push_back(std::move(c));
        } else if (line.starts_with("--- ") && !cases.empty() &&
                   (line == "--- config" || line == "--- secrets" || line == "--- template" ||
                    line == "--- output" || line == "--- error")) {
            flush();
            section = std::string(line.substr(4));
            inBody = true;
        } else if (inBody) {
            // Raw bytes are copied, newline included. An unknown "--- " line inside a section
            // lands here as plain text, and lines outside a section are dropped.
            body.append(data, pos, next - pos);
        }
        pos = next;
    }
    flush();
    return cases;
}

std::vector<Case> LoadDir(const std::string& dir, std::string& error) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".txt") files.push_back(entry.path().string());
    }
    // Directory iteration order is unspecified, so sorting keeps reports stable.
    std::sort(files.begin(), files.end());
    std::vector<Case> all;
    for (const auto& f : files) {
        auto cases = LoadFile(f, error);
        // One failing file discards the cases already loaded. The caller must pass error in empty,
        // or the first file looks failed.
        if (!error.empty()) return {};
        for (auto& c : cases) all.push_back(std::move(c));
    }
    return all;
}

Value FromJson(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::null: return Value();
        case nlohmann::json::value_t::boolean: return Value::Bool(j.get<bool>());
        case nlohmann::json::value_t::number_integer: return Value::Int(j.get<int64_t>());
        // nlohmann stores non-negative literals such as 5 as unsigned; they become the same int as
        // negative ones.
        case nlohmann::json::value_t::number_unsigned:
            return Value::Int(static_cast<int64_t>(j.get<uint64_t>()));
        case nlohmann::json::value_t::number_float: return Value::Float(j.get<double>());
        case nlohmann::json::value_t::string: return Value::String(j.get<std::string>());
        case nlohmann::json::value_t::array: {
            std::vector<Value> items;
            for (const auto& e : j) items.push_back(FromJson(e));
            return Value::MakeList(std::move(items));
        }
        case nlohmann::json::value_t::object: {
            std::map<std::string, Value, std::less<>> entries;
            for (auto it = j.begin(); it != j.end(); ++it)
                entries.emplace(it.key(), FromJson(it.value()));
            return Value::MakeMap(std::move(entries));
        }
        default: return Value();
    }
}

Rendered Render(const Case& c, const FuncTable& base) {
    Value config = FromJson(nlohmann::json::parse(c.config));
    Value secrets = FromJson(nlohmann::json::parse(c.secrets));
    // Copying base keeps this case's documents out of the next case's table.
    FuncTable table = base;
    addLookup(table, "config", config);
    addLookup(table, "getConfig", config);
    addLookup(table, "secret", secrets);
    addLookup(table, "getSecret", secrets);
    auto t = Template::Parse("ostra", c.templateText, table);
    if (!t) return {"parsing template: " + t.error().message(), true};
    Value data = Value::MakeMap({{"config", config}, {"secrets", secrets}});
    std::string out;
    auto r = t->Execute(out, data);
    if (!r) return {"executing template: " + r.error().message(), true};
    return {out, false};
}

std::vector<std::string> RunDir(const std::string& dir, const FuncTable& base) {
    std::string error;
    std::vector<Case> cases = LoadDir(dir, error);
    if (!error.empty()) return {error};
    // An empty directory counts as a mismatch, so a wrong path cannot pass as full agreement.
    if (cases.empty()) return {"no cases in " + dir};
    std::vector<std::string> diffs;
    for (const Case& c : cases) {
        Rendered r;
        try {
            r = Render(c, base);
        } catch (const nlohmann::json::exception& e) {
            diffs.push_back(c.file + ": " + c.name + ": bad JSON: " + e.what());
            continue;
        }
        // The flag is compared too: output that happens to read like the expected error still
        // differs.
        if (r.isError != c.expectError || r.text != c.expected) {
            diffs.push_back(c.file + ": " + c.name + "\n  want " +
                            (c.expectError ? "error " : "output ") + escapeForReport(c.expected) +
                            "\n  got  " + (r.isError ? "error " : "output ") +
                            escapeForReport(r.text));
        }
    }
    return diffs;
}

}  // namespace ostra::tmpl::corpus
