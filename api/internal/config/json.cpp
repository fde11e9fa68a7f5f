// The JSON form of the configuration: written in schema order; read like the platform's
// JSON reader binds objects to records (case-insensitive keys, unknown keys ignored,
// null leaves a field as it is, a value of the wrong type fails).
#include <nlohmann/json.hpp>

#include <functional>

#include "api/internal/base/json.hpp"
#include "api/internal/base/json_read.hpp"
#include "api/internal/config/config.hpp"

namespace central::config {
namespace {

using json = nlohmann::ordered_json;

// Compares byte by byte, so only single-byte letters fold. The casts matter because std::tolower
// is undefined for a negative char, which a byte of a UTF-8 key can be.
bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Thrown by a binder at whatever depth the mismatch sits and caught only in decodeOnto. It carries
// nothing because the caller gets one fixed message that does not name the field.
struct TypeError {};

using Binder = std::function<void(const json&)>;
// Pairs a schema key with the action that stores its value. The binders hold references into the
// Config being filled, so a Field must not outlive that Config.
struct Field {
    std::string_view name;
    Binder bind;
};

// Binds an object's members to fields, exact name first, then ignoring case.
void object(const json& v, std::initializer_list<Field> fields) {
    // Null is accepted for a whole section as well as for a single value: {"cloud": null} changes
    // nothing below cloud.
    if (v.is_null()) return;
    if (!v.is_object()) throw TypeError{};
    // Members are taken in document order and each one is bound as it comes, so when "host" is
    // followed by "HOST", both reach the same field and the later value stays.
    for (auto it = v.begin(); it != v.end(); ++it) {
        const Field* match = nullptr;
        for (auto& f : fields)
            if (f.name == it.key()) {
                match = &f;
                break;
            }
        if (!match)
            for (auto& f : fields)
                if (equalFold(f.name, it.key())) {
                    match = &f;
                    break;
                }
        // A key that matched no field is dropped together with its value, which is therefore not
        // type-checked either.
        if (match) match->bind(it.value());
    }
}

// The returned binder writes through a reference, so out must still exist when it runs. Null keeps
// the old text, while "" is an ordinary string and clears it.
Binder text(std::string& out) {
    return [&out](const json& v) {
        if (v.is_null()) return;
        if (!v.is_string()) throw TypeError{};
        out = v.get<std::string>();
    };
}

// Binds a list of texts; null leaves no list.
Binder textList(std::optional<std::vector<std::string>>& out) {
    // A list replaces the former one whole, without merging: ["a","b"] patched with ["c"] becomes
    // ["c"]. An empty array gives a list that is present but empty, which is distinct from the
    // missing list that null gives.
    return [&out](const json& list) {
        if (list.is_null()) {
            out.reset();
            return;
        }
        if (!list.is_array()) throw TypeError{};
        std::vector<std::string> items;
        for (auto& item : list) {
            // Starts empty for each item, so a null item, which text() skips, ends up in the list
            // as "".
            std::string s;
            text(s)(item);
            items.push_back(std::move(s));
        }
        // Assigned only after every item has passed, so a mistyped item leaves the former list in
        // place.
        out = std::move(items);
    };
}

}  // namespace

// The order of the calls is the order of the keys in the output, and each BeginObject or
// BeginArray needs its matching End. Optional parts differ in form: completedPhases is written
// even when unset, while boot and architectures are left out.
std::string ToJSON(const Config& c) {
    central::json::Writer w;
    w.BeginObject();
    w.Key("ostracloud").BeginObject();
    w.Key("repository").String(c.Ostracloud.Repository);
    w.Key("currentPhase").String(c.Ostracloud.CurrentPhase);
    w.Key("completedPhases");
    if (c.Ostracloud.CompletedPhases) {
        w.BeginArray();
        for (auto& p : *c.Ostracloud.CompletedPhases) w.String(p);
        w.EndArray();
    } else {
        // A missing list is written as null and an empty one as [], so textList restores the same
        // state when the text is read back.
        w.Null();
    }
    w.EndObject();
    w.Key("server").BeginObject().Key("port").Int(c.Server.Port).Key("host").String(c.Server.Host);
    if (!c.Server.Boot.Listen.empty())
        w.Key("boot").BeginObject().Key("listen").String(c.Server.Boot.Listen).EndObject();
    w.EndObject();
    w.Key("cloud").BeginObject();
    w.Key("domain").String(c.Zirer.Domain);
    w.Key("internalDomain").String(c.Zirer.InternalDomain);
    w.Key("dns").BeginObject().Key("ip").String(c.Zirer.DNS.IP).EndObject();
    w.Key("router").BeginObject().Key("ip").String(c.Zirer.Router.IP).EndObject();
    w.Key("dhcpRange").String(c.Zirer.DHCPRange);
    w.Key("dnsmasq").BeginObject().Key("interface").String(c.Zirer.Dnsmasq.Interface).EndObject();
    w.EndObject();
    w.Key("cluster").BeginObject();
    w.Key("endpointIp").String(c.Cluster.EndpointIP);
    w.Key("nodes").BeginObject().Key("talos").BeginObject().Key("version").String(
        c.Cluster.Nodes.Talos.Version);
    // Tests whether the list is present, not whether it has items: a present, empty list still
    // writes "architectures": [].
    if (const auto& archs = c.Cluster.Nodes.Talos.Architectures) {
        w.Key("architectures").BeginArray();
        for (auto& a : *archs) w.String(a);
        w.EndArray();
    }
    // Closes talos, nodes and cluster, in that order; the next call closes the document itself.
    w.EndObject().EndObject().EndObject();
    w.EndObject();
    return w.Text();
}

// Keeps the parsed document rather than a decoded Config, because only the document can tell a key
// that was not sent from one sent with an empty value.
struct Patch::Doc {
    json value;
};

namespace {

// Decodes doc onto c: what doc names replaces, the rest of c stays.
Result<void> decodeOnto(const json& doc, Config& c) {
    // Fields are written while the document is walked, so a failure halfway leaves c partly
    // changed. Callers therefore pass a Config they can throw away or a copy. No TypeError or JSON
    // library exception leaves here; both become a failed Result.
    try {
        auto& o = c.Ostracloud;
        auto& cl = c.Zirer;
        object(
            doc,
            {
                {"ostracloud",
                 [&](const json& v) {
                     object(v, {{"repository", text(o.Repository)},
                                {"currentPhase", text(o.CurrentPhase)},
                                {"completedPhases", textList(o.CompletedPhases)}});
                 }},
                {"server",
                 [&](const json& v) {
                     object(v, {{"port",
                                 [&](const json& p) {
                                     if (p.is_null()) return;
                                     // Only integer literals pass: 8080 is stored, 8080.0 and
                                     // "8080" fail. The parser keeps non-negative numbers as
                                     // unsigned, so 9223372036854775808 would wrap to a negative
                                     // port in the int64_t conversion if the bound were not tested
                                     // first.
                                     if (p.is_number_integer()) {
                                         if (p.is_number_unsigned() &&
                                             p.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
                                             throw TypeError{};
                                         c.Server.Port = p.get<int64_t>();
                                         return;
                                     }
                                     throw TypeError{};
                                 }},
                                {"host", text(c.Server.Host)},
                                {"boot", [&](const json& b) {
                                     object(b, {{"listen", text(c.Server.Boot.Listen)}});
                                 }}});
                 }},
                {"cloud",
                 [&](const json& v) {
                     object(v, {{"domain", text(cl.Domain)},
                                {"internalDomain", text(cl.InternalDomain)},
                                {"dns",
                                 [&](const json& d) {
                                     object(d, {{"ip", text(cl.DNS.IP)}});
                                 }},
                                {"router",
                                 [&](const json& r) {
                                     object(r, {{"ip", text(cl.Router.IP)}});
                                 }},
                                {"dhcpRange", text(cl.DHCPRange)},
                                {"dnsmasq", [&](const json& d) {
                                     object(d, {{"interface", text(cl.Dnsmasq.Interface)}});
                                 }}});
                 }},
                {"cluster",
                 [&](const json& v) {
                     object(v,
                            {{"endpointIp", text(c.Cluster.EndpointIP)},
                             {"nodes", [&](const json& n) {
                                  object(
                                      n,
                                      {{"talos", [&](const json& t) {
                                            object(
                                                t,
                                                {{"version", text(c.Cluster.Nodes.Talos.Version)},
                                                 {"architectures",
                                                  textList(c.Cluster.Nodes.Talos.Architectures)}});
                                        }}});
                              }}});
                 }},
            });
    } catch (const TypeError&) {
        return fail("json: cannot unmarshal value of the wrong type into config.Config");
    } catch (const json::exception& e) {
        return fail(e.what());
    }
    return {};
}

}  // namespace

Result<Patch> Patch::FromJSON(std::string_view body) {
    auto parsed = central::json::ParseFirst(body);
    if (!parsed) return std::unexpected(parsed.error());
    // A trial decode finds mistyped values now, so that ApplyTo cannot fail later.
    Config trial;
    // Must come before the document is moved into the Patch below. The trial values themselves are
    // discarded.
    if (auto st = decodeOnto(*parsed, trial); !st) return std::unexpected(st.error());
    Patch p;
    // The document is const and shared, so copies of a Patch point at one document and cannot
    // change it for each other.
    p.doc_ = std::make_shared<const Doc>(Doc{std::move(*parsed)});
    return p;
}

// Works on its own copy of the configuration and returns it. A Patch without a document returns
// base unchanged. The result can be ignored because type checks depend on the document alone, not
// on base, and this document has already passed them.
Config Patch::ApplyTo(Config base) const {
    if (doc_) (void)decodeOnto(doc_->value, base);
    return base;
}

Result<Config> FromJSON(std::string_view body) {
    auto patch = Patch::FromJSON(body);
    if (!patch) return std::unexpected(patch.error());
    // Keys the text does not name keep the defaults of a fresh Config.
    return patch->ApplyTo(Config{});
}

}  // namespace central::config
