// Reference-time layouts ("Mon Jan 2 15:04:05 MST 2006") for formatting and parsing.
#include <string>
#include <string_view>

#include "internal/gotime/gotime.hpp"

namespace ostra::gotime {

// Turns times into text and text into times by walking a reference layout from left to right. One
// scanner cuts the layout into literal text, one element and the remainder, and both directions
// loop over it until no element is left. Formatting copies the literals and prints fields of the
// time; parsing matches the literals, collects fields in local variables, and settles AM/PM, day
// of year, day range and zone after the loop, since elements may come in any order. Small readers
// consume digits, names and zones from the front of the value. Errors quote their inputs through
// the escaping function here.
std::string QuoteForTime(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : s) {
        unsigned char c = uint8_t(ch);
        // The cast to unsigned matters: with a signed char, bytes from 0x80 up would be negative
        // and index the hex table wrongly. Byte 0xc3 becomes the four characters \xc3, while 0x7f
        // passes through unescaped.
        if (c >= 0x80 || c < ' ') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += ch;
        }
    }
    return out + "\"";
}

namespace {

// Each element has its own number, and the flag bits tell Format whether it needs calendar or
// clock fields. Enumerators without a value continue from the one before and so inherit its flag:
// Month_ is 258, still carrying the 256 of NeedDate. Put a new element in the run whose flag it
// needs. From TZ on there is no flag, because those elements use the offset, zone name or
// nanoseconds.
enum Std : int {
    None = 0,
    NeedDate = 1 << 8,
    NeedClock = 2 << 8,
    LongMonth = 1 + NeedDate,
    Month_,
    NumMonth,
    ZeroMonth,
    LongWeekDay,
    WeekDay,
    Day,
    UnderDay,
    ZeroDay,
    UnderYearDay,
    ZeroYearDay,
    Hour = 12 + NeedClock,
    Hour12,
    ZeroHour12,
    Minute,
    ZeroMinute,
    Second,
    ZeroSecond,
    LongYear = 19 + NeedDate,
    Year,
    PM = 21 + NeedClock,
    pm,
    TZ = 23,
    ISO8601TZ,
    ISO8601SecondsTZ,
    ISO8601ShortTZ,
    ISO8601ColonTZ,
    ISO8601ColonSecondsTZ,
    NumTZ,
    NumSecondsTz,
    NumShortTZ,
    NumColonTZ,
    NumColonSecondsTZ,
    FracSecond0,
    FracSecond9,
};

// Keeps the low 16 bits, which hold both the ordinal and the Need flags, so masking leaves each
// Std value unchanged. The number of fraction digits travels separately in Chunk::digits.
constexpr int kMask = (1 << 16) - 1;

// One step of a layout scan. The views point into the layout passed to nextStdChunk, so that text
// must outlive the chunk. The element's own text is whatever lies between prefix and suffix.
struct Chunk {
    std::string_view prefix;
    int std = 0;
    std::string_view suffix;
    int digits = 0;  // fractional seconds
    char separator = '.';
};

bool startsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool isDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Finds the leftmost element by trying the candidates that start with each character. Where one
// spelling begins another, the longer is tested first. A character that starts no element stays in
// the prefix, and a layout without elements comes back whole as prefix with None.
Chunk nextStdChunk(std::string_view layout) {
    // substr clamps at the end of the layout, so a word that is cut off there compares unequal
    // instead of reading past the end.
    auto at = [&](size_t i, std::string_view word) {
        return layout.substr(i, word.size()) == word;
    };
    auto chunk = [&](size_t i, int std, size_t len) {
        return Chunk{layout.substr(0, i), std, layout.substr(i + len)};
    };
    for (size_t i = 0; i < layout.size(); ++i) {
        switch (layout[i]) {
            case 'J':
                if (at(i, "Jan")) {
                    if (at(i, "January")) return chunk(i, LongMonth, 7);
                    // A lowercase letter after the short name means it is part of an ordinary
                    // word, so "Month" in a layout stays literal text rather than becoming a
                    // weekday followed by "th".
                    if (!startsWithLower(layout.substr(i + 3))) return chunk(i, Month_, 3);
                }
                break;
            case 'M':
                if (at(i, "Mon")) {
                    if (at(i, "Monday")) return chunk(i, LongWeekDay, 6);
                    if (!startsWithLower(layout.substr(i + 3))) return chunk(i, WeekDay, 3);
                }
                if (at(i, "MST")) return chunk(i, TZ, 3);
                break;
            case '0':
                if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
                    // Indexed by the second digit less one, so the order must follow 01 to 06:
                    // "01" is the month, "04" the minute and "06" the two-digit year.
                    static constexpr int std0x[] = {ZeroMonth,  ZeroDay,    ZeroHour12,
                                                    ZeroMinute, ZeroSecond, Year};
                    return chunk(i, std0x[layout[i + 1] - '1'], 2);
                }
                if (at(i, "002")) return chunk(i, ZeroYearDay, 3);
                break;
            case '1':
                if (at(i, "15")) return chunk(i, Hour, 2);
                return chunk(i, NumMonth, 1);
            case '2':
                if (at(i, "2006")) return chunk(i, LongYear, 4);
                return chunk(i, Day, 1);
            case '_':
                if (at(i, "_2")) {
                    // The underscore here is literal text before a four-digit year, so it goes
                    // into the prefix. Without this test "_2006" would be read as a space-padded
                    // day followed by "006".
                    if (at(i, "_2006"))
                        return Chunk{layout.substr(0, i + 1), LongYear, layout.substr(i + 5)};
                    return chunk(i, UnderDay, 2);
                }
                if (at(i, "__2")) return chunk(i, UnderYearDay, 3);
                break;
            case '3': return chunk(i, Hour12, 1);
            case '4': return chunk(i, Minute, 1);
            case '5': return chunk(i, Second, 1);
            case 'P':
                if (at(i, "PM")) return chunk(i, PM, 2);
                break;
            case 'p':
                if (at(i, "pm")) return chunk(i, pm, 2);
                break;
            case '-':
                // Longer offsets must be tested before the shorter ones they start with. If "-07"
                // came first, "-0700" would match it and leave "00" behind as literal text. The Z
                // forms below follow the same order.
                if (at(i, "-070000")) return chunk(i, NumSecondsTz, 7);
                if (at(i, "-07:00:00")) return chunk(i, NumColonSecondsTZ, 9);
                if (at(i, "-0700")) return chunk(i, NumTZ, 5);
                if (at(i, "-07:00")) return chunk(i, NumColonTZ, 6);
                if (at(i, "-07")) return chunk(i, NumShortTZ, 3);
                break;
            case 'Z':
                if (at(i, "Z070000")) return chunk(i, ISO8601SecondsTZ, 7);
                if (at(i, "Z07:00:00")) return chunk(i, ISO8601ColonSecondsTZ, 9);
                if (at(i, "Z0700")) return chunk(i, ISO8601TZ, 5);
                if (at(i, "Z07:00")) return chunk(i, ISO8601ColonTZ, 6);
                if (at(i, "Z07")) return chunk(i, ISO8601ShortTZ, 3);
                break;
            case '.':
            case ',':
                if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
                    char ch = layout[i + 1];
                    size_t j = i + 1;
                    while (j < layout.size() && layout[j] == ch) ++j;
                    // A run of 0s or 9s counts as a fraction if no other digit follows. In "04.05"
                    // the run stops at the 5, so the point stays literal and "05" is then found as
                    // the seconds.
                    if (!isDigitAt(layout, j)) {
                        Chunk c{layout.substr(0, i), ch == '9' ? FracSecond9 : FracSecond0,
                                layout.substr(j)};
                        c.digits = int(j - (i + 1));
                        c.separator = layout[i];
                        return c;
                    }
                }
                break;
            default: break;
        }
    }
    return Chunk{layout, None, {}};
}

// Appends x in decimal, padded with zeros to width digits. The sign is written first and not
// counted, so -5 with width 4 gives "-0005". A width of 0 adds no padding, and zero still prints
// one digit.
void appendInt(std::string& b, int64_t x, int width) {
    uint64_t u = uint64_t(x);
    if (x < 0) {
        b += '-';
        // Negating the unsigned copy also gives the right magnitude for the smallest int64_t,
        // which has no positive counterpart in the signed type.
        u = -u;
    }
    // Twenty characters hold the largest 64-bit unsigned value. Digits are filled in from the
    // right end.
    char buf[20];
    int i = 20;
    do {
        buf[--i] = char('0' + u % 10);
        u /= 10;
    } while (u > 0);
    for (int w = 20 - i; w < width; ++w) b += '0';
    b.append(buf + i, size_t(20 - i));
}

// Tells the layouts that write a zero offset as "Z" from the numeric ones, which print "+00" and
// its longer forms.
bool isIsoZ(int std) {
    return std == ISO8601TZ || std == ISO8601ColonTZ || std == ISO8601SecondsTZ ||
           std == ISO8601ShortTZ || std == ISO8601ColonSecondsTZ;
}

}  // namespace

// Builds the text chunk by chunk. The zone is looked up once at the start, so the offset and name
// printed belong to the same lookup. An empty layout gives an empty string.
std::string Time::Format(std::string_view layout) const {
    std::string b;
    ZoneInfo zone = Zone();
    const int offset = zone.offset;
    bool haveDate = false, haveClock = false;
    Civil c{};
    while (!layout.empty()) {
        Chunk ch = nextStdChunk(layout);
        b.append(ch.prefix);
        if (ch.std == None) break;
        layout = ch.suffix;
        // Calendar fields are computed at the first element that needs them, and a layout with
        // just zones or fractions skips the work. Fields() fills date and clock together, so both
        // flags are set at once.
        if ((!haveDate && (ch.std & NeedDate)) || (!haveClock && (ch.std & NeedClock))) {
            c = Fields();
            haveDate = haveClock = true;
        }
        switch (ch.std & kMask) {
            // The sign is dropped before taking the last two digits, so year -44 prints "44".
            case Year: appendInt(b, (c.year < 0 ? -c.year : c.year) % 100, 2); break;
            case LongYear: appendInt(b, c.year, 4); break;
            case Month_: b.append(MonthName(c.month).substr(0, 3)); break;
            case LongMonth: b.append(MonthName(c.month)); break;
            case NumMonth: appendInt(b, c.month, 0); break;
            case ZeroMonth: appendInt(b, c.month, 2); break;
            case WeekDay: b.append(WeekdayName(c.weekday).substr(0, 3)); break;
            case LongWeekDay: b.append(WeekdayName(c.weekday)); break;
            case Day: appendInt(b, c.day, 0); break;
            case UnderDay:
                if (c.day < 10) b += ' ';
                appendInt(b, c.day, 0);
                break;
            case ZeroDay: appendInt(b, c.day, 2); break;
            case UnderYearDay:
                // Pads to three columns with spaces: day 5 gets two, day 45 gets one, and day 100
                // or later none.
                if (c.yday < 100) {
                    b += ' ';
                    if (c.yday < 10) b += ' ';
                }
                appendInt(b, c.yday, 0);
                break;
            case ZeroYearDay: appendInt(b, c.yday, 3); break;
            case Hour: appendInt(b, c.hour, 2); break;
            // Hours 0 and 12 both print as 12 on a 12-hour clock, and 13 prints as 1.
            case Hour12: appendInt(b, c.hour % 12 == 0 ? 12 : c.hour % 12, 0); break;
            case ZeroHour12: appendInt(b, c.hour % 12 == 0 ? 12 : c.hour % 12, 2); break;
            case Minute: appendInt(b, c.minute, 0); break;
            case ZeroMinute: appendInt(b, c.minute, 2); break;
            case Second: appendInt(b, c.second, 0); break;
            case ZeroSecond: appendInt(b, c.second, 2); break;
            case PM: b += c.hour >= 12 ? "PM" : "AM"; break;
            case pm: b += c.hour >= 12 ? "pm" : "am"; break;
            case ISO8601TZ:
            case ISO8601ColonTZ:
            case ISO8601SecondsTZ:
            case ISO8601ShortTZ:
            case ISO8601ColonSecondsTZ:
            case NumTZ:
            case NumColonTZ:
            case NumSecondsTz:
            case NumShortTZ:
            case NumColonSecondsTZ: {
                if (offset == 0 && isIsoZ(ch.std)) {
                    b += 'Z';
                    break;
                }
                // The offset is split in whole minutes with the sign written separately, so both
                // parts print as positive numbers. An offset of 19800 seconds gives 330 minutes,
                // printed as "+0530" or "+05:30"; -12600 gives "-0330".
                int z = offset / 60;
                int absoffset = offset;
                if (z < 0) {
                    b += '-';
                    z = -z;
                    absoffset = -absoffset;
                } else {
                    b += '+';
                }
                appendInt(b, z / 60, 2);
                if (ch.std == ISO8601ColonTZ || ch.std == NumColonTZ ||
                    ch.std == ISO8601ColonSecondsTZ || ch.std == NumColonSecondsTZ) {
                    b += ':';
                }
                // The two short forms print the hours alone, so the minutes of an offset such as
                // +05:30 do not appear in them.
                if (ch.std != NumShortTZ && ch.std != ISO8601ShortTZ) appendInt(b, z % 60, 2);
                if (ch.std == ISO8601SecondsTZ || ch.std == NumSecondsTz ||
                    ch.std == NumColonSecondsTZ || ch.std == ISO8601ColonSecondsTZ) {
                    if (ch.std == NumColonSecondsTZ || ch.std == ISO8601ColonSecondsTZ) b += ':';
                    appendInt(b, absoffset % 60, 2);
                }
                break;
            }
            case TZ: {
                // A zone without an abbreviation falls back to a numeric offset of the form
                // "+0530".
                if (!zone.name.empty()) {
                    b += zone.name;
                    break;
                }
                int z = offset / 60;
                if (z < 0) {
                    b += '-';
                    z = -z;
                } else {
                    b += '+';
                }
                appendInt(b, z / 60, 2);
                appendInt(b, z % 60, 2);
                break;
            }
            case FracSecond0:
            case FracSecond9: {
                char buf[9];
                // Writes nsec as exactly nine digits with leading zeros, which makes the first n
                // characters the fraction cut to n places. This relies on nsec being from 0 to
                // 999999999.
                uint32_t u = uint32_t(nsec);
                for (int k = 8; k >= 0; --k) {
                    buf[k] = char('0' + u % 10);
                    u /= 10;
                }
                // The buffer holds nine digits, so a longer run in the layout is cut to nine.
                int n = ch.digits > 9 ? 9 : ch.digits;
                // Digits are cut off, not rounded. With 120000000 ns, ".000" prints ".120" while
                // ".999" drops trailing zeros and prints ".12". If nothing remains, the separator
                // is left out too.
                if (ch.std == FracSecond9) {
                    while (n > 0 && buf[n - 1] == '0') --n;
                    if (n == 0) break;
                }
                b += ch.separator;
                b.append(buf, size_t(n));
                break;
            }
            default: break;
        }
    }
    return b;
}

namespace {

// Folds just the letters A to Z and compares other bytes exactly, so the result does not depend on
// the C locale.
bool asciiEqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Matches a table name at the front of val regardless of ASCII case, removes it and returns its
// index from 0. On a miss it returns -1 and leaves val alone.
int lookup(const std::string_view* tab, int n, std::string_view& val) {
    for (int i = 0; i < n; ++i) {
        if (val.size() >= tab[i].size() && asciiEqualFold(val.substr(0, tab[i].size()), tab[i])) {
            val.remove_prefix(tab[i].size());
            return i;
        }
    }
    return -1;
}

// Reads one or two digits from the front of s. With fixed set, a single digit is refused, so "5"
// fits a layout's "2" but not its "02". On failure neither s nor out changes.
bool getnum(std::string_view& s, bool fixed, int& out) {
    if (!isDigitAt(s, 0)) return false;
    if (!isDigitAt(s, 1)) {
        if (fixed) return false;
        out = s[0] - '0';
        s.remove_prefix(1);
        return true;
    }
    out = (s[0] - '0') * 10 + (s[1] - '0');
    s.remove_prefix(2);
    return true;
}

// Reads up to three digits for a day of year, and exactly three when fixed is set. On failure
// neither s nor out changes.
bool getnum3(std::string_view& s, bool fixed, int& out) {
    int n = 0;
    size_t i = 0;
    for (; i < 3 && isDigitAt(s, i); ++i) n = n * 10 + (s[i] - '0');
    if (i == 0 || (fixed && i != 3)) return false;
    out = n;
    s.remove_prefix(i);
    return true;
}

// Converts the whole string, with an optional sign; a stray character or a magnitude above 2^63
// fails and leaves x untouched. An empty string or a bare sign yields 0 and succeeds, so callers
// check the length first where that matters.
bool atoi(std::string_view s, int64_t& x) {
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    uint64_t q = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Tested before multiplying, so that q * 10 cannot wrap around and slip past the second
        // check.
        if (q > (uint64_t(1) << 63) / 10) return false;
        q = q * 10 + uint64_t(s[i] - '0');
        if (q > uint64_t(1) << 63) return false;
    }
    if (i != s.size()) return false;
    x = neg ? -int64_t(q) : int64_t(q);
    return true;
}

// Matches the layout's literal text against the front of value and consumes it. A run of spaces in
// the layout matches one or more spaces, or the end of the value; other characters must match
// exactly. On failure value stays where matching stopped, and Parse quotes that remainder.
bool skip(std::string_view& value, std::string_view prefix) {
    while (!prefix.empty()) {
        if (prefix[0] == ' ') {
            if (!value.empty() && value[0] != ' ') return false;
            while (!prefix.empty() && prefix[0] == ' ') prefix.remove_prefix(1);
            while (!value.empty() && value[0] == ' ') value.remove_prefix(1);
            continue;
        }
        if (value.empty() || value[0] != prefix[0]) return false;
        prefix.remove_prefix(1);
        value.remove_prefix(1);
    }
    return true;
}

// Returns the length of a signed hour such as "+3" or "-11", or 0 if there is no sign, no digit or
// an hour above 23. The length of "+3" is 2, and "+24" gives 0.
size_t parseSignedOffset(std::string_view value) {
    if (value.empty() || (value[0] != '-' && value[0] != '+')) return 0;
    size_t i = 1;
    uint64_t x = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        if (x > (uint64_t(1) << 63) / 10) return 0;
        x = x * 10 + uint64_t(value[i] - '0');
    }
    if (i == 1 || x > 23) return 0;
    return i;
}

// Decides by shape alone how many characters form a zone abbreviation; whether the zone is known
// is settled later in Parse. The two mixed-case names come first because the count of capitals
// below would reject them.
bool parseTimeZone(std::string_view value, size_t& length) {
    if (value.size() < 3) return false;
    if (value.size() >= 4 && (value.substr(0, 4) == "ChST" || value.substr(0, 4) == "MeST")) {
        length = 4;
        return true;
    }
    if (value.substr(0, 3) == "GMT") {
        // An unusable offset adds 0, so just "GMT" is taken: "GMT+3" has length 5, while "GMT+24"
        // has length 3 and leaves "+24" in the value.
        length = 3 + (value.size() > 3 ? parseSignedOffset(value.substr(3)) : 0);
        return true;
    }
    if (value[0] == '+' || value[0] == '-') {
        length = parseSignedOffset(value);
        return length > 0;
    }
    size_t nUpper = 0;
    // Counting stops at six, enough to tell that a word is too long: runs of six or more capitals
    // reach the default case and are refused. Three are accepted as they are, four or five need a
    // final T, with WITA as the exception.
    for (; nUpper < 6; ++nUpper) {
        if (nUpper >= value.size()) break;
        char c = value[nUpper];
        if (c < 'A' || c > 'Z') break;
    }
    switch (nUpper) {
        case 5:
            if (value[4] == 'T') {
                length = 5;
                return true;
            }
            return false;
        case 4:
            if (value[3] == 'T' || value.substr(0, 4) == "WITA") {
                length = 4;
                return true;
            }
            return false;
        case 3: length = 3; return true;
        default: return false;
    }
}

bool commaOrPeriod(char b) { return b == '.' || b == ','; }

// Returns false for a malformed value; range set when out of range.
bool parseNanoseconds(std::string_view value, size_t nbytes, int& ns, std::string& range) {
    if (!commaOrPeriod(value[0])) return false;
    // nbytes includes the separator, so ten bytes are nine digits; further digits are dropped
    // without rounding.
    if (nbytes > 10) nbytes = 10;
    int64_t v;
    if (!atoi(value.substr(1, nbytes - 1), v)) return false;
    // atoi accepts a sign, so a value such as ".-1" against the layout ".00" arrives here as -1.
    if (v < 0) {
        range = "fractional second";
        return true;
    }
    // Scales the digits read up to nanoseconds. For ".12" nbytes is 3, so 12 is multiplied by ten
    // seven times and becomes 120000000.
    for (size_t i = 0; i < 10 - nbytes; ++i) v *= 10;
    ns = int(v);
    return true;
}

const std::string_view kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const std::string_view kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
const std::string_view kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::string_view kLongMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};

bool isLeapYear(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

}  // namespace

// Consumes layout and value side by side, then builds the instant from the collected fields.
// Missing fields default to year 0, January 1 and midnight. defaultLoc applies when the value
// names no zone, while local is the location that a parsed offset or abbreviation is checked
// against; a null local counts as UTC.
Result<Time> Parse(std::string_view layout, std::string_view value, LocationPtr defaultLoc,
                   const LocationPtr& local) {
    // layout and value shrink as the loop runs, so the full texts are kept here for the error
    // messages.
    const std::string alayout(layout), avalue(value);
    // An empty message gives the "cannot parse" form with both elements; otherwise the message is
    // appended directly after the quoted value, so it must bring its own ": ".
    auto parseError = [&](std::string_view layoutElem, std::string_view valueElem,
                          const std::string& message) {
        if (message.empty()) {
            return fail("parsing time " + QuoteForTime(avalue) + " as " + QuoteForTime(alayout) +
                        ": cannot parse " + QuoteForTime(valueElem) + " as " +
                        QuoteForTime(layoutElem));
        }
        return fail("parsing time " + QuoteForTime(avalue) + message);
    };
    std::string range;
    bool amSet = false, pmSet = false;
    int64_t year = 0;
    // -1 marks month, day and yday as not read, which keeps them apart from a parsed 0 that must
    // be rejected later.
    int month = -1, day = -1, yday = -1, hour = 0, min = 0, sec = 0, nsec = 0;
    bool zIsUTC = false;
    int zoneOffset = -1;
    std::string zoneName;

    while (true) {
        Chunk ch = nextStdChunk(layout);
        // The element as spelled in the layout, needed for error texts. It has to be taken before
        // layout moves on to the suffix.
        std::string_view stdstr =
            layout.substr(ch.prefix.size(), layout.size() - ch.prefix.size() - ch.suffix.size());
        if (!skip(value, ch.prefix)) return parseError(ch.prefix, value, "");
        // The prefix just matched was the rest of the layout, so any value left over is an error.
        if (ch.std == None) {
            if (!value.empty())
                return parseError("", value, ": extra text: " + QuoteForTime(value));
            break;
        }
        layout = ch.suffix;
        bool ok = true;
        std::string_view hold = value;
        switch (ch.std & kMask) {
            case Year: {
                if (value.size() < 2) {
                    ok = false;
                    break;
                }
                int64_t y;
                if (!atoi(value.substr(0, 2), y)) {
                    ok = false;
                    break;
                }
                value.remove_prefix(2);
                // Two-digit years pivot at 69: "69" is 1969 and "68" is 2068.
                year = y >= 69 ? y + 1900 : y + 2000;
                break;
            }
            case LongYear:
                // The digit test keeps a sign out of the year, since atoi would accept one.
                if (value.size() < 4 || !isDigitAt(value, 0)) {
                    ok = false;
                    break;
                }
                ok = atoi(value.substr(0, 4), year);
                value.remove_prefix(4);
                break;
            case Month_:
                // lookup gives -1 on a miss, so adding one makes months 1 to 12 and turns a miss
                // into 0, which the next line rejects.
                month = lookup(kShortMonths, 12, value) + 1;
                ok = month > 0;
                break;
            case LongMonth:
                month = lookup(kLongMonths, 12, value) + 1;
                ok = month > 0;
                break;
            case NumMonth:
            case ZeroMonth:
                ok = getnum(value, ch.std == ZeroMonth, month);
                if (ok && (month <= 0 || month > 12)) range = "month";
                break;
            // The weekday must be a real name, but its index is dropped and not compared with the
            // date.
            case WeekDay: ok = lookup(kShortDays, 7, value) >= 0; break;
            case LongWeekDay: ok = lookup(kLongDays, 7, value) >= 0; break;
            case Day:
            case UnderDay:
            case ZeroDay:
                if (ch.std == UnderDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
                // The day's range is checked after the loop, because it depends on a month and
                // year that may come later in the layout.
                ok = getnum(value, ch.std == ZeroDay, day);
                break;
            case UnderYearDay:
            case ZeroYearDay:
                // Drops up to two padding spaces, so that "  5" and " 45" are accepted for the
                // space-padded form.
                for (int i = 0; i < 2; ++i) {
                    if (ch.std == UnderYearDay && !value.empty() && value[0] == ' ')
                        value.remove_prefix(1);
                }
                ok = getnum3(value, ch.std == ZeroYearDay, yday);
                break;
            case Hour:
                ok = getnum(value, false, hour);
                if (hour < 0 || hour >= 24) range = "hour";
                break;
            case Hour12:
            case ZeroHour12:
                ok = getnum(value, ch.std == ZeroHour12, hour);
                if (hour < 0 || hour > 12) range = "hour";
                break;
            case Minute:
            case ZeroMinute:
                ok = getnum(value, ch.std == ZeroMinute, min);
                if (min < 0 || min >= 60) range = "minute";
                break;
            case Second:
            case ZeroSecond: {
                ok = getnum(value, ch.std == ZeroSecond, sec);
                if (sec < 0 || sec >= 60) {
                    range = "second";
                    break;
                }
                if (ok && value.size() >= 2 && commaOrPeriod(value[0]) && isDigitAt(value, 1)) {
                    // A fraction after the seconds is accepted even if the layout has none:
                    // "15:04:05" reads "10:20:30.25" with 250000000 ns. If the next layout element
                    // is itself a fraction, the digits are left for it; layout already points past
                    // the seconds here.
                    int next = nextStdChunk(layout).std & kMask;
                    if (next == FracSecond0 || next == FracSecond9) break;
                    size_t n = 2;
                    while (n < value.size() && isDigitAt(value, n)) ++n;
                    ok = parseNanoseconds(value, n, nsec, range);
                    value.remove_prefix(n);
                }
                break;
            }
            case PM:
            case pm: {
                if (value.size() < 2) {
                    ok = false;
                    break;
                }
                std::string_view p = value.substr(0, 2);
                value.remove_prefix(2);
                bool upper = ch.std == PM;
                if (p == (upper ? "PM" : "pm")) {
                    // Just noted for now, because the hour may come later in the layout. Case must
                    // match the element: "PM" in the layout does not accept "pm".
                    pmSet = true;
                } else if (p == (upper ? "AM" : "am")) {
                    amSet = true;
                } else {
                    ok = false;
                }
                break;
            }
            case ISO8601TZ:
            case ISO8601ColonTZ:
            case ISO8601SecondsTZ:
            case ISO8601ShortTZ:
            case ISO8601ColonSecondsTZ:
            case NumTZ:
            case NumShortTZ:
            case NumColonTZ:
            case NumSecondsTz:
            case NumColonSecondsTZ: {
                const int s = ch.std;
                if ((s == ISO8601TZ || s == ISO8601ShortTZ || s == ISO8601ColonTZ) &&
                    !value.empty() && value[0] == 'Z') {
                    value.remove_prefix(1);
                    zIsUTC = true;
                    break;
                }
                // Each branch checks the length before slicing, and the short forms supply "00"
                // for minutes. Seconds stay "00" unless the layout has them.
                std::string_view sign, hh, mm, ss = "00";
                if (s == ISO8601ColonTZ || s == NumColonTZ) {
                    if (value.size() < 6 || value[3] != ':') {
                        ok = false;
                        break;
                    }
                    sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2);
                    value.remove_prefix(6);
                } else if (s == NumShortTZ || s == ISO8601ShortTZ) {
                    if (value.size() < 3) {
                        ok = false;
                        break;
                    }
                    sign = value.substr(0, 1), hh = value.substr(1, 2), mm = "00";
                    value.remove_prefix(3);
                } else if (s == ISO8601ColonSecondsTZ || s == NumColonSecondsTZ) {
                    if (value.size() < 9 || value[3] != ':' || value[6] != ':') {
                        ok = false;
                        break;
                    }
                    sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2),
                    ss = value.substr(7, 2);
                    value.remove_prefix(9);
                } else if (s == ISO8601SecondsTZ || s == NumSecondsTz) {
                    if (value.size() < 7) {
                        ok = false;
                        break;
                    }
                    sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2),
                    ss = value.substr(5, 2);
                    value.remove_prefix(7);
                } else {
                    if (value.size() < 5) {
                        ok = false;
                        break;
                    }
                    sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2);
                    value.remove_prefix(5);
                }
                int64_t h = 0, m = 0, sc = 0;
                ok = atoi(hh, h) && atoi(mm, m) && atoi(ss, sc);
                // Seconds east of UTC before the sign is applied: "+05:30" gives (5 * 60 + 30) *
                // 60 = 19800.
                zoneOffset = int((h * 60 + m) * 60 + sc);
                if (sign[0] == '-') {
                    zoneOffset = -zoneOffset;
                } else if (sign[0] != '+') {
                    ok = false;
                }
                break;
            }
            case TZ: {
                // UTC is settled here rather than by parseTimeZone, so it needs no lookup in local
                // and gives the same result wherever the program runs.
                if (value.size() >= 3 && value.substr(0, 3) == "UTC") {
                    zIsUTC = true;
                    value.remove_prefix(3);
                    break;
                }
                size_t n = 0;
                if (!parseTimeZone(value, n)) {
                    ok = false;
                    break;
                }
                zoneName = std::string(value.substr(0, n));
                value.remove_prefix(n);
                break;
            }
            case FracSecond0: {
                // The separator plus exactly as many digits as the layout has zeros. A shorter
                // value fails, and extra digits stay in the value for the next step.
                size_t ndigit = size_t(1 + ch.digits);
                if (value.size() < ndigit) {
                    ok = false;
                    break;
                }
                ok = parseNanoseconds(value, ndigit, nsec, range);
                value.remove_prefix(ndigit);
                break;
            }
            case FracSecond9: {
                // A fraction written with 9s is optional: if none is present the element consumes
                // nothing and succeeds.
                if (value.size() < 2 || !commaOrPeriod(value[0]) || value[1] < '0' ||
                    value[1] > '9')
                    break;
                size_t i = 0;
                while (i < 9 && i + 1 < value.size() && value[i + 1] >= '0' && value[i + 1] <= '9')
                    ++i;
                ok = parseNanoseconds(value, 1 + i, nsec, range);
                value.remove_prefix(1 + i);
                break;
            }
            default: break;
        }
        // Tested before ok, so an out-of-range number is reported as such and not as text that
        // cannot be parsed.
        if (!range.empty()) return parseError(stdstr, value, ": " + range + " out of range");
        if (!ok) {
            // Go reports the value as it was left by the failing element.
            if ((ch.std & kMask) == Year) value = hold;
            return parseError(stdstr, value, "");
        }
    }
    // Noon and midnight are the exceptions: 12 PM stays 12 and 12 AM becomes 0, while 3 PM becomes
    // 15.
    if (pmSet && hour < 12) {
        hour += 12;
    } else if (amSet && hour == 12) {
        hour = 0;
    }
    if (yday >= 0) {
        int d = 0, m = 0;
        // The table below describes a common year. In a leap year day 60 is set to February 29
        // directly, and later days move back by one, so day 366 becomes 365, December 31.
        if (isLeapYear(year)) {
            if (yday == 31 + 29) {
                m = 2;
                d = 29;
            } else if (yday > 31 + 29) {
                --yday;
            }
        }
        if (yday < 1 || yday > 365) return parseError("", value, ": day-of-year out of range");
        if (m == 0) {
            static constexpr int before[] = {0,   31,  59,  90,  120, 151, 181,
                                             212, 243, 273, 304, 334, 365};
            // Dividing by 31 guesses the month, at most one too low, and the table corrects it.
            // For day 60 of a common year the guess is 2; before[2] is 59, less than 60, so the
            // month becomes 3 and the day 60 - 59 = 1, March 1.
            m = (yday - 1) / 31 + 1;
            if (before[m] < yday) ++m;
            d = yday - before[m - 1];
        }
        // A month or day that was also given must agree with the day of year.
        if (month >= 0 && month != m)
            return parseError("", value, ": day-of-year does not match month");
        month = m;
        if (day >= 0 && day != d) return parseError("", value, ": day-of-year does not match day");
        day = d;
    } else {
        if (month < 0) month = 1;
        if (day < 0) day = 1;
    }
    static constexpr int dim[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month is from 1 to 12 by now, whether checked on reading, derived or defaulted, so the index
    // stays within the table.
    int maxDay = month == 2 && isLeapYear(year) ? 29 : dim[month - 1];
    if (day < 1 || day > maxDay) return parseError("", value, ": day out of range");

    if (zIsUTC) return Time::Date(year, month, day, hour, min, sec, nsec, UTC());
    // A numeric offset takes precedence over an abbreviation, since it fixes the instant by
    // itself.
    if (zoneOffset != -1) {
        Time t = Time::Date(year, month, day, hour, min, sec, nsec, UTC());
        // The fields were taken as UTC, so the offset is subtracted to get the instant: 10:00 at
        // +02:00 is 08:00 UTC.
        t.sec -= zoneOffset;
        const Location* l = local ? local.get() : nullptr;
        ZoneInfo z = l ? l->Lookup(t.sec) : ZoneInfo{"UTC", 0, false, 0, 0};
        // If local has this same offset at that instant, and the same abbreviation if one was
        // read, the result carries local and later arithmetic follows its rules. Otherwise it gets
        // a fixed zone with the parsed offset.
        if (z.offset == zoneOffset && (zoneName.empty() || z.name == zoneName)) {
            t.loc = local;
            return t;
        }
        t.loc = FixedZone(zoneName, zoneOffset);
        return t;
    }
    if (!zoneName.empty()) {
        Time t = Time::Date(year, month, day, hour, min, sec, nsec, UTC());
        std::optional<int> off;
        if (local) {
            // The lookup needs an instant to choose among the zone's periods, and the fields read
            // as UTC serve as a close approximation before the offset is known.
            off = local->LookupName(zoneName, t.sec);
        } else if (zoneName == "UTC") {
            off = 0;
        }
        if (off) {
            t.sec -= *off;
            t.loc = local;
            return t;
        }
        // An unknown abbreviation is not an error: it becomes a fixed zone of that name with
        // offset 0. Names like "GMT+3" carry their own hours, here 3 * 3600 = 10800.
        int offset = 0;
        if (zoneName.size() > 3 && zoneName.substr(0, 3) == "GMT") {
            int64_t h = 0;
            // The result can be ignored, because parseTimeZone lets a longer GMT name through just
            // when a valid signed hour follows.
            atoi(std::string_view(zoneName).substr(3), h);
            offset = int(h * 3600);
        }
        t.loc = FixedZone(zoneName, offset);
        return t;
    }
    // No zone in the value, so the fields are wall-clock time in defaultLoc and Date finds the
    // offset.
    return Time::Date(year, month, day, hour, min, sec, nsec, std::move(defaultLoc));
}

}  // namespace ostra::gotime
