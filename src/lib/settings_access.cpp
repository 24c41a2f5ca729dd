#include "lib/settings_access.hpp"

#include <algorithm>
#include <charconv>

#include "lib/app_state.hpp"
#include "platform/folders.hpp"

namespace vantel::lib {

std::uint64_t parse_sync_interval(const std::optional<std::string>& stored) {
    if (!stored) {
        return kDefaultSyncIntervalSeconds;
    }
    std::string_view text = *stored;
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return kDefaultSyncIntervalSeconds;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        return kMaxSyncIntervalSeconds;
    }
    if (error != std::errc() || end != text.data() + text.size()) {
        return kDefaultSyncIntervalSeconds;
    }
    return std::clamp(value, kMinSyncIntervalSeconds, kMaxSyncIntervalSeconds);
}

bool print_autostart_enabled(const std::optional<std::string>& stored) {
    return stored && *stored == "true";
}

std::filesystem::path configured_drive_folder(const AppState& /*state*/) {
    return platform::home_dir().value_or(".") / "Vantel Drive";
}

std::string print_folder_setting(const AppState& /*state*/) {
    return (platform::home_dir().value_or(".") / "Print to Vantel").string();
}

} // namespace vantel::lib
