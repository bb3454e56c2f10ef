/*
 * Checks KsDate, which counts seconds from the start of 2001 in UTC, against the real clock and a
 * test clock, and its conversion to and from ISO 8601 text. The text cases are tables; each date
 * written is also read back where there is text.
 */
#include <time.h>

#include <cmath>

#include <gtest/gtest.h>

#include "platform/Ks/core/KsDate.h"

TEST(KsDate, NowIsWallClockSinceTheReferenceDate) {
    timespec before{}, after{};
    clock_gettime(CLOCK_REALTIME, &before);
    KsDate now = KsDateNow();
    clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_GE(KsDateToUnixTime(now), static_cast<double>(before.tv_sec));
    // tv_sec drops the fraction, so now may lie up to a second beyond it.
    EXPECT_LE(KsDateToUnixTime(now), static_cast<double>(after.tv_sec) + 1);
    EXPECT_EQ(KsDateFromUnixTime(978307200.0).seconds, 0.0);
    {
        KsTestClock clock(1000.0, 86400.0);
        EXPECT_EQ(KsDateNow().seconds, 86400.0);
        clock.advance(1.5);
        // 86400 + 1.5 seconds is one day and a second and a half after the reference date.
        EXPECT_EQ(KsDateToISO8601(KsDateNow(), 1), "2001-01-02T00:00:01.5Z");
    }
    EXPECT_EQ(KsDateToUnixTime(KsDate{-978307200.0}), 0.0);
}

TEST(KsDate, ISO8601Text) {
    struct Case {
        double seconds;
        int digits;
        std::string text;
    };
    // Surplus digits are cut off, not rounded: 0.9999 with two digits gives .99. Times before the
    // reference date count down from it, so -0.25 is .750 of the last second of 2000.
    const Case cases[] = {
        {0, 0, "2001-01-01T00:00:00Z"},
        {-978307200, 0, "1970-01-01T00:00:00Z"},
        {-1, 0, "2000-12-31T23:59:59Z"},
        {-0.25, 3, "2000-12-31T23:59:59.750Z"},
        {0.123, 3, "2001-01-01T00:00:00.123Z"},
        {0.9999, 2, "2001-01-01T00:00:00.99Z"},
        {5097600, 0, "2001-03-01T00:00:00Z"},    // after February of a common year
        {-26524800, 0, "2000-02-29T00:00:00Z"},  // leap day of a century leap year
        {std::nan(""), 0, ""},
        {HUGE_VAL, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KsDateToISO8601(KsDate{c.seconds}, c.digits), c.text);
        if (!c.text.empty()) {
            std::optional<KsDate> back = KsDateFromISO8601(c.text);
            ASSERT_TRUE(back.has_value());
            // Cut digits are lost on the way back, 0.9999 returning as 0.99, hence the tolerance
            // of 0.01; without digits the value must be exact.
            EXPECT_NEAR(back->seconds, c.seconds, c.digits ? 0.01 : 0.0);
        }
    }
}

TEST(KsDate, ISO8601ReadingIsStrict) {
    struct Case {
        std::string text;
        std::optional<double> seconds;
    };
    // The offset is subtracted to reach UTC: 01:00 at +01:00 is 0, and 00:00 at -0130 is 90
    // minutes later, 5400. The offset may be written with a colon, without one, or as hours alone.
    const Case cases[] = {
        {"2001-01-01T01:00:00+01:00", 0.0},
        {"2001-01-01T00:00:00-0130", 5400.0},
        {"2001-01-01T02:00:00+02", 0.0},
        {"2001-01-01T00:00:00.5Z", 0.5},
        {"2001-01-01T00:00:00", std::nullopt},   // no zone
        {"2001-02-29T00:00:00Z", std::nullopt},  // not a leap year
        {"2001-13-01T00:00:00Z", std::nullopt},
        {"2001-01-01T24:00:00Z", std::nullopt},
        {"2001-01-01T00:60:00Z", std::nullopt},
        {"2001-01-01T00:00:00.Z", std::nullopt},
        {"2001-01-01T00:00:00Zjunk", std::nullopt},
        {"2001-1-01T00:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<KsDate> d = KsDateFromISO8601(c.text);
        ASSERT_EQ(d.has_value(), c.seconds.has_value());
        if (d) {
            EXPECT_DOUBLE_EQ(d->seconds, *c.seconds);
        }
    }
}
