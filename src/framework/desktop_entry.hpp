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

// Writes `text` to `path` through a temporary file and a rename, creating the folder.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view text);

// Launch at login: the entry `<config>/autostart/<identifier>.desktop`.
std::filesystem::path autostart_entry_path(const std::filesystem::path& config_home,
                                           std::string_view identifier);

// The entry that registers the URL schemes: `<data>/applications/<identifier>.desktop`.
std::filesystem::path application_entry_path(const std::filesystem::path& data_home,
                                             std::string_view identifier);

} // namespace vantel::framework
