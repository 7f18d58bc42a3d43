// Date: a moment as the host keeps it, the seconds since the start of 1 January 1904 on the
// calendar of the date's own time zone (TotalSeconds), and that zone's distance from GMT in
// hours. Its fields are that calendar's; setting one moves the date, and a field out of its
// range carries into the next (Month 13 is January of the next year), as the host does.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "members.h"
#include "runtime.h"

namespace studio::language {

namespace {

// Every day counts as 86400 seconds here; leap seconds and clock changes do not enter the
// arithmetic, which is why a plain product turns days into seconds.
constexpr int64_t kSecondsPerDay = 86400;

// Days from 1 January 1970 of a day of the proleptic Gregorian calendar; any month and day
// carry into the year (after Howard Hinnant's algorithms).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // The division has to round down for months below 1 as well: month 13 adds a year and becomes
    // 1, month 0 takes a year off and becomes 12, month -11 takes one off and becomes 1.
    year += (month - 1) >= 0 ? (month - 1) / 12 : -((12 - month) / 12);
    month = ((month - 1) % 12 + 12) % 12 + 1;
    // Years are counted from March from here on, so January and February belong to the year before
    // and a leap day falls at the year's end, where it shifts no other month.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t of_era = year - era * 400;
    // Days before the month in a year begun in March: March gives 0, April (153 + 2) / 5 = 31, May
    // (306 + 2) / 5 = 61.
    const int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    const int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
    // 146097 is the days in 400 years, and 719468 the days from 1 March of year 0 to 1 January
    // 1970. The day is added last as a plain count, so a day of 0 or 40 moves into the
    // neighbouring month.
    return era * 146097 + of_cycle - 719468 + (day - 1);
}

struct Civil {
    int64_t year, month, day, hour, minute, second;
};

// The calendar of seconds from 1 January 1970.
Civil CivilFromUnix(int64_t seconds) {
    // Rounds down, not towards zero, so that the rest stays within 0 to 86399: second -1 is day -1
    // with rest 86399, which reads 23:59:59 on 31 December 1969.
    int64_t days = seconds >= 0 ? seconds / kSecondsPerDay : -((-seconds + kSecondsPerDay - 1) / kSecondsPerDay);
    int64_t rest = seconds - days * kSecondsPerDay;
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t of_era = days - era * 146097;
    // Taking out the leap days passed so far leaves years of 365 days, so the division gives 0 to
    // 399 even on the last day of a leap year.
    const int64_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const int64_t of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t shifted = (5 * of_year + 2) / 153;
    const int64_t day = of_year - (153 * shifted + 2) / 5 + 1;
    // Undoes the count from March: 0 to 9 are March to December, 10 and 11 are January and
    // February, which the return below puts in the following year.
    const int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
    return {year_of_era + era * 400 + (month <= 2), month, day, rest / 3600, rest / 60 % 60, rest % 60};
}

// Negative, as 1904 lies before 1970: -24107 days, or -2082844800 seconds. It is added to go from
// a date's seconds to 1970's and subtracted to come back.
const int64_t kEpoch1904 = DaysFromCivil(1904, 1, 1) * kSecondsPerDay;  // from 1970, in seconds

Civil CivilFromSeconds(int64_t seconds) { return CivilFromUnix(seconds + kEpoch1904); }

// Only the month needs the calendar; day, hour, minute and second are added as lengths of time, so
// any of them may be out of range. Day 31 of month 2 in 2023 comes out as 3 March, and hour 25 as
// 1 o'clock the next day.
int64_t SecondsOf(const Civil& c) {
    return DaysFromCivil(c.year, c.month, 1) * kSecondsPerDay + (c.day - 1) * kSecondsPerDay + c.hour * 3600 +
           c.minute * 60 + c.second - kEpoch1904;
}

// The seconds are already on the zone's own calendar, so the moment in GMT is seconds - offset *
// 3600. Code that changes the offset alone would change the moment too.
struct DateData : NativeData {
    DateData(const ClassType* klass_, int64_t seconds_, double offset_) : NativeData(klass_), seconds(seconds_), offset(offset_) {}
    int64_t seconds;  // TotalSeconds, whole
    double offset;    // GMTOffset, hours
};

DateData& DateOf(const Call& call) { return *static_cast<DateData*>(call.Self()); }

// Now on the local calendar, and the local zone's offset.
std::pair<int64_t, double> LocalNow() {
    // The clock is read once and both results come from that reading; two readings could differ by
    // a second and spoil the offset.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    const int64_t seconds = SecondsOf({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec});
    const int64_t utc = static_cast<int64_t>(now) - kEpoch1904;
    // The offset is the local calendar less the GMT one, daylight saving included: two hours ahead
    // gives 7200 / 3600 = 2.0.
    return {seconds, static_cast<double>(seconds - utc) / 3600};
}

void NewDateNow(Call& call) {
    auto [seconds, offset] = LocalNow();
    call.ReturnManaged(new DateData(call.site.klass, seconds, offset));
}

void NewDateOf(Call& call) {
    // The fields go in unchecked and carry in SecondsOf: Date(2024, 13, 1) is 1 January 2025. The
    // offset stored with them is the one in force now, whatever the date.
    const Civil civil{call.Integer(0), call.Integer(1), call.Integer(2), call.Integer(3), call.Integer(4), call.Integer(5)};
    call.ReturnManaged(new DateData(call.site.klass, SecondsOf(civil), LocalNow().second));
}

int32_t Narrow(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

template <int64_t Civil::*field>
void FieldGet(Call& call) {
    call.ReturnInteger(Narrow(CivilFromSeconds(DateOf(call).seconds).*field));
}

template <int64_t Civil::*field>
void FieldSet(Call& call) {
    // The whole calendar is taken apart, one field replaced and the rest put together again, so
    // the other fields keep their values unless the new one carries.
    DateData& date = DateOf(call);
    Civil civil = CivilFromSeconds(date.seconds);
    civil.*field = call.Integer(0);
    date.seconds = SecondsOf(civil);
}

// 1 for Sunday to 7 for Saturday; 1 January 1904 was a Friday.
void DayOfWeek(Call& call) {
    const int64_t days = DateOf(call).seconds >= 0 ? DateOf(call).seconds / kSecondsPerDay
                                                   : -((-DateOf(call).seconds + kSecondsPerDay - 1) / kSecondsPerDay);
    // Day 0 gives 5 + 1 = 6, Friday; day -1 gives 4 + 1 = 5, Thursday. The second remainder keeps
    // days before 1904 from coming out negative.
    call.ReturnInteger(static_cast<int32_t>(((days + 5) % 7 + 7) % 7) + 1);
}

void DayOfYear(Call& call) {
    const Civil civil = CivilFromSeconds(DateOf(call).seconds);
    call.ReturnInteger(static_cast<int32_t>(DaysFromCivil(civil.year, civil.month, civil.day) - DaysFromCivil(civil.year, 1, 1) + 1));
}

void TotalSecondsGet(Call& call) { call.ReturnNumber(static_cast<double>(DateOf(call).seconds)); }
void TotalSecondsSet(Call& call) {
    const double seconds = call.Number(0);
    // This has to come before the cast, as turning NaN or a number too large into int64_t is
    // undefined. The floor after it takes -0.5 to -1.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) call.RaiseAt(0, "OutOfBoundsException", "TotalSeconds out of range");
    DateOf(call).seconds = static_cast<int64_t>(std::floor(seconds));
}

// GMTOffset: the same moment on another zone's calendar.
void OffsetGet(Call& call) { call.ReturnNumber(DateOf(call).offset); }
void OffsetSet(Call& call) {
    DateData& date = DateOf(call);
    const double offset = call.Number(0);
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too.
    if (!(std::fabs(offset) <= 24)) call.RaiseAt(0, "OutOfBoundsException", "GMTOffset is -24 to 24 hours");
    // The calendar moves by the difference between the zones: from 0 to 5.5 hours adds 19800
    // seconds. It must run before the old offset is overwritten.
    date.seconds += static_cast<int64_t>(std::llround((offset - date.offset) * 3600));
    date.offset = offset;
}

std::string DateText(const Civil& c, bool time) {
    char text[64];
    if (time)
        std::snprintf(text, sizeof text, "%04" PRId64 "-%02" PRId64 "-%02" PRId64 " %02" PRId64 ":%02" PRId64 ":%02" PRId64,
                      c.year, c.month, c.day, c.hour, c.minute, c.second);
    else
        std::snprintf(text, sizeof text, "%04" PRId64 "-%02" PRId64 "-%02" PRId64, c.year, c.month, c.day);
    return text;
}

void SQLDateGet(Call& call) { call.ReturnText(DateText(CivilFromSeconds(DateOf(call).seconds), false)); }
void SQLDateTimeGet(Call& call) { call.ReturnText(DateText(CivilFromSeconds(DateOf(call).seconds), true)); }

// "YYYY-MM-DD", with " HH:MM" or " HH:MM:SS" after it where the time is wanted or given.
void SetFromText(Call& call, bool time) {
    std::string text(call.Text(0).bytes);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    // Each %n stores how many characters were read up to there and does not count as a field, so
    // used marks the end of the last complete form. "2024-05-06 12" gives four fields but leaves
    // used at 10 of 13, and is refused below.
    const int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d%n %2d:%2d%n:%2d%n", &year, &month, &day, &used, &hour, &minute,
                                   &used, &second, &used);
    const bool whole = fields >= 3 && static_cast<size_t>(used) == text.size() && (time || fields == 3);
    if (!whole || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 || hour < 0 ||
        minute < 0 || second < 0)
        call.RaiseAt(0, "UnsupportedFormatException",
                     "'" + text + "' is not a date as " + (time ? "YYYY-MM-DD HH:MM:SS" : "YYYY-MM-DD") + " writes it");
    // With no time in the text the three fields are still 0, so setting SQLDate puts the date at
    // midnight. The offset stays as it was.
    DateOf(call).seconds = SecondsOf({year, month, day, hour, minute, second});
}
void SQLDateSet(Call& call) { SetFromText(call, false); }
void SQLDateTimeSet(Call& call) { SetFromText(call, true); }

using What = MemberRow::What;

// The functions read arguments by position and type, so a changed signature here needs the same
// change there; NewDateOf reads all six arguments.
constexpr MemberRow kDateRows[] = {
    {What::Constructor, "Date()", NewDateNow},
    {What::Constructor,
     "Date(year As Integer, month As Integer, day As Integer, hour As Integer = 0, minute As Integer = 0, second As Integer = 0)",
     NewDateOf},
    {What::Property, "Year As Integer", FieldGet<&Civil::year>, FieldSet<&Civil::year>},
    {What::Property, "Month As Integer", FieldGet<&Civil::month>, FieldSet<&Civil::month>},
    {What::Property, "Day As Integer", FieldGet<&Civil::day>, FieldSet<&Civil::day>},
    {What::Property, "Hour As Integer", FieldGet<&Civil::hour>, FieldSet<&Civil::hour>},
    {What::Property, "Minute As Integer", FieldGet<&Civil::minute>, FieldSet<&Civil::minute>},
    {What::Property, "Second As Integer", FieldGet<&Civil::second>, FieldSet<&Civil::second>},
    {What::ReadOnly, "DayOfWeek As Integer", DayOfWeek},
    {What::ReadOnly, "DayOfYear As Integer", DayOfYear},
    {What::Property, "TotalSeconds As Double", TotalSecondsGet, TotalSecondsSet},
    {What::Property, "GMTOffset As Double", OffsetGet, OffsetSet},
    {What::Property, "SQLDate As String", SQLDateGet, SQLDateSet},
    {What::Property, "SQLDateTime As String", SQLDateTimeGet, SQLDateTimeSet},
};

}  // namespace

std::span<const MemberRow> DateRows() { return kDateRows; }

}  // namespace studio::language
