// Dates and times: conversions against the C library's timegm from 1970 to
// 2100, local conversions in a zone with daylight saving across its changes,
// templates, month names, packed times and stamps with the clock pinned.

#include "coretools/ptime.h"
#include "coretools/options.h"

#include "btk/time.h"

#include "ct_reports.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

namespace {

// Sets TZ for the test's lifetime.
class Zone {
public:
    explicit Zone(const char* tz) {
        const char* old = std::getenv("TZ");
        // Tells an unset TZ from one set to empty text, which the destructor must restore
        // differently.
        mHad = old != nullptr;
        if (old)
            mOld = old;
        // Comes after the copy into mOld, because setenv may invalidate the string getenv
        // returned. The tzset call then makes the C library reread TZ.
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Zone() {
        if (mHad)
            setenv("TZ", mOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool mHad = false;
    std::string mOld;
};

// Pins the base library's clock at a moment for the test's lifetime.
class PinnedClock {
public:
    explicit PinnedClock(long long seconds) {
        // The lambda captures seconds by value because it is called after the constructor has
        // returned. Keeping the previous clock lets pins nest, as they are undone in reverse
        // order.
        mPrevious = btkSetClock([seconds] { return btkTime(seconds, 250000); });
    }
    ~PinnedClock() { btkSetClock(mPrevious); }

private:
    btkClock mPrevious;
};

// Copies fields without converting them, so years still count from 1900 and months from 0. The
// order, seconds first and the local flag last, is also that of the ptime literals below.
ptime fromTm(const struct tm& t, int local) {
    return ptime{t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_year, local};
}

// Expects success even when the text is cut short, so it can't be used for failing calls. The
// capacity must not exceed the 128 units of the local buffer.
std::string format(const char16_t* tmpl, int y, int mo, int d, bool time = false, int h = 0,
                   int mi = 0, int s = 0, int capacity = 100) {
    // Starts with text in it, so a formatter that wrote nothing would show up as a mismatch.
    char16_t out[128] = u"garbage";
    EXPECT_EQ(format_date_time(tmpl, y, mo, d, time ? 1 : 0, h, mi, s, out, capacity), 1);
    std::string narrow;
    for (const char16_t* p = out; *p; ++p)
        narrow += static_cast<char>(*p);
    return narrow;
}

}  // namespace

TEST(PtimeConversions, UtcFieldsMatchTimegmFrom1970To2100) {
    std::mt19937_64 random(20261213);
    const long long last = 4133980799LL;  // 2100-12-31 23:59:59 UTC
    for (int i = 0; i < 20000; ++i) {
        // Starts one day after the epoch, since 1 January 1970 has a special case of its own,
        // tested below. The seed is fixed, so each run draws the same moments.
        const long long t = 86400 + static_cast<long long>(
                                        random() % static_cast<unsigned long long>(last - 86400));
        ptime p{};
        ptime_from_gmt(&p, t);
        const time_t value = static_cast<time_t>(t);
        struct tm parts {};
        gmtime_r(&value, &parts);
        ASSERT_EQ(p.tm_year, parts.tm_year);
        ASSERT_EQ(p.tm_mon, parts.tm_mon);
        ASSERT_EQ(p.tm_mday, parts.tm_mday);
        ASSERT_EQ(p.tm_hour, parts.tm_hour);
        ASSERT_EQ(p.tm_min, parts.tm_min);
        ASSERT_EQ(p.tm_sec, parts.tm_sec);
        ASSERT_EQ(p.tm_is_local, 0);
        ASSERT_EQ(ptime_to_time_t(&p), static_cast<long long>(timegm(&parts))) << t;
    }
}

TEST(PtimeConversions, DatesPast2038Convert) {
    struct tm parts {};
    parts.tm_year = 2050 - 1900;
    parts.tm_mon = 6;
    parts.tm_mday = 4;
    parts.tm_hour = 12;
    const long long expected = timegm(&parts);
    ptime p = fromTm(parts, 0);
    EXPECT_EQ(ptime_to_time_t(&p), expected);
    // Makes sure the chosen date really lies beyond what a signed 32-bit count of seconds can
    // hold.
    EXPECT_GT(expected, 2147483647LL);
    ptime back{};
    ptime_from_gmt(&back, expected);
    EXPECT_EQ(ptime_compare(&p, &back), 0);
}

TEST(PtimeConversions, TimesBefore1970AreCopiedUnchanged) {
    // 31 December 1969, 03:04:05, marked local. Conversion changes only the flag, not the hour.
    const ptime old{5, 4, 3, 31, 11, 69, 1};
    ptime out{};
    ASSERT_EQ(ptime_to_gmt(&old, &out), 1);
    EXPECT_EQ(out.tm_year, 69);
    EXPECT_EQ(out.tm_hour, 3);
    EXPECT_EQ(out.tm_is_local, 0);
    // Source and destination are the same object, so converting in place has to work.
    ASSERT_EQ(ptime_to_local(&out, &out), 1);
    EXPECT_EQ(out.tm_hour, 3);
    EXPECT_EQ(out.tm_is_local, 1);
    // The first day of 1970 is left unshifted too: 7 o'clock stays 7 in whatever zone the machine
    // runs, as no Zone is set here.
    const ptime first{0, 0, 7, 1, 0, 70, 0};
    ASSERT_EQ(ptime_to_local(&first, &out), 1);
    EXPECT_EQ(out.tm_hour, 7);
    // Earlier times give 0, the same as the epoch itself, while a null pointer gives -1.
    EXPECT_EQ(ptime_to_time_t(&old), 0);
    EXPECT_EQ(ptime_to_time_t(nullptr), -1);
    EXPECT_EQ(ptime_to_gmt(nullptr, &out), 0);
}

TEST(PtimeConversions, LocalTimeAcrossDaylightChanges) {
    Zone zone("America/New_York");
    // Every half hour over the spring and autumn changes of 2024 and 2045.
    for (long long start : {1710054000LL, 1730613600LL, 2372914800LL, 2393474400LL}) {
        // Nine moments from two hours before the change to two hours after it, so both offsets and
        // the switch are covered.
        for (long long t = start - 7200; t <= start + 7200; t += 1800) {
            ptime utc{};
            ptime_from_gmt(&utc, t);
            ptime local{};
            ASSERT_EQ(ptime_to_local(&utc, &local), 1);
            const time_t value = static_cast<time_t>(t);
            struct tm parts {};
            localtime_r(&value, &parts);
            EXPECT_EQ(local.tm_hour, parts.tm_hour) << t;
            EXPECT_EQ(local.tm_mday, parts.tm_mday) << t;
            EXPECT_EQ(local.tm_is_local, 1);
            // A local time that occurs twice (the hour repeated in autumn)
            // may come back as either moment.
            bool twice = false;
            // In New York on 3 November 2024, 05:30 and 06:30 UTC both read 01:30, so looking one
            // hour to either side finds the repeated times.
            for (long long other : {t - 3600, t + 3600}) {
                const time_t o = static_cast<time_t>(other);
                struct tm near {};
                localtime_r(&o, &near);
                twice = twice || (near.tm_hour == parts.tm_hour && near.tm_min == parts.tm_min &&
                                  near.tm_mday == parts.tm_mday);
            }
            if (twice)
                continue;
            ptime again{};
            ASSERT_EQ(ptime_to_gmt(&local, &again), 1);
            EXPECT_EQ(ptime_to_time_t(&again), t) << t;
            // One record is UTC and the other local, so their fields differ; they compare equal
            // only if the comparison brings both to the same moment.
            EXPECT_EQ(ptime_compare(&utc, &local), 0) << t;
        }
    }
}

TEST(PtimeConversions, TimesPastTheRangeFailWithoutOverrun) {
    // The year field is already INT_MAX and the extra hours add some 245,000 years, so the
    // normalized year no longer fits an int. The count of seconds still fits 64 bits.
    ptime far{0, 0, INT_MAX, 31, 11, INT_MAX, 0};  // past the last representable year
    ptime out{};
    EXPECT_GT(ptime_to_time_t(&far), 0);
    EXPECT_EQ(ptime_to_local(&far, &out), 0);
    far.tm_is_local = 1;
    EXPECT_EQ(ptime_to_gmt(&far, &out), 0);
    // The result of a failed conversion is all zeros here, and day 0, which no real date has, lets
    // a caller notice it.
    ptime_from_gmt(&out, LLONG_MAX);
    EXPECT_EQ(out.tm_year, 0);
    EXPECT_EQ(out.tm_mday, 0);
    packed_time p{};
    // A nonzero value is used as the moment to convert, so this drives the failure path without
    // touching the clock.
    long long t = LLONG_MAX;
    EXPECT_EQ(packed_time_now(&p, &t), 0);
    const ptime wild{INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, 200, 0};
    EXPECT_GT(ptime_to_time_t(&wild), 0);
}

TEST(PtimeCompare, OrdersByFieldsAndReportsBadArguments) {
    const ptime a{0, 0, 0, 5, 2, 124, 0};
    ptime b = a;
    b.tm_min = 1;
    EXPECT_LT(ptime_compare(&a, &b), 0);
    EXPECT_GT(ptime_compare(&b, &a), 0);
    // The difference is first minus second, so the later time comes first to give a positive 60.
    EXPECT_EQ(ptime_diff_seconds(&b, &a), 60);
    EXPECT_EQ(ptime_diff_seconds(nullptr, &a), 0);
    cttest::TempDir dir;
    const std::string log = dir.file("err.log");
    set_error_log_flag(1);
    set_error_log_file(log.c_str());
    // Null also answers 0, the result for equal times, so only the logged error shows that the
    // arguments were bad.
    EXPECT_EQ(ptime_compare(nullptr, &a), 0);
    set_error_log_flag(0);
    EXPECT_NE(cttest::readFile(log).find("FATAL ERROR in ptime_compare : ***\n\tbad parameters"),
              std::string::npos);
}

TEST(PtimeNow, ReadsThePinnedClockWithTheOffset) {
    PinnedClock clock(2524608000LL);  // 2050-01-01 00:00:00 UTC
    ptime p{};
    ASSERT_EQ(ptime_now_gmt(&p), &p);
    EXPECT_EQ(p.tm_year, 150);
    EXPECT_EQ(p.tm_mon, 0);
    EXPECT_EQ(p.tm_mday, 1);
    // 3661 seconds is 1 hour, 1 minute and 1 second, which moves the pinned midnight to 01:01:01.
    set_clock_offset(3661);
    ptime* statically = ptime_now_gmt(nullptr);
    // Reset before the assertion, because a failing ASSERT leaves the test at once and would carry
    // the offset into later tests.
    set_clock_offset(0);
    ASSERT_NE(statically, nullptr);
    EXPECT_EQ(statically->tm_hour, 1);
    EXPECT_EQ(statically->tm_min, 1);
    EXPECT_EQ(statically->tm_sec, 1);
    // Pins over the first clock. A clock reading 0 makes the local conversion answer null, not a
    // date in 1970.
    PinnedClock zero(0);
    EXPECT_EQ(ptime_now_local(&p), nullptr);
}

TEST(DateTemplates, RenderByTable) {
    // All rows render 5 March 2024 with 7 seconds. Doubled letters pad with zeros, a space after
    // the percent sign pads with a blank, and the capitals in a month code set those of the name.
    struct Case {
        const char16_t* tmpl;
        // Without a time, hour codes produce nothing, so "%dd %hh" ends after its space.
        bool time;
        // Hour 0 shows as 12 AM and 13 as 01 PM under %Hh, while %hh keeps the 24-hour value.
        int hour, minute;
        // Text before the first code is dropped, as is an unknown code with the text after it. A
        // date without time stops after four codes, so five %d give "5555".
        const char* want;
    } cases[] = {
        {u"%dd-%Mmm-%yy", false, 0, 0, "05-Mar-24"},
        {u"%Month %d, %yyyy", false, 0, 0, "March 5, 2024"},
        {u"% d.%mm", false, 0, 0, " 5.03"},
        {u"%MMM/%MONTH/%m", false, 0, 0, "MAR/MARCH/3"},
        {u"%dd %hh", false, 0, 0, "05 "},
        {u"%Hh:%mi %PM", true, 0, 30, "12:30 AM"},
        {u"%Hh:%mi %PM", true, 13, 5, "01:05 PM"},
        {u"%yyyy/%mm/%dd %hh:%mi:%ss", true, 23, 59, "2024/03/05 23:59:07"},
        {u"%d%d%d%d%d", false, 0, 0, "5555"},
        {u"%dd%%%yy", false, 0, 0, "0524"},
        {u"%x-%dd", false, 0, 0, "05"},
        {u"lead %dd", false, 0, 0, "05"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format(c.tmpl, 2024, 3, 5, c.time, c.hour, c.minute, 7), c.want)
            << std::string(c.want);
}

TEST(DateTemplates, CapacityCutsAndLongTemplatesStop) {
    // Capacity counts the terminator: 6 leaves room for five characters, and 1 for none.
    EXPECT_EQ(format(u"%dd-%Mmm-%yy", 2024, 3, 5, false, 0, 0, 0, 6), "05-Ma");
    EXPECT_EQ(format(u"%dd-%Mmm-%yy", 2024, 3, 5, false, 0, 0, 0, 1), "");
    std::u16string longer;
    for (int i = 0; i < 200; ++i)
        longer += u"%d";
    // With a time the limit is eight codes, so only eight of the 200 are rendered.
    EXPECT_EQ(format(longer.c_str(), 2024, 3, 5, true), "55555555");
    // Starts non-empty to show that a null template also clears the output.
    char16_t out[8] = u"x";
    EXPECT_EQ(format_date_time(nullptr, 2024, 3, 5, 0, 0, 0, 0, out, 8), 0);
    EXPECT_EQ(out[0], 0);
}

TEST(DateTemplates, SlotsAndDefaults) {
    char16_t out[DATE_FORMAT_MAX + 1];
    // Empty text means "use the default", so it doubles as the way to undo an earlier setting.
    set_date_format_option(nullptr, u"");
    get_date_format(out);
    EXPECT_EQ(std::u16string(out), u"%dd-%Mmm-%yy");
    set_date_format_option(nullptr, u"%yyyy");
    EXPECT_EQ(std::u16string(get_date_format_static()), u"%yyyy");
    set_date_format_option(nullptr, u"");
    set_datetime_format(nullptr, u"%hh");
    EXPECT_EQ(std::u16string(get_datetime_format_static()), u"%hh");
    // 100 characters are stored as 80: a long template is cut, not refused.
    set_datetime_format(nullptr, std::u16string(100, u'y').c_str());
    EXPECT_EQ(std::u16string(get_datetime_format_static()).size(), 80u);
    set_datetime_format(nullptr, u"");
    const std::u16string fallback = get_datetime_format_static();
    // Either default is accepted, so the check doesn't depend on which one is in force.
    EXPECT_TRUE(fallback == u"%dd-%Mmm-%yy %Hh:%mi:%ss %PM" ||
                fallback == u"%yyyy/%mm/%dd %hh:%mi:%ss");
}

TEST(MonthNames, ByTable) {
    // Letter case doesn't matter and unknown or empty text gives 0. A lone "j", which could begin
    // three months, answers 7.
    struct Case {
        const char* text;
        int month;
    } cases[] = {{"jun", 6},  {"jul", 7},  {"mar", 3},  {"may", 5}, {"xyz", 0},
                 {"apr", 4},  {"aug", 8},  {"Dec", 12}, {"feb", 2}, {"jan", 1},
                 {"nov", 11}, {"oct", 10}, {"sep", 9},  {"", 0},    {"j", 7}};
    for (const Case& c : cases) {
        char text[8];
        std::snprintf(text, sizeof text, "%s", c.text);
        EXPECT_EQ(month_from_name(text), c.month) << c.text;
    }
    EXPECT_STREQ(month_name(1), "JANUARY");
    EXPECT_STREQ(month_abbrev(12), "DEC");
    EXPECT_STREQ(month_abbrev(13), "???");
    EXPECT_STREQ(month_name(0), "???");
}

TEST(PackedTimes, FormatParseAndSeconds) {
    packed_time p{};
    ASSERT_EQ(parse_packed_time("5-MAR-24 07:08:09", &p), 1);
    EXPECT_EQ(p.mday, 5);
    // The month is stored from 0, so March is 2, while the year stays 24 as written.
    EXPECT_EQ(p.mon, 2);
    EXPECT_EQ(p.year, 24);
    char text[32];
    format_packed_time(&p, text);
    EXPECT_STREQ(text, "5-Mar-24 07:08:09");
    EXPECT_EQ(parse_packed_time("5-XYZ-24 07:08:09", &p), 0);
    EXPECT_EQ(parse_packed_time("5-MAR-24 07:08", &p), 0);
    EXPECT_EQ(parse_packed_time(nullptr, &p), 0);

    // packed_time_now fills in local fields, so UTC is set to make the expected hour 1 hold on any
    // machine.
    Zone zone("UTC");
    long long t = 2524611845LL;  // 2050-01-01 01:04:05 UTC
    ASSERT_EQ(packed_time_now(&p, &t), 1);
    EXPECT_EQ(p.year, 150);
    EXPECT_EQ(p.hour, 1);
    EXPECT_EQ(p.zone, PACKED_ZONE_UNKNOWN);
    EXPECT_EQ(packed_time_to_seconds(&p), t);
    // The zone is in minutes and is added to reach UTC, so 60 moves the result 3600 seconds later.
    p.zone = 60;
    EXPECT_EQ(packed_time_to_seconds(&p), t + 3600);
    struct tm parts {};
    packed_time_to_tm(&p, &parts);
    // The weekday and day of the year are not worked out; -1 marks them as unknown.
    EXPECT_EQ(parts.tm_wday, -1);
    EXPECT_EQ(parts.tm_yday, -1);
    EXPECT_EQ(parts.tm_min, 4);
    EXPECT_EQ(sizeof(packed_time), 10u);
}

TEST(Stamps, FromThePinnedClock) {
    Zone zone("UTC");
    PinnedClock clock(1709622487LL);  // 2024-03-05 07:08:07 UTC
    char out[64];
    date_stamp(out);
    // The day is padded to two columns with a blank, unlike the output of format_packed_time
    // above.
    EXPECT_STREQ(out, " 5-Mar-24 07:08:07");
    compact_time_stamp(out);
    EXPECT_STREQ(out, "20240305.070807");
    // These come back as a full year and a month from 1, not in the offsets ptime uses.
    int y = 0, m = 0, d = 0;
    get_current_date(&y, &m, &d);
    EXPECT_EQ(y, 2024);
    EXPECT_EQ(m, 3);
    EXPECT_EQ(d, 5);
    // Zero asks packed_time_now to read the clock and store the moment here.
    long long t = 0;
    packed_time p{};
    ASSERT_EQ(packed_time_now(&p, &t), 1);
    EXPECT_EQ(t, 1709622487LL);
}
