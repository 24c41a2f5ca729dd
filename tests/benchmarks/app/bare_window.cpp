// The baseline of the start-up and memory benchmarks: a bare GTK 3 window with one WebKitGTK
// view (web-process sandbox on, its own website data folders) that loads index.html from an
// app scheme serving the files of one folder. The page tells the window through a script
// message once its first screen has been painted; the window mapped, the page loaded and the
// first screen painted are printed on stdout as "Main window shown", "Page loaded" and
// "First screen shown".
//
// Usage: bare_window PAGE_FOLDER WIDTH HEIGHT
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

std::string page_folder;

void serve(WebKitURISchemeRequest* request, gpointer) {
    const std::string path = webkit_uri_scheme_request_get_path(request);
    const std::string file = page_folder + (path == "/" ? "/index.html" : path);
    gchar* bytes = nullptr;
    gsize size = 0;
    if (g_file_get_contents(file.c_str(), &bytes, &size, nullptr) == FALSE) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", file.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* type = g_str_has_suffix(file.c_str(), ".js")    ? "text/javascript"
                       : g_str_has_suffix(file.c_str(), ".css") ? "text/css"
                                                                : "text/html";
    GInputStream* stream =
        g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
    g_object_unref(stream);
}

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "Usage: bare_window PAGE_FOLDER WIDTH HEIGHT\n");
        return 2;
    }
    page_folder = argv[1];
    gtk_init(&argc, &argv);

    const std::string data = std::string(g_get_user_data_dir()) + "/bare-window";
    const std::string cache = std::string(g_get_user_cache_dir()) + "/bare-window";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_register_uri_scheme(context, "bare-app", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "bare-app");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::bench",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                         say("First screen shown");
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(context);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_FINISHED) {
                             say("Page loaded");
                         }
                     }),
                     nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                         say("Main window shown");
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare-app://app/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
