// The platform plug-ins' commands. They are called on the main thread after the permission
// gate; each answers through its call's reply (dialogs and launches answer later).
#include <fmt/format.h>

#include "framework/gtk/impl.hpp"
#include "framework/shell_open.hpp"
#include "utils/json_decode.hpp"
#include "utils/text_format.hpp"

namespace vantel::framework {

namespace {

// The arguments of the plug-in operations, read with the shared strict decoder.
struct OpenTarget {
    std::string path;
};
void read_fields(utils::json_decode::Fields& f, OpenTarget& r) {
    f.required("path", r.path);
}
// Shared by the open and message dialogs. Each field is optional, so the defaults are chosen where
// the value is used.
struct DialogOptions {
    std::optional<bool> directory;
    std::optional<bool> multiple;
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::optional<std::string> message;
    std::optional<std::string> kind;
    std::optional<std::string> buttons;
};
void read_fields(utils::json_decode::Fields& f, DialogOptions& r) {
    f.optional("directory", r.directory);
    f.optional("multiple", r.multiple);
    f.optional("title", r.title);
    f.optional("defaultPath", r.default_path);
    f.optional("message", r.message);
    f.optional("kind", r.kind);
    f.optional("buttons", r.buttons);
}
struct ListenArgs {
    std::string event;
};
void read_fields(utils::json_decode::Fields& f, ListenArgs& r) {
    f.required("event", r.event);
}
struct UnlistenArgs {
    std::uint64_t event_id = 0;
};
void read_fields(utils::json_decode::Fields& f, UnlistenArgs& r) {
    // A missing id becomes 0, which matches no listener because the ids count up from 1.
    f.with_default("eventId", r.event_id, std::uint64_t{0});
}
struct NotifyOptions {
    std::optional<std::string> title;
    std::optional<std::string> body;
};
void read_fields(utils::json_decode::Fields& f, NotifyOptions& r) {
    f.optional("title", r.title);
    f.optional("body", r.body);
}
struct ExitArgs {
    std::int32_t code = 0;
};
void read_fields(utils::json_decode::Fields& f, ExitArgs& r) {
    f.with_default("code", r.code, 0);
}

// Reads a call's arguments as `T` (options may come flat or wrapped in an "options" object when
// `wrapped_options`); a fault answers the call with the invalid-args text and gives nothing.
template <class T> std::optional<T> read_args(PluginCall& call, bool wrapped_options = false) {
    // A call without arguments is read as an empty object, so types with only optional fields
    // still decode and a required field is reported by its name. It is static because `source`
    // points to it.
    static const nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json* source = call.args.is_null() ? &empty : &call.args;
    std::string wrapper;
    if (wrapped_options && source->is_object()) {
        // If "options" is absent or is not an object, the fields are read from the top level
        // instead.
        if (const auto it = source->find("options"); it != source->end() && it->is_object()) {
            source = &*it;
            wrapper = "options";
        }
    }
    auto decoded = utils::json_decode::decode<T>(*source);
    if (decoded) {
        return std::move(*decoded);
    }
    const auto& error = decoded.error();
    // The key is the outermost part of the fault's path: "a.b" and "a[0]" both give "a". A path
    // with neither sign is taken whole.
    const auto head = error.path.substr(0, error.path.find_first_of(".["));
    std::string key = wrapper.empty() ? head : wrapper;
    std::string reason = error.to_string();
    // With a flat read the key already names the head, so the reason leaves it out: a fault at
    // "path" itself gives the bare message, and one at "a.b" gives the text from "b" on. With a
    // wrapper the key is "options" and the reason keeps the full path.
    if (wrapper.empty() && !head.empty()) {
        reason = error.path.size() == head.size() ? error.message
                                                  : error.to_string().substr(head.size() + 1);
        // A missing top-level field gets its own wording: without "path", a command named "open"
        // reports "command open missing required key path".
        if (error.message == "missing required field" && error.path == head) {
            reason = fmt::format("command {} missing required key {}", call.name, head);
        }
    }
    // A fault in the arguments as a whole has no field to name.
    if (key.empty()) {
        key = "args";
    }
    // The call is answered here, so a caller that gets nothing must return without replying again.
    call.reply(std::unexpected(invalid_args_text(call.name, key, reason)));
    return std::nullopt;
}

// Keeps a reply alive across a GTK callback.
struct Pending {
    Reply reply;
    // Decides the shape of the file chooser's result: an array of paths, or a single path.
    bool multiple = false;
    // The requested button set, from which dialog_message picks the answer when the dialog closes
    // without a button.
    std::string buttons;
};

// Shows the chooser and returns at once; the response handler answers later. The result is null
// unless the user accepts, an array of paths when `multiple` is set, and otherwise one path.
void dialog_open(Application::Impl& impl, PluginCall call) {
    const auto options = read_args<DialogOptions>(call, true);
    if (!options) {
        return;
    }
    const bool directory = options->directory.value_or(false);
    const bool multiple = options->multiple.value_or(false);
    const auto title = options->title.value_or(directory ? "Select Folder" : "Open File");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), impl.window != nullptr ? GTK_WINDOW(impl.window) : nullptr,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple ? TRUE : FALSE);
    // The chooser opens in a folder: left without one it shows "Recent", where a path typed into
    // its location field (Ctrl+L) and Enter chooses nothing.
    std::error_code ec;
    if (const auto start = options->default_path.value_or(""); start.empty()) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), g_get_home_dir());
    } else if (std::filesystem::is_directory(start, ec)) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    } else {
        // A path that is not a directory, or that cannot be examined, is taken as a file: the
        // chooser goes to its folder and selects it there.
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), start.c_str());
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // The reply is moved only now, after read_args may have needed it. GTK carries the raw
    // pointer, and the response handler takes ownership of it.
    auto* pending = new Pending{std::move(call.reply), multiple, {}};
    g_signal_connect(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            // Frees the state when the handler ends, so the handler can run only once per chooser.
            std::unique_ptr<Pending> p(static_cast<Pending*>(data));
            nlohmann::json result = nullptr;
            if (response == GTK_RESPONSE_ACCEPT) {
                GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                nlohmann::json paths = nlohmann::json::array();
                for (GSList* f = files; f != nullptr; f = f->next) {
                    paths.push_back(static_cast<char*>(f->data));
                }
                // The list and its strings belong to the caller. The JSON array already holds
                // copies of the paths.
                g_slist_free_full(files, g_free);
                if (p->multiple) {
                    result = paths;
                } else if (!paths.empty()) {
                    result = paths.front();
                }
            }
            p->reply(result);
            // The answer may come from a key (Enter in the location field) that GTK is still
            // delivering to the chooser's window: hidden now, released once that is done.
            gtk_native_dialog_hide(dialog);
            g_idle_add(
                +[](gpointer chooser) {
                    // Releases the reference that gtk_file_chooser_native_new returned; the idle
                    // source then removes itself.
                    g_object_unref(chooser);
                    return G_SOURCE_REMOVE;
                },
                dialog);
        }),
        pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Shows a message box and answers later with the name of the chosen button. The arguments are read
// twice: the text comes from the top level first, the other fields from "options" when that object
// is there. For example, {"message": "Hi", "options": {"title": "T", "kind": "error"}} shows "Hi"
// as an error under the title "T".
void dialog_message(Application::Impl& impl, PluginCall call) {
    const auto flat = read_args<DialogOptions>(call);
    if (!flat) {
        return;
    }
    // Runs only when the first read succeeded, so at most one of the two reads answers the call
    // with a fault.
    const auto options = read_args<DialogOptions>(call, true);
    if (!options) {
        return;
    }
    const auto message = flat->message.value_or(options->message.value_or(""));
    const auto title = options->title.value_or(impl.context.config.window.title);
    const auto kind = options->kind.value_or("info");
    const auto buttons = options->buttons.value_or("Ok");
    // An unknown kind is shown as information, and an unknown button set as a single Ok button.
    const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                                : kind == "error" ? GTK_MESSAGE_ERROR
                                                  : GTK_MESSAGE_INFO;
    const GtkButtonsType button_set = buttons == "YesNo"      ? GTK_BUTTONS_YES_NO
                                      : buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL
                                                              : GTK_BUTTONS_OK;
    // The text is passed as an argument of "%s" so that a percent sign in it is shown and not read
    // as a format.
    GtkWidget* dialog = gtk_message_dialog_new(
        impl.window != nullptr ? GTK_WINDOW(impl.window) : nullptr,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        button_set, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    auto* pending = new Pending{std::move(call.reply), false, buttons};
    g_signal_connect(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            std::unique_ptr<Pending> p(static_cast<Pending*>(data));
            std::string answer;
            switch (response) {
            case GTK_RESPONSE_YES:
                answer = "Yes";
                break;
            case GTK_RESPONSE_NO:
                answer = "No";
                break;
            case GTK_RESPONSE_OK:
                answer = "Ok";
                break;
            case GTK_RESPONSE_CANCEL:
                answer = "Cancel";
                break;
            default:
                // Closing the dialog without a button, as with Escape, counts as declining: "No"
                // for YesNo and "Cancel" for OkCancel. Any other set gives "Ok".
                answer = p->buttons == "YesNo" ? "No" : p->buttons == "OkCancel" ? "Cancel" : "Ok";
            }
            p->reply(answer);
            // GTK leaves the dialog open after a response, so it is destroyed here.
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        pending);
    // Only shown, not run in a nested loop: the command returns while the dialog is still open.
    gtk_widget_show(dialog);
}

} // namespace

// Keeps the page's subscriptions in impl.listeners, on which the application's event delivery
// relies. As in the other factories here, the commands hold `impl` by reference, so it must
// outlive the plug-in.
Plugin make_event_plugin(Application::Impl& impl) {
    Plugin plugin{"event", {}};
    plugin.commands["listen"] = [&impl](PluginCall call) {
        const auto args = read_args<ListenArgs>(call);
        if (!args) {
            return;
        }
        const auto& event = args->event;
        if (event.empty()) {
            call.reply(std::unexpected(std::string("listen needs an event name")));
            return;
        }
        // Each call gets an id of its own, so listening twice to one event makes two entries that
        // are removed separately.
        const auto id = impl.next_listener++;
        impl.listeners.emplace(id, event);
        call.reply(id);
    };
    plugin.commands["unlisten"] = [&impl](PluginCall call) {
        const auto args = read_args<UnlistenArgs>(call);
        if (!args) {
            return;
        }
        // Erasing an unknown id does nothing, and the call is still answered with null.
        impl.listeners.erase(args->event_id);
        call.reply(nullptr);
    };
    return plugin;
}

// Answers from the built-in configuration, which does not change after start-up.
Plugin make_app_plugin(Application::Impl& impl) {
    Plugin plugin{"app", {}};
    plugin.commands["version"] = [&impl](PluginCall call) {
        call.reply(impl.context.config.version.to_string());
    };
    plugin.commands["name"] = [&impl](PluginCall call) {
        call.reply(impl.context.config.product_name);
    };
    plugin.commands["identifier"] = [&impl](PluginCall call) {
        call.reply(impl.context.config.identifier);
    };
    return plugin;
}

// Opens an address in the default application after three steps in order: the configuration
// switch, the arguments, then the check against the configured pattern and the call's scopes. Each
// step that fails answers the call and ends it.
Plugin make_shell_plugin(Application::Impl& impl) {
    Plugin plugin{"shell", {}};
    plugin.commands["open"] = [&impl](PluginCall call) {
        if (!impl.context.config.shell_open_enabled) {
            call.reply(std::unexpected(std::string("The shell's open operation is disabled")));
            return;
        }
        const auto args = read_args<OpenTarget>(call);
        if (!args) {
            return;
        }
        const auto& target = args->path;
        auto checked =
            check_shell_open(target, impl.context.config.shell_open_pattern, call.scopes);
        if (!checked) {
            gtk_log("shell").warn("Refused to open {}", utils::quote_text(target, 256));
            call.reply(std::unexpected(checked.error()));
            return;
        }
        // Launches the value that the check returned, not the raw argument. The reply moves into
        // the callback because the command returns before the launch has finished.
        launch_default_for_uri(*checked, [reply = std::move(call.reply)](const std::string& error) {
            if (error.empty()) {
                reply(nullptr);
            } else {
                reply(std::unexpected(fmt::format("Failed to open the address: {}", error)));
            }
        });
    };
    return plugin;
}

Plugin make_dialog_plugin(Application::Impl& impl) {
    Plugin plugin{"dialog", {}};
    // The whole call is moved on, since its reply has to outlast this command.
    plugin.commands["open"] = [&impl](PluginCall call) { dialog_open(impl, std::move(call)); };
    plugin.commands["message"] = [&impl](PluginCall call) {
        dialog_message(impl, std::move(call));
    };
    return plugin;
}

Plugin make_fs_plugin(Application::Impl&) {
    // Reading and writing work on handles that an open call returns; nothing opens one here.
    Plugin plugin{"fs", {}};
    // Names the handle in the error: {"rid": 7} gives "Invalid file handle 7", and arguments
    // without "rid" give "(none)". dump() prints a value of any JSON type, and the is_object test
    // keeps at() from throwing on other arguments.
    const PluginCommand unknown_handle = [](PluginCall call) {
        call.reply(std::unexpected(
            fmt::format("Invalid file handle {}", call.args.is_object() && call.args.contains("rid")
                                                      ? call.args.at("rid").dump()
                                                      : std::string("(none)"))));
    };
    plugin.commands["read"] = unknown_handle;
    plugin.commands["write"] = unknown_handle;
    return plugin;
}

Plugin make_notification_plugin(Application::Impl& impl) {
    Plugin plugin{"notification", {}};
    // The answer is fixed: the user is not asked.
    plugin.commands["is_permission_granted"] = [](PluginCall call) { call.reply(true); };
    plugin.commands["notify"] = [&impl](PluginCall call) {
        const auto options = read_args<NotifyOptions>(call, true);
        if (!options) {
            return;
        }
        GNotification* notification = g_notification_new(options->title.value_or("").c_str());
        if (const auto body = options->body.value_or(""); !body.empty()) {
            g_notification_set_body(notification, body.c_str());
        }
        // Without an id, a notification does not replace an earlier one. The application does not
        // take over the reference, so it is released below.
        g_application_send_notification(G_APPLICATION(impl.gapp), nullptr, notification);
        g_object_unref(notification);
        // Tells the page that the notification was handed over, not that it was shown.
        call.reply(nullptr);
    };
    return plugin;
}

// Goes through the application handle, so the page and native callers switch the same setting.
Plugin make_autostart_plugin(Application::Impl& impl) {
    Plugin plugin{"autostart", {}};
    plugin.commands["enable"] = [&impl](PluginCall call) {
        auto done = impl.handle.set_launch_at_login(true);
        // The explicit CommandResult gives both arms of the conditional a common type.
        call.reply(done ? CommandResult(nullptr) : std::unexpected(done.error()));
    };
    plugin.commands["disable"] = [&impl](PluginCall call) {
        auto done = impl.handle.set_launch_at_login(false);
        call.reply(done ? CommandResult(nullptr) : std::unexpected(done.error()));
    };
    plugin.commands["is_enabled"] = [&impl](PluginCall call) {
        call.reply(impl.handle.launch_at_login_enabled());
    };
    return plugin;
}

Plugin make_deep_link_plugin(Application::Impl& impl) {
    Plugin plugin{"deep-link", {}};
    plugin.commands["get_current"] = [&impl](PluginCall call) {
        // Gives null, not an empty array, when the first launch carried no URL. The list is not
        // cleared, so asking again gives the same URLs.
        call.reply(impl.launch_urls.empty() ? nlohmann::json(nullptr)
                                            : nlohmann::json(impl.launch_urls));
    };
    return plugin;
}

Plugin make_process_plugin(Application::Impl& impl) {
    Plugin plugin{"process", {}};
    plugin.commands["exit"] = [&impl](PluginCall call) {
        const auto args = read_args<ExitArgs>(call);
        if (!args) {
            return;
        }
        const int code = args->code;
        // Answered before the exit is requested, so that the reply does not depend on what the
        // shutdown leaves running.
        call.reply(nullptr);
        impl.handle.exit(code);
    };
    // The reply moves into the failure callback because the command itself returns before the
    // shutdown is done.
    plugin.commands["restart"] = [&impl](PluginCall call) {
        // Does not come back when it works; a failure is answered.
        impl.shut_down_and_restart(
            [reply = std::move(call.reply)](std::string error) { reply(std::unexpected(error)); });
    };
    return plugin;
}

} // namespace vantel::framework
