/*
 * Drives the date and duration functions through the harness and compares their text with what
 * Go's time package prints. Times are mostly built by Date, which parses through mustToDate, and
 * then questioned by M, which calls a method of the value and formats the answer. Layouts without
 * an offset are read in the process's local zone, which the harness sets to New York, so many
 * expected strings carry EST, EDT or the older LMT. The last test goes below the templates and
 * calls the zone loader directly, with a zone directory of its own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "internal/gotime/gotime.hpp"
#include "internal/template/funcs/dates.hpp"
#include "tests/template_funcs/harness.hpp"

namespace funcs_test {
namespace {

// Records a parse failure and returns a nil Value instead of stopping, so the caller's later
// checks fail too. Text without an offset becomes New York time.
Value Date(const std::string& layout, const std::string& text) {
    auto r = Call("mustToDate", {S(layout), S(text)});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? *r : Value();
}

// Turns a failed call into text, so a comparison shows the message instead of reading an absent
// result. Inside this namespace it hides the harness's map builder M.
std::string M(const Value& self, const std::string& name, std::initializer_list<Value> args = {}) {
    auto r = CallMethod(self, name, args);
    if (!r) return "ERROR: " + r.error().message();
    return ostra::value::FormatDefault(*r);
}

TEST(Dates, FormatsEveryLayoutElement) {
    Value t = Date("2006-01-02 15:04:05.000000000 -0700", "2021-03-04 05:06:07.123456789 +0530");
    EXPECT_EQ(ostra::value::FormatDefault(t), "2021-03-04 05:06:07.123456789 +0530 +0530");
    // Widths and padding differ between similar elements: _2 pads the day with a space, __2 and
    // 002 pad the day of the year to three characters. Runs of 9 drop trailing zeros, so ten of
    // them still print nine digits. MST falls back to the offset because this zone has no name,
    // and -07 prints just the hours, +05.
    EXPECT_EQ(
        M(t, "Format",
          {S("Mon Monday Jan January 1 01 2 _2 02 __2 002 15 3 03 4 04 5 05 06 2006 PM pm MST Z07:00 -07 Z0700 "
             "-070000 .000 .999 ,9 .9999999999 Z07:00:00 -07:00:00 Z070000")}),
        "Thu Thursday Mar March 3 03 4  4 04  63 063 05 5 05 6 06 7 07 21 2021 AM am +0530 +05:30 +05 +0530 "
        "+053000 .123 .123 ,1 .123456789 +05:30:00 +05:30:00 +053000");
    EXPECT_EQ(M(t, "UTC"), "2021-03-03 23:36:07.123456789 +0000 UTC");
    EXPECT_EQ(M(t, "Local"), "2021-03-03 18:36:07.123456789 -0500 EST");
    EXPECT_EQ(M(t, "Unix"), "1614814567");
    EXPECT_EQ(M(t, "Location"), "");  // a zone made up from the offset has no name
    // The Z forms print a bare Z at offset zero, while -07:00 still prints +00:00.
    Value utc = *CallMethod(t, "UTC");
    EXPECT_EQ(M(utc, "Format", {S("Z07:00|Z0700|Z07|-07:00|MST")}), "Z|Z|Z|+00:00|UTC");
}

// An abbreviation is looked up in the local zone: noon EST in July is 17:00 UTC, which New York
// shows as 13:00 EDT. CEST is not known there, so it keeps its name with offset zero. The skipped
// 02:30 is taken at the -0400 offset, 06:30 UTC, which reads 01:30 EST. Parts the layout lacks
// default to year 0, January 1, and a fraction after the seconds is accepted even when the layout
// has none.
TEST(Dates, ParsesInLocalZoneAcrossDaylightSavingAndHistory) {
    struct Case {
        const char *layout, *text, *want;
    } table[] = {
        {"2006-01-02 15:04", "2021-07-04 12:00", "2021-07-04 12:00:00 -0400 EDT"},
        {"2006-01-02 15:04 MST", "2021-07-04 12:00 EDT", "2021-07-04 12:00:00 -0400 EDT"},
        {"2006-01-02 15:04 MST", "2021-07-04 12:00 EST", "2021-07-04 13:00:00 -0400 EDT"},
        {"2006-01-02 15:04 MST", "2021-02-03 00:00 CEST", "2021-02-03 00:00:00 +0000 CEST"},
        {"2006-01-02 15:04 -0700", "2021-07-04 12:00 -0400", "2021-07-04 12:00:00 -0400 EDT"},
        {"2006-01-02 15:04", "2021-03-14 02:30", "2021-03-14 01:30:00 -0500 EST"},  // skipped hour
        {"2006-01-02 15:04", "2021-11-07 01:30", "2021-11-07 01:30:00 -0400 EDT"},  // repeated hour
        {"2006-01-02", "2090-07-01", "2090-07-01 00:00:00 -0400 EDT"},  // past the table: the rule
        {"2006-01-02", "1800-07-01", "1800-07-01 00:00:00 -0456 LMT"},
        {"Jan _2 15:04:05 2006", "feb  3 04:05:06 2021", "2021-02-03 04:05:06 -0500 EST"},
        {"3:04PM", "11:59PM", "0000-01-01 23:59:00 -0456 LMT"},
        {"2006-01-02T15:04:05Z07:00", "2021-02-03T04:05:06Z", "2021-02-03 04:05:06 +0000 UTC"},
        {"2006-002", "2020-060", "2020-02-29 00:00:00 -0500 EST"},
        {"2006-01-02 15:04:05", "2021-01-02 03:04:05.25", "2021-01-02 03:04:05.25 -0500 EST"},
    };
    for (const Case& c : table)
        EXPECT_EQ(Text("mustToDate", {S(c.layout), S(c.text)}), c.want) << c.text;
}

// A value of the right shape but out of range names the field, as February 30 does. A shape
// mismatch quotes the unread rest and the layout element it failed on: 01 needs two digits, so
// parsing stops at "2-3".
TEST(Dates, ParseErrorsReadAsGos) {
    struct Case {
        const char *layout, *text, *want;
    } table[] = {
        {"2006-01-02", "2021-02-30", "parsing time \"2021-02-30\": day out of range"},
        {"2006-01-02", "2021-2-3",
         "parsing time \"2021-2-3\" as \"2006-01-02\": cannot parse \"2-3\" as \"01\""},
        {"2006-01-02", "2021-02-03x", "parsing time \"2021-02-03x\": extra text: \"x\""},
        {"2006-01-02 15:04", "2021-02-03 25:00",
         "parsing time \"2021-02-03 25:00\": hour out of range"},
    };
    for (const Case& c : table)
        EXPECT_EQ(Text("mustToDate", {S(c.layout), S(c.text)}), "ERROR: " + std::string(c.want));
    // toDate swallows the error and gives the zero time.
    Value zero = *Call("toDate", {S("x"), S("y")});
    EXPECT_EQ(ostra::value::FormatDefault(zero), "0001-01-01 00:00:00 +0000 UTC");
    EXPECT_EQ(M(zero, "IsZero"), "true");
}

// Integers count seconds since 1970 in UTC and are then shown in the chosen zone, so 0 is still
// 1969 in New York. An argument that is neither a number nor a time gives the current time, so the
// last check can compare just the length of an offset such as -05:00, six characters.
TEST(Dates, DateFunctionsTakeTimesOrUnixSeconds) {
    EXPECT_EQ(Text("date", {S("2006-01-02 15:04:05 MST"), I(0)}), "1969-12-31 19:00:00 EST");
    EXPECT_EQ(Text("dateInZone", {S("2006-01-02 15:04:05 MST"), I(1600000000), S("Asia/Kolkata")}),
              "2020-09-13 17:56:40 IST");
    // An unknown zone falls back to UTC.
    EXPECT_EQ(
        Text("date_in_zone", {S("2006-01-02 15:04:05 MST"), I64(1600000000), S("Nowhere/Land")}),
        "2020-09-13 12:26:40 UTC");
    // A name that climbs out of the zone directory gets the same UTC fallback as an unknown one.
    EXPECT_EQ(Text("dateInZone", {S("15:04 MST"), I(0), S("../../etc/passwd")}), "00:00 UTC");
    EXPECT_EQ(Text("dateInZone", {S("2006-01-02 15:04 MST"), I64(4102444800), S("Europe/London")}),
              "2100-01-01 00:00 GMT");
    EXPECT_EQ(Text("htmlDate", {I(86400)}), "1970-01-01");
    // 86400 is midnight UTC on January 2, yet the date is January 1 because Kiritimati was 10
    // hours 40 minutes behind UTC in 1970.
    EXPECT_EQ(Text("htmlDateInZone", {I(86400), S("Pacific/Kiritimati")}), "1970-01-01");
    Value t = Date("2006-01-02", "2021-06-01");
    EXPECT_EQ(Text("date", {S("Jan 2"), t}), "Jun 1");
    // Midnight on June 1 in New York is 04:00 UTC, so the count includes those four hours.
    EXPECT_EQ(Text("unixEpoch", {t}), "1622520000");
    // Anything else is the current time.
    EXPECT_EQ(Text("date", {S("Z07:00"), S("notadate")}).size(), 6u);
}

TEST(Dates, TimeMethods) {
    Value t = Date("2006-01-02 15:04:05", "2021-01-31 10:20:30");
    // One month after January 31 is February 31, which overflows a 28-day February by three days
    // and becomes March 3.
    EXPECT_EQ(M(t, "AddDate", {I(0), I(1), I(0)}), "2021-03-03 10:20:30 -0500 EST");
    // Durations are integers in nanoseconds that carry their own type, so this one is 1.5 seconds.
    Value dur = Value::Int(1500000000, ostra::tmpl::funcs::DurationType());
    EXPECT_EQ(M(t, "Add", {dur}), "2021-01-31 10:20:31.5 -0500 EST");
    Value hour = Value::Int(3600000000000, ostra::tmpl::funcs::DurationType());
    EXPECT_EQ(M(t, "Truncate", {hour}), "2021-01-31 10:00:00 -0500 EST");
    EXPECT_EQ(M(t, "Round", {hour}), "2021-01-31 10:00:00 -0500 EST");
    EXPECT_EQ(M(t, "UnixNano"), "1612106430000000000");
    EXPECT_EQ(M(t, "Equal", {t}), "true");
    EXPECT_EQ(M(t, "IsDST"), "false");
    EXPECT_EQ(M(t, "YearDay"), "31");
    EXPECT_EQ(M(t, "Hour") + ":" + M(t, "Minute") + ":" + M(t, "Second") + " " + M(t, "Day") + " " +
                  M(t, "Year"),
              "10:20:30 31 2021");
    // Month is an integer with a named type, so it compares as 1 but prints as January through its
    // String method.
    Value month = *CallMethod(t, "Month");
    EXPECT_EQ(month.AsInt(), 1);
    EXPECT_EQ(month.type()->name, "time.Month");
    EXPECT_EQ(M(month, "String"), "January");
    EXPECT_EQ(M(*CallMethod(t, "Weekday"), "String"), "Sunday");
    // Despite its name this is January 1, 2020, earlier than t, hence Before is false and After is
    // true. The subtraction below spans 2019, 365 days of 24 hours, which gives 8760h.
    Value later = Date("2006", "2020");
    Value sub = *CallMethod(later, "Sub", {Date("2006", "2019")});
    EXPECT_EQ(M(sub, "String"), "8760h0m0s");
    EXPECT_EQ(M(t, "Before", {later}), "false");
    EXPECT_EQ(M(t, "After", {later}), "true");
}

TEST(Dates, NowCarriesAMonotonicReading) {
    std::string now = Text("now");
    EXPECT_TRUE(std::regex_match(
        now,
        std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? -0[45]00 E[SD]T m=\+\d+\.\d{9})")))
        << now;
    Value n = *Call("now");
    // Zone and calendar changes drop it.
    EXPECT_EQ(M(n, "UTC").find(" m="), std::string::npos);
    // Adding a duration keeps the monotonic reading, even for a single nanosecond.
    EXPECT_NE(M(n, "Add", {Value::Int(1, ostra::tmpl::funcs::DurationType())}).find(" m="),
              std::string::npos);
}

// Input types matter: a string of digits and an int64 are seconds for duration, but durationRound
// does not read an int64 as seconds, or 100 would give 1m. It keeps the largest whole unit and
// drops both the rest and the sign, so 400h, 16 days and 16 hours, is 16d and -49h is 2d. The
// dateModify form returns the time unchanged on bad text where the must forms report it.
TEST(Dates, Durations) {
    EXPECT_EQ(Text("duration", {I(90)}), "0s");  // a plain int is not one of the accepted types
    EXPECT_EQ(Text("duration", {S("90")}), "1m30s");
    EXPECT_EQ(Text("duration", {I64(3661)}), "1h1m1s");
    EXPECT_EQ(Text("durationRound", {S("2h30m")}), "2h");
    EXPECT_EQ(Text("durationRound", {I64(100)}), "0s");
    EXPECT_EQ(Text("durationRound", {S("400h")}), "16d");
    EXPECT_EQ(Text("durationRound", {S("9000h")}), "1y");
    EXPECT_EQ(Text("durationRound", {S("-49h")}), "2d");
    EXPECT_EQ(Text("ago", {Call("now").value()}), "0s");
    Value base = Date("2006-01-02", "2021-01-01");
    EXPECT_EQ(Text("dateModify", {S("1.5h"), base}), "2021-01-01 01:30:00 -0500 EST");
    EXPECT_EQ(Text("dateModify", {S("bad"), base}), "2021-01-01 00:00:00 -0500 EST");
    EXPECT_EQ(Text("mustDateModify", {S("-1.5µs"), base}), "2020-12-31 23:59:59.9999985 -0500 EST");
    EXPECT_EQ(Text("mustDateModify", {S("bad"), base}), "ERROR: time: invalid duration \"bad\"");
    EXPECT_EQ(Text("must_date_modify", {S("1x"), base}),
              "ERROR: time: unknown unit \"x\" in duration \"1x\"");
    EXPECT_EQ(Text("mustDateModify", {S(""), base}), "ERROR: time: invalid duration \"\"");
    EXPECT_EQ(Text("mustDateModify", {S("9999999999h"), base}),
              "ERROR: time: invalid duration \"9999999999h\"");
    EXPECT_EQ(ostra::gotime::DurationString(1500), "1.5\xC2\xB5s");
    // The lowest int64 has no positive counterpart, so this fails if the formatter simply negates
    // its input.
    EXPECT_EQ(ostra::gotime::DurationString(INT64_MIN), "-2562047h47m16.854775808s");
}

// Results at these extremes are mostly not pinned; what counts is that the calls return. The
// amounts overflow any calendar arithmetic done in plain int64, and the moved times are formatted
// as well because a far-off year can fail later than the addition itself.
TEST(Dates, HostileArgumentsNeitherCrashNorHang) {
    Value t = Date("2006-01-02", "2021-01-01");
    Value huge = Value::Int(INT64_MAX, ostra::tmpl::funcs::DurationType());
    for (int64_t n : {INT64_MAX, INT64_MIN, int64_t(1) << 40}) {
        EXPECT_TRUE(CallMethod(t, "AddDate", {I(n), I(n), I(n)}).has_value());
        Value moved = *CallMethod(t, "Add", {huge});
        EXPECT_TRUE(CallMethod(moved, "UnixNano").has_value());
        EXPECT_TRUE(CallMethod(*CallMethod(t, "AddDate", {I(n), I(0), I(0)}), "Format",
                               {S("2006-01-02 MST")})
                        .has_value());
    }
    // A unit of zero or less has no multiples to cut to, so the time comes back as it was.
    EXPECT_EQ(M(t, "Truncate", {Value::Int(-5, ostra::tmpl::funcs::DurationType())}),
              ostra::value::FormatDefault(t));
    // The largest int64 times 1,000,000,000 is -1,000,000,000 modulo 2 to the 64th, which is minus
    // one second.
    EXPECT_EQ(Text("duration", {I64(INT64_MAX)}), "-1s");  // Go's Duration product wraps
    EXPECT_EQ(Text("dateInZone", {S("2006"), I64(INT64_MAX), S("UTC")}),
              Text("dateInZone", {S("2006"), I64(INT64_MAX), S("UTC")}));
}

// A zone name reaches the zone directory from a template: a FIFO there (no writer) must not
// stall the command, and anything but a regular file is not a zone.
TEST(Dates, ZoneThatIsNotAFileIsUnknownAtOnce) {
    // The process id keeps test processes running side by side out of each other's directory.
    auto dir =
        std::filesystem::temp_directory_path() / ("ostra-zones-" + std::to_string(::getpid()));
    // Creates the parent directory too, which mkfifo needs to exist.
    std::filesystem::create_directories(dir / "Dir");
    ASSERT_EQ(::mkfifo((dir / "Pipe").c_str(), 0600), 0);
    const char* old = std::getenv("ZONEINFO");
    // Copied because setenv may invalidate the pointer getenv returned; afterwards old just tells
    // whether the variable was set.
    std::string saved = old ? old : "";
    ::setenv("ZONEINFO", dir.c_str(), 1);
    for (const char* name : {"Pipe", "Dir"}) {
        auto loc = ostra::gotime::LoadLocation(name);
        ASSERT_FALSE(loc) << name;
        EXPECT_EQ(loc.error().message(), std::string("unknown time zone ") + name);
    }
    // An unset variable and an empty one are different states, so each is restored in its own way.
    if (old)
        ::setenv("ZONEINFO", saved.c_str(), 1);
    else
        ::unsetenv("ZONEINFO");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace funcs_test
