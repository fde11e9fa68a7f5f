// Writing the configuration file: fixed key order, four-space indentation, sequences
// indented under their key, and per-value scalar styles chosen the way the YAML writer the
// format was defined with chooses them (plain when the text reads back as the same string,
// else single or double quotes; literal blocks for multi-line text).

#include "api/internal/config/config.hpp"
#include "api/internal/config/scalar.hpp"

namespace central::config {
namespace {

enum class Style { Plain, Single, Double, Literal };

bool isBreak(unsigned char c) { return c == '\n' || c == '\r'; }
bool isBlankZ(std::string_view s, size_t i) {
    return i >= s.size() || s[i] == ' ' || s[i] == '\t' || isBreak(static_cast<unsigned char>(s[i]));
}

// decode one UTF-8 character; invalid bytes count as single special characters.
uint32_t runeAt(std::string_view s, size_t i, size_t& width) {
    auto c = static_cast<unsigned char>(s[i]);
    width = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (i + width > s.size()) width = 1;
    if (width == 1) return c;
    uint32_t r = c & (0x7F >> width);
    for (size_t k = 1; k < width; ++k) r = (r << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return r;
}

bool isPrintable(uint32_t r) {
    return r == 0x0A || (r >= 0x20 && r <= 0x7E) || r == 0x85 || (r >= 0xA0 && r <= 0xD7FF) ||
           (r >= 0xE000 && r <= 0xFFFD && r != 0xFEFF) || (r >= 0x10000 && r <= 0x10FFFF);
}

struct Analysis {
    bool blockPlain = true, singleQuoted = true, block = true;
};

Analysis analyze(std::string_view v) {
    Analysis a;
    if (v.empty()) {
        a.block = false;
        return a;
    }
    bool blockIndicators = false, lineBreaks = false, special = false, tabs = false;
    bool leadingSpace = false, leadingBreak = false, trailingSpace = false, trailingBreak = false;
    bool breakSpace = false, spaceBreak = false, prevSpace = false, prevBreak = false;
    if (v.size() >= 3 && (v.substr(0, 3) == "---" || v.substr(0, 3) == "...")) blockIndicators = true;
    bool precededByWs = true;
    for (size_t i = 0, w = 1; i < v.size(); i += w) {
        uint32_t r = runeAt(v, i, w);
        bool followedByWs = isBlankZ(v, i + w);
        char c = v[i];
        if (i == 0) {
            switch (c) {
            case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*': case '!':
            case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
                blockIndicators = true; break;
            case '?': case ':':
            case '-':
                if (followedByWs) blockIndicators = true;
                break;
            default: break;
            }
        } else {
            if (c == ':' && followedByWs) blockIndicators = true;
            if (c == '#' && precededByWs) blockIndicators = true;
        }
        if (c == '\t') tabs = true;
        else if (!isPrintable(r) || (w == 1 && r >= 0x80)) special = true;
        if (c == ' ') {
            if (i == 0) leadingSpace = true;
            if (i + w == v.size()) trailingSpace = true;
            if (prevBreak) breakSpace = true;
            prevSpace = true;
            prevBreak = false;
        } else if (isBreak(static_cast<unsigned char>(c)) || r == 0x85 || r == 0x2028 || r == 0x2029) {
            lineBreaks = true;
            if (i == 0) leadingBreak = true;
            if (i + w == v.size()) trailingBreak = true;
            if (prevSpace) spaceBreak = true;
            prevSpace = false;
            prevBreak = true;
        } else {
            prevSpace = prevBreak = false;
        }
        precededByWs = isBlankZ(v, i);
    }
    if (leadingSpace || leadingBreak || trailingSpace || trailingBreak) a.blockPlain = false;
    if (trailingSpace) a.block = false;
    if (breakSpace) a.blockPlain = a.singleQuoted = false;
    if (spaceBreak || tabs || special) a.blockPlain = a.singleQuoted = false;
    if (spaceBreak || special) a.block = false;
    if (lineBreaks) a.blockPlain = false;
    if (blockIndicators) a.blockPlain = false;
    return a;
}

// readsAsOtherType: a plain rendering would read back as null, bool, number or time,
// or as one of the numbers or booleans of the older YAML version.
bool readsAsOtherType(const std::string& s) {
    return scalar::Resolve(s).kind != scalar::Kind::Str || scalar::IsBase60Float(s) || scalar::IsOldBool(s);
}

void writeDouble(std::string& out, std::string_view v) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '"';
    for (size_t i = 0, w = 1; i < v.size(); i += w) {
        uint32_t r = runeAt(v, i, w);
        bool invalid = w == 1 && r >= 0x80;
        if (!invalid && isPrintable(r) && r != '\n' && r != '"' && r != '\\' && r != 0x85 && r != 0x2028 &&
            r != 0x2029 && r != 0xFEFF) {
            out.append(v.substr(i, w));
            continue;
        }
        switch (r) {
        case 0: out += "\\0"; break;
        case 7: out += "\\a"; break;
        case 8: out += "\\b"; break;
        case 9: out += "\\t"; break;
        case 0xA: out += "\\n"; break;
        case 0xB: out += "\\v"; break;
        case 0xC: out += "\\f"; break;
        case 0xD: out += "\\r"; break;
        case 0x1B: out += "\\e"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 0x85: out += "\\N"; break;
        case 0xA0: out += "\\_"; break;
        case 0x2028: out += "\\L"; break;
        case 0x2029: out += "\\P"; break;
        default: {
            int digits = r <= 0xFF ? 2 : r <= 0xFFFF ? 4 : 8;
            out += digits == 2 ? "\\x" : digits == 4 ? "\\u" : "\\U";
            for (int k = digits - 1; k >= 0; --k) out += hex[(r >> (4 * k)) & 0xF];
        }
        }
    }
    out += '"';
}

void writeLiteral(std::string& out, std::string_view v, int indent) {
    out += '|';
    if (v.front() == ' ' || v.front() == '\n') out += std::to_string(4);
    if (v.back() != '\n') out += '-';
    else if (v.size() == 1 || v[v.size() - 2] == '\n') out += '+';
    out += '\n';
    std::string pad(static_cast<size_t>(indent), ' ');
    size_t start = 0;
    std::string_view body = v.back() == '\n' ? v.substr(0, v.size() - 1) : v;
    while (start <= body.size()) {
        size_t nl = body.find('\n', start);
        std::string_view line = body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty()) out += pad;
        out += line;
        out += '\n';
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}

// scalar appends the value after "key: " (or "- "), with the final line break.
void writeScalar(std::string& out, const std::string& v, int indent) {
    Analysis a = analyze(v);
    Style style = Style::Plain;
    if (v.find('\n') != std::string::npos) style = Style::Literal;
    else if (readsAsOtherType(v)) style = Style::Double;
    if (style == Style::Plain && !a.blockPlain) style = Style::Single;
    if (style == Style::Single && !a.singleQuoted) style = Style::Double;
    if (style == Style::Literal && !a.block) style = Style::Double;
    switch (style) {
    case Style::Plain: out += v; break;
    case Style::Single:
        out += '\'';
        for (char c : v) {
            if (c == '\'') out += '\'';
            out += c;
        }
        out += '\'';
        break;
    case Style::Double: writeDouble(out, v); break;
    case Style::Literal: writeLiteral(out, v, indent); return;
    }
    out += '\n';
}

void key(std::string& out, int indent, std::string_view name) {
    out.append(static_cast<size_t>(indent), ' ');
    out += name;
    out += ':';
}

void field(std::string& out, int indent, std::string_view name, const std::string& value) {
    key(out, indent, name);
    out += ' ';
    writeScalar(out, value, indent + 4);
}

}  // namespace

std::string MarshalYAML(const Config& cfg) {
    std::string out;
    out += "ostracloud:\n";
    field(out, 4, "repository", cfg.Ostracloud.Repository);
    field(out, 4, "currentPhase", cfg.Ostracloud.CurrentPhase);
    key(out, 4, "completedPhases");
    if (!cfg.Ostracloud.CompletedPhases || cfg.Ostracloud.CompletedPhases->empty()) {
        out += " []\n";
    } else {
        out += '\n';
        for (auto& item : *cfg.Ostracloud.CompletedPhases) {
            out += "        - ";
            writeScalar(out, item, 10);
        }
    }
    out += "server:\n";
    key(out, 4, "port");
    out += ' ' + std::to_string(cfg.Server.Port) + '\n';
    field(out, 4, "host", cfg.Server.Host);
    // The boot keys came later: files that never set them keep their old layout.
    if (!cfg.Server.Boot.Listen.empty()) {
        out += "    boot:\n";
        field(out, 8, "listen", cfg.Server.Boot.Listen);
    }
    out += "cloud:\n";
    field(out, 4, "domain", cfg.Zirer.Domain);
    field(out, 4, "internalDomain", cfg.Zirer.InternalDomain);
    out += "    dns:\n";
    field(out, 8, "ip", cfg.Zirer.DNS.IP);
    out += "    router:\n";
    field(out, 8, "ip", cfg.Zirer.Router.IP);
    field(out, 4, "dhcpRange", cfg.Zirer.DHCPRange);
    out += "    dnsmasq:\n";
    field(out, 8, "interface", cfg.Zirer.Dnsmasq.Interface);
    out += "cluster:\n";
    field(out, 4, "endpointIp", cfg.Cluster.EndpointIP);
    out += "    nodes:\n";
    out += "        talos:\n";
    field(out, 12, "version", cfg.Cluster.Nodes.Talos.Version);
    if (const auto& archs = cfg.Cluster.Nodes.Talos.Architectures) {
        key(out, 12, "architectures");
        if (archs->empty()) {
            out += " []\n";
        } else {
            out += '\n';
            for (auto& a : *archs) {
                out += "                - ";
                writeScalar(out, a, 18);
            }
        }
    }
    return out;
}

}  // namespace central::config
