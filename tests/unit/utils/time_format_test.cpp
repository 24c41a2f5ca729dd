/*
 * Checks that parse_timestamp accepts several written forms of a time and refuses malformed ones,
 * and that the two formatters write the result in UTC.
 */
#include <gtest/gtest.h>

#include "utils/time_format.hpp"

namespace vantel::utils {
namespace {

TEST(TimeFormat, RoundTripsTheSyncForm) {
    const auto t = parse_timestamp("2026-12-16T08:09:45.771Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(format_utc_millis(*t), "2026-12-16T08:09:45.771Z");
    // The fraction is cut, not rounded: 45.771 seconds become 45, not 46.
    EXPECT_EQ(format_rfc3339_utc(*t), "2026-12-16T08:09:45Z");
}

TEST(TimeFormat, ParsesTheFormsPeersWrite) {
    // An offset is subtracted to reach UTC: 03:04 at +01:00 is 02:04, and at -00:30 it is 03:34.
    // Digits past the milliseconds are dropped.
    struct {
        const char* text;
        const char* utc_millis; // nullptr: refused
    } cases[] = {
        {"2026-01-02T03:04:05Z", "2026-01-02T03:04:05.000Z"},
        {"2026-01-02 03:04:05", "2026-01-02T03:04:05.000Z"}, // SQLite CURRENT_TIMESTAMP
        {"2026-01-02T03:04:05.123456789+01:00", "2026-01-02T02:04:05.123Z"},
        {"2026-01-02T03:04:05-00:30", "2026-01-02T03:34:05.000Z"},
        {"2026-02-30T00:00:00Z", nullptr},
        {"2026-01-02T03:04:05.Z", nullptr},
        {"2026-01-02", nullptr},
        {"2026-01-02T03:04:05Zjunk", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto t = parse_timestamp(c.text);
        if (c.utc_millis == nullptr) {
            EXPECT_FALSE(t) << c.text;
        } else {
            ASSERT_TRUE(t) << c.text;
            EXPECT_EQ(format_utc_millis(*t), c.utc_millis) << c.text;
        }
    }
}

} // namespace
} // namespace vantel::utils
