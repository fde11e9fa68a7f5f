#pragma once
// Go's time model: instants with a location, reference-time layouts for formatting and
// parsing, durations, and time zones read from the system's tz database (TZif files).
// Nothing here touches the process's TZ or libc's zone state.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/error/error.hpp"

namespace ostra::gotime {

struct ZoneInfo {
    std::string name;
    int offset = 0;  // seconds east of UTC
    bool isDST = false;
    int64_t start = 0, end = 0;  // the instants between which this zone holds (approximate far out)
};

class Location {
public:
    struct Zone {
        std::string name;
        int offset = 0;
        bool isDST = false;
    };
    struct Transition {
        int64_t when = 0;
        uint8_t index = 0;
    };

    std::string name;
    std::vector<Zone> zones;
    std::vector<Transition> tx;
    std::string extend;  // POSIX TZ rule for instants after the last transition

    ZoneInfo Lookup(int64_t unixSec) const;
    // The offset of a zone abbreviation in effect near unixSec, as time.Parse matches MST.
    std::optional<int> LookupName(std::string_view abbrev, int64_t unixSec) const;

private:
    size_t firstZone() const;
};

using LocationPtr = std::shared_ptr<const Location>;

// UTC is represented by nullptr, as Go's nil location; these return the shared locations.
LocationPtr UTC();
LocationPtr Local();
LocationPtr FixedZone(std::string name, int offset);
// time.LoadLocation: "" and "UTC" give UTC, "Local" the local zone, otherwise a zone file.
Result<LocationPtr> LoadLocation(std::string_view name);

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;

struct Time {
    int64_t sec = -62135596800;  // Unix seconds; the default is Go's zero time (year 1)
    int32_t nsec = 0;
    LocationPtr loc;              // nullptr = UTC
    std::optional<int64_t> mono;  // monotonic reading (ns since process start), as time.Now has

    static Time Now();
    static Time Unix(int64_t sec, int64_t nsec);  // in Local
    static Time Date(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t min,
                     int64_t sec, int64_t nsec, LocationPtr loc);

    const Location* Loc() const;  // never null
    ZoneInfo Zone() const;
    struct Civil {
        int64_t year;
        int month, day, yday;  // yday from 1
        int hour, minute, second;
        int weekday;  // Sunday = 0
    };
    Civil Fields() const;

    bool IsZero() const { return sec == -62135596800 && nsec == 0; }
    int64_t UnixNano() const;
    Time In(LocationPtr l) const;
    Time Add(int64_t d) const;
    Time AddDate(int64_t years, int64_t months, int64_t days) const;
    int64_t Sub(const Time& u) const;
    bool Before(const Time& u) const;
    bool After(const Time& u) const;
    bool Equal(const Time& u) const;
    Time Truncate(int64_t d) const;
    Time Round(int64_t d) const;

    std::string Format(std::string_view layout) const;
    // Go's %v form: "2006-01-02 15:04:05.999999999 -0700 MST" plus " m=±s" with a monotonic
    // reading.
    std::string String() const;
};

// time.Parse (defaultLoc = UTC) and time.ParseInLocation, with Go's error texts.
Result<Time> Parse(std::string_view layout, std::string_view value, LocationPtr defaultLoc,
                   const LocationPtr& local);

// time.Duration's String and time.ParseDuration.
std::string DurationString(int64_t d);
Result<int64_t> ParseDuration(std::string_view s);

// Go's quoting in time's error texts: non-ASCII and control bytes as \x escapes.
std::string QuoteForTime(std::string_view s);

std::string_view MonthName(int month);  // 1..12
std::string_view WeekdayName(int day);  // Sunday = 0

}  // namespace ostra::gotime
