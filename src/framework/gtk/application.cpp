/*
 * Runs a GTK application around one web view that shows a page from embedded assets. The builder
 * collects plug-ins, overrides and hooks, and build() puts them into an Impl, which run() passes
 * to GApplication's signals as their data. Startup creates the window; page load and set-up
 * follow, while page calls, second launches and deep links wait behind setup_gate until set-up
 * succeeds. A call goes from the injected script through on_script_message and the router to a
 * Reply, whose answer returns to the page as a script. Closures hold the Impl by plain pointer, so
 * it must outlive them.
 */
#include "framework/gtk/application.hpp"

#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "framework/gtk/impl.hpp"
#include "framework/gtk/page_progress.hpp"
#include "framework/gtk/tray.hpp"
#include "platform/folders.hpp"
#include "runtime/command_executor.hpp"
#include "utils/glib_ptr.hpp"
#include "utils/log.hpp"
#include "utils/main_context.hpp"

namespace vantel::framework {

namespace {

// The same name stands in the bridge script (handlers.vantel) and in the detail of the
// "script-message-received::vantel" signal. All three must agree, or the page finds no channel or
// its messages reach no receiver.
constexpr const char* kMessageChannel = "vantel";

// The page side of the bridge, injected at document start into our own page's top frame.
constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  if (window.__VANTEL__ || location.protocol !== '@SCHEME@:' || location.host !== '@HOST@') return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.vantel;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var message;
      try {
        message = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        reject(String((e && e.message) || e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      post(message);
    });
  }
  function listen(event, handler) {
    return invoke('plugin:event|listen', { event: event }).then(function (id) {
      listeners.set(id, { event: event, handler: handler });
      return function unlisten() {
        if (!listeners.delete(id)) return Promise.resolve();
        return invoke('plugin:event|unlisten', { event: event, eventId: id }).catch(function () {});
      };
    });
  }
  Object.defineProperty(window, '__VANTEL_IPC__', { value: Object.freeze({
    answer: function (id, ok, value) {
      var call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value); else call.reject(value);
    },
    event: function (name, ids, payload) {
      ids.forEach(function (id) {
        var entry = listeners.get(id);
        if (!entry || entry.event !== name) return;
        try { entry.handler({ event: name, id: id, payload: payload }); }
        catch (e) { console.error(e); }
      });
    }
  }) });
  Object.defineProperty(window, '__VANTEL__', { value: Object.freeze({ invoke: invoke, listen: listen }) });
})();)JS";

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. `from` must not be empty: an empty text is found at every position and the
// loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

// The callbacks that use this must be registered with the Impl itself as their user data; the cast
// cannot notice another type.
Application::Impl& impl_of(gpointer data) {
    return *static_cast<Application::Impl*>(data);
}

// Serves one request for the application's own scheme from the embedded assets. Each way out
// finishes the request exactly once, with an error or with a response; a request left unfinished
// would keep the page waiting.
void finish_scheme_request(WebKitURISchemeRequest* request, Application::Impl& impl) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    const char* host = parsed != nullptr ? g_uri_get_host(parsed) : nullptr;
    // The null tests come first because the comparison with the configured host needs a real
    // string. `host` points into `parsed`, so it must not be used once that is released.
    if (parsed == nullptr || host == nullptr || impl.context.config.app_host != host) {
        if (parsed != nullptr) {
            g_uri_unref(parsed);
        }
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown address %s", uri);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // Unescaping makes a copy, so the parsed address can be released right after. "/a%20b" is
    // looked up as "/a b"; a path whose escapes cannot be decoded gives null and is served as "/".
    GCharPtr path(g_uri_unescape_string(g_uri_get_path(parsed), nullptr));
    g_uri_unref(parsed);
    auto served = impl.assets.serve(path ? path.get() : "/");
    if (!served) {
        gtk_log("web_view").error("Cannot serve {}: {}", uri, served.error());
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", served.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // WebKit reads the stream after this function has returned, so the body moves to the heap. The
    // bytes object borrows its buffer and deletes the string when the last reference goes, which
    // avoids a second copy of a large asset.
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (served->csp) {
        soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
    }
    // The response takes over the headers, which is why they are not released below with the
    // objects we still hold references to.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Entry point of the page's calls, on the main loop. It reads the message, notes where it came
// from, prepares the reply and leaves the dispatch to the set-up gate.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& impl = impl_of(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
        gtk_log("bridge").warn("Dropped a bridge message that is not text");
        return;
    }
    char* text = jsc_value_to_string(value);
    auto request = parse_ipc_message(text);
    g_free(text);
    if (!request) {
        // With an id the refusal can reject the waiting promise in the page. Without one there is
        // no call to match it to, so a log line is all that remains.
        if (!request.error().id) {
            gtk_log("bridge").warn("Dropped a bridge message without a usable id: {}",
                                   request.error().error);
            return;
        }
        impl.make_reply (*request.error().id)(std::unexpected(std::move(request.error().error)));
        return;
    }
    const char* uri = webkit_web_view_get_uri(impl.view);
    // The origin starts as not local and is settled below by the address the view shows at this
    // moment. A foreign address does not end the call here: it goes on to the router, which
    // receives the origin with `local` false.
    CallOrigin origin{impl.context.config.window.label, impl.context.config.window.label, false,
                      uri != nullptr ? uri : ""};
    origin.local = origin.url.starts_with(impl.context.config.app_origin());
    if (!origin.local) {
        gtk_log("bridge").warn("Command call from foreign content {}", origin.url);
    }
    // Made now and not inside the held closure, so that it carries the generation of the page that
    // sent the message. If the page is replaced while the call waits for set-up, its answer is
    // then dropped.
    auto reply = impl.make_reply(request->id);
    // A call made while set-up still runs waits for it (the page starts before set-up ends).
    impl.setup_gate.run_or_hold([&impl, request = std::move(*request), origin = std::move(origin),
                                 reply = std::move(reply)]() mutable {
        // An exception must not leave through the C frames of GLib, so it becomes an ordinary
        // failed answer. `reply` is passed on as a copy and stays usable in the handler; if the
        // command had answered before it threw, the second answer is ignored.
        try {
            impl.router.dispatch(request.cmd, std::move(request.args), origin, reply);
        } catch (const std::exception& e) {
            reply(std::unexpected(fmt::format("Command {} failed: {}", request.cmd, e.what())));
        }
    });
}

// Keeps the view on the application's own pages. TRUE tells WebKit that the decision has been made
// here, FALSE leaves it to WebKit's default, which also covers decision types other than
// navigation and new windows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& impl = impl_of(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri != nullptr ? uri : "";
    // A new window is refused whatever its address, since the application has a single view. Any
    // other navigation must stay under the application's origin.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        !target.starts_with(impl.context.config.app_origin())) {
        gtk_log("web_view").warn("Refused navigation to {}", target);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& impl = impl_of(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A committed load means a new document, whose bridge counts its call ids from 1 again.
        // Without the new generation, a late answer to call 5 of the old page would settle call 5
        // of the new one. The old listener ids mean nothing to the new page either, so they are
        // cleared.
        ++impl.page_generation;
        impl.listeners.clear();
    }
    log_page_progress(view, event);
}

// Shown in place of the page once the web process keeps crashing; its button starts again.
std::string crash_page_html(const std::string& page_url) {
    // Written as JSON, the address is also a valid script string with its own double quotes. The
    // onclick attribute itself is unquoted, so the address must not contain a space or ">", which
    // would end it early.
    return fmt::format(
        R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>Vantel Drive</title></head>)"
        R"(<body style="font-family:sans-serif;margin:3em">)"
        R"(<h1>The window stopped working</h1>)"
        R"(<p>The page crashed several times in a row and was not reloaded.</p>)"
        R"(<button id="reload" onclick="location.href={}">Reload</button>)"
        R"(</body></html>)",
        nlohmann::json(page_url).dump());
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                   gpointer data) {
    auto& impl = impl_of(data);
    // record() enters this crash with its time and tells whether another reload is allowed.
    // Without such a limit a page that crashes on loading would be reloaded without end.
    if (impl.web_crashes.record(runtime::CrashLimit::Clock::now())) {
        gtk_log("web_view")
            .error("The web process ended ({}); reloading the page", static_cast<int>(reason));
        webkit_web_view_reload(view);
        return FALSE;
    }
    gtk_log("web_view")
        .error("The web process ended ({}) for the third time within a minute; not reloading",
               static_cast<int>(reason));
    const auto origin = impl.context.config.app_origin();
    const auto html = crash_page_html(origin + impl.context.config.window.url);
    // The base address is the application's origin, and the button's target starts with it too, so
    // on_decide_policy lets the reload through.
    webkit_web_view_load_html(view, html.c_str(), (origin + "/").c_str());
    return FALSE;
}

// Lets the application decide about a close request. The handler answers by changing the event:
// TRUE stops GTK from destroying the window, FALSE lets it go on. `minimize` counts only together
// with `prevent_close`, and without a handler the window closes.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto& impl = impl_of(data);
    WindowEvent event{impl.context.config.window.label, WindowEventKind::CloseRequested, false};
    if (impl.window_events) {
        impl.window_events(impl.handle, event);
    }
    if (event.prevent_close && event.minimize && impl.window != nullptr) {
        gtk_window_iconify(GTK_WINDOW(impl.window));
    }
    return event.prevent_close ? TRUE : FALSE;
}

// Connected to both focus signals; the event's `in` field tells them apart. It returns FALSE so
// that GTK's own focus handling still runs.
gboolean on_focus(GtkWidget*, GdkEventFocus* focus, gpointer data) {
    auto& impl = impl_of(data);
    WindowEvent event{impl.context.config.window.label,
                      focus->in != 0 ? WindowEventKind::FocusGained : WindowEventKind::FocusLost,
                      false};
    if (impl.window_events) {
        impl.window_events(impl.handle, event);
    }
    return FALSE;
}

// A driver that asks for a view gets the existing one, so it works on the application's real page
// and no second view is made.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return impl_of(data).view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto& impl = impl_of(data);
    gtk_log("application").info("Automation session started");
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl.context.config.product_name.c_str());
    const auto& v = impl.context.config.version;
    webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                        static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // A session asks for its view through this signal, so it has to be connected as soon as the
    // session starts.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// The page is dark: native windows (folder choosers, questions) take GTK's dark variant so they
// do not flash light over it. Switched during set-up, once the window is on screen: GTK has read
// its theme by then, and switching the variant reads it again (about 14 ms), which the window
// must not wait for. The web view covers the whole window, so the switch shows nowhere, and the
// dialogs the page asks for wait for set-up like every command.
void prefer_dark_native_windows() {
    if (GtkSettings* settings = gtk_settings_get_default(); settings != nullptr) {
        g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    }
}

// Ends the start-up phase. When the hook succeeds the gate opens and the held calls can run; when
// it fails the gate stays shut, so no command meets a half-prepared application, and the program
// quits with code 1. The message also goes to stderr for someone who started it from a terminal.
void run_setup(Application::Impl& impl) {
    prefer_dark_native_windows();
    if (impl.setup) {
        if (auto ok = impl.setup(impl.handle); !ok) {
            const auto message = fmt::format(
                "Failed to setup app: error encountered during setup hook: {}", ok.error());
            gtk_log("application").error("{}", message);
            std::fprintf(stderr, "%s\n", message.c_str());
            impl.quit(1);
            return;
        }
    }
    impl.setup_gate.open();
}

// Set-up runs once, on the main loop's next idle turn: after the window has been mapped, or at
// once when there is no window to show.
void schedule_setup(Application::Impl& impl) {
    // The map event comes again when a hidden window is shown once more; the flag keeps the set-up
    // hook from running a second time.
    if (impl.setup_scheduled) {
        return;
    }
    impl.setup_scheduled = true;
    g_idle_add(
        [](gpointer data) -> gboolean {
            run_setup(impl_of(data));
            return G_SOURCE_REMOVE;
        },
        &impl);
}

void on_startup(GApplication*, gpointer data) {
    auto& impl = impl_of(data);
    // The window comes first: it is shown, and once it is on screen the page starts loading and
    // set-up (the store, the tray, the scanners, the deep-link registration) runs. Starting the
    // page launches the web process, which the window does not need in order to appear. The
    // page's command calls wait for set-up (`setup_gate`). A window that starts hidden loads its
    // page at once.
    impl.create_window();
    if (impl.context.config.window.visible) {
        impl.show_window();
        if (impl.context.config.window.focus) {
            impl.focus_window();
        }
    }
    // A window that is not shown sends no map event, and that event is what otherwise starts both
    // steps. Without this branch a hidden start would leave the gate shut and the page unloaded.
    if (impl.window == nullptr || !impl.context.config.window.visible) {
        impl.load_page_once();
        schedule_setup(impl);
    }
}

// Runs in the primary instance, for its own launch as well as for later ones. The own launch is
// not remote and needs nothing here, because run() has already looked through its arguments.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto& impl = impl_of(data);
    if (g_application_command_line_get_is_remote(command_line) == FALSE) {
        return 0;
    }
    int argc = 0;
    char** argv = g_application_command_line_get_arguments(command_line, &argc);
    // The strings are copied before the array is freed, because the closure below may run much
    // later, when set-up has ended.
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const char* cwd = g_application_command_line_get_cwd(command_line);
    gtk_log("application").info("Second launch handed over to this instance");
    // Two tests, since the optional says whether the single-instance plug-in was asked for, while
    // the function inside it may still be empty.
    if (impl.second_instance && *impl.second_instance) {
        impl.setup_gate.run_or_hold(
            [&impl, args = std::move(args), cwd = std::string(cwd != nullptr ? cwd : "")] {
                (*impl.second_instance)(impl.handle, args, cwd);
            });
    }
    return 0;
}

// Hands opened addresses on as the text of a JSON array, so a single one arrives as
// ["scheme:rest"].
void on_open(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
    auto& impl = impl_of(data);
    nlohmann::json urls = nlohmann::json::array();
    for (gint i = 0; i < count; ++i) {
        GCharPtr uri(g_file_get_uri(files[i]));
        urls.push_back(uri.get());
    }
    // The handler is looked up when the closure runs, not when the addresses arrive, so one that
    // is installed during set-up still receives them.
    impl.setup_gate.run_or_hold([&impl, payload = urls.dump()] {
        if (impl.deep_link) {
            impl.deep_link(impl.handle, payload);
        }
    });
}

} // namespace

spdlog::logger& gtk_log(const char* module) {
    return log::get(fmt::format("{}::{}", log::kFrameworkTarget, module));
}

void post_to_main(std::function<void()> fn) {
    // A null context stands for the default one, which is the context the GTK main loop runs.
    utils::post_to_context(nullptr, std::move(fn));
}

// The assets and the router are built from the member `context`, as `ctx` has been moved from by
// then. The router keeps a reference to the permissions inside it, so `context` has to be declared
// before both and must stay in place as long as they live.
Application::Impl::Impl(Context ctx)
    : context(std::move(ctx)),
      assets(*context.bundle, context.config.csp, context.config.style_nonce_in_policy),
      router(context.permissions) {}

Application::Impl::~Impl() {
    // The tray goes first, while the application object still exists.
    tray.reset();
    if (gapp != nullptr) {
        g_object_unref(gapp);
    }
}

// Builds the web context, the bridge, the view and the window, in this order, because each is
// needed to construct the next. Nothing is loaded or shown here; that is left to the start-up code
// and the map event.
void Application::Impl::create_window() {
    const auto& cfg = context.config.window;
    const auto folders = platform::resolve_user_folders();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (folders.data / "webview").c_str(), "base-cache-directory",
        (folders.cache / "webview").c_str(), nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_sandbox_enabled(web_context, TRUE);
    // The page and everything it loads come from the embedded assets: no web cache is needed.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // load_page() uses an address of this scheme, so the handler must be in place before the first
    // load.
    webkit_web_context_register_uri_scheme(
        web_context, context.config.app_scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer user) {
            finish_scheme_request(request, impl_of(user));
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Pages of a scheme registered as secure are treated like https pages, so features that
    // browsers limit to secure contexts work in them. The registration below lets the scheme take
    // part in cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          context.config.app_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                context.config.app_scheme.c_str());
    // Only the --automation argument, read in run() before this, allows a driver to connect.
    if (automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started),
                         this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The script compares the page's protocol and host with these two values and returns at once
    // if they differ, so the placeholders must be filled in before it is injected. It starts with
    // the document, which means the page's own code can already find the bridge.
    auto script_text = replace_all(kBridgeScript, "@SCHEME@", context.config.app_scheme);
    script_text = replace_all(script_text, "@HOST@", context.config.app_host);
    WebKitUserScript* script =
        webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The signal is connected before the channel is registered, so that no message can arrive
    // without a receiver.
    g_signal_connect(content, "script-message-received::vantel", G_CALLBACK(on_script_message),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, kMessageChannel);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, cfg.devtools ? TRUE : FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    // The context, the content manager and the automation flag can be set only while the view is
    // constructed, hence g_object_new with properties instead of setters afterwards.
    view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
        "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    // The view holds references of its own to these three; ours are no longer needed.
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(web_context);
    // Until the page has painted, the view and the window show the page's own dark background
    // (the UI kit's body colour, #242424) instead of a white frame.
    const GdkRGBA page_background{0x24 / 255.0, 0x24 / 255.0, 0x24 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &page_background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    window = gtk_application_window_new(gapp);
    gtk_window_set_title(GTK_WINDOW(window), cfg.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), cfg.width, cfg.height);
    GdkGeometry hints{};
    hints.min_width = cfg.min_width;
    hints.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), cfg.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(GTK_WINDOW(window), cfg.decorations ? TRUE : FALSE);
    if (cfg.center) {
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    }
    const auto icon = context.bundle->file("icons/32x32.png");
    if (!icon.empty()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        // An icon that cannot be decoded is skipped and the window simply has none. The pixbuf
        // belongs to the loader, so the window must take it before the loader is released.
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon.data()),
                                    icon.size(), nullptr) != FALSE &&
            gdk_pixbuf_loader_close(loader, nullptr) != FALSE) {
            gtk_window_set_icon(GTK_WINDOW(window), gdk_pixbuf_loader_get_pixbuf(loader));
        }
        g_object_unref(loader);
    }
    GtkCssProvider* window_css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(window_css, "window { background-color: #242424; }", -1,
                                    nullptr);
    // A provider added to a widget's own style context applies to that widget alone, so dialogs
    // keep their theme colours.
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(window_css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(window_css);
    // From here the window owns the view, and destroying the window ends both.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), this);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                         gtk_log("application").info("Main window shown");
                         impl_of(data).load_page_once();
                         schedule_setup(impl_of(data));
                         return FALSE;
                     }),
                     this);
    // Both pointers are cleared together because the view goes with its window. Work that was
    // posted earlier and runs after this finds null and does nothing, instead of using destroyed
    // widgets; new code that uses either pointer needs the same test.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto& impl = impl_of(data);
                         impl.window = nullptr;
                         impl.view = nullptr;
                     }),
                     this);
}

void Application::Impl::load_page() {
    if (view == nullptr) {
        return;
    }
    const auto url = context.config.app_origin() + context.config.window.url;
    webkit_web_view_load_uri(view, url.c_str());
}

void Application::Impl::load_page_once() {
    // Showing the window again must not load the page again, which would throw away its state
    // along with its listeners and pending calls.
    if (page_requested) {
        return;
    }
    page_requested = true;
    load_page();
}

// Must run on the main loop. The script is sent off without a callback, so neither its result nor
// an error it raises comes back here.
void Application::Impl::run_script(const std::string& script) {
    if (view == nullptr) {
        return;
    }
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Picks the listeners at delivery time, so one that was removed while the event was queued is left
// out. With listeners 1 and 3 on "a" and 2 on "b", the event "a" yields one script for the ids 1
// and 3; without a match none is run.
void Application::Impl::emit_now(const PreparedEvent& event) {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, name] : listeners) {
        if (name == event.name) {
            ids.push_back(id);
        }
    }
    if (!ids.empty()) {
        run_script(event_script(event, ids));
    }
}

void Application::Impl::answer(std::uint64_t generation, const std::string& script) {
    // The counter is raised on the main loop as well, so no page change can slip in between this
    // test and the script.
    if (generation != page_generation) {
        return;
    }
    run_script(script);
}

// Makes the function that settles one call of the page. It has to be called on the main loop, as
// it reads the current page generation, but the function it returns may run on any thread.
Reply Application::Impl::make_reply(const nlohmann::json& call_id) {
    // Copies of a std::function must share one flag, hence the shared_ptr. The exchange lets
    // exactly one caller through, even when two threads answer at the same time.
    auto done = std::make_shared<std::atomic<bool>>(false);
    const auto generation = page_generation;
    auto id = to_js_literal(call_id);
    return [this, done, generation, id](CommandResult result) {
        if (done->exchange(true)) {
            return;
        }
        // The answer is written out (and its value freed) here, on the thread that finished the
        // command: a large answer such as every synced file takes tens of milliseconds to
        // serialise, which must not hold up the main loop. The main loop only hands it over.
        auto script =
            fmt::format("window.__VANTEL_IPC__ && window.__VANTEL_IPC__.answer({}, {}, {});", id,
                        result ? "true" : "false",
                        result ? to_js_literal(*result) : to_js_literal(result.error()));
        // For id 7 and the result 42 the posted script calls answer(7, true, 42). A failure sends
        // false and the error text as a string, which rejects the promise in the page.
        post_to_main(
            [this, generation, script = std::move(script)] { answer(generation, script); });
    };
}

void Application::Impl::show_window() {
    if (window != nullptr) {
        // Shows the web view inside as well; a plain show of the window would leave its child
        // hidden.
        gtk_widget_show_all(window);
    }
}

void Application::Impl::focus_window() {
    if (window != nullptr) {
        gtk_window_present(GTK_WINDOW(window));
    }
}

void Application::Impl::hide_window() {
    if (window != nullptr) {
        gtk_widget_hide(window);
    }
}

void Application::Impl::quit(int code) {
    // g_application_quit() takes no code, so the code is kept here for run() to return once the
    // loop has ended.
    exit_code = code;
    if (gapp != nullptr) {
        g_application_quit(G_APPLICATION(gapp));
    }
}

// Finds the program file to start for a restart or at login. The link under /proc gives the real
// path however the program was called; if it cannot be read, the first argument has to do.
std::filesystem::path Application::Impl::executable() const {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return argv.empty() ? "vantel-desktop" : argv.front();
    }
    // Once an update has been renamed over the program, the link names the old, unlinked file.
    constexpr std::string_view kDeleted = " (deleted)";
    auto text = path.string();
    if (text.ends_with(kDeleted)) {
        // "/opt/app (deleted)" loses its last 10 characters and becomes "/opt/app", which is where
        // the updated program now lies.
        text.resize(text.size() - kDeleted.size());
    }
    return text;
}

// Replaces this process with a fresh one and returns only if that fails, with the error text. The
// process id stays the same, and nothing after a successful execv runs, destructors included.
std::string Application::Impl::restart() {
    gtk_log("application").info("Restarting");
    if (gapp != nullptr && second_instance) {
        // Give up the instance name first, so the new process becomes the running instance.
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gapp))) {
            // The call waits for the bus, at most 2000 ms, because the name must be free before
            // the new program asks for it. A failure is ignored and the restart goes on.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ReleaseName", g_variant_new("(s)", context.config.identifier.c_str()), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            if (reply != nullptr) {
                g_variant_unref(reply);
            }
        }
    }
    // Buffered log lines would be lost when the process image is replaced.
    log::outputs()->flush();
    // execv wants a null-terminated array of writable pointers. They point into the strings of
    // `argv`, which must not change until the call.
    std::vector<char*> args;
    for (auto& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    const auto program = executable();
    ::execv(program.c_str(), args.data());
    // errno has to be read before another library call can overwrite it.
    std::string error = fmt::format("Restart failed: {}", std::strerror(errno));
    gtk_log("application").error("{}", error);
    return error;
}

void Application::Impl::shut_down_and_restart(std::function<void(std::string)> failed) {
    const auto program = executable();
    // Tested before anything is shut down, because after before_restart() the application cannot
    // simply carry on. A missing program is thus reported on the calling thread while everything
    // still works.
    if (::access(program.c_str(), X_OK) != 0) {
        failed(fmt::format("Restart failed: {}: {}", program.string(), std::strerror(errno)));
        return;
    }
    // The shut-down hook may take its time, so it runs on the executor and the main loop stays
    // responsive. Only when it has finished is the restart posted back.
    runtime::CommandExecutor::shared().submit([this, failed = std::move(failed)] {
        if (before_restart) {
            before_restart();
        }
        // `failed` is reached only if restart() returns, which means that the new program did not
        // start.
        post_to_main([this, failed] { failed(restart()); });
    });
}

// --- builder ---------------------------------------------------------------------------------

struct ApplicationBuilder::State {
    // Factories and not finished plug-ins, since each needs the Impl, which does not exist before
    // build().
    std::vector<std::pair<std::string, PluginFactory>> plugins;
    // Kept apart from the plug-ins and applied after them, so plugin_command() may be called
    // before the plug-in it changes has been added.
    std::vector<std::tuple<std::string, std::string, PluginCommand>> overrides;
    SetupHook setup;
    WindowEventHandler window_events;
    std::function<void()> before_restart;
    InvokeHandler invoke;
    // Its presence does more than name a handler: run() asks for a unique instance only when it is
    // set.
    std::optional<SecondInstanceHandler> second_instance;
    bool deep_link = false;
    std::vector<std::string> autostart_args;
};

ApplicationBuilder::ApplicationBuilder() : state_(std::make_unique<State>()) {}
// Defined here, where State is complete; the unique_ptr could not destroy it from a header that
// only declares it.
ApplicationBuilder::~ApplicationBuilder() = default;
ApplicationBuilder::ApplicationBuilder(ApplicationBuilder&&) noexcept = default;
ApplicationBuilder& ApplicationBuilder::operator=(ApplicationBuilder&&) noexcept = default;

ApplicationBuilder& ApplicationBuilder::plugin_shell() {
    state_->plugins.emplace_back("shell", make_shell_plugin);
    return *this;
}
ApplicationBuilder& ApplicationBuilder::plugin_dialog() {
    state_->plugins.emplace_back("dialog", make_dialog_plugin);
    return *this;
}
ApplicationBuilder& ApplicationBuilder::plugin_fs() {
    state_->plugins.emplace_back("fs", make_fs_plugin);
    return *this;
}
ApplicationBuilder& ApplicationBuilder::plugin_notification() {
    state_->plugins.emplace_back("notification", make_notification_plugin);
    return *this;
}
ApplicationBuilder& ApplicationBuilder::plugin_autostart(std::vector<std::string> launch_args) {
    state_->autostart_args = std::move(launch_args);
    state_->plugins.emplace_back("autostart", make_autostart_plugin);
    return *this;
}
ApplicationBuilder& ApplicationBuilder::plugin_single_instance(SecondInstanceHandler handler) {
    state_->second_instance = std::move(handler);
    // The plug-in has no commands of its own. It makes the name known to the router, while the
    // work is done by run() and on_command_line().
    state_->plugins.emplace_back("single-instance", [](Application::Impl&) {
        return Plugin{"single-instance", {}};
    });
    return *this;
}
ApplicationBuilder& ApplicationBuilder::plugin_deep_link() {
    state_->deep_link = true;
    state_->plugins.emplace_back("deep-link", make_deep_link_plugin);
    return *this;
}
ApplicationBuilder& ApplicationBuilder::plugin_updater() {
    state_->plugins.emplace_back("updater", make_updater_plugin);
    return *this;
}
ApplicationBuilder& ApplicationBuilder::plugin_process() {
    state_->plugins.emplace_back("process", make_process_plugin);
    return *this;
}
ApplicationBuilder& ApplicationBuilder::setup(SetupHook hook) {
    state_->setup = std::move(hook);
    return *this;
}
ApplicationBuilder& ApplicationBuilder::on_window_event(WindowEventHandler handler) {
    state_->window_events = std::move(handler);
    return *this;
}
ApplicationBuilder& ApplicationBuilder::before_restart(std::function<void()> shut_down) {
    state_->before_restart = std::move(shut_down);
    return *this;
}
ApplicationBuilder& ApplicationBuilder::invoke_handler(InvokeHandler handler) {
    state_->invoke = std::move(handler);
    return *this;
}
ApplicationBuilder& ApplicationBuilder::plugin_command(const std::string& plugin,
                                                       const std::string& command,
                                                       PluginCommand body) {
    state_->overrides.emplace_back(plugin, command, std::move(body));
    return *this;
}

// Turns the collected choices into an application. The hooks and handlers are moved out, so a
// builder serves for one build. Nothing starts here; the window and the main loop belong to run().
std::unique_ptr<Application> ApplicationBuilder::build(Context context) {
    std::unique_ptr<Application> app(new Application());
    app->impl_ = std::make_unique<Application::Impl>(std::move(context));
    auto& impl = *app->impl_;
    impl.setup = std::move(state_->setup);
    impl.window_events = std::move(state_->window_events);
    impl.before_restart = std::move(state_->before_restart);
    impl.second_instance = std::move(state_->second_instance);
    impl.deep_link_plugin = state_->deep_link;
    impl.autostart_args = std::move(state_->autostart_args);
    impl.router.set_invoke_handler(std::move(state_->invoke));
    // These two are there without being asked for. The bridge's listen() depends on the first, as
    // it calls "plugin:event|listen".
    impl.router.add_plugin(make_event_plugin(impl));
    impl.router.add_plugin(make_app_plugin(impl));
    for (auto& [name, factory] : state_->plugins) {
        impl.router.add_plugin(factory(impl));
        gtk_log("application").debug("Plug-in {} registered", name);
    }
    // Has to come after the loop above, because an override needs its plug-in to be registered.
    for (auto& [plugin, command, body] : state_->overrides) {
        impl.router.override_command(plugin, command, std::move(body));
    }
    return app;
}

// --- application ------------------------------------------------------------------------------

Application::Application() = default;
Application::~Application() = default;

AppHandle& Application::handle() {
    return impl_->handle;
}
const AppConfig& Application::config() const {
    return impl_->context.config;
}

bool Application::has_window(const std::string& label) const {
    // False before the window is created and again after it is destroyed, even for the right
    // label.
    return impl_->window != nullptr && label == impl_->context.config.window.label;
}

void Application::on_deep_link(DeepLinkHandler handler) {
    impl_->deep_link = std::move(handler);
}

namespace {

// Whether another instance already holds the application's name on the session bus, so that
// this launch only hands its arguments over.
bool instance_running(GDBusConnection* bus, const std::string& identifier) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    // No reply within 2000 ms counts as "not running"; run() then insists on a display of its own.
    if (reply == nullptr) {
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

// Serves the error text only: the display named on the command line comes first, then the
// environment, and an empty text if neither is set.
std::string display_name() {
    const char* name = gdk_get_display_arg_name();
    if (name == nullptr) {
        name = std::getenv("DISPLAY");
    }
    return name != nullptr ? name : "";
}

// Where no GPU driver is present (virtual machines, remote desktops), the page is drawn by
// Mesa's software rasterizer, which starts a thread per core: the dashboard's spinners then keep
// every core busy for as long as a sync runs, and the window's own thread waits for a processor.
// Two rasterizer threads still draw them at full frame rate. Set before any other thread reads
// the environment, and before the web process inherits it; a value the user set is kept.
void limit_software_rasterizer_threads() {
    g_setenv("LP_NUM_THREADS", "2", FALSE);
}

} // namespace

// Prepares the process, registers with GApplication and runs the main loop until the end. An error
// comes back only for what fails before the loop: no display or no registration. Otherwise the
// value is the exit code.
std::expected<int, std::string> Application::run(int argc, char** argv) {
    auto& impl = *impl_;
    limit_software_rasterizer_threads();
    impl.argv.assign(argv, argv + argc);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--automation") {
            impl.automation = true;
        }
        for (const auto& scheme : impl.context.config.deep_link_schemes) {
            // The colon belongs to the test, so the scheme "ab" does not claim an argument that
            // starts with "abc:".
            if (arg.starts_with(scheme + ":")) {
                impl.launch_urls.push_back(arg);
            }
        }
    }
    if (g_get_prgname() == nullptr && argc > 0) {
        GCharPtr name(g_path_get_basename(argv[0]));
        g_set_prgname(name.get());
    }
    auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                G_APPLICATION_HANDLES_OPEN);
    GObjectPtr<GDBusConnection> bus;
    // Uniqueness needs both a handler for second launches and a session bus. If either is missing,
    // the flag lets each launch run as an instance of its own instead of failing.
    if (!impl.second_instance) {
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    } else {
        GError* error = nullptr;
        bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        if (!bus) {
            gtk_log("application")
                .info("No session bus ({}): running without the single-instance check",
                      error != nullptr ? error->message : "unknown error");
            g_clear_error(&error);
            flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
        }
    }
    // The running instance needs a display; a launch that only hands its arguments over to it
    // does not. Checked here, because GTK ends the process itself when it finds none later.
    if (gtk_init_check(nullptr, nullptr) == FALSE &&
        !(bus && instance_running(bus.get(), impl.context.config.identifier))) {
        return std::unexpected(fmt::format("cannot open display: {}", display_name()));
    }
    impl.gapp = gtk_application_new(impl.context.config.identifier.c_str(), flags);
    g_signal_connect(impl.gapp, "startup", G_CALLBACK(on_startup), &impl);
    g_signal_connect(impl.gapp, "command-line", G_CALLBACK(on_command_line), &impl);
    g_signal_connect(impl.gapp, "open", G_CALLBACK(on_open), &impl);
    GError* registration = nullptr;
    // Registration settles whether this process is the primary instance and, if it is, emits
    // "startup" before it returns. The signals therefore have to be connected above, and the
    // window already exists when g_application_run() begins.
    if (g_application_register(G_APPLICATION(impl.gapp), nullptr, &registration) == FALSE) {
        std::string message = registration != nullptr ? registration->message : "unknown error";
        g_clear_error(&registration);
        return std::unexpected(fmt::format("cannot register the application: {}", message));
    }
    // Asked now: g_application_run ends by unregistering, after which asking is an error.
    const bool remote = g_application_get_is_remote(G_APPLICATION(impl.gapp)) != FALSE;
    const int status = g_application_run(G_APPLICATION(impl.gapp), argc, argv);
    // A forwarded second launch has handed over its arguments and ends here.
    if (remote) {
        return 0;
    }
    // A non-zero status from GApplication wins; otherwise the code given to quit() counts, such as
    // 1 after a failed set-up.
    return status != 0 ? status : impl.exit_code;
}

} // namespace vantel::framework
