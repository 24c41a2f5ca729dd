#include "framework/gtk/page_progress.hpp"

#include <cstring>

#include "framework/gtk/impl.hpp"

namespace vantel::framework {

namespace {

// Resolves with the page's path once the first screen is marked and two frames have passed (the
// second frame starts after the first one has been painted).
constexpr const char* kAwaitFirstScreen = R"JS(
const root = document.documentElement;
const marked = new Promise((resolve) => {
  if (root.hasAttribute('data-first-screen')) return resolve();
  const observer = new MutationObserver(() => {
    if (!root.hasAttribute('data-first-screen')) return;
    observer.disconnect();
    resolve();
  });
  observer.observe(root, { attributes: true, attributeFilter: ['data-first-screen'] });
});
return marked
  .then(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
  .then(() => location.pathname);
)JS";

void on_first_screen(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (value == nullptr) {
        // A reload or a closed window ends the wait; the next load starts another.
        gtk_log("web_view")
            .debug("No first screen for this page: {}",
                   error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
        return;
    }
    char* path = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    gtk_log("web_view").info("First screen shown ({})", path != nullptr ? path : "");
    g_free(path);
    g_object_unref(value);
}

} // namespace

void log_page_progress(WebKitWebView* view, WebKitLoadEvent event) {
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    gtk_log("web_view").info("Page loaded");
    webkit_web_view_call_async_javascript_function(
        view, kAwaitFirstScreen, static_cast<gssize>(std::strlen(kAwaitFirstScreen)), nullptr,
        nullptr, nullptr, nullptr, on_first_screen, nullptr);
}

} // namespace vantel::framework
