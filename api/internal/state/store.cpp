/*
 * Keeps an immutable document in memory in step with config.yaml and generates dnsmasq.conf from
 * it. Changes run under mu_: most first pick up an edit made on disk, then all but WriteDnsmasq
 * end in commitLocked, which writes the files and publishes the new document. Readers copy a
 * shared pointer under snapMu_, which is held only briefly. Where both locks are needed, mu_ is
 * taken first.
 */
#include "api/internal/state/store.hpp"

#include <sys/stat.h>

#include "api/internal/base/file.hpp"
#include "api/internal/base/log.hpp"
#include "api/internal/base/previous.hpp"

namespace central::state {
namespace {

// Writes config.yaml as Save does: its directory made when missing, the file replaced atomically,
// the file it replaces kept as config.yaml.prev.
Result<void> saveText(const std::string& path, const std::string& text) {
    // "/etc/x/config.yaml" needs "/etc/x". A bare file name has no directory to make, and a slash
    // at position 0 means the root, which exists.
    auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (auto st = file::MkdirAll(path.substr(0, slash), 0755); !st)
            return failWrap(st.error(), "creating config directory");
    }
    // Losing the kept copy is only logged; it does not stop the new text from being saved.
    if (auto st = file::KeepPrevious(path, text); !st)
        log::Print("Warning: could not keep the previous config: " + st.error().message());
    return file::WriteAtomic(path, text, 0644);
}

}  // namespace

// The paths are set before the lock is taken, and Refresh reads one without it, so Open must
// finish before other threads use the store.
Result<void> Store::Open(std::string configPath, std::string dnsmasqPath,
                         std::string_view defaultHost) {
    configPath_ = std::move(configPath);
    dnsmasqPath_ = std::move(dnsmasqPath);
    std::lock_guard lock(mu_);
    return syncLocked(defaultHost);
}

Snapshot Store::Current() const {
    std::lock_guard lock(snapMu_);
    return current_;
}

// Document and number are copied under one lock, so the number belongs to that document.
std::pair<Snapshot, uint64_t> Store::versioned() const {
    std::lock_guard lock(snapMu_);
    return {current_, version_};
}

// Document, identity and version change together under one lock. An empty identity matches no
// file, so the next sync loads again.
void Store::publish(config::Config cfg, std::optional<Identity> identity) {
    auto next = std::make_shared<const config::Config>(std::move(cfg));
    std::lock_guard lock(snapMu_);
    current_.swap(next);
    known_ = identity;
    ++version_;
    // The old document is released outside the lock (next holds it now).
}

// Times are joined into nanoseconds: 5 s and 7 ns become 5000000007. The change time also reveals
// an edit that kept the size and put the modification time back.
std::optional<Store::Identity> Store::identify() const {
    struct stat st {};
    if (::stat(configPath_.c_str(), &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino, st.st_size,
                    st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                    st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

Result<void> Store::syncLocked(std::string_view defaultHost) {
    // Identify before reading: a change after this stat shows as another change next time.
    auto id = identify();
    {
        std::lock_guard lock(snapMu_);
        if (id && known_ == id) return {};
    }
    auto loaded = config::Load(configPath_, defaultHost);
    // A failed load leaves known_ alone too, so the next call tries the file again.
    if (!loaded) return std::unexpected(loaded.error());
    publish(std::move(*loaded), id);
    return {};
}

Result<Snapshot> Store::Refresh(std::string_view defaultHost) {
    auto id = identify();
    {
        std::lock_guard lock(snapMu_);
        if (id && known_ == id) return current_;
    }
    std::lock_guard lock(mu_);
    // syncLocked compares the identity again under mu_. When two readers notice the same edit, the
    // second finds it already loaded and does not read the file twice.
    if (auto st = syncLocked(defaultHost); !st) return std::unexpected(st.error());
    return Current();
}

// Callers hold mu_, and yaml must describe cfg. If config.yaml cannot be written, neither
// dnsmasq.conf nor the document in memory is touched.
Change Store::commitLocked(const std::string& yaml, config::Config cfg,
                           const std::string* dnsmasqText) {
    if (auto st = saveText(configPath_, yaml); !st) return {Change::Failed::Config, st.error(), ""};
    // Taken after the write, so that the store's own change does not look like a hand edit at the
    // next sync.
    auto id = identify();
    Change change;
    if (dnsmasqText) {
        if (auto st = generator_.WriteText(*dnsmasqText, dnsmasqPath_); !st)
            change = {Change::Failed::Dnsmasq, st.error(), ""};
        else
            change.dnsmasq = *dnsmasqText;
    }
    // Memory follows config.yaml once it is written, even when dnsmasq.conf could not be.
    publish(std::move(cfg), id);
    return change;
}

Change Store::Create(const config::Patch& patch, std::string_view defaultHost) {
    std::lock_guard lock(mu_);
    // A file that does not load is what this change replaces.
    (void)syncLocked(defaultHost);
    auto current = Current();
    if (!config::IsEmpty(current.get())) return {Change::Failed::Exists, {}, ""};
    config::Config cfg = patch.ApplyTo(current ? *current : config::Config{});
    // Defaults and normalizing come before the YAML is made, so file and memory hold the same
    // document.
    config::ApplyDefaults(cfg, defaultHost);
    cfg = config::Normalized(std::move(cfg));
    std::string yaml = config::MarshalYAML(cfg);
    return commitLocked(yaml, std::move(cfg), nullptr);
}

Change Store::Update(const config::Patch& patch, std::string_view defaultHost) {
    // Prepared against the current document outside the lock; redone under it only when
    // another change came first.
    config::Config cfg;
    std::string yaml, text;
    auto prepare = [&](const config::Config& base) {
        cfg = config::Normalized(patch.ApplyTo(base));
        yaml = config::MarshalYAML(cfg);
        text = generator_.Generate(cfg);
    };
    auto [base, version] = versioned();
    bool prepared = !config::IsEmpty(base.get());
    if (prepared) prepare(*base);

    std::lock_guard lock(mu_);
    (void)syncLocked(defaultHost);
    auto [current, now] = versioned();
    if (config::IsEmpty(current.get())) return {Change::Failed::Missing, {}, ""};
    // If the base was version 7 and is still 7, the prepared texts are used as they are. If
    // another change or a reloaded hand edit made it 8, the patch is applied again onto that
    // document, so the other change is not lost.
    if (!prepared || now != version) prepare(*current);
    return commitLocked(yaml, std::move(cfg), &text);
}

Change Store::ReplaceText(const std::string& text, config::Config parsed,
                          std::string_view defaultHost) {
    config::ApplyDefaults(parsed, defaultHost);
    // The generated text depends only on parsed, not on the current document, so it can be made
    // before the lock. Defaults go into memory and dnsmasq.conf, while config.yaml receives text
    // unaltered.
    std::string dnsmasqText = generator_.Generate(parsed);
    std::lock_guard lock(mu_);
    return commitLocked(text, std::move(parsed), &dnsmasqText);
}

Change Store::WriteDnsmasq() {
    // Held from reading the document to writing the file, so no other change can commit in between
    // and be overwritten with older settings.
    std::lock_guard lock(mu_);
    auto current = Current();
    if (config::IsEmpty(current.get())) return {Change::Failed::Missing, {}, ""};
    std::string text = generator_.Generate(*current);
    if (auto st = generator_.WriteText(text, dnsmasqPath_); !st)
        return {Change::Failed::Dnsmasq, st.error(), ""};
    return {Change::Failed::Nothing, {}, std::move(text)};
}

}  // namespace central::state
