#pragma once
// time.Time and its companion types as template values.

#include "internal/gotime/gotime.hpp"
#include "internal/value/value.hpp"

namespace ostra::tmpl::funcs {

const value::Type* TimeType();      // time.Time
const value::Type* DurationType();  // time.Duration (int64 nanoseconds)
const value::Type* MonthType();     // time.Month
const value::Type* WeekdayType();   // time.Weekday
const value::Type* LocationType();  // *time.Location

value::Value MakeTime(gotime::Time t);
// The time a value holds, or nullptr when it is not a time.Time.
const gotime::Time* AsTime(const value::Value& v);

}  // namespace ostra::tmpl::funcs
