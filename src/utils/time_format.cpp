/*
 * Converts between system_clock times and the timestamp texts used elsewhere. The formatters split
 * a time into calendar fields and print them, in UTC except for the compact local form.
 * parse_timestamp goes the other way, moving one cursor through the text with digits and expect,
 * which advance it only on a match, and checks the ranges once everything has been read.
 */
#include "utils/time_format.hpp"

#include <charconv>
#include <ctime>
#include <fmt/format.h>

namespace vantel::utils {

namespace {

// Flooring keeps times before 1970 right: a quarter second before the epoch belongs to second -1
// (23:59:59), where truncation would give second 0.
std::tm to_utc_tm(SystemTime t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(t));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return utc;
}

// Reads exactly `width` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t width) {
    if (pos + width > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    pos += width;
    return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

} // namespace

std::string format_utc_millis(SystemTime t) {
    const auto utc = to_utc_tm(t);
    // Measured from the same floored second as the fields above, so it stays within 0 to 999: a
    // quarter second before the epoch prints as 23:59:59.750. Finer digits are cut, not rounded.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            t - std::chrono::floor<std::chrono::seconds>(t))
                            .count();
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
}

std::string format_rfc3339_utc(SystemTime t) {
    const auto utc = to_utc_tm(t);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                       utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string format_local_compact(SystemTime t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&seconds, &local);
    return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::optional<SystemTime> parse_timestamp(std::string_view text) {
    using namespace std::chrono;
    std::size_t pos = 0;
    const auto y = digits(text, pos, 4);
    if (!y || !expect(text, pos, '-')) return std::nullopt;
    const auto mo = digits(text, pos, 2);
    if (!mo || !expect(text, pos, '-')) return std::nullopt;
    const auto d = digits(text, pos, 2);
    // A failed expect leaves pos where it was, so the three separators are tried at the same
    // place.
    if (!d || !(expect(text, pos, 'T') || expect(text, pos, 't') || expect(text, pos, ' '))) {
        return std::nullopt;
    }
    const auto h = digits(text, pos, 2);
    if (!h || !expect(text, pos, ':')) return std::nullopt;
    const auto mi = digits(text, pos, 2);
    if (!mi || !expect(text, pos, ':')) return std::nullopt;
    const auto s = digits(text, pos, 2);
    if (!s) return std::nullopt;

    nanoseconds fraction{0};
    if (expect(text, pos, '.')) {
        std::int64_t value = 0;
        int count = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Digits after the ninth are consumed but ignored, so a long fraction still parses and
            // value cannot overflow.
            if (count < 9) {
                value = value * 10 + (text[pos] - '0');
                ++count;
            }
            ++pos;
        }
        // A dot must be followed by at least one digit.
        if (count == 0) return std::nullopt;
        // Scales the fraction to nanoseconds: ".25" leaves value 25 and count 2, and seven more
        // factors of ten make 250000000.
        for (int i = count; i < 9; ++i) value *= 10;
        fraction = nanoseconds{value};
    }

    minutes offset{0};
    // Any other character is left unread here and rejected by the end check below.
    if (pos < text.size()) {
        const char sign = text[pos];
        if (sign == 'Z' || sign == 'z') {
            ++pos;
        } else if (sign == '+' || sign == '-') {
            ++pos;
            const auto oh = digits(text, pos, 2);
            if (!oh || !expect(text, pos, ':')) return std::nullopt;
            const auto om = digits(text, pos, 2);
            if (!om) return std::nullopt;
            offset = hours{*oh} + minutes{*om};
            // The sign covers hours and minutes together: "-05:30" is -330 minutes.
            if (sign == '-') offset = -offset;
        }
    }
    if (pos != text.size()) return std::nullopt;

    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                              day{static_cast<unsigned>(*d)}};
    // date.ok() refuses days the month lacks, such as 2026-02-29. Second 60 is let through for
    // leap seconds and carries over in the sum: 23:59:60 becomes 00:00:00 of the next day.
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    // The written time is ahead of UTC by the offset, so the offset is subtracted: 12:00:00+01:00
    // is 11:00:00 UTC.
    const auto t = sys_days{date} + hours{*h} + minutes{*mi} + seconds{*s} - offset;
    return time_point_cast<system_clock::duration>(t + fraction);
}

std::string format_rfc3339_offset(SystemTime time) {
    using namespace std::chrono;
    const auto since_epoch = time.time_since_epoch();
    auto secs = duration_cast<seconds>(since_epoch);
    auto nanos = duration_cast<nanoseconds>(since_epoch - secs).count();
    // duration_cast truncates toward zero, so a time before 1970 can leave a negative rest.
    // Borrowing a second repairs it: 0 s and -250000000 ns become -1 s and 750000000 ns.
    if (nanos < 0) {
        secs -= seconds(1);
        nanos += 1'000'000'000;
    }
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::string fraction;
    if (nanos != 0) {
        // Takes the shortest width that loses nothing: 250000000 gives .250, 250100000 gives
        // .250100 and 1 gives .000000001.
        if (nanos % 1'000'000 == 0) {
            fraction = fmt::format(".{:03}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            fraction = fmt::format(".{:06}", nanos / 1'000);
        } else {
            fraction = fmt::format(".{:09}", nanos);
        }
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
}

bool written_no_later_than(SystemTime modified, SystemTime recorded) {
    using std::chrono::floor;
    using std::chrono::milliseconds;
    // Both sides are cut to the millisecond because the recorded time has lost its finer digits. A
    // file modified at 45.7719 s and recorded as 45.771 still counts as unchanged, which a direct
    // comparison would deny; one modified at 45.772 does not.
    return floor<milliseconds>(modified) <= floor<milliseconds>(recorded);
}

} // namespace vantel::utils
