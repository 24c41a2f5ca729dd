#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "framework/gtk/application.hpp"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace vantel::framework {

struct IndicatorLibrary;

// The tray icon on ayatana AppIndicator (StatusNotifierItem). Main thread only.
class Tray {
public:
    Tray(const IndicatorLibrary& library, AppHandle& app, TrayOptions options,
         const std::filesystem::path& default_icon, std::atomic<bool>& connected);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    void set_menu(const TrayMenu& menu);
    void set_icon(const std::string& icon);
    void set_tooltip(const std::string& tooltip);
    [[nodiscard]] const std::string& id() const { return options_.id; }

private:
    const IndicatorLibrary& library_;
    AppHandle& app_;
    TrayOptions options_;
    std::filesystem::path default_icon_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::atomic<bool>& connected_; // true while a tray host shows the indicator
};

} // namespace vantel::framework
