/*
 * Builds the text of a freedesktop desktop entry and writes it to disk. A caller fills a
 * DesktopEntry, whose text() quotes the program path itself but copies the arguments as they
 * stand, so ordinary arguments must have gone through quote_exec_arg first. The finished text is
 * then passed to write_desktop_file, with a path formed from a base folder and the identifier.
 */
#include "framework/desktop_entry.hpp"

#include <fmt/format.h>

#include "utils/atomic_file.hpp"

namespace vantel::framework {

std::string quote_exec_arg(std::string_view arg) {
    // Reserved characters force quoting; inside quotes '"', '`', '$' and '\' are escaped. The
    // whole key is a string value, whose own escape doubles every backslash; "%" is written "%%".
    const bool needs_quotes =
        arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`=") != std::string_view::npos;
    std::string out;
    if (needs_quotes) {
        out += '"';
    }
    for (char c : arg) {
        if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            out += '\\';
        }
        if (c == '%') {
            out += '%';
        }
        out += c;
    }
    if (needs_quotes) {
        out += '"';
    }
    // Second pass, for the string value: the argument a$b is "a\$b" by now, quotes included, and
    // leaves as "a\\$b". A single backslash in the argument ends up as four.
    std::string escaped;
    for (char c : out) {
        if (c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

std::string DesktopEntry::text() const {
    std::string exec = quote_exec_arg(program.string());
    for (const auto& arg : args) {
        exec += ' ';
        exec += arg;
    }
    std::string out = "[Desktop Entry]\nType=Application\n";
    out += fmt::format("Name={}\n", name);
    if (!comment.empty()) {
        out += fmt::format("Comment={}\n", comment);
    }
    out += fmt::format("Exec={}\n", exec);
    if (!icon.empty()) {
        out += fmt::format("Icon={}\n", icon);
    }
    out += "Terminal=false\n";
    // Each scheme brings its own closing semicolon, so the schemes a and b give
    // x-scheme-handler/a;x-scheme-handler/b; and the line break follows after the loop. Without
    // schemes neither key is written.
    if (!schemes.empty()) {
        out += "MimeType=";
        for (const auto& scheme : schemes) {
            out += fmt::format("x-scheme-handler/{};", scheme);
        }
        out += "\nNoDisplay=false\n";
    }
    out += "Categories=Office;FileTools;\n";
    if (autostart) {
        out += "X-GNOME-Autostart-enabled=true\n";
    }
    return out;
}

std::expected<void, std::string> write_desktop_file(const std::filesystem::path& path,
                                                    std::string_view bytes) {
    if (auto written = utils::write_file_atomically(path, bytes, kDesktopFileMode); !written) {
        return std::unexpected(fmt::format("cannot write {}: {}", path.string(), written.error()));
    }
    return {};
}

std::filesystem::path autostart_entry_path(const std::filesystem::path& config_home,
                                           std::string_view identifier) {
    return config_home / "autostart" / fmt::format("{}.desktop", identifier);
}

std::filesystem::path application_entry_path(const std::filesystem::path& data_home,
                                             std::string_view identifier) {
    return data_home / "applications" / fmt::format("{}.desktop", identifier);
}

} // namespace vantel::framework
