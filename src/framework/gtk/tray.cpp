#include "framework/gtk/tray.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "framework/gtk/impl.hpp"
#include "framework/gtk/indicator_library.hpp"

namespace vantel::framework {

namespace {

struct ItemData {
    Tray* tray;
    AppHandle* app;
    TrayMenuHandler* handler;
    std::string id;
};

// Adds `folder` to the search path of GTK's default icon theme unless it is there already (the
// indicator, showing its icon without a tray host, adds the folder of an icon given by path there
// at the first switch to it, and only when missing).
void search_icon_folder(const std::filesystem::path& folder) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (theme == nullptr) {
        return;
    }
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    bool present = false;
    for (gint i = 0; i < count && !present; ++i) {
        present = folder == paths[i];
    }
    g_strfreev(paths);
    if (!present) {
        gtk_icon_theme_append_search_path(theme, folder.c_str());
    }
}

} // namespace

Tray::Tray(const IndicatorLibrary& library, AppHandle& app, TrayOptions options,
           const std::filesystem::path& default_icon, std::atomic<bool>& connected)
    : library_(library), app_(app), options_(std::move(options)), default_icon_(default_icon),
      connected_(connected) {
    if (!options_.icon_folder.empty()) {
        search_icon_folder(options_.icon_folder);
    }
    indicator_ = library_.create(("vantel-" + options_.id).c_str(), "application-x-executable",
                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
                         auto* self = static_cast<Tray*>(data);
                         // The indicator reports "not connected" once at start, before it has
                         // found the host: only a change is news.
                         const bool now = connected != FALSE;
                         if (self->connected_.exchange(now) != now) {
                             gtk_log("tray").info("Tray host {}",
                                                  now ? "connected" : "disconnected");
                         }
                     }),
                     this);
    set_icon(options_.icon);
    set_tooltip(options_.tooltip);
    set_menu(options_.menu);
    library_.set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

Tray::~Tray() {
    if (indicator_ != nullptr) {
        library_.set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator_);
    }
}

void Tray::set_menu(const TrayMenu& menu) {
    GtkWidget* gtk_menu = gtk_menu_new();
    GtkWidget* first_item = nullptr;
    for (const auto& item : menu) {
        GtkWidget* widget = nullptr;
        if (item.separator) {
            widget = gtk_separator_menu_item_new();
        } else {
            widget = gtk_menu_item_new_with_label(item.text.c_str());
            gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
            auto* data = new ItemData{this, &app_, &options_.on_menu, item.id};
            g_signal_connect_data(
                widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                    auto* d = static_cast<ItemData*>(p);
                    if (*d->handler) {
                        (*d->handler)(*d->app, d->id);
                    }
                }),
                data, [](gpointer p, GClosure*) { delete static_cast<ItemData*>(p); },
                static_cast<GConnectFlags>(0));
            if (first_item == nullptr) {
                first_item = widget;
            }
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
    }
    gtk_widget_show_all(gtk_menu);
    GtkWidget* show = nullptr;
    if (options_.on_secondary_activate) {
        // Hidden from the menu; the host activates it on a middle click on the icon.
        show = gtk_menu_item_new_with_label("Show");
        g_signal_connect(show, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                             auto* self = static_cast<Tray*>(p);
                             self->options_.on_secondary_activate(self->app_);
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), show);
    }
    // The old target goes with the old menu: drop it before the menu is replaced, and name the
    // new one once its menu is in place (the indicator looks up the target's parent menu).
    library_.set_secondary_activate_target(indicator_, nullptr);
    library_.set_menu(indicator_, GTK_MENU(gtk_menu));
    if (show != nullptr) {
        library_.set_secondary_activate_target(indicator_, show);
    }
    menu_ = gtk_menu;
}

void Tray::set_icon(const std::string& icon) {
    std::filesystem::path path = icon.empty() ? default_icon_ : std::filesystem::path(icon);
    if (path.is_absolute()) {
        library_.set_icon_theme_path(indicator_, path.parent_path().c_str());
        library_.set_icon_full(indicator_, path.stem().c_str(), options_.tooltip.c_str());
    } else if (!path.empty()) {
        library_.set_icon_full(indicator_, path.c_str(), options_.tooltip.c_str());
    }
}

void Tray::set_tooltip(const std::string& tooltip) {
    options_.tooltip = tooltip;
    library_.set_title(indicator_, tooltip.c_str());
}

std::expected<void, std::string> Application::create_tray(TrayOptions options) {
    auto& impl = *impl_;
    if (impl.tray) {
        return std::unexpected(
            fmt::format("a tray icon with id {} exists already", impl.tray->id()));
    }
    const auto library = indicator_library();
    if (!library) {
        return std::unexpected(library.error());
    }
    impl.tray = std::make_unique<Tray>(**library, impl.handle, std::move(options), impl.icon_file(),
                                       impl.tray_connected);
    return {};
}

bool Application::has_tray(const std::string& id) const {
    return impl_->tray && impl_->tray->id() == id;
}

} // namespace vantel::framework
