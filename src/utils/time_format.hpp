#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// One helper per timestamp format the application stores, sends or puts in a file name.
namespace vantel::utils {

using SystemTime = std::chrono::system_clock::time_point;

// Sync-state timestamps: UTC with milliseconds, "2026-12-16T08:09:45.771Z".
std::string format_utc_millis(SystemTime t);

// Reads an RFC 3339 / ISO 8601 timestamp as the service and the store write it: a "T" or space
// between date and time, optional fraction, "Z", an offset ("+01:00") or none (taken as UTC).
std::optional<SystemTime> parse_timestamp(std::string_view text);

// RFC 3339 in UTC with seconds precision, "2026-12-16T08:09:45Z".
std::string format_rfc3339_utc(SystemTime t);

// RFC 3339 in UTC with the offset "+00:00" and 0, 3, 6 or 9 fraction digits, as many as the
// time needs: "2026-12-16T08:09:45+00:00", "2026-12-16T08:09:45.250+00:00".
std::string format_rfc3339_offset(SystemTime t);

// File names that carry the local time: "%Y%m%d_%H%M%S".
std::string format_local_compact(SystemTime t);

// Whether a file modified at `modified` is still the copy the store recorded at `recorded` (a
// sync-state time, kept to the millisecond): not modified in a later millisecond.
bool written_no_later_than(SystemTime modified, SystemTime recorded);

} // namespace vantel::utils
