#pragma once

// The tray icon's picture and tooltip for a sync status. Idle (all synced) shows the
// application's own icon; syncing, offline, error and pending (changes still waiting to be sent)
// show a coloured disc drawn here and written as a PNG file that the indicator shows by path.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_group.hpp"

namespace vantel::framework {
class AppHandle;
}

namespace vantel::commands {

// 0 idle (also any unknown text), 1 "syncing", 2 "offline", 3 "error", 4 "pending"; exact text.
int tray_status_index(std::string_view status);
// "Vantel Desktop - Synced", "... - Syncing...", "... - Offline", "... - Error",
// "... - Changes waiting to be sent".
std::string_view tray_tooltip(int index);

struct Rgb {
    std::uint8_t r, g, b;
};
// The disc colours of indices 1 to 4.
Rgb tray_disc_colour(int index);

inline constexpr int kTrayIconSize = 32;
// A 32 x 32 RGBA picture (rows top to bottom): opaque within 14 pixels of the pixel (16, 16),
// fading out to 15, transparent beyond.
std::vector<std::uint8_t> draw_status_disc(Rgb colour);

// The disc of an index as a PNG file in `folder` ("tray-syncing.png", ...), written atomically
// unless the file holds that picture already.
std::expected<std::filesystem::path, std::string>
write_status_disc(const std::filesystem::path& folder, int index);

// The folder the status discs are kept in (under the user's cache folder).
std::filesystem::path tray_disc_folder();

// Writes every status disc into `folder` ahead of need (see `write_status_disc`), so that the
// folder's content no longer changes while the tray shows them.
std::expected<void, std::string> write_status_discs(const std::filesystem::path& folder);

// Sets the tray's picture, then its tooltip, for the status; nothing when the tray does not
// exist.
CommandResult update_tray_icon(framework::AppHandle& app, std::string_view status);

} // namespace vantel::commands
