// The sops format and age files: the file the real sops wrote, round trips, faults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/secrets/age.hpp"
#include "internal/secrets/secrets.hpp"
#include "internal/value/value.hpp"
#include "internal/yaml/yaml.hpp"
#include "tests/support/files.hpp"

namespace {

using namespace ostra;
using secrets::Sealed;
using testing::HasSubstr;
using value::Value;

// Tests the secrets library directly, without the command line: files that sops wrote are opened,
// altered copies are refused, and what Seal writes is opened again and compared. Most tests go
// through Sealed::Open, whose result has three outcomes: an error, an empty optional for a
// document that is not a sops file, or an opened file with its plain values. Identities come from
// environment variables, which the fixture resets before each of its tests. The age tests at the
// end need no environment, since they pass identities in as arguments.
const std::string kFixtureKey =
    "AGE-SECRET-KEY-1QXRVEJH9S4NQU0FPD6V79ESZQ8S6PXH3L8V40EVPTHFH6KNKD4DQ7SKC4P";
// The public half of the key above, as the age test below confirms, and one of the three
// recipients of the YAML fixture.
const std::string kFixtureRecipient =
    "age1je6kjhzuhdjy3fqptpttxjh5k8q46vygzlgtpuq3030c947pc5tqz9dqvr";

// FIXTURES is a directory set at compile time. The text is returned by value, so a test may alter
// it freely.
std::string fixture(const char* name) { return test::readAll(std::string(FIXTURES) + "/" + name); }

// The position moves past the inserted text, so a replacement that contains the search text is not
// replaced again. The search text must not be empty: it would match at each position and the loop
// would not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// Every test looks for identities in a scratch home only, holding the keys given.
class Keys : public testing::Test {
protected:
    // setenv acts on the whole process and is not undone afterwards. Setting the variables anew
    // here keeps a test that swapped or removed the key from affecting the next one.
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
        ::unsetenv("SOPS_AGE_KEY_FILE");
        Use(kFixtureKey);
    }
    // Replaces the variable's whole content; besides a bare key it is also given the full text of
    // a key file.
    void Use(const std::string& keys) { ::setenv("SOPS_AGE_KEY", keys.c_str(), 1); }
    // No key file is written below it, so the lookup there ends in "not found", which one error
    // message is checked for.
    test::ScratchDir dir_;
};

// Follows a dotted path through nested maps and returns type and value as one string, so a single
// comparison covers both. For "complex.value" the first round takes "complex" up to the dot at 7
// and the second takes "value" from 8. A missing key, or a step into something that is not a map,
// gives "absent".
std::string show(const Value& doc, const char* path) {
    const Value* v = &doc;
    std::string p = path;
    size_t start = 0;
    while (v && start <= p.size()) {
        size_t dot = p.find('.', start);
        std::string key =
            p.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // A null pointer ends the loop, so no further component is looked up below a missing
        // value.
        v = v->IsMap() ? v->AsMap()->Find(key) : nullptr;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return v ? std::string(v->type()->name) + " " + value::FormatDefault(*v) : "absent";
}

TEST_F(Keys, ReadsEveryValueSopsWroteAndItsMac) {
    // The second argument is the name that error messages use for the text; the content has
    // already been read.
    auto opened = Sealed::Open(fixture("secret.enc.yaml"), "secret.enc.yaml");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(opened->has_value());
    const Value& doc = (*opened)->Plain();
    EXPECT_EQ(show(doc, "secret"), "string this is a secret");
    EXPECT_EQ(show(doc, "string"), "string string");
    EXPECT_EQ(show(doc, "int"), "int 7");
    EXPECT_EQ(show(doc, "float"), "float64 3.14");
    EXPECT_EQ(show(doc, "boolean"), "bool true");
    EXPECT_EQ(show(doc, "complex.value"), "string this is a secret");
    EXPECT_EQ(show(doc, "complex.array"), "[]interface {} [one two three]");
    // The metadata block is not part of the plain values, so a caller cannot mistake it for a
    // secret.
    EXPECT_EQ(show(doc, "sops"), "absent");
    EXPECT_EQ((*opened)->Recipients().size(), 3u);

    // Check works from the text on its own and reports findings as data, so it can describe a file
    // that Open refuses.
    auto check = secrets::Check(fixture("secret.enc.yaml"), "secret.enc.yaml");
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->encrypted);
    EXPECT_TRUE(check->macMatches);
    EXPECT_TRUE(check->clearPaths.empty());
    EXPECT_TRUE(check->brokenPaths.empty());
}

// The same values as JSON (which sops writes for .json files, and YAML reads): its MAC
// follows the JSON's own key order, and its numbers are all floats.
TEST_F(Keys, ReadsTheJsonFileSopsWrote) {
    auto opened = Sealed::Open(fixture("secret.enc.json"), "secret.enc.json");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(opened->has_value());
    const Value& doc = (*opened)->Plain();
    EXPECT_EQ(show(doc, "secret"), "string this is a secret");
    // JSON has one number type, so the 7 that was an int in the YAML fixture is a float64 here,
    // still printed without decimals.
    EXPECT_EQ(show(doc, "int"), "float64 7");
    EXPECT_EQ(show(doc, "0word"), "string gotta match go");
    EXPECT_EQ(show(doc, "complex.array"), "[]interface {} [one two three]");
    auto check = secrets::Check(fixture("secret.enc.json"), "secret.enc.json");
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->macMatches);
}

TEST_F(Keys, AnotherKeyIsRefusedNamingTheRecipients) {
    auto other = secrets::GenerateIdentity();
    ASSERT_TRUE(other);
    // Replaces the fixture key by a valid identity that the file was not encrypted for, so the
    // failure is about matching and not about parsing.
    Use(secrets::KeyFileText(*other, "2024-01-01T00:00:00Z"));
    auto opened = Sealed::Open(fixture("secret.enc.yaml"), "secrets.yaml");
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error().message(), HasSubstr("can decrypt secrets.yaml"));
    EXPECT_THAT(opened.error().message(), HasSubstr(kFixtureRecipient));
    // Naming the recipient of the identity that was tried, next to those of the file, shows the
    // operator which key was picked up.
    EXPECT_THAT(opened.error().message(), HasSubstr(other->recipient));

    ::unsetenv("SOPS_AGE_KEY");
    // With no identity at all the message differs: it lists the places searched and what was found
    // at each, and still names the recipients.
    opened = Sealed::Open(fixture("secret.enc.yaml"), "secrets.yaml");
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error().message(), HasSubstr("no age identity found"));
    EXPECT_THAT(opened.error().message(), HasSubstr("SOPS_AGE_KEY (not set)"));
    EXPECT_THAT(opened.error().message(), HasSubstr("sops/age/keys.txt (not found)"));
    EXPECT_THAT(opened.error().message(), HasSubstr(kFixtureRecipient));
}

// Edits of the file that sops would also refuse, and what check says of each.
TEST_F(Keys, AlteredFilesAreRefusedAndCheckNamesThePaths) {
    std::string text = fixture("secret.enc.yaml");
    // Changes the first match in a fresh copy of the fixture. The text has to occur:
    // string::replace throws when given the npos of a failed search.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // Relies on secret being the first line of the fixture, as the end is the first newline of the
    // whole text.
    std::string secretLine =
        text.substr(text.find("secret: "), text.find('\n') - text.find("secret: "));
    // Skips the 8 characters of "secret: " and leaves the bare ENC[...] value.
    std::string valueLine = secretLine.substr(8);
    struct Case {
        const char* name;
        // In the case of the moved value, complex.value gets the ciphertext of secret and its own
        // slides to complex.x. Both fail because a value is bound to its path, so a valid
        // ciphertext does not decrypt under another key.
        std::string text;
        const char* error;
        std::vector<std::string> clear, broken;
        bool mac;
    } cases[] = {
        {"a value in clear",
         replace(secretLine, "secret: plain"),
         "the value at secret is not encrypted",
         {"secret"},
         {},
         false},
        {"a value moved to another key",
         replace("  value: ENC", "  value: " + valueLine + "\n  x: ENC"),
         "the value at complex.value does not decrypt",
         {},
         {"complex.value", "complex.x"},
         false},
        {"a key added in clear",
         text + "added: x\n",
         "the value at added is not encrypted",
         {"added"},
         {},
         false},
        {"a clear key where sops leaves keys clear",
         replace("secret: ", "note_unencrypted: x\nsecret: "),
         "MAC mismatch: the file was changed outside ostra or sops",
         {},
         {},
         false},
    };
    // Open gives up with one message, while Check has to succeed and return the full lists. A
    // wrong value is reported ahead of the MAC, so the MAC message appears just for the edit that
    // leaves the values in order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = Sealed::Open(c.text, "secrets.yaml");
        ASSERT_FALSE(opened);
        EXPECT_THAT(opened.error().message(), HasSubstr(c.error));
        auto check = secrets::Check(c.text, "secrets.yaml");
        ASSERT_TRUE(check) << check.error().message();
        EXPECT_EQ(check->clearPaths, c.clear);
        EXPECT_EQ(check->brokenPaths, c.broken);
        EXPECT_EQ(check->macMatches, c.mac);
    }
}

TEST_F(Keys, KeyTypesOstraDoesNotHaveAreNamed) {
    // The sops block has kms and pgp entries but no age one. The fixture's identity is set, so the
    // error has to be about the file's key types and not about a missing key.
    std::string text =
        "a: ENC[AES256_GCM,data:AA==,iv:AAAAAAAAAAAAAAAAAAAAAA==,tag:AAAAAAAAAAAAAAAAAAAAAA==,type:str]\n"
        "sops:\n  kms:\n    - arn: arn:aws:kms:x\n      enc: x\n  pgp:\n    - fp: ABCD\n      enc: x\n"
        "  lastmodified: \"2024-01-01T00:00:00Z\"\n  mac: x\n  version: 3.8.1\n";
    auto opened = Sealed::Open(text, "secrets.yaml");
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error().message(), HasSubstr("AWS KMS, PGP keys and no age recipient"));
    EXPECT_THAT(opened.error().message(), HasSubstr("--add-age"));
}

// Hostile metadata and shapes get a clear error, never a crash or a rewrite of what they hold.
TEST_F(Keys, HostileFilesAreRefusedCleanly) {
    std::string sops = fixture("secret.enc.yaml");
    // Keeps the block from "sops:" to the end, the +1 dropping the newline before it. Put behind
    // other content it makes that content count as a sops document.
    std::string meta = sops.substr(sops.find("\nsops:\n") + 1);
    std::string deep = "a: ";
    // 1100 nested lists, 100 past the limit of 1000 that the error names.
    for (int i = 0; i < 1100; ++i) deep += "[";
    for (int i = 0; i < 1100; ++i) deep += "]";
    std::string injected = sops;
    // The quoted YAML string decodes to two lines, "age1x" and "kms: evil". Copied unquoted into
    // new metadata it would add a key of its own, so it must be refused when read.
    injected.replace(injected.find(kFixtureRecipient), kFixtureRecipient.size(),
                     "\"age1x\\nkms: evil\"");
    std::string badArmor = sops;
    // An exclamation mark is not a base64 character. Four replace four, so just the content of the
    // first armored block is damaged and the YAML stays valid.
    badArmor.replace(badArmor.find("YWdlLWVuY3J5"), 4, "!!!!");
    struct Case {
        const char* name;
        std::string text;
        // Null stands for a document that is not refused but recognized as no sops file.
        const char* error;
    } cases[] = {
        {"nesting past the walk's limit", deep + "\n" + meta, "nests deeper than 1000 levels"},
        {"a recipient that is no recipient", injected, "malformed age entry"},
        {"a top level that is a list", "- a\n" + std::string("- sops: {mac: x, version: 3.8.1}\n"),
         nullptr},
        {"a key that is not text", "1: ENC[x]\n" + meta, "key that is not text"},
        {"an unsupported sops mode",
         replaceAll(sops, "unencrypted_suffix: _unencrypted", "encrypted_regex: ^data$"),
         "encrypted_regex, which ostra does not support"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = Sealed::Open(c.text, "secrets.yaml");
        if (!c.error) {
            EXPECT_TRUE(opened && !opened->has_value());  // not a sops document at all
            continue;
        }
        ASSERT_FALSE(opened);
        EXPECT_THAT(opened.error().message(), HasSubstr(c.error));
    }
    // A damaged wrapping of the first recipient: the others are still tried, and the error
    // is that no identity fits.
    auto opened = Sealed::Open(badArmor, "secrets.yaml");
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error().message(), HasSubstr("can decrypt secrets.yaml"));

    // Builds a binary age file by hand with nine X25519 stanzas, more than the reader accepts. The
    // identity is valid, so the refusal has to come from the count and not from the key.
    std::string many = "age-encryption.org/v1\n";
    for (int i = 0; i < 9; ++i)
        many +=
            "-> X25519 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\nAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n";
    many += "--- AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n" + std::string(48, 'x');
    auto id = secrets::detail::ParseIdentity(kFixtureKey);
    EXPECT_THAT(secrets::detail::Decrypt(many, {*id}, nullptr).error().message(),
                HasSubstr("too many X25519 stanzas"));
}

// Dereferences the result unchecked, so it is meant for literals known to be valid YAML.
Value doc(const std::string& yaml) { return *yaml::Decode(yaml); }

TEST_F(Keys, WritesWhatItReadsAndKeepsUnchangedCiphertexts) {
    auto created = Sealed::Create({kFixtureRecipient}, "secrets.yaml");
    ASSERT_TRUE(created) << created.error().message();
    // Mixes what a round trip could lose: a colon inside text, whole, fractional and very large
    // numbers, a bool, empty and null values, nested lists and a subtree that stays clear.
    Value plain = doc(
        "db: {password: 'p@ss: word', port: 5432, ratio: 0.5, big: 1.0e+21, on: true}\n"
        "empty: ''\nnothing: null\nlist: [a, b, [c, 7]]\nnote_unencrypted: {kept: 3}\nuni: \"h\\u00e9llo\\n\"\n");
    auto text = created->Seal(plain);
    ASSERT_TRUE(text) << text.error().message();
    // Empty text and null are written as they are, with no ENC wrapper around them.
    EXPECT_THAT(*text, HasSubstr("empty: \"\"\n"));
    EXPECT_THAT(*text, HasSubstr("nothing: null\n"));
    // The suffix on the parent key covers what lies below it, so kept stays readable too.
    EXPECT_THAT(*text, HasSubstr("note_unencrypted:\n    kept: 3\n"));
    EXPECT_THAT(*text, HasSubstr("type:int]"));
    EXPECT_THAT(*text, HasSubstr("type:float]"));
    EXPECT_THAT(*text, HasSubstr("type:bool]"));
    EXPECT_THAT(*text, testing::Not(HasSubstr("5432")));

    auto opened = Sealed::Open(*text, "secrets.yaml");
    ASSERT_TRUE(opened && opened->has_value()) << opened.error().message();
    EXPECT_TRUE(value::DeepEqual((*opened)->Plain(), plain));

    // One changed value: its line, lastmodified and the MAC change; nothing else.
    Value changed = (*opened)->Plain();
    changed.AsMap()->Find("db")->AsMap()->entries["port"] = Value::Int(5433);
    // Sealing through the opened file lets values that did not change keep their old ciphertext.
    // Encrypting them afresh would alter their lines as well and make a one-value edit look like a
    // rewrite.
    auto again = (*opened)->Seal(changed);
    ASSERT_TRUE(again);
    auto lines = [](const std::string& t) {
        std::vector<std::string> out;
        size_t s = 0;
        for (size_t nl; (nl = t.find('\n', s)) != std::string::npos; s = nl + 1)
            out.push_back(t.substr(s, nl - s));
        return out;
    };
    auto a = lines(*text), b = lines(*again);
    // The comparison below goes line by line, so both texts need the same number of lines.
    ASSERT_EQ(a.size(), b.size());
    std::vector<std::string> differing;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) differing.push_back(b[i].substr(0, b[i].find(':')));
    for (auto& d : differing) d.erase(0, d.find_first_not_of(' '));
    // A subset, because lastmodified stays equal when both seals fall in the same second; port and
    // mac are then required separately.
    EXPECT_THAT(differing, testing::IsSubsetOf({"port", "lastmodified", "mac"}));
    EXPECT_THAT(differing, testing::Contains("port"));
    EXPECT_THAT(differing, testing::Contains("mac"));

    // A new data key changes every encrypted value.
    ASSERT_TRUE((*opened)->Rotate());
    auto rotated = (*opened)->Seal(changed);
    ASSERT_TRUE(rotated);
    // Index 1 is the first line under "db:", a value that was not edited. Its old ciphertext must
    // be gone, since it was made with the previous data key.
    EXPECT_THAT(*rotated, testing::Not(HasSubstr(lines(*again)[1])));
    auto reopened = Sealed::Open(*rotated, "secrets.yaml");
    ASSERT_TRUE(reopened && reopened->has_value());
    EXPECT_TRUE(value::DeepEqual((*reopened)->Plain(), changed));
}

// The sops mapping holds the keys of the one sops wrote, in its order, with its version.
TEST_F(Keys, MetadataHasTheLayoutOfSops) {
    // The keys of the sops mapping, then those of its first age entry, then the version.
    auto keysOf = [](const std::string& text) {
        std::vector<std::string> out, entry;
        // "\nsops:\n" is 7 characters long, so the block starts at the first line below the sops
        // key.
        std::string block = text.substr(text.find("\nsops:\n") + 7);
        // Measures the indentation of the first line, so the result does not depend on how deep a
        // writer indents.
        size_t base = block.find_first_not_of(' ');
        std::string version;
        size_t s = 0;
        for (size_t nl; (nl = block.find('\n', s)) != std::string::npos; s = nl + 1) {
            std::string line = block.substr(s, nl - s);
            size_t indent = line.find_first_not_of(' ');
            std::string key = line.substr(indent, line.find(':') - indent);
            // Deeper lines, such as age entries and armor, are not keys of the mapping itself and
            // are left out here.
            if (indent == base) out.push_back(key);
            // Stopping at two takes the first age entry alone, which lets the fixture with three
            // recipients compare equal to a file with one.
            if (entry.size() < 2 && (key == "- recipient" || key == "recipient" || key == "enc"))
                entry.push_back(key);
            // Skips the colon and the space, so "version: 3.8.1" yields "3.8.1".
            if (key == "version") version = line.substr(line.find(':') + 2);
        }
        out.insert(out.end(), entry.begin(), entry.end());
        out.push_back(version);
        return out;
    };
    std::string sopsText = fixture("secret.enc.yaml");
    auto created = Sealed::Create({kFixtureRecipient}, "secrets.yaml");
    ASSERT_TRUE(created);
    auto ours = created->Seal(doc("a: b\n"));
    ASSERT_TRUE(ours);
    EXPECT_EQ(keysOf(*ours), keysOf(sopsText));
    // The spelled-out list also guards the helper: had it misread both texts in the same way, the
    // comparison above would still pass.
    EXPECT_EQ(keysOf(*ours),
              (std::vector<std::string>{"kms", "gcp_kms", "azure_kv", "hc_vault", "age",
                                        "lastmodified", "mac", "pgp", "unencrypted_suffix",
                                        "version", "- recipient", "enc", "3.8.1"}));
}

TEST(Age, KeysAgreeWithTheFixture) {
    // The recipient is computed from the secret key, so this checks the key derivation and the
    // text encoding in one step.
    auto id = secrets::detail::ParseIdentity(kFixtureKey);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->recipient, kFixtureRecipient);
    auto ids = secrets::ParseIdentities(fixture("key.txt"));
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 1u);
    EXPECT_EQ((*ids)[0].recipient, kFixtureRecipient);

    for (const char* bad :
         {"age1je6kjhzuhdjy3fqptpttxjh5k8q46vygzlgtpuq3030c947pc5tqz9dqvq",  // checksum
          "Age1je6kjhzuhdjy3fqptpttxjh5k8q46vygzlgtpuq3030c947pc5tqz9dqvr",  // mixed case
          "age1", "", "agex1qqqq"}) {
        EXPECT_FALSE(secrets::CheckRecipient(bad)) << bad;
    }
    auto wrong = secrets::ParseIdentities(
        "# a comment\n\nAGE-SECRET-KEY-1QXRVEJH9S4NQU0FPD6V79ESZQ8S6PXH3L8V40EVPTHFH6KNKD4DQ7SKC4Q\n");
    // The comment and the blank line count too, so the number matches what an editor shows.
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(),
              "line 3: not an age X25519 identity");  // and never the key itself
}

TEST(Age, RoundTripsAndRefusesAlteredFiles) {
    auto a = secrets::GenerateIdentity(), b = secrets::GenerateIdentity();
    ASSERT_TRUE(a && b);
    std::string key(32, '\x5a');
    // One file for two recipients; the loop below opens it with each identity alone.
    auto file = secrets::detail::Encrypt(key, {a->recipient, b->recipient});
    ASSERT_TRUE(file);
    for (const auto* id : {&*a, &*b}) {
        auto plain = secrets::detail::Decrypt(*file, {*id}, nullptr);
        ASSERT_TRUE(plain) << plain.error().message();
        EXPECT_EQ(*plain, key);
    }
    auto other = secrets::GenerateIdentity();
    bool noMatch = false;
    EXPECT_FALSE(secrets::detail::Decrypt(*file, {*other}, &noMatch));
    // Tells "no stanza is for this identity" apart from a damaged file, which fails as well but
    // leaves the flag false.
    EXPECT_TRUE(noMatch);

    // The armor is taken off first so that the edits hit the bytes of the file and not its base64
    // text. Decrypt is given both forms.
    auto binary = secrets::detail::Dearmor(*file);
    ASSERT_TRUE(binary);
    std::string flipped = *binary;
    // The payload is a 16-byte nonce, 32 encrypted bytes and a 16-byte tag. Counting 20 back from
    // the end lands 4 bytes before the tag, inside the encrypted key.
    flipped[flipped.size() - 20] ^= 1;  // in the payload
    EXPECT_THAT(secrets::detail::Decrypt(flipped, {*a}, &noMatch).error().message(),
                HasSubstr("altered"));
    // The flag was true from the earlier call, so Decrypt has to clear it when an identity does
    // match.
    EXPECT_FALSE(noMatch);
    std::string header = *binary;
    header.replace(header.find("X25519"), 6, "X25519 extra");  // the MAC covers the header
    EXPECT_FALSE(secrets::detail::Decrypt(header, {*a}, &noMatch));
}

}  // namespace
