#include "api/internal/dnsmasq/record.hpp"

#include <ctime>

#include "api/internal/base/file.hpp"
#include "api/internal/base/json.hpp"
#include "api/internal/base/json_read.hpp"
#include "api/internal/base/log.hpp"

namespace central::dnsmasq {
namespace {

std::string nowRFC3339() {
    time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

void RestartRecord::Open(std::string path) {
    std::lock_guard lock(mu_);
    path_ = std::move(path);
    auto text = file::ReadAll(path_);
    if (!text) return;
    auto doc = json::ParseFirst(*text);
    // A record that does not read is as good as none: it only informs the overview.
    if (!doc || !doc->is_object()) return;
    try {
        Outcome o;
        o.at = doc->value("at", "");
        o.ok = doc->value("ok", false);
        o.detail = doc->value("detail", "");
        last_ = o;
        if (doc->contains("restartedWith") && (*doc)["restartedWith"].is_string())
            restartedWith_ = (*doc)["restartedWith"].get<std::string>();
    } catch (const std::exception&) {
        last_.reset();
        restartedWith_.reset();
    }
}

void RestartRecord::Record(bool ok, const std::string& detail, const std::string* text) {
    std::lock_guard lock(mu_);
    last_ = Outcome{nowRFC3339(), ok, detail};
    if (text) restartedWith_ = *text;
    save();
}

// Writes the keys of an outcome into the object w has open.
void RestartRecord::writeOutcome(json::Writer& w) const {
    w.Key("at").String(last_->at).Key("detail").String(last_->detail).Key("ok").Bool(last_->ok);
}

void RestartRecord::save() const {
    if (path_.empty()) return;
    json::Writer w;
    w.BeginObject();
    writeOutcome(w);
    w.Key("restartedWith");
    if (restartedWith_)
        w.String(*restartedWith_);
    else
        w.Null();
    w.EndObject();
    if (auto st = file::WriteAtomic(path_, w.Line(), 0644); !st)
        log::Print("Warning: could not record the dnsmasq restart: " + st.error().message());
}

std::string RestartRecord::StatusJSON(const std::string& dnsmasqConf) const {
    auto written = file::ReadAll(dnsmasqConf);
    std::lock_guard lock(mu_);
    json::Writer w;
    w.BeginObject().Key("lastRestart");
    if (last_) {
        w.BeginObject();
        writeOutcome(w);
        w.EndObject();
    } else {
        w.Null();
    }
    // Pending: the file differs from the one the last successful restart used (or no
    // restart through this server is known).
    bool pending = written && (!restartedWith_ || *restartedWith_ != *written);
    w.Key("restartPending")
        .Bool(pending)
        .Key("written")
        .Bool(static_cast<bool>(written))
        .EndObject();
    return w.Line();
}

}  // namespace central::dnsmasq
