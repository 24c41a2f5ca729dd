/*
 * Turns a sync status text into the tray's icon and tooltip. The text becomes an index from 0 to 4
 * that selects the tooltip, the disc colour and the file name, so these tables must keep the same
 * order. For a status other than idle, the disc is drawn in memory, encoded as PNG and written to
 * the cache folder if the file there differs, and the tray is then given its path. Writing all
 * discs beforehand lets later updates find their file in place.
 */
#include "commands/tray_status.hpp"

#include <cmath>
#include <fmt/format.h>
#include <fstream>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <memory>

#include "framework/app_handle.hpp"
#include "framework/desktop_entry.hpp"
#include "lib/tray.hpp"
#include "platform/folders.hpp"

namespace vantel::commands {

namespace {

constexpr std::array<std::string_view, 5> kTooltips = {
    "Vantel Desktop - Synced", "Vantel Desktop - Syncing...", "Vantel Desktop - Offline",
    "Vantel Desktop - Error", "Vantel Desktop - Changes waiting to be sent"};
// Index 0 has no file because idle shows the application's icon; passing it to write_status_disc
// would yield the folder path itself.
constexpr std::array<std::string_view, 5> kFileNames = {"", "tray-syncing.png", "tray-offline.png",
                                                        "tray-error.png", "tray-pending.png"};

std::expected<std::string, std::string> encode_png(const std::vector<std::uint8_t>& rgba) {
    // The pixbuf borrows the pixels without copying them, so `rgba` must outlive it. A row takes
    // 32 * 4 = 128 bytes, and the null destroy function leaves the pixels to the vector.
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(
        gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, kTrayIconSize,
                                 kTrayIconSize, kTrayIconSize * 4, nullptr, nullptr),
        g_object_unref);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", &error, nullptr) == FALSE) {
        std::string text = error != nullptr ? error->message : "cannot encode PNG";
        g_clear_error(&error);
        return std::unexpected(text);
    }
    // PNG data contains zero bytes, so the string is built from the reported size and not up to a
    // terminator. The buffer belongs to the caller and is freed once copied.
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

// Whether the file at `path` holds exactly `bytes`.
bool holds(const std::filesystem::path& path, std::string_view bytes) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file counts as different, which leads write_status_disc to write it.
    if (!in) {
        return false;
    }
    const std::string current((std::istreambuf_iterator<char>(in)), {});
    return current == bytes;
}

} // namespace

int tray_status_index(std::string_view status) {
    if (status == "syncing") {
        return 1;
    }
    if (status == "offline") {
        return 2;
    }
    if (status == "error") {
        return 3;
    }
    if (status == "pending") {
        return 4;
    }
    return 0;
}

std::string_view tray_tooltip(int index) {
    // An index outside 0 to 4 throws; a negative one becomes a huge unsigned number and throws as
    // well.
    return kTooltips.at(static_cast<std::size_t>(index));
}

Rgb tray_disc_colour(int index) {
    switch (index) {
    case 1:
        return {0, 141, 107};
    case 2:
        return {234, 179, 8};
    case 4:
        return {249, 115, 22};
    // Index 3, the error status, takes its red from here, and so does any index without a case.
    default:
        return {239, 68, 68};
    }
}

std::vector<std::uint8_t> draw_status_disc(Rgb colour) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kTrayIconSize * kTrayIconSize * 4), 0);
    for (int y = 0; y < kTrayIconSize; ++y) {
        for (int x = 0; x < kTrayIconSize; ++x) {
            const auto dx = static_cast<float>(x - 16);
            const auto dy = static_cast<float>(y - 16);
            const float d = std::sqrt(dx * dx + dy * dy);
            std::uint8_t alpha = 0;
            if (d < 14.0F) {
                alpha = 255;
            } else if (d < 15.0F) {
                // One pixel of fading smooths the edge. Pixel (30, 20) lies sqrt(14*14 + 4*4) =
                // 14.56 from the centre, so its alpha is 0.44 * 255, about 112.
                alpha = static_cast<std::uint8_t>(std::clamp((15.0F - d) * 255.0F, 0.0F, 255.0F));
            }
            // The buffer starts as zeros, so a skipped pixel stays fully transparent.
            if (alpha == 0) {
                continue;
            }
            // Four bytes per pixel, row by row: the centre (16, 16) starts at (16 * 32 + 16) * 4 =
            // 2112.
            auto* pixel = &rgba[static_cast<std::size_t>((y * kTrayIconSize + x) * 4)];
            pixel[0] = colour.r;
            pixel[1] = colour.g;
            pixel[2] = colour.b;
            pixel[3] = alpha;
        }
    }
    return rgba;
}

std::expected<std::filesystem::path, std::string>
write_status_disc(const std::filesystem::path& folder, int index) {
    auto png = encode_png(draw_status_disc(tray_disc_colour(index)));
    if (!png) {
        return std::unexpected(png.error());
    }
    const auto path = folder / kFileNames.at(static_cast<std::size_t>(index));
    // A disc already in place is left alone. Writing it again changes the folder's modification
    // time, and GTK's icon theme, which scans the folders the tray icon comes from, then reloads
    // every theme on the main loop at its next look-up (tens of milliseconds, far more on a busy
    // machine) each time the sync status changes.
    if (holds(path, *png)) {
        return path;
    }
    if (auto written = framework::write_desktop_file(path, *png); !written) {
        return std::unexpected(written.error());
    }
    return path;
}

std::filesystem::path tray_disc_folder() {
    return platform::resolve_user_folders().cache / "tray";
}

std::expected<void, std::string> write_status_discs(const std::filesystem::path& folder) {
    // Starts at 1 to pass over idle. The first failure ends the loop, and discs written before it
    // stay.
    for (int index = 1; index < static_cast<int>(kFileNames.size()); ++index) {
        if (auto disc = write_status_disc(folder, index); !disc) {
            return std::unexpected(disc.error());
        }
    }
    return {};
}

CommandResult update_tray_icon(framework::AppHandle& app, std::string_view status) {
    const int index = tray_status_index(status);
    // Both tray checks come before any drawing or writing, and a tray that cannot show the status
    // counts as success, not as an error.
    if (!lib::tray_created()) {
        return nullptr;
    }
    if (!lib::tray_shows_session()) {
        // A status asked for after sign-out (a poll still on its way) is not shown: the tray
        // keeps its signed-out form.
        return nullptr;
    }
    if (index == 0) {
        app.set_tray_icon(""); // the application's own icon
    } else {
        // When the disc cannot be written the function returns before touching the tray, so the
        // previous icon and tooltip stay together.
        auto disc = write_status_disc(tray_disc_folder(), index);
        if (!disc) {
            return std::unexpected(disc.error());
        }
        app.set_tray_icon(disc->string());
    }
    app.set_tray_tooltip(std::string(tray_tooltip(index)));
    return nullptr;
}

} // namespace vantel::commands
