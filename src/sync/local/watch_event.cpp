#include "sync/local/watch_event.hpp"

#include <algorithm>
#include <glib.h>

#include "sync/drive/path_mapper.hpp"

namespace vantel::sync {

std::string_view to_string(WatchEventKind kind) {
    switch (kind) {
    case WatchEventKind::Created:
        return "Created";
    case WatchEventKind::Modified:
        return "Modified";
    case WatchEventKind::Removed:
        return "Removed";
    case WatchEventKind::Rescan:
        return "Rescan";
    }
    return "Unknown";
}

namespace {

std::string to_valid_utf8(std::string_view text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return std::string(text);
    }
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<long>(suffix.size()),
                      [](char a, char b) {
                          auto lower = [](char c) {
                              return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
                          };
                          return lower(a) == lower(b);
                      });
}

} // namespace

std::optional<WatchEvent> filter_watch_event(std::string_view drive_path,
                                             std::string_view reported_path, WatchEventKind kind) {
    // The path keeps its real bytes, by which the file is read; the relative path, by which it is
    // named to the store, the service and the log, is made valid.
    const std::string valid = to_valid_utf8(reported_path);
    if (valid.ends_with(".vantel") || ends_with_ascii_ci(valid, "autorun.inf")) {
        return std::nullopt;
    }
    const std::string drive = to_valid_utf8(drive_path);
    auto relative = relative_to(drive, valid);
    if (!relative) {
        return std::nullopt;
    }
    // Hidden names count only inside the Drive folder, so a Drive folder that itself lies
    // below a dot-folder still reports its changes.
    const std::string_view rel = *relative;
    if (rel.starts_with('.') || rel.find("/.") != std::string_view::npos ||
        rel.find("\\.") != std::string_view::npos) {
        return std::nullopt;
    }
    // The owner file an office editor keeps beside an open document ("~$report.docx"); the
    // other editors' lock files (".~lock.report.odt#") are hidden names.
    if (last_component(rel).starts_with("~$")) {
        return std::nullopt;
    }
    return WatchEvent{std::string(reported_path), std::move(*relative), kind};
}

} // namespace vantel::sync
