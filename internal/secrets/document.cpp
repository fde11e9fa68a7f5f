// A whole sops document: its metadata, the walk that decrypts or encrypts every value in
// document order, and the MAC over the values.

#include <ctime>
#include <unordered_map>

#include "internal/secrets/age.hpp"
#include "internal/secrets/crypto.hpp"
#include "internal/secrets/enc.hpp"
#include "internal/secrets/secrets.hpp"
#include "internal/yaml/yaml.hpp"

namespace ostra::secrets {

using value::Value;

namespace {

// Deeper documents are refused: the walks recurse.
constexpr int kMaxDepth = 1000;
// More recipients than this are refused: each one may cost a key agreement per identity.
constexpr size_t kMaxRecipients = 256;
// The version written into the metadata: the sops release whose format this is.
constexpr std::string_view kVersion = "3.8.1";

// Key types of sops that ostra does not have, by their metadata key.
struct Foreign {
    const char* key;
    const char* name;
};
// These stand as lists in the metadata; readMetadata notes the ones that are not empty, and Seal
// writes all five back as empty lists.
constexpr Foreign kForeign[] = {{"kms", "AWS KMS"},
                                {"gcp_kms", "GCP KMS"},
                                {"azure_kv", "Azure Key Vault"},
                                {"hc_vault", "HashiCorp Vault"},
                                {"pgp", "PGP"}};

// Documents come text-keyed (as the store reads them) or in document order (general mappings).
bool isMapping(const Value& v) { return v.IsMap() || v.IsAnyMap(); }

// Null for a missing key and also when m is no mapping, so callers need no type test first. The
// pointer leads into m and lasts as long as m is left unchanged. An ordered mapping is searched
// entry by entry, and the first match counts.
const Value* find(const Value& m, std::string_view key) {
    if (m.IsMap()) return m.AsMap() ? m.AsMap()->Find(key) : nullptr;
    if (!m.IsAnyMap() || !m.AsAnyMap()) return nullptr;
    for (const auto& [k, v] : m.AsAnyMap()->entries)
        if (k.IsString() && k.AsString() == key) return &v;
    return nullptr;
}

// A missing entry and one that is not text both read as empty.
std::string text(const Value* v) { return v && v->IsString() ? v->AsString() : std::string(); }

// A cheap test before decoding: sops writes its mapping at the start of a line in YAML, as
// a quoted key in JSON (which is YAML too).
bool mayBeSops(std::string_view text) {
    // A hit proves nothing, as a comment or a text may hold the same words. It just saves parsing
    // files that cannot match; readMetadata decides.
    return text.substr(0, 5) == "sops:" || text.find("\nsops:") != std::string_view::npos ||
           text.find("\"sops\"") != std::string_view::npos;
}

std::string joinList(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// UTC in 20 characters, which with the closing zero fit into buf.
std::string nowRfc3339() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Locations serve the messages and the kept map: password under db gives db.password. List items
// get their index from the walks, as in hosts[0].
std::string child(const std::string& loc, std::string_view key) {
    return loc.empty() ? std::string(key) : loc + "." + std::string(key);
}

}  // namespace

// What a Sealed holds between reading and writing. open fills it in steps: the metadata first,
// then the data key from unlock, then the plain values and kept from Opener. Sealer reads it to
// encrypt, while SetRecipients and Rotate change the key entries.
struct Sealed::State {
    std::string name;
    // The 32 bytes under which the values and the MAC are encrypted; empty until unlock or Create
    // sets it.
    std::string dataKey;
    // The data key encrypted for one recipient, as age armor text.
    struct Wrapped {
        std::string recipient, enc;
    };
    std::vector<Wrapped> age;
    // Keys with this ending leave their values in clear, along with everything beneath them. The
    // default holds when the file names none; an empty one switches the rule off.
    std::string unencryptedSuffix{kUnencryptedSuffix};
    // When set, values left in clear do not enter the MAC, in Opener and Sealer alike.
    bool macOnlyEncrypted = false;
    std::vector<std::string> foreign;  // names of other key types the file also has
    Value plain;
    // What each encrypted value was when read, by location: kept when unchanged.
    struct Kept {
        // bytes is plaintext, hence the wiping in the destructor. type is compared along with it,
        // so a value that changed only its type is encrypted anew.
        std::string type, bytes, enc;
    };
    std::unordered_map<std::string, Kept> kept;

    ~State() {
        detail::Wipe(dataKey);
        for (auto& [loc, k] : kept) detail::Wipe(k.bytes);
    }
};

namespace {

using State = Sealed::State;

// mac is still encrypted here, and lastModified is the associated data it is decrypted with, so
// both stay exactly as the file has them.
struct Metadata {
    State state;
    std::string lastModified, mac;
};

// The `sops` mapping of an ordered document; nothing when the document has none.
Result<std::optional<Metadata>> readMetadata(const Value& doc, const std::string& name) {
    const Value* sops = find(doc, "sops");
    // A mapping that happens to be called sops is not enough: without a mac or a version the
    // document counts as plain.
    if (!sops || !isMapping(*sops) || (!find(*sops, "mac") && !find(*sops, "version")))
        return std::nullopt;
    Metadata m;
    m.state.name = name;
    // These settings change which values are encrypted or how the data key is put together, so
    // passing over one would misread the file. Nil, empty text and 0 count as not set; an empty
    // list does not.
    for (const char* unsupported :
         {"key_groups", "shamir_threshold", "encrypted_suffix", "encrypted_regex",
          "unencrypted_regex", "encrypted_comment_regex", "unencrypted_comment_regex"}) {
        const Value* v = find(*sops, unsupported);
        if (v && !v->IsNil() && !(v->IsString() && v->AsString().empty()) &&
            !(v->IsInteger() && v->AsInt() == 0)) {
            return fail(
                name + " uses the sops setting " + unsupported +
                ", which ostra does not support: decrypt it with sops and encrypt it with 'ostra secret encrypt'");
        }
    }
    if (const Value* suffix = find(*sops, "unencrypted_suffix"); suffix && suffix->IsString()) {
        m.state.unencryptedSuffix = suffix->AsString();
    }
    if (const Value* only = find(*sops, "mac_only_encrypted"); only && only->IsBool())
        m.state.macOnlyEncrypted = only->AsBool();
    if (const Value* age = find(*sops, "age"); age && age->IsList() && age->AsList()) {
        // Counted before the loop, so an oversized list costs no recipient checks.
        if (age->AsList()->items.size() > kMaxRecipients)
            return fail(name + ": too many age recipients");
        for (const Value& e : age->AsList()->items) {
            State::Wrapped w{text(find(e, "recipient")), text(find(e, "enc"))};
            // Both are written back as they are: only a real recipient and armor may pass.
            bool armor = !w.enc.empty();
            // Seal pastes this text into the YAML by hand, so one character outside printable
            // ASCII and line ends spoils the entry.
            for (char c : w.enc)
                armor = armor && ((c >= ' ' && c <= '~') || c == '\n' || c == '\r');
            if (!armor || !CheckRecipient(w.recipient))
                return fail(name + ": malformed age entry in the sops metadata");
            // Seal indents the armor itself, so blanks around it go. An enc of nothing but blanks
            // is empty after this loop, and the erase below then has nothing to remove.
            while (!w.enc.empty() &&
                   (w.enc.back() == '\n' || w.enc.back() == '\r' || w.enc.back() == ' '))
                w.enc.pop_back();
            w.enc.erase(0, w.enc.find_first_not_of(" \r\n"));
            m.state.age.push_back(std::move(w));
        }
    }
    // An empty list stands for a key type that is not in use, and so does not count.
    for (const Foreign& f : kForeign) {
        const Value* v = find(*sops, f.key);
        if (v && v->IsList() && v->Size() > 0) m.state.foreign.push_back(f.name);
    }
    m.lastModified = text(find(*sops, "lastmodified"));
    m.mac = text(find(*sops, "mac"));
    return m;
}

// Finds the data key by trying the age entries against all our identities until one yields 32
// bytes, and stores it in s.dataKey. Having no age entry, no identity, or none that fits each
// gives its own message.
Result<void> unlock(State& s) {
    if (s.age.empty()) {
        std::string which =
            s.foreign.empty() ? "no key ostra knows" : joinList(s.foreign) + " keys";
        return fail(
            s.name + " is encrypted with " + which +
            " and no age recipient; ostra reads only age: " +
            "add an age recipient with sops (sops updatekeys, or sops -r -i --add-age age1... " +
            s.name + ")");
    }
    Identities ids = OSTRA_TRY(FindIdentities());
    std::vector<std::string> recipients;
    for (const auto& w : s.age) recipients.push_back(w.recipient);
    if (ids.keys.empty()) {
        return fail(
            "no age identity found to decrypt " + s.name + " (looked in: " + joinList(ids.tried) +
            "); it is encrypted for " + joinList(recipients) +
            ": put the key of one of them in the default key file or name its file in SOPS_AGE_KEY_FILE");
    }
    // The entries named for one of our identities first: each other one costs key agreements.
    std::vector<const State::Wrapped*> order;
    // Two rounds over the entries, taking the named ones in the first: with entries A, B, C and an
    // identity for B the order is B, A, C. The pointers hold because s.age does not change here.
    for (int mine = 1; mine >= 0; --mine) {
        for (const auto& w : s.age) {
            bool named = false;
            for (const auto& id : ids.keys) named = named || id.recipient == w.recipient;
            if (named == (mine == 1)) order.push_back(&w);
        }
    }
    std::string lastError;
    for (const State::Wrapped* e : order) {
        const State::Wrapped& w = *e;
        bool noMatch = false;
        auto key = detail::Decrypt(w.enc, ids.keys, &noMatch);
        // A key of another length cannot serve AES-256, so it is wiped and the next entry is
        // tried.
        if (key && key->size() == 32) {
            s.dataKey = std::move(*key);
            return {};
        }
        if (key) detail::Wipe(*key);
        // An entry that is simply not for us needs no mention; another failure is kept for the
        // message, the last one winning.
        if (!key && !noMatch) lastError = key.error().message();
    }
    std::vector<std::string> have;
    for (const auto& id : ids.keys) have.push_back(id.recipient);
    std::string msg = "none of the age identities found (in: " + joinList(ids.tried) + "; for " +
                      joinList(have) + ") can decrypt " + s.name + ", which is encrypted for " +
                      joinList(recipients) + ": use the key of one of its recipients";
    if (!lastError.empty()) msg += " (" + lastError + ")";
    return fail(msg);
}

// Decrypts every value of the ordered document in document order, hashing each one.
class Opener {
public:
    // keep: each value's ciphertext is kept for writing back.
    Opener(State& s, CheckResult* report, bool keep)
        : s_(s), report_(report), keep_(keep), gcm_(s.dataKey) {}

    // Starts with everything due to be encrypted, until a suffix says otherwise. Meant for one
    // call per Opener, because the hash runs on.
    Result<Value> Run(const Value& doc) {
        std::string loc;
        std::vector<std::string_view> keys;
        Value out = OSTRA_TRY(walk(doc, loc, keys, true, 0, true));
        return out;
    }
    // Ends the hash, so it is called once, after Run.
    std::string Mac() { return hash_.HexUpper(); }

private:
    Result<void> entry(Value& out, std::string_view key, const Value& v, const std::string& loc,
                       std::vector<std::string_view>& keys, bool encrypted, int depth) {
        std::string sub = child(loc, key);
        // keys holds views into the document, which must outlive the walk. An error skips the
        // pop_back, which does no harm because it ends the whole walk.
        keys.push_back(key);
        const std::string& suffix = s_.unencryptedSuffix;
        // Once off it stays off further down: with the suffix _clear, everything below notes_clear
        // is taken as plain, whatever its own keys are called.
        bool enc = encrypted && !(!suffix.empty() && key.ends_with(suffix));
        Value value = OSTRA_TRY(walk(v, sub, keys, enc, depth + 1, false));
        keys.pop_back();
        // Keys come in the store's order, which mostly is byte order: the hint saves a search.
        auto& entries = out.AsMap()->entries;
        entries.insert_or_assign(entries.end(), std::string(key), std::move(value));
        return {};
    }

    Result<Value> walk(const Value& in, std::string& loc, std::vector<std::string_view>& keys,
                       bool encrypted, int depth, bool top) {
        if (depth > kMaxDepth)
            return fail(s_.name + " nests deeper than " + std::to_string(kMaxDepth) + " levels");
        if (in.IsMap()) {
            Value out = Value::MakeMap();
            if (!in.AsMap()) return out;
            for (const yaml::MapEntry* e : yaml::KeyOrder(*in.AsMap())) {
                // The metadata is not a value, so it is neither decrypted here nor hashed. Further
                // down, a key called sops is an ordinary one.
                if (top && e->first == "sops") continue;
                OSTRA_CHECK(entry(out, e->first, e->second, loc, keys, encrypted, depth));
            }
            return out;
        }
        if (in.IsAnyMap()) {
            Value out = Value::MakeMap();
            if (!in.AsAnyMap()) return out;
            for (const auto& [k, v] : in.AsAnyMap()->entries) {
                if (!k.IsString())
                    return fail(s_.name +
                                " has a key that is not text, which the sops format cannot hold");
                if (top && k.AsString() == "sops") continue;
                OSTRA_CHECK(entry(out, k.AsString(), v, loc, keys, encrypted, depth));
            }
            return out;
        }
        if (in.IsList()) {
            std::vector<Value> items;
            if (in.AsList()) {
                size_t i = 0;
                for (const Value& item : in.AsList()->items) {
                    // The index goes into loc but not into keys: hosts[0] and hosts[1] share the
                    // associated data "hosts:", and it is the hash, taking them in turn, that
                    // depends on their order.
                    std::string sub = loc + "[" + std::to_string(i++) + "]";
                    items.push_back(OSTRA_TRY(walk(item, sub, keys, encrypted, depth + 1, false)));
                }
            }
            return Value::MakeList(std::move(items));
        }
        if (top) return fail(s_.name + " is not a mapping");
        // Nil and empty text are stored as they are, neither hashed nor reported. Sealer does the
        // same, and the MACs agree only if both do.
        if (in.IsNil()) return in;
        if (in.IsString() && in.AsString().empty()) return in;
        // Values in clear. Below a clear key that is normal; elsewhere it ends the reading or,
        // with a report, is noted and hashed so that the check goes on.
        if (!encrypted || !(in.IsString() && detail::IsEnc(in.AsString()))) {
            if (encrypted) {
                if (!report_) {
                    return fail(s_.name + ": the value at " + loc +
                                " is not encrypted: the file was changed outside ostra or sops");
                }
                report_->clearPaths.push_back(loc);
            }
            if (encrypted || !s_.macOnlyEncrypted) hash_.Update(detail::ScalarBytes(in));
            return in;
        }
        std::string aad;
        // Each key is followed by a colon: password under db gives "db:password:". The value is
        // authenticated together with this path, so one moved under another key fails to decrypt.
        for (auto k : keys) (aad += k) += ':';
        auto parsed = detail::ParseEnc(in.AsString());
        Result<Value> plain = parsed ? detail::DecryptScalar(*parsed, gcm_, aad)
                                     : Result<Value>(std::unexpected(parsed.error()));
        if (!plain) {
            if (!report_) {
                return fail(s_.name + ": the value at " + loc + " " + plain.error().message() +
                            ": the file was changed outside ostra or sops");
            }
            // Nil stands in for the value, so that one walk can list several broken paths.
            report_->brokenPaths.push_back(loc);
            return Value();
        }
        std::string bytes = detail::ScalarBytes(*plain);
        // An encrypted comment is decrypted like the rest but has no part in the MAC.
        if (parsed->type != "comment") hash_.Update(bytes);
        if (keep_)
            s_.kept[loc] = State::Kept{detail::ScalarType(*plain), std::move(bytes), in.AsString()};
        else
            detail::Wipe(bytes);
        return plain;
    }

    State& s_;
    // Null means strict: the first bad value ends the walk. Otherwise bad values are collected
    // here and the walk goes on.
    CheckResult* report_;
    bool keep_;
    // Takes the data key when the Opener is built, so unlock must have run before.
    detail::Gcm gcm_;
    detail::Sha512 hash_;
};

// The stored MAC is itself an encrypted value, bound to lastmodified, so a changed time stamp
// fails like a changed value. A MAC that cannot be read counts as no match, not as an error.
Result<bool> macMatches(const Metadata& m, const State& s, const std::string& computed) {
    auto parsed = detail::ParseEnc(m.mac);
    if (!parsed) return false;
    auto stored = detail::DecryptScalar(*parsed, s.dataKey, m.lastModified);
    if (!stored || !stored->IsString()) return false;
    return stored->AsString() == computed;
}

// Opens text: nothing when it is not a sops document.
Result<std::optional<std::unique_ptr<State>>> open(std::string_view text, const std::string& name,
                                                   CheckResult* report, bool* macOk,
                                                   bool keep = true) {
    if (!mayBeSops(text)) return std::nullopt;
    Value doc = OSTRA_TRY(yaml::Decode(text));
    auto meta = OSTRA_TRY(readMetadata(doc, name));
    if (!meta) return std::nullopt;
    // State declares a destructor and so has no implicit move: this copies. No data key is in it
    // yet.
    auto state = std::make_unique<State>(std::move(meta->state));
    // Comes before any Opener, which needs the data key.
    OSTRA_CHECK(unlock(*state));
    // The MAC follows document order. ostra writes keys in the store's order, so that order
    // is tried first; a file sops wrote is read again in its own order.
    bool ok = false;
    // Each pass has its own Opener, since the hash must start over. The second runs only when the
    // first one's MAC did not match; an error from a walk ends the loop at once.
    for (int pass = 0; pass < 2 && !ok; ++pass) {
        if (pass == 1) {
            doc = OSTRA_TRY(yaml::DecodeInOrder(text));
            // The first pass has filled kept and the report; its findings must not mix with those
            // of the second.
            state->kept.clear();
            if (report) *report = CheckResult{};
        }
        Opener opener(*state, report, keep);
        state->plain = OSTRA_TRY(opener.Run(doc));
        ok = OSTRA_TRY(macMatches(*meta, *state, opener.Mac()));
    }
    if (macOk) *macOk = ok;
    // With a report a mismatch is a finding, not a failure, and the state is still returned.
    if (!ok && !report) {
        return fail(
            name +
            ": MAC mismatch: the file was changed outside ostra or sops (see 'ostra secret check')");
    }
    return state;
}

// Encrypts a plain document in the order the store writes it, hashing each value.
class Sealer {
public:
    // Borrows the state for its settings and kept values, so s must outlive the Sealer.
    explicit Sealer(const State& s) : s_(s), gcm_(s.dataKey) {}

    // Returns a new tree with ciphertext in place of the values to be encrypted; plain itself is
    // not changed.
    Result<Value> Run(const Value& plain) {
        std::string loc;
        std::vector<std::string_view> keys;
        return walk(plain, loc, keys, true, 0);
    }
    std::string Mac() { return hash_.HexUpper(); }

private:
    Result<Value> walk(const Value& in, std::string& loc, std::vector<std::string_view>& keys,
                       bool encrypted, int depth) {
        if (depth > kMaxDepth)
            return fail(s_.name + " would nest deeper than " + std::to_string(kMaxDepth) +
                        " levels");
        if (in.IsAnyMap())
            return fail(s_.name + ": a key at " + (loc.empty() ? "the top" : loc) +
                        " is not text, which the sops format cannot hold");
        if (in.IsMap()) {
            Value out = Value::MakeMap();
            if (!in.AsMap()) return out;
            for (const yaml::MapEntry* e : yaml::KeyOrder(*in.AsMap())) {
                std::string_view key = e->first;
                // Opener skips this key at the top, so a value stored there would be lost on
                // reading; deeper down the name is free.
                if (depth == 0 && key == "sops")
                    return fail("the top-level key sops is reserved for the encryption metadata");
                const Value& v = e->second;
                std::string sub = child(loc, key);
                keys.push_back(key);
                // Must decide as Opener does: a value left in clear where Opener expects
                // ciphertext would make it refuse the file.
                bool enc =
                    encrypted &&
                    !(!s_.unencryptedSuffix.empty() && key.size() >= s_.unencryptedSuffix.size() &&
                      key.substr(key.size() - s_.unencryptedSuffix.size()) == s_.unencryptedSuffix);
                Value value = OSTRA_TRY(walk(v, sub, keys, enc, depth + 1));
                keys.pop_back();
                auto& entries = out.AsMap()->entries;
                entries.emplace_hint(entries.end(), std::string(key), std::move(value));
            }
            return out;
        }
        if (in.IsList()) {
            std::vector<Value> items;
            if (in.AsList()) {
                size_t i = 0;
                for (const Value& item : in.AsList()->items) {
                    std::string sub = loc + "[" + std::to_string(i++) + "]";
                    items.push_back(OSTRA_TRY(walk(item, sub, keys, encrypted, depth + 1)));
                }
            }
            return Value::MakeList(std::move(items));
        }
        if (depth == 0) return fail(s_.name + " must be a mapping to be encrypted");
        if (in.IsNil() || (in.IsString() && in.AsString().empty())) return in;
        if (!in.IsString() && !in.IsBool() && !in.IsInteger() && !in.IsFloat()) {
            return fail(s_.name + ": the value at " + loc + " cannot be encrypted");
        }
        std::string bytes = detail::ScalarBytes(in);
        // The same rule as in Opener, or the MAC written here would not match the one computed on
        // reading.
        if (!encrypted) {
            if (!s_.macOnlyEncrypted) hash_.Update(bytes);
            detail::Wipe(bytes);
            return in;
        }
        hash_.Update(bytes);
        // An unchanged value at the same location gets its old ciphertext back: change one of ten
        // values and the other nine keep theirs. It has been hashed above all the same, as the MAC
        // covers it.
        auto kept = s_.kept.find(loc);
        if (kept != s_.kept.end() && kept->second.bytes == bytes &&
            kept->second.type == detail::ScalarType(in)) {
            detail::Wipe(bytes);
            return Value::String(kept->second.enc);
        }
        detail::Wipe(bytes);
        std::string aad;
        // The same path text as Opener builds, so that the value decrypts at the place it is
        // written to.
        for (auto k : keys) (aad += k) += ':';
        return Value::String(OSTRA_TRY(detail::EncryptScalar(in, gcm_, aad)));
    }

    const State& s_;
    detail::Gcm gcm_;
    detail::Sha512 hash_;
};

// "key: value" lines of one metadata entry, indented under "sops:".
Result<void> appendEntry(std::string& out, std::string_view key, Value v) {
    // A mapping of one entry goes through yaml::Encode, which leaves the YAML form to the encoder;
    // each line is then moved in by four spaces.
    Value one = Value::MakeMap();
    one.AsMap()->entries.emplace(std::string(key), std::move(v));
    std::string text = OSTRA_TRY(yaml::Encode(one));
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        // For a last line without a line end: with the 6 characters of "mac: x", nl becomes 5, all
        // 6 are copied, and start = 6 ends the loop.
        if (nl == std::string::npos) nl = text.size() - 1;
        out += "    ";
        out.append(text, start, nl - start + 1);
        start = nl + 1;
    }
    return {};
}

}  // namespace

// unique_ptr needs the complete State to destroy it, so these members are defined below its
// definition. A Sealed that was moved from has no state and may just be destroyed or assigned to.
Sealed::Sealed(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sealed::Sealed(Sealed&&) noexcept = default;
Sealed& Sealed::operator=(Sealed&&) noexcept = default;
Sealed::~Sealed() = default;

// Passes no report, so a damaged value or MAC is an error; the ciphertexts are kept for Seal.
Result<std::optional<Sealed>> Sealed::Open(std::string_view text, const std::string& name) {
    auto state = OSTRA_TRY(open(text, name, nullptr, nullptr));
    if (!state) return std::nullopt;
    return Sealed(std::move(*state));
}

// For reading alone: with keep off, neither ciphertext nor plain bytes go into kept. The values
// move out, and the state is destroyed on return, which wipes its data key.
Result<std::optional<Value>> Read(std::string_view text, const std::string& name) {
    auto state = OSTRA_TRY(open(text, name, nullptr, nullptr, false));
    if (!state) return std::nullopt;
    return std::move((*state)->plain);
}

Result<Sealed> Sealed::Create(const std::vector<std::string>& recipients, std::string name) {
    auto state = std::make_unique<State>();
    state->name = std::move(name);
    // 32 is the length that unlock and Gcm demand. It must be set before SetRecipients, which
    // encrypts it for each recipient.
    state->dataKey = OSTRA_TRY(detail::RandomBytes(32));
    state->plain = Value::MakeMap();
    Sealed s(std::move(state));
    OSTRA_CHECK(s.SetRecipients(recipients));
    return s;
}

const Value& Sealed::Plain() const { return state_->plain; }

std::vector<std::string> Sealed::Recipients() const {
    std::vector<std::string> out;
    for (const auto& w : state_->age) out.push_back(w.recipient);
    return out;
}

// Builds the new list aside and puts it in place at the end, so a failure leaves the old one. A
// recipient already present keeps its entry, and a repeated one is dropped. A removed one loses
// its entry while the data key stays the same; Rotate makes a new one.
Result<void> Sealed::SetRecipients(const std::vector<std::string>& recipients) {
    if (recipients.empty()) return fail("at least one age recipient is needed");
    if (recipients.size() > kMaxRecipients) return fail("too many age recipients");
    std::vector<State::Wrapped> age;
    for (const std::string& r : recipients) {
        OSTRA_CHECK(CheckRecipient(r));
        bool dup = false;
        for (const auto& w : age) dup = dup || w.recipient == r;
        if (dup) continue;
        const State::Wrapped* old = nullptr;
        for (const auto& w : state_->age)
            if (w.recipient == r) old = &w;
        if (old) {
            age.push_back(*old);
        } else {
            age.push_back({r, OSTRA_TRY(detail::Encrypt(state_->dataKey, {r}))});
        }
    }
    state_->age = std::move(age);
    return {};
}

Result<void> Sealed::Rotate() {
    std::string key = OSTRA_TRY(detail::RandomBytes(32));
    std::vector<std::string> recipients = Recipients();
    detail::Wipe(state_->dataKey);
    state_->dataKey = std::move(key);
    // These ciphertexts belong to the old key; Sealer would otherwise write them into a file of
    // the new one.
    state_->kept.clear();
    // Emptied so that SetRecipients finds no old entry to keep and encrypts the new key for each
    // recipient.
    state_->age.clear();
    return SetRecipients(recipients);
}

Result<std::string> Sealed::Seal(const Value& plain) const {
    // Writing would lose those entries, as the lists for them are written empty below.
    if (!state_->foreign.empty()) {
        return fail(
            state_->name + " also has " + joinList(state_->foreign) +
            " keys, which ostra cannot keep: remove them with sops (sops updatekeys) before writing with ostra");
    }
    Sealer sealer(*state_);
    // Must finish before sealer.Mac(), which closes the hash over the values.
    Value sealed = OSTRA_TRY(sealer.Run(plain));
    // One string for two uses: it is the associated data of the MAC and is written below as
    // lastmodified, where macMatches needs the same text.
    std::string lastModified = nowRfc3339();
    std::string mac = OSTRA_TRY(
        detail::EncryptScalar(Value::String(sealer.Mac()), state_->dataKey, lastModified));

    std::string out;
    if (sealed.Size() > 0) out = OSTRA_TRY(yaml::Encode(sealed));
    out += "sops:\n";
    for (const char* empty : {"kms", "gcp_kms", "azure_kv", "hc_vault"})
        OSTRA_CHECK(appendEntry(out, empty, Value::MakeList()));
    // By hand: sops lists each entry's recipient before its wrapped key.
    out += "    age:\n";
    for (const auto& w : state_->age) {
        // A literal block: the armor lines follow at twelve spaces, two deeper than enc.
        out += "        - recipient: " + w.recipient + "\n          enc: |\n";
        for (size_t start = 0; start < w.enc.size();) {
            size_t nl = w.enc.find('\n', start);
            if (nl == std::string::npos) nl = w.enc.size();
            // Drops the CR of a CRLF: in "abc\r\n" nl is 4 and end is 3.
            size_t end = nl > start && w.enc[nl - 1] == '\r' ? nl - 1 : nl;
            out += "            ";
            out.append(w.enc, start, end - start);
            out += '\n';
            start = nl + 1;
        }
    }
    OSTRA_CHECK(appendEntry(out, "lastmodified", Value::String(lastModified)));
    OSTRA_CHECK(appendEntry(out, "mac", Value::String(mac)));
    OSTRA_CHECK(appendEntry(out, "pgp", Value::MakeList()));
    // Left out when false, which is how readMetadata takes a missing entry.
    if (state_->macOnlyEncrypted)
        OSTRA_CHECK(appendEntry(out, "mac_only_encrypted", Value::Bool(true)));
    // Written even when empty, since a missing entry would be read as the default suffix.
    OSTRA_CHECK(appendEntry(out, "unencrypted_suffix", Value::String(state_->unencryptedSuffix)));
    OSTRA_CHECK(appendEntry(out, "version", Value::String(std::string(kVersion))));
    return out;
}

// Needs no identity: the recipients stand in clear in the metadata, and nothing is decrypted.
Result<std::optional<std::vector<std::string>>> Recipients(std::string_view text) {
    if (!mayBeSops(text)) return std::nullopt;
    Value doc = OSTRA_TRY(yaml::Decode(text));
    auto meta = OSTRA_TRY(readMetadata(doc, "secrets"));
    if (!meta) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& w : meta->state.age) out.push_back(w.recipient);
    return out;
}

// Damaged values and a wrong MAC come back in the report; a document that cannot be parsed or
// unlocked is still an error.
Result<CheckResult> Check(std::string_view text, const std::string& name) {
    CheckResult report;
    bool macOk = false;
    auto state = OSTRA_TRY(open(text, name, &report, &macOk));
    // Not a sops document: the report keeps its defaults.
    if (!state) return report;
    report.encrypted = true;
    report.macMatches = macOk;
    return report;
}

}  // namespace ostra::secrets
