#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::framework {

// One argument quoted for the Exec key of a desktop entry.
std::string quote_exec_arg(std::string_view arg);

// The application's desktop entry: its name, the program with its arguments (already quoted
// where needed, e.g. a trailing "%u"), and the URL schemes it handles.
struct DesktopEntry {
    std::string name;
    std::string comment;
    std::filesystem::path program;
    std::vector<std::string> args; // appended as they stand (field codes such as "%u")
    std::vector<std::string> schemes;
    std::string icon;
    bool autostart = false;

    [[nodiscard]] std::string text() const;
};

// Desktop entries and the icons they name are readable by everyone.
inline constexpr unsigned kDesktopFileMode = 0644;

// Writes a desktop file (an entry, an icon) in one piece; the error names the file.
std::expected<void, std::string> write_desktop_file(const std::filesystem::path& path,
                                                    std::string_view bytes);

// Launch at login: the entry `<config>/autostart/<identifier>.desktop`.
std::filesystem::path autostart_entry_path(const std::filesystem::path& config_home,
                                           std::string_view identifier);

// The entry that registers the URL schemes: `<data>/applications/<identifier>.desktop`.
std::filesystem::path application_entry_path(const std::filesystem::path& data_home,
                                             std::string_view identifier);

} // namespace vantel::framework
