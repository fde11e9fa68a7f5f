/*
 * Computes dates, zone offsets, rounding and duration text the way Go's time package does. A Time
 * holds UTC seconds and nanoseconds, with an optional location and monotonic reading; its calendar
 * fields come from asking Location::Lookup for the offset at that instant and splitting the
 * shifted seconds. Locations are built from TZif files: their transitions are searched first, and
 * from the last one on tzset evaluates the footer rule. Loaded zones are cached under a mutex, and
 * a null location means UTC.
 */
#include "internal/gotime/gotime.hpp"

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "internal/base/file.hpp"

namespace ostra::gotime {

namespace {

// Open ends of a zone's span: kOmega when no later transition is known, kAlpha when there is no
// earlier one.
constexpr int64_t kOmega = INT64_MAX;
constexpr int64_t kAlpha = INT64_MIN;
constexpr int64_t kSecondsPerDay = 86400;

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int daysIn(int month, int64_t year) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && isLeap(year)) return 29;
    return days[month - 1];
}

// Days before each month of a common year, indexed by month - 1; users add the leap day themselves
// after February.
constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Rounds down where C++ division truncates toward zero, so that instants before 1970 fall in the
// right day: floorDiv(-1, 86400) is -1, not 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

using i128 = __int128;

i128 floorDiv128(i128 a, i128 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Wraps to 64 bits as Go's integer arithmetic does: absurd dates come out wrong, never undefined.
int64_t wrap64(i128 v) { return int64_t(uint64_t((unsigned __int128)v)); }

// Days since 1970-01-01 of a proleptic Gregorian date.
i128 daysFromCivil128(i128 y, i128 m, i128 d) {
    // Years run from March here, which puts the leap day last and lets one formula give the days
    // before each month: 0, 31, 61, 92 for March to June.
    y -= m <= 2;
    const i128 era = floorDiv128(y, 400);
    const i128 yoe = y - era * 400;
    const i128 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const i128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 days make 400 years, and 719468 is the day number of 1970-01-01 counted from 1 March
    // of year 0. That date has era 4 and doe 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) { return wrap64(daysFromCivil128(y, m, d)); }

void civilFromDays(int64_t days, int64_t& y, int& m, int& d) {
    const i128 z = i128(days) + 719468;
    const i128 era = floorDiv128(z, 146097);
    const i128 doe = z - era * 146097;
    // Takes the leap days out before dividing. The last day of an era, doe 146096, gives (146096 -
    // 100 + 4 - 1) / 365 = 399, where a plain division would give year 400.
    const i128 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const i128 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const i128 mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March, so 10 and 11 are January and February; they belong to the next
    // calendar year, hence the + (m <= 2) below.
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = wrap64(yoe + era * 400 + (m <= 2));
}

// ---- POSIX TZ rules (the footer of TZif files), as Go's tzset reads them ----

bool tzsetName(std::string_view& s, std::string& name) {
    // Like the other tzset parsers, cuts what it has read off the front of s. A plain name ends at
    // a digit, comma or sign and needs three characters; the form in angle brackets may hold
    // digits and signs, as in <+03>-3.
    if (s.empty()) return false;
    if (s[0] != '<') {
        size_t i = 0;
        for (; i < s.size(); ++i) {
            char c = s[i];
            if ((c >= '0' && c <= '9') || c == ',' || c == '-' || c == '+') break;
        }
        if (i < 3) return false;
        name = std::string(s.substr(0, i));
        s.remove_prefix(i);
        return true;
    }
    size_t close = s.find('>');
    if (close == std::string_view::npos) return false;
    name = std::string(s.substr(1, close - 1));
    s.remove_prefix(close + 1);
    return true;
}

bool tzsetNum(std::string_view& s, int min, int max, int& out) {
    if (s.empty()) return false;
    int num = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        num = num * 10 + (s[i] - '0');
        // Testing at each digit also keeps num from overflowing on a long run of digits.
        if (num > max) return false;
    }
    if (i == 0 || num < min) return false;
    s.remove_prefix(i);
    out = num;
    return true;
}

// Reads [+-]hh[:mm[:ss]] as seconds; the sign is applied last so that it covers all parts: -3:30
// gives -(10800 + 1800) = -12600. off is written before the minutes are checked, so it counts only
// on success.
bool tzsetOffset(std::string_view& s, int& off) {
    if (s.empty()) return false;
    bool neg = false;
    if (s[0] == '+') {
        s.remove_prefix(1);
    } else if (s[0] == '-') {
        s.remove_prefix(1);
        neg = true;
    }
    int hours;
    if (!tzsetNum(s, 0, 24 * 7, hours)) return false;
    off = hours * 3600;
    if (!s.empty() && s[0] == ':') {
        s.remove_prefix(1);
        int mins;
        if (!tzsetNum(s, 0, 59, mins)) return false;
        off += mins * 60;
        if (!s.empty() && s[0] == ':') {
            s.remove_prefix(1);
            int secs;
            if (!tzsetNum(s, 0, 59, secs)) return false;
            off += secs;
        }
    }
    if (neg) off = -off;
    return true;
}

// day depends on kind: 1 to 365 for Julian, 0 to 365 for DOY, a weekday from Sunday = 0 for
// MonthWeekDay, which alone uses week and mon. time is in seconds from local midnight and may be
// negative.
struct Rule {
    enum Kind { Julian, DOY, MonthWeekDay } kind = Julian;
    int day = 0, week = 0, mon = 0, time = 0;
};

bool tzsetRule(std::string_view& s, Rule& r) {
    if (s.empty()) return false;
    if (s[0] == 'J') {
        s.remove_prefix(1);
        if (!tzsetNum(s, 1, 365, r.day)) return false;
        r.kind = Rule::Julian;
    } else if (s[0] == 'M') {
        s.remove_prefix(1);
        if (!tzsetNum(s, 1, 12, r.mon) || s.empty() || s[0] != '.') return false;
        s.remove_prefix(1);
        if (!tzsetNum(s, 1, 5, r.week) || s.empty() || s[0] != '.') return false;
        s.remove_prefix(1);
        if (!tzsetNum(s, 0, 6, r.day)) return false;
        r.kind = Rule::MonthWeekDay;
    } else {
        if (!tzsetNum(s, 0, 365, r.day)) return false;
        r.kind = Rule::DOY;
    }
    r.time = 2 * 3600;
    if (!s.empty() && s[0] == '/') {
        s.remove_prefix(1);
        if (!tzsetOffset(s, r.time)) return false;
    }
    return true;
}

// Seconds from the start of year in UTC at which the rule fires. off must be the offset in force
// before the change, as the rule's time is told on that clock.
int tzruleTime(int64_t year, const Rule& r, int off) {
    int s = 0;
    switch (r.kind) {
        case Rule::Julian:
            s = (r.day - 1) * int(kSecondsPerDay);
            // Julian days leave 29 February uncounted: day 60 is 1 March in every year, so in a
            // leap year it and later days move on by one.
            if (isLeap(year) && r.day >= 60) s += int(kSecondsPerDay);
            break;
        case Rule::DOY: s = r.day * int(kSecondsPerDay); break;
        case Rule::MonthWeekDay: {
            // Zeller's congruence for the weekday of the month's first day, with March as month 1.
            // For M3.2.0 in 2024 it gives dow 5, a Friday; d is then 0 - 5 + 7 = 2, and 9 after
            // one more week: zero-based, so 10 March.
            int m1 = (r.mon + 9) % 12 + 1;
            int64_t yy0 = year;
            if (r.mon <= 2) --yy0;
            int64_t yy1 = yy0 / 100, yy2 = yy0 % 100;
            int dow = int(((26 * m1 - 2) / 10 + 1 + yy2 + yy2 / 4 + yy1 / 4 - 2 * yy1) % 7);
            if (dow < 0) dow += 7;
            int d = r.day - dow;
            if (d < 0) d += 7;
            for (int i = 1; i < r.week; ++i) {
                // Week 5 means the last such weekday, so a step that would leave the month is not
                // taken.
                if (d + 7 >= daysIn(r.mon, year)) break;
                d += 7;
            }
            d += kDaysBefore[r.mon - 1];
            if (isLeap(year) && r.mon > 2) ++d;
            s = d * int(kSecondsPerDay);
            break;
        }
    }
    return s + r.time - off;
}

// Finds the zone in force at sec from a rule such as EST5EDT,M3.2.0,M11.1.0. lastTxSec is used
// only as the reported start when there is no daylight part; malformed text gives nullopt, and
// Lookup then falls back to the last transition.
std::optional<ZoneInfo> tzset(std::string_view s, int64_t lastTxSec, int64_t sec) {
    std::string stdName, dstName;
    int stdOffset = 0, dstOffset = 0;
    if (!tzsetName(s, stdName) || !tzsetOffset(s, stdOffset)) return std::nullopt;
    stdOffset = -stdOffset;  // TZ offsets are west of UTC
    if (s.empty() || s[0] == ',') return ZoneInfo{stdName, stdOffset, false, lastTxSec, kOmega};
    if (!tzsetName(s, dstName)) return std::nullopt;
    if (s.empty() || s[0] == ',') {
        // Daylight time without an offset of its own is one hour ahead: EST5EDT gives -18000 and
        // -14400.
        dstOffset = stdOffset + 3600;
    } else {
        if (!tzsetOffset(s, dstOffset)) return std::nullopt;
        dstOffset = -dstOffset;
    }
    // A daylight name without rules gets the second Sunday of March and the first Sunday of
    // November. r is a view into this string, which must outlive it.
    std::string rules = s.empty() ? std::string(",M3.2.0,M11.1.0") : std::string(s);
    std::string_view r = rules;
    if (r[0] != ',' && r[0] != ';') return std::nullopt;
    r.remove_prefix(1);
    Rule startRule, endRule;
    if (!tzsetRule(r, startRule) || r.empty() || r[0] != ',') return std::nullopt;
    r.remove_prefix(1);
    if (!tzsetRule(r, endRule) || !r.empty()) return std::nullopt;

    int64_t days = floorDiv(sec, kSecondsPerDay);
    int64_t year;
    int m, d;
    civilFromDays(days, year, m, d);
    int64_t yearStart = daysFromCivil(year, 1, 1) * kSecondsPerDay;
    int64_t ysec = sec - yearStart;
    int64_t startSec = tzruleTime(year, startRule, stdOffset);
    int64_t endSec = tzruleTime(year, endRule, dstOffset);
    bool dstIsDST = true, stdIsDST = false;
    // Where daylight time spans the new year, its end comes first in the year. Swapping instants,
    // names, offsets and flags together makes the middle stretch standard time, and the three
    // returns below hold for both cases.
    if (endSec < startSec) {
        std::swap(startSec, endSec);
        std::swap(stdName, dstName);
        std::swap(stdOffset, dstOffset);
        std::swap(stdIsDST, dstIsDST);
    }
    if (ysec < startSec)
        return ZoneInfo{stdName, stdOffset, stdIsDST, yearStart, startSec + yearStart};
    if (ysec >= endSec)
        return ZoneInfo{stdName, stdOffset, stdIsDST, endSec + yearStart,
                        yearStart + 365 * kSecondsPerDay};
    return ZoneInfo{dstName, dstOffset, dstIsDST, startSec + yearStart, endSec + yearStart};
}

// ---- TZif files ----

struct Reader {
    std::string_view data;
    // Stays false after the first short read, with be32 giving 0 from then on, so a run of reads
    // can be checked once at its end.
    bool ok = true;
    std::string_view take(size_t n) {
        if (data.size() < n) {
            ok = false;
            return {};
        }
        auto out = data.substr(0, n);
        data.remove_prefix(n);
        return out;
    }
    uint32_t be32() {
        auto b = take(4);
        if (!ok) return 0;
        // Going through uint8_t keeps bytes from 0x80 up from being sign-extended over the higher
        // ones.
        return uint32_t(uint8_t(b[0])) << 24 | uint32_t(uint8_t(b[1])) << 16 |
               uint32_t(uint8_t(b[2])) << 8 | uint8_t(b[3]);
    }
    int64_t be64() {
        // The declarators are evaluated in order, so the high half is read first.
        uint64_t hi = be32(), lo = be32();
        return int64_t(hi << 32 | lo);
    }
};

Result<Location> parseTZif(std::string_view data, std::string name) {
    auto bad = [] { return fail("malformed time zone information"); };
    Reader r{data};
    if (r.take(4) != "TZif") return bad();
    char version = r.take(1)[0];
    r.take(15);
    uint32_t n[6];
    for (auto& x : n) x = r.be32();  // isutc, isstd, leap, time, type, char counts
    if (!r.ok) return bad();
    bool v2 = version == '2' || version == '3' || version == '4';
    if (v2) {
        // Skip the 32-bit block; the 64-bit one follows with its own header.
        r.take(size_t(n[3]) * 4 + n[3] + size_t(n[4]) * 6 + n[5] + size_t(n[2]) * 8 + n[1] + n[0]);
        if (r.take(4) != "TZif") return bad();
        // The version byte and 15 reserved ones, already known from the first header.
        r.take(16);
        for (auto& x : n) x = r.be32();
        if (!r.ok) return bad();
    }
    const size_t timeSize = v2 ? 8 : 4;
    Location loc;
    loc.name = std::move(name);
    std::vector<int64_t> when(n[3]);
    // The 32-bit times pass through int32_t so that instants before 1970 stay negative.
    for (auto& w : when) w = v2 ? r.be64() : int64_t(int32_t(r.be32()));
    auto idx = r.take(n[3]);
    auto types = r.take(size_t(n[4]) * 6);
    auto chars = r.take(n[5]);
    // Leap second records and the isstd and isutc flags are not used, but taking them moves the
    // reader to the footer and shows that the whole block is there.
    r.take(size_t(n[2]) * (timeSize + 4) + n[1] + n[0]);
    // This check covers all the takes since the counts, so it must come before types, chars and
    // idx are indexed. One zone at least is needed, as the transition added to an empty list
    // points at zone 0.
    if (!r.ok || n[4] == 0) return bad();
    for (uint32_t i = 0; i < n[4]; ++i) {
        // Six bytes a type: big-endian offset in seconds east of UTC, daylight flag, and where its
        // name starts in chars.
        auto t = types.substr(size_t(i) * 6, 6);
        int32_t off = int32_t(uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
                              uint32_t(uint8_t(t[2])) << 8 | uint8_t(t[3]));
        size_t ci = uint8_t(t[5]);
        if (ci >= chars.size()) return bad();
        size_t end = chars.find('\0', ci);
        loc.zones.push_back(
            {std::string(chars.substr(
                 ci, end == std::string_view::npos ? std::string_view::npos : end - ci)),
             off, t[4] != 0});
    }
    for (uint32_t i = 0; i < n[3]; ++i) {
        uint8_t zi = uint8_t(idx[i]);
        // Checked once here, because Lookup and firstZone index zones by it without a test.
        if (zi >= loc.zones.size()) return bad();
        loc.tx.push_back({when[i], zi});
    }
    // The footer is a POSIX rule between two newlines; it is kept as text and parsed by tzset at
    // each lookup that needs it.
    if (v2 && r.data.size() > 2 && r.data[0] == '\n') {
        auto footer = r.data.substr(1);
        loc.extend = std::string(footer.substr(0, footer.find('\n')));
    }
    // The one entry is also the last, so Lookup applies a footer rule to every instant.
    if (loc.tx.empty())
        loc.tx.push_back({kAlpha, 0});  // as Go does for zone files without transitions
    return loc;
}

Result<Location> loadFrom(const std::string& path, std::string name) {
    // Zone files are small: one this large, or anything but a regular file, is not one.
    auto data = base::ReadFile(path, nullptr, size_t(10) << 20);
    if (!data) return fail("unknown time zone " + name);
    return parseTZif(*data, std::move(name));
}

const char* const kZoneDirs[] = {"/usr/share/zoneinfo/", "/usr/share/lib/zoneinfo/",
                                 "/usr/lib/locale/TZ/"};

// ZONEINFO goes first, then the system directories in order; a malformed file counts like a
// missing one and the search goes on.
Result<Location> loadZone(const std::string& name) {
    if (const char* zi = std::getenv("ZONEINFO"); zi && *zi) {
        auto loc = loadFrom(std::string(zi) + "/" + name, name);
        if (loc) return loc;
    }
    for (const char* dir : kZoneDirs) {
        auto loc = loadFrom(dir + name, name);
        if (loc) return loc;
    }
    return fail("unknown time zone " + name);
}

// Without TZ the zone is /etc/localtime; an empty TZ is UTC, an absolute path is read as a file,
// and another name is searched for by loadZone. A zone that cannot be loaded ends as UTC too, so
// the result is never null.
LocationPtr makeLocal() {
    const char* tzEnv = std::getenv("TZ");
    if (!tzEnv) {
        if (auto z = loadFrom("/etc/localtime", "Local"))
            return std::make_shared<Location>(std::move(*z));
    } else if (*tzEnv) {
        std::string tz = tzEnv;
        if (tz[0] == ':') tz.erase(0, 1);
        if (!tz.empty() && tz[0] == '/') {
            if (auto z = loadFrom(tz, tz == "/etc/localtime" ? "Local" : tz))
                return std::make_shared<Location>(std::move(*z));
        } else if (!tz.empty() && tz != "UTC") {
            if (auto z = loadZone(tz)) return std::make_shared<Location>(std::move(*z));
        }
    }
    auto utc = std::make_shared<Location>();
    utc->name = "UTC";
    return utc;
}

int64_t monoNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * kSecond + ts.tv_nsec;
}

// Monotonic readings count from the first use, near process start as in Go.
const int64_t kMonoStart = monoNow() - 1;

}  // namespace

// ---- Location ----

size_t Location::firstZone() const {
    // Picks the zone for instants before the first transition: zone 0 if no transition uses it;
    // else, if the first transition enters daylight time, the nearest standard zone listed before
    // that one; else the first standard zone, or zone 0 if there is none.
    bool used = false;
    for (const auto& t : tx) used = used || t.index == 0;
    if (!used) return 0;
    if (!tx.empty() && zones[tx[0].index].isDST) {
        for (int zi = int(tx[0].index) - 1; zi >= 0; --zi) {
            if (!zones[size_t(zi)].isDST) return size_t(zi);
        }
    }
    for (size_t zi = 0; zi < zones.size(); ++zi) {
        if (!zones[zi].isDST) return zi;
    }
    return 0;
}

// The zone at sec with its span, start included and end not; Date uses the span to see whether its
// guess crossed a transition. Needs tx in ascending order.
ZoneInfo Location::Lookup(int64_t sec) const {
    if (zones.empty()) return {"UTC", 0, false, kAlpha, kOmega};
    if (tx.empty() || sec < tx[0].when) {
        const Zone& z = zones[firstZone()];
        return {z.name, z.offset, z.isDST, kAlpha, tx.empty() ? kOmega : tx[0].when};
    }
    size_t lo = 0, hi = tx.size();
    int64_t end = kOmega;
    // Keeps tx[lo].when <= sec, while end follows hi: it finishes as the next transition, or
    // kOmega after the last.
    while (hi - lo > 1) {
        size_t m = lo + (hi - lo) / 2;
        if (sec < tx[m].when) {
            end = tx[m].when;
            hi = m;
        } else {
            lo = m;
        }
    }
    const Zone& z = zones[tx[lo].index];
    ZoneInfo out{z.name, z.offset, z.isDST, tx[lo].when, end};
    if (lo == tx.size() - 1 && !extend.empty()) {
        if (auto e = tzset(extend, out.start, sec)) return *e;
    }
    return out;
}

std::optional<int> Location::LookupName(std::string_view abbrev, int64_t unix) const {
    // First a zone of that name in effect at the instant, then any zone of that name.
    for (const Zone& z : zones) {
        if (z.name == abbrev) {
            // unix is wall clock time counted as if it were UTC, so z's offset is taken off to
            // reach the instant. The offset returned is that of the zone found there, since one
            // name can have had several.
            ZoneInfo at = Lookup(unix - z.offset);
            if (at.name == z.name) return at.offset;
        }
    }
    for (const Zone& z : zones) {
        if (z.name == abbrev) return z.offset;
    }
    return std::nullopt;
}

LocationPtr UTC() { return nullptr; }

LocationPtr Local() {
    // Built at the first call and kept, so a later change of TZ has no effect.
    static const LocationPtr local = makeLocal();
    return local;
}

LocationPtr FixedZone(std::string name, int offset) {
    auto loc = std::make_shared<Location>();
    // Copied before the next line moves name away.
    loc->name = name;
    loc->zones.push_back({std::move(name), offset, false});
    loc->tx.push_back({kAlpha, 0});
    return loc;
}

Result<LocationPtr> LoadLocation(std::string_view nameView) {
    std::string name(nameView);
    if (name.empty() || name == "UTC") return UTC();
    if (name == "Local") return Local();
    // The name becomes part of a file path in loadZone, and these forms could lead out of the zone
    // directories. name[0] exists, as the empty name has returned above.
    if (name.find("..") != std::string::npos || name[0] == '/' || name[0] == '\\') {
        return fail("time: invalid location name");
    }
    static std::mutex mu;
    static std::map<std::string, LocationPtr, std::less<>> cache;
    // Held during the load as well, so threads asking for the same new zone read its file once. A
    // failed load is not stored and is tried again next time.
    std::lock_guard lock(mu);
    if (auto it = cache.find(name); it != cache.end()) return it->second;
    Location loc = OSTRA_TRY(loadZone(name));
    auto ptr = std::make_shared<const Location>(std::move(loc));
    cache.emplace(name, ptr);
    return ptr;
}

// ---- Time ----

static const Location& utcLocation() {
    static const Location utc = [] {
        Location l;
        l.name = "UTC";
        return l;
    }();
    return utc;
}

const Location* Time::Loc() const { return loc ? loc.get() : &utcLocation(); }

ZoneInfo Time::Zone() const { return Loc()->Lookup(sec); }

Time Time::Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    Time t;
    t.sec = ts.tv_sec;
    t.nsec = int32_t(ts.tv_nsec);
    t.loc = Local();
    // Kept beside the wall clock so that Sub and the comparisons of two such times are not
    // disturbed when the system clock is set.
    t.mono = monoNow() - kMonoStart;
    return t;
}

Time Time::Unix(int64_t sec, int64_t nsec) {
    // Brings nsec into 0 to 999999999, borrowing a second for negatives: Unix(5, -1) becomes 4 s
    // and 999999999 ns.
    if (nsec < 0 || nsec >= kSecond) {
        int64_t n = nsec / kSecond;
        sec += n;
        nsec -= n * kSecond;
        if (nsec < 0) {
            nsec += kSecond;
            --sec;
        }
    }
    Time t;
    t.sec = sec;
    t.nsec = int32_t(nsec);
    t.loc = Local();
    return t;
}

Time Time::Date(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t min, int64_t sec,
                int64_t nsec, LocationPtr loc) {
    // Normalised in 128 bits; the instant wraps to 64 as Go's does.
    auto norm = [](i128& hi, i128& lo, i128 base) {
        i128 q = floorDiv128(lo, base);
        hi += q;
        lo -= q * base;
    };
    i128 y = year, mo = i128(month) - 1, dd = day, h = hour, mi = min, se = sec, ns = nsec;
    norm(y, mo, 12);
    // From the smallest unit up, since each step carries into the next.
    norm(se, ns, kSecond);
    norm(mi, se, 60);
    norm(h, mi, 60);
    norm(dd, h, 24);
    // Days are added to the first of the month as a plain count, so 31 April comes out as 1 May.
    i128 days = daysFromCivil128(y, mo + 1, 1) + dd - 1;
    int64_t unix = wrap64(days * kSecondsPerDay + h * 3600 + mi * 60 + se);
    const Location* l = loc ? loc.get() : &utcLocation();
    // unix is still wall clock time, so this offset is a guess, corrected if the resulting instant
    // lies outside the zone's span. New York, 10 March 2024, 03:30: -5 h gives 08:30 UTC, past the
    // change at 07:00, so -4 h is used and the result is 07:30 UTC.
    ZoneInfo z = l->Lookup(unix);
    if (z.offset != 0) {
        int64_t utc = wrap64(i128(unix) - z.offset);
        int offset = z.offset;
        if (utc < z.start || utc >= z.end) offset = l->Lookup(utc).offset;
        unix = wrap64(i128(unix) - offset);
    }
    Time t;
    t.sec = unix;
    t.nsec = int32_t(ns);
    t.loc = std::move(loc);
    return t;
}

Time::Civil Time::Fields() const {
    int64_t local = wrap64(i128(sec) + Zone().offset);
    // Floored, so secOfDay is 0 to 86399 before 1970 too: local -1 is day -1, second 86399.
    int64_t days = floorDiv(local, kSecondsPerDay);
    int64_t secOfDay = local - days * kSecondsPerDay;
    Civil c{};
    civilFromDays(days, c.year, c.month, c.day);
    c.yday = kDaysBefore[c.month - 1] + c.day + (c.month > 2 && isLeap(c.year) ? 1 : 0);
    c.hour = int(secOfDay / 3600);
    c.minute = int(secOfDay / 60 % 60);
    c.second = int(secOfDay % 60);
    c.weekday = int(floorMod(days + 4, 7));  // 1970-01-01 was a Thursday
    return c;
}

// Fits 64 bits only from about 1678 to 2262; outside that it wraps.
int64_t Time::UnixNano() const { return wrap64(i128(sec) * kSecond + nsec); }

Time Time::In(LocationPtr l) const {
    Time t = *this;
    t.loc = std::move(l);
    t.mono.reset();
    return t;
}

Time Time::Add(int64_t d) const {
    Time t = *this;
    int64_t dsec = d / kSecond;
    // Lies between -999999999 and 1999999998, so a single carry or borrow is enough.
    int64_t nsecSum = int64_t(nsec) + d % kSecond;
    if (nsecSum >= kSecond) {
        ++dsec;
        nsecSum -= kSecond;
    } else if (nsecSum < 0) {
        --dsec;
        nsecSum += kSecond;
    }
    t.sec = wrap64(i128(t.sec) + dsec);
    t.nsec = int32_t(nsecSum);
    // The reading moves along so that later differences stay monotonic; if it would overflow it is
    // dropped and the wall clock counts.
    if (t.mono) {
        int64_t m;
        if (__builtin_add_overflow(*t.mono, d, &m)) {
            t.mono.reset();
        } else {
            t.mono = m;
        }
    }
    return t;
}

// Works on calendar fields and keeps the clock time, so a day added across a daylight change need
// not be 24 hours. Date normalises the rest: 31 January plus a month is 2 March in a leap year,
// else 3 March.
Time Time::AddDate(int64_t years, int64_t months, int64_t days) const {
    Civil c = Fields();
    return Date(wrap64(i128(c.year) + years), wrap64(i128(c.month) + months),
                wrap64(i128(c.day) + days), c.hour, c.minute, c.second, nsec, loc);
}

// Saturates at the ends of int64_t, about 292 years, instead of wrapping. Readings count only if
// both times have one.
int64_t Time::Sub(const Time& u) const {
    if (mono && u.mono) {
        int64_t d;
        if (!__builtin_sub_overflow(*mono, *u.mono, &d)) return d;
        return *mono > *u.mono ? INT64_MAX : INT64_MIN;
    }
    __int128 d = (__int128(sec) - u.sec) * kSecond + (nsec - u.nsec);
    if (d > INT64_MAX) return INT64_MAX;
    if (d < INT64_MIN) return INT64_MIN;
    return int64_t(d);
}

bool Time::Before(const Time& u) const {
    if (mono && u.mono) return *mono < *u.mono;
    return sec < u.sec || (sec == u.sec && nsec < u.nsec);
}
bool Time::After(const Time& u) const {
    if (mono && u.mono) return *mono > *u.mono;
    return sec > u.sec || (sec == u.sec && nsec > u.nsec);
}
// Locations are not compared: the same instant in two zones is equal.
bool Time::Equal(const Time& u) const {
    if (mono && u.mono) return *mono == *u.mono;
    return sec == u.sec && nsec == u.nsec;
}

namespace {
// Remainder of t since the zero time modulo d, floored as Go's div does.
int64_t remainder(const Time& t, int64_t d) {
    // 62135596800 is the seconds from 1 January of year 1 to 1970. As that day was a Monday,
    // rounding to seven days lands on Mondays.
    __int128 total = (__int128(t.sec) + 62135596800) * kSecond + t.nsec;
    __int128 r = total % d;
    if (r < 0) r += d;
    return int64_t(r);
}
}  // namespace

// Works on the instant, not the local clock: at +05:30, truncating to an hour leaves 30 minutes
// showing. A d of 0 only strips the monotonic reading.
Time Time::Truncate(int64_t d) const {
    Time t = *this;
    t.mono.reset();
    if (d <= 0) return t;
    return t.Add(-remainder(t, d));
}

Time Time::Round(int64_t d) const {
    Time t = *this;
    t.mono.reset();
    if (d <= 0) return t;
    int64_t r = remainder(t, d);
    // Halves go up: r of 30 s in a minute adds 30 s. The doubling is unsigned because 2r can
    // exceed int64_t.
    if (uint64_t(r) + uint64_t(r) < uint64_t(d)) return t.Add(-r);
    return t.Add(d - r);
}

std::string_view MonthName(int month) {
    static constexpr std::string_view names[] = {"January",   "February", "March",    "April",
                                                 "May",       "June",     "July",     "August",
                                                 "September", "October",  "November", "December"};
    if (month < 1 || month > 12) return "%!Month()";
    return names[month - 1];
}

std::string_view WeekdayName(int day) {
    static constexpr std::string_view names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                 "Thursday", "Friday", "Saturday"};
    if (day < 0 || day > 6) return "%!Weekday()";
    return names[day];
}

std::string Time::String() const {
    std::string s = Format("2006-01-02 15:04:05.999999999 -0700 MST");
    if (mono) {
        uint64_t m2 = uint64_t(*mono);
        char sign = '+';
        if (*mono < 0) {
            sign = '-';
            // Negated as unsigned, since INT64_MIN has no positive counterpart.
            m2 = -m2;
        }
        uint64_t m1 = m2 / 1000000000, m0;
        m2 %= 1000000000;
        m0 = m1 / 1000000000;
        m1 %= 1000000000;
        char buf[64];
        if (m0 != 0) {
            snprintf(buf, sizeof buf, " m=%c%llu%09llu.%09llu", sign, (unsigned long long)m0,
                     (unsigned long long)m1, (unsigned long long)m2);
        } else {
            snprintf(buf, sizeof buf, " m=%c%llu.%09llu", sign, (unsigned long long)m1,
                     (unsigned long long)m2);
        }
        s += buf;
    }
    return s;
}

// ---- Durations ----

std::string DurationString(int64_t d) {
    // Filled from the end backwards, w being the first byte in use; the longest text,
    // -2562047h47m16.854775808s, takes 25 bytes.
    char buf[32];
    int w = sizeof buf;
    uint64_t u = uint64_t(d);
    bool neg = d < 0;
    if (neg) u = -u;
    // Writes the low prec digits without trailing zeros, and no point if all are zero, then
    // returns what lies above them: 1500 with prec 3 writes .5 and returns 1.
    auto fmtFrac = [&](uint64_t v, int prec) {
        bool print = false;
        for (int i = 0; i < prec; ++i) {
            int digit = int(v % 10);
            print = print || digit != 0;
            if (print) buf[--w] = char('0' + digit);
            v /= 10;
        }
        if (print) buf[--w] = '.';
        return v;
    };
    auto fmtInt = [&](uint64_t v) {
        if (v == 0) {
            buf[--w] = '0';
        } else {
            while (v > 0) {
                buf[--w] = char('0' + v % 10);
                v /= 10;
            }
        }
    };
    if (u < uint64_t(kSecond)) {
        if (u == 0) return "0s";
        buf[--w] = 's';
        int prec;
        if (u < 1000) {
            prec = 0;
            buf[--w] = 'n';
        } else if (u < 1000000) {
            prec = 3;
            // The UTF-8 micro sign, its last byte first because the buffer fills backwards.
            buf[--w] = '\xB5';
            buf[--w] = '\xC2';
        } else {
            prec = 6;
            buf[--w] = 'm';
        }
        u = fmtFrac(u, prec);
        fmtInt(u);
    } else {
        buf[--w] = 's';
        u = fmtFrac(u, 9);
        fmtInt(u % 60);
        // Larger units appear only when reached, smaller ones even at zero: 3600 s gives 1h0m0s.
        u /= 60;
        if (u > 0) {
            buf[--w] = 'm';
            fmtInt(u % 60);
            u /= 60;
            if (u > 0) {
                buf[--w] = 'h';
                fmtInt(u);
            }
        }
    }
    if (neg) buf[--w] = '-';
    return std::string(buf + w, sizeof buf - size_t(w));
}

namespace {

bool leadingInt(std::string_view& s, uint64_t& x) {
    x = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (x > (uint64_t(1) << 63) / 10) return false;
        x = x * 10 + uint64_t(s[i] - '0');
        // 2^63 itself passes, one more than INT64_MAX, so that the most negative duration can be
        // read; ParseDuration refuses it without a minus sign.
        if (x > uint64_t(1) << 63) return false;
    }
    s.remove_prefix(i);
    return true;
}

}  // namespace

Result<int64_t> ParseDuration(std::string_view s) {
    const std::string orig(s);
    auto invalid = [&] { return fail("time: invalid duration " + QuoteForTime(orig)); };
    uint64_t d = 0;
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // Zero, signed or not, is the one number taken without a unit.
    if (s == "0") return 0;
    if (s.empty()) return invalid();
    while (!s.empty()) {
        uint64_t v = 0, f = 0;
        double scale = 1;
        if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
        size_t pl = s.size();
        if (!leadingInt(s, v)) return invalid();
        bool pre = pl != s.size();
        bool post = false;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            size_t pl2 = s.size();
            bool overflow = false;
            size_t i = 0;
            for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
                // Digits that no longer fit are read but ignored; scale grows only with digits
                // kept in f.
                if (overflow) continue;
                if (f > ((uint64_t(1) << 63) - 1) / 10) {
                    overflow = true;
                    continue;
                }
                uint64_t y = f * 10 + uint64_t(s[i] - '0');
                if (y > uint64_t(1) << 63) {
                    overflow = true;
                    continue;
                }
                f = y;
                scale *= 10;
            }
            s.remove_prefix(i);
            post = pl2 != s.size();
        }
        // Digits on one side of the point are enough: 1.s and .5s pass, a bare point does not.
        if (!pre && !post) return invalid();
        size_t i = 0;
        // The unit runs to the next digit or point, so 1h-5m fails with the unknown unit h-.
        for (; i < s.size(); ++i) {
            if (s[i] == '.' || (s[i] >= '0' && s[i] <= '9')) break;
        }
        if (i == 0) return fail("time: missing unit in duration " + QuoteForTime(orig));
        std::string_view u = s.substr(0, i);
        s.remove_prefix(i);
        uint64_t unit;
        if (u == "ns")
            unit = 1;
        else if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs")
            unit = 1000;
        else if (u == "ms")
            unit = 1000000;
        else if (u == "s")
            unit = uint64_t(kSecond);
        else if (u == "m")
            unit = uint64_t(kMinute);
        else if (u == "h")
            unit = uint64_t(kHour);
        else
            return fail("time: unknown unit " + QuoteForTime(u) + " in duration " +
                        QuoteForTime(orig));
        // Tested by division, before the product could wrap.
        if (v > (uint64_t(1) << 63) / unit) return invalid();
        v *= unit;
        if (f > 0) {
            // For 1.5h, f is 5 and scale 10: 5 * (3600000000000 / 10) adds half an hour.
            v += uint64_t(double(f) * (double(unit) / scale));
            if (v > uint64_t(1) << 63) return invalid();
        }
        d += v;
        if (d > uint64_t(1) << 63) return invalid();
    }
    // Subtracted as unsigned, so 2^63 becomes INT64_MIN without signed overflow.
    if (neg) return int64_t(0 - d);
    if (d > uint64_t(INT64_MAX)) return invalid();
    return int64_t(d);
}

}  // namespace ostra::gotime
