// Dates and durations: time.Time values with the methods templates call on them, and the
// date functions of the function library.
#include <memory>
#include <string>

#include "internal/template/funcs/dates.hpp"
#include "internal/template/funcs/library.hpp"

namespace ostra::tmpl::funcs {

namespace {

using gotime::Time;
using value::GoKind;
using value::Method;
using value::Type;
namespace types = value::types;
using Args = std::span<const Value>;

// Carries a Time inside a Value. It offers no way to change the time, so values can share one
// object, and each date operation builds a new one through MakeTime.
class TimeObject final : public value::Object {
public:
    explicit TimeObject(Time t) : t_(std::move(t)) {}
    std::string String() const override { return t_.String(); }
    const Time& time() const { return t_; }

private:
    Time t_;
};

class LocationObject final : public value::Object {
public:
    explicit LocationObject(gotime::LocationPtr loc) : loc_(std::move(loc)) {}
    // A null location stands for UTC, the same reading GoString uses below.
    std::string String() const override { return loc_ ? loc_->name : "UTC"; }
    const gotime::LocationPtr& loc() const { return loc_; }

private:
    gotime::LocationPtr loc_;
};

// The cast is unchecked, so v must hold a TimeObject. This relies on the methods being attached to
// TimeType and on their time parameters being declared with that type.
const Time& self(const Value& v) { return static_cast<const TimeObject*>(v.AsObject())->time(); }

Value intOf(int64_t v, const Type* t = types::Int) { return Value::Int(v, t); }

// Builds an integer type whose String method prints through str. A type that already has methods
// is left as it is, so String is not added twice. The lambda copies str because the method is
// called long after the reference has gone.
Type* namedInt(const char* name, GoKind kind, const std::function<std::string(int64_t)>& str) {
    Type* t = types::Named(name, kind);
    if (t->methods.empty()) {
        t->methods.push_back(
            Method{"String", {}, false, false, [str](const Value& v, Args) -> Result<Value> {
                       return Value::String(str(v.AsInt()));
                   }});
    }
    return t;
}

}  // namespace

// Function-local statics build each type once, on first use, even with several threads. Later code
// compares these pointers, so a type must be obtained through its function.
const Type* DurationType() {
    static const Type* t = namedInt("time.Duration", GoKind::Int64, gotime::DurationString);
    return t;
}

const Type* MonthType() {
    static const Type* t = namedInt("time.Month", GoKind::Int, [](int64_t m) {
        // Numbers outside 1 to 12 print in Go's style for bad values: 13 gives "%!Month(13)".
        if (m >= 1 && m <= 12) return std::string(gotime::MonthName(int(m)));
        return "%!Month(" + std::to_string(m) + ")";
    });
    return t;
}

const Type* WeekdayType() {
    static const Type* t = namedInt("time.Weekday", GoKind::Int, [](int64_t d) {
        // Days count from 0 to 6, so 7 gives "%!Weekday(7)".
        if (d >= 0 && d <= 6) return std::string(gotime::WeekdayName(int(d)));
        return "%!Weekday(" + std::to_string(d) + ")";
    });
    return t;
}

const Type* LocationType() {
    static const Type* t = [] {
        Type* l = types::Named("*time.Location", GoKind::Pointer);
        if (l->methods.empty()) {
            l->methods.push_back(
                Method{"String", {}, false, false, [](const Value& v, Args) -> Result<Value> {
                           return Value::String(v.AsObject()->String());
                       }});
        }
        return l;
    }();
    return t;
}

Value MakeTime(gotime::Time t);

namespace {

// Runs while TimeType is still initialising its static, so it must use the t it is given: calling
// TimeType() directly here would re-enter that initialisation. The lambdas may call MakeTime,
// which does use TimeType, because they run only once a template calls the method.
void addTimeMethods(Type* t) {
    auto m = [t](std::string name, std::vector<const Type*> params, auto fn) {
        t->methods.push_back(Method{std::move(name), std::move(params), false, false, fn});
    };
    // Wraps a getter as a method without parameters. The getter is captured by value, since the
    // stored method outlives this call.
    auto field = [&](std::string name, auto get) {
        m(std::move(name), {},
          [get](const Value& v, Args) -> Result<Value> { return get(self(v)); });
    };
    const Type* dur = DurationType();
    field("Year", [](const Time& x) { return intOf(x.Fields().year); });
    field("Month", [](const Time& x) { return intOf(x.Fields().month, MonthType()); });
    field("Day", [](const Time& x) { return intOf(x.Fields().day); });
    field("Hour", [](const Time& x) { return intOf(x.Fields().hour); });
    field("Minute", [](const Time& x) { return intOf(x.Fields().minute); });
    field("Second", [](const Time& x) { return intOf(x.Fields().second); });
    field("Nanosecond", [](const Time& x) { return intOf(x.nsec); });
    field("YearDay", [](const Time& x) { return intOf(x.Fields().yday); });
    field("Weekday", [](const Time& x) { return intOf(x.Fields().weekday, WeekdayType()); });
    field("Unix", [](const Time& x) { return intOf(x.sec, types::Int64); });
    // The sum is done in unsigned arithmetic so that extreme times wrap as in Go instead of
    // overflowing a signed integer. With sec 2 and nsec 345678901 the result is 2345; with sec -1
    // and nsec 500000000 it is -500.
    field("UnixMilli", [](const Time& x) {
        return intOf(int64_t(uint64_t(x.sec) * 1000 + uint64_t(x.nsec / 1000000)), types::Int64);
    });
    field("UnixMicro", [](const Time& x) {
        return intOf(int64_t(uint64_t(x.sec) * 1000000 + uint64_t(x.nsec / 1000)), types::Int64);
    });
    field("UnixNano", [](const Time& x) { return intOf(x.UnixNano(), types::Int64); });
    field("IsZero", [](const Time& x) { return Value::Bool(x.IsZero()); });
    field("IsDST", [](const Time& x) { return Value::Bool(x.Zone().isDST); });
    field("UTC", [](const Time& x) { return MakeTime(x.In(gotime::UTC())); });
    field("Local", [](const Time& x) { return MakeTime(x.In(gotime::Local())); });
    field("String", [](const Time& x) { return Value::String(x.String()); });
    field("GoString", [](const Time& x) {
        Time::Civil c = x.Fields();
        std::string s = "time.Date(" + std::to_string(c.year) + ", time." +
                        std::string(gotime::MonthName(c.month)) + ", " + std::to_string(c.day) +
                        ", " + std::to_string(c.hour) + ", " + std::to_string(c.minute) + ", " +
                        std::to_string(c.second) + ", " + std::to_string(x.nsec) + ", ";
        // The null test has to come first, because the last branch reads the location's name.
        // Local is recognised by pointer, not by name.
        if (!x.loc) {
            s += "time.UTC";
        } else if (x.loc == gotime::Local()) {
            s += "time.Local";
        } else {
            s += "time.Location(" + gotime::QuoteForTime(x.loc->name) + ")";
        }
        return Value::String(s + ")");
    });
    // A null location is passed on as it is, and LocationObject then prints it as "UTC".
    field("Location", [](const Time& x) {
        auto loc = x.loc;
        return Value::MakeObject(std::make_shared<LocationObject>(loc), LocationType());
    });
    m("Format", {types::String}, [](const Value& v, Args a) -> Result<Value> {
        return Value::String(self(v).Format(a[0].AsString()));
    });
    m("Add", {dur},
      [](const Value& v, Args a) -> Result<Value> { return MakeTime(self(v).Add(a[0].AsInt())); });
    m("AddDate", {types::Int, types::Int, types::Int}, [](const Value& v, Args a) -> Result<Value> {
        return MakeTime(self(v).AddDate(a[0].AsInt(), a[1].AsInt(), a[2].AsInt()));
    });
    // The result carries the duration type, so it prints as a duration and can be passed on to
    // Add, Round or Truncate.
    m("Sub", {t}, [dur](const Value& v, Args a) -> Result<Value> {
        return intOf(self(v).Sub(self(a[0])), dur);
    });
    m("Before", {t}, [](const Value& v, Args a) -> Result<Value> {
        return Value::Bool(self(v).Before(self(a[0])));
    });
    m("After", {t}, [](const Value& v, Args a) -> Result<Value> {
        return Value::Bool(self(v).After(self(a[0])));
    });
    m("Equal", {t}, [](const Value& v, Args a) -> Result<Value> {
        return Value::Bool(self(v).Equal(self(a[0])));
    });
    m("Truncate", {dur}, [](const Value& v, Args a) -> Result<Value> {
        return MakeTime(self(v).Truncate(a[0].AsInt()));
    });
    m("Round", {dur}, [](const Value& v, Args a) -> Result<Value> {
        return MakeTime(self(v).Round(a[0].AsInt()));
    });
    m("In", {LocationType()}, [](const Value& v, Args a) -> Result<Value> {
        // Go panics on a nil location.
        if (!a[0].IsObject() || !a[0].AsObject())
            return fail("time: missing Location in call to Time.In");
        return MakeTime(self(v).In(static_cast<const LocationObject*>(a[0].AsObject())->loc()));
    });
}

}  // namespace

// The single identity of time values. AsTime compares against this pointer, so a time must be made
// by MakeTime to be recognised.
const Type* TimeType() {
    static const Type* t = [] {
        Type* tt = types::Named("time.Time", GoKind::Struct);
        if (tt->methods.empty()) addTimeMethods(tt);
        return tt;
    }();
    return t;
}

Value MakeTime(gotime::Time t) {
    return Value::MakeObject(std::make_shared<TimeObject>(std::move(t)), TimeType());
}

// Gives null for anything that is not a time, which lets callers use it as a test. The pointer
// leads into the value's own object and is valid only while that object is alive.
const gotime::Time* AsTime(const Value& v) {
    if (v.type() != TimeType() || !v.AsObject()) return nullptr;
    return &static_cast<const TimeObject*>(v.AsObject())->time();
}

namespace {

// The library's loose date argument: a time, or Unix seconds as int, int32 or int64;
// anything else means now.
Time dateArg(const Value& v, bool allowInt32) {
    if (const Time* t = AsTime(v)) return *t;
    if (v.type() == types::Int64 || v.type() == types::Int ||
        (allowInt32 && v.type() == types::Int32)) {
        return Time::Unix(v.AsInt(), 0);
    }
    return Time::Now();
}

std::string dateInZone(const std::string& layout, const Value& date, const std::string& zone) {
    Time t = dateArg(date, true);
    auto loc = gotime::LoadLocation(zone);
    // An unknown zone name silently falls back to UTC, so date functions still print a date.
    return t.In(loc ? *loc : gotime::UTC()).Format(layout);
}

int64_t durationRound(int64_t d, int64_t m) {
    int64_t r = d % m;
    auto lessThanHalf = [](int64_t x, int64_t y) {
        // Doubling is done unsigned because twice the remainder may exceed INT64_MAX.
        return uint64_t(x) + uint64_t(x) < uint64_t(y);
    };
    if (d < 0) {
        r = -r;
        if (lessThanHalf(r, m)) return d + r;
        int64_t d1 = int64_t(uint64_t(d) - uint64_t(m) + uint64_t(r));
        // The unsigned sum may wrap. A rounded value that did not move further from zero shows
        // this, and the result is then held at the int64 limit.
        return d1 < d ? d1 : INT64_MIN;
    }
    if (lessThanHalf(r, m)) return d - r;
    int64_t d1 = int64_t(uint64_t(d) + uint64_t(m) - uint64_t(r));
    return d1 > d ? d1 : INT64_MAX;
}

// Keeps just the largest unit, cut down and without its sign: 90 minutes gives "1h" and 364 days
// gives "12mo". Months count as 30 days and years as 365.
std::string roughDuration(int64_t d) {
    uint64_t u = uint64_t(d);
    // Negating as unsigned also works for INT64_MIN, which has no positive int64 counterpart.
    if (d < 0) u = -u;
    constexpr uint64_t hour = uint64_t(gotime::kHour), minute = uint64_t(gotime::kMinute),
                       second = uint64_t(gotime::kSecond);
    constexpr uint64_t day = hour * 24, month = day * 30, year = day * 365;
    // The comparisons are strict, so an exact unit falls to the next smaller one: one hour prints
    // "60m", and exactly one second prints "0s".
    if (u > year) return std::to_string(u / year) + "y";
    if (u > month) return std::to_string(u / month) + "mo";
    if (u > day) return std::to_string(u / day) + "d";
    if (u > hour) return std::to_string(u / hour) + "h";
    if (u > minute) return std::to_string(u / minute) + "m";
    if (u > second) return std::to_string(u / second) + "s";
    return "0s";
}

// strconv.ParseInt(s, 10, 64) that yields 0 on any error, as the library ignores it.
int64_t parseIntOrZero(const std::string& s) {
    std::string_view v = s;
    bool neg = false;
    if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
        neg = v[0] == '-';
        v.remove_prefix(1);
    }
    if (v.empty()) return 0;
    // The wider type lets each digit be added before the range check. Since n never passes 2^63
    // between rounds, the next step cannot overflow 128 bits.
    unsigned __int128 n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + unsigned(c - '0');
        if (n > (unsigned __int128)(uint64_t(1) << 63)) return 0;
    }
    // The loop allows 2^63 itself, which is valid only with a minus sign: "-9223372036854775808"
    // is read in full, while the same digits without the sign give 0.
    if (!neg && n > (unsigned __int128)INT64_MAX) return 0;
    return neg ? int64_t(0 - uint64_t(n)) : int64_t(n);
}

}  // namespace

// Registers the date functions. Lambdas that use str capture it by value, because they are called
// after this function has returned. Where a parameter is declared as T, the code dereferences
// AsTime without a test and relies on the declared type being enforced before the call.
void registerDates(FuncTable& table) {
    const Type* S = types::String;
    const Type* A = types::Any;
    const Type* T = TimeType();
    auto str = [](std::string s) -> Result<Value> { return Value::String(std::move(s)); };

    Define(table, "now", {}, [](Args) -> Result<Value> { return MakeTime(Time::Now()); });
    Define(table, "date", {S, A},
           [=](Args a) { return str(dateInZone(a[0].AsString(), a[1], "Local")); });
    // Both spellings are registered with the same behaviour, so a change here applies to each.
    for (const char* name : {"dateInZone", "date_in_zone"}) {
        Define(table, name, {S, A, S},
               [=](Args a) { return str(dateInZone(a[0].AsString(), a[1], a[2].AsString())); });
    }
    Define(table, "htmlDate", {A},
           [=](Args a) { return str(dateInZone("2006-01-02", a[0], "Local")); });
    Define(table, "htmlDateInZone", {A, S},
           [=](Args a) { return str(dateInZone("2006-01-02", a[0], a[1].AsString())); });
    Define(table, "toDate", {S, S}, [](Args a) -> Result<Value> {
        auto t = gotime::Parse(a[0].AsString(), a[1].AsString(), gotime::Local(), gotime::Local());
        // Text that does not match the layout yields the zero Time, whereas mustToDate below
        // reports the parse error. In both, text without a zone is read as local time.
        return MakeTime(t ? *t : Time{});
    });
    Define(table, "mustToDate", {S, S}, {.returnsError = true}, [](Args a) -> Result<Value> {
        return MakeTime(OSTRA_TRY(
            gotime::Parse(a[0].AsString(), a[1].AsString(), gotime::Local(), gotime::Local())));
    });
    for (const char* name : {"dateModify", "date_modify"}) {
        Define(table, name, {S, T}, [](Args a) -> Result<Value> {
            auto d = gotime::ParseDuration(a[0].AsString());
            // A bad duration returns the date unchanged; the must variants below fail instead.
            if (!d) return a[1];
            return MakeTime(AsTime(a[1])->Add(*d));
        });
    }
    for (const char* name : {"mustDateModify", "must_date_modify"}) {
        Define(table, name, {S, T}, {.returnsError = true}, [](Args a) -> Result<Value> {
            int64_t d = OSTRA_TRY(gotime::ParseDuration(a[0].AsString()));
            return MakeTime(AsTime(a[1])->Add(d));
        });
    }
    Define(table, "duration", {A}, [=](Args a) {
        int64_t n = 0;
        // Only text and int64 are read as seconds. Any other type, plain int included, leaves n at
        // 0 and prints "0s". The text "95" gives "1m35s".
        if (a[0].type() == types::String) n = parseIntOrZero(a[0].AsString());
        if (a[0].type() == types::Int64) n = a[0].AsInt();
        // Go's Duration multiplication wraps.
        return str(gotime::DurationString(int64_t(uint64_t(n) * uint64_t(gotime::kSecond))));
    });
    // Text is parsed as a duration, an int64 counts nanoseconds, and a time means the span from it
    // until now. Other types and unreadable text give "0s"; "2h10m5s" gives "2h".
    Define(table, "durationRound", {A}, [=](Args a) {
        int64_t d = 0;
        if (a[0].type() == types::String) {
            auto p = gotime::ParseDuration(a[0].AsString());
            d = p ? *p : 0;
        } else if (a[0].type() == types::Int64) {
            d = a[0].AsInt();
        } else if (const Time* t = AsTime(a[0])) {
            d = Time::Now().Sub(*t);
        }
        return str(roughDuration(d));
    });
    Define(table, "ago", {A}, [=](Args a) {
        Time t = dateArg(a[0], false);
        // Rounding to whole seconds removes the fraction that the clock reading would otherwise
        // add to the printed duration.
        return str(gotime::DurationString(durationRound(Time::Now().Sub(t), gotime::kSecond)));
    });
    Define(table, "unixEpoch", {T}, [=](Args a) { return str(std::to_string(AsTime(a[0])->sec)); });
}

}  // namespace ostra::tmpl::funcs
