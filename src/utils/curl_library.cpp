/*
 * Looks up libcurl's functions at run time and keeps them in one table for the whole process. The
 * first call loads and initialises the library; every later call gets the same table or the same
 * error text.
 */
#include "utils/curl_library.hpp"

#include "utils/log.hpp"
#include "utils/shared_library.hpp"

namespace vantel::utils {

namespace {

std::expected<CurlLibrary, std::string> load() {
    LibraryLoader loader(kCurlLibraryName);
    CurlLibrary curl;
    // Kept out of the table, since only this function calls it.
    decltype(&::curl_global_init) global_init = nullptr;
    loader.bind(global_init, "curl_global_init");
    loader.bind(curl.easy_init, "curl_easy_init");
    loader.bind(curl.easy_cleanup, "curl_easy_cleanup");
    loader.bind(curl.easy_setopt, "curl_easy_setopt");
    loader.bind(curl.easy_getinfo, "curl_easy_getinfo");
    loader.bind(curl.easy_perform, "curl_easy_perform");
    loader.bind(curl.easy_strerror, "curl_easy_strerror");
    loader.bind(curl.share_init, "curl_share_init");
    loader.bind(curl.share_cleanup, "curl_share_cleanup");
    loader.bind(curl.share_setopt, "curl_share_setopt");
    loader.bind(curl.slist_append, "curl_slist_append");
    loader.bind(curl.slist_free_all, "curl_slist_free_all");
    loader.bind(curl.url, "curl_url");
    loader.bind(curl.url_cleanup, "curl_url_cleanup");
    loader.bind(curl.url_get, "curl_url_get");
    loader.bind(curl.url_set, "curl_url_set");
    loader.bind(curl.free, "curl_free");
    // Checked before any bound pointer is used, so a failed load never reaches global_init.
    if (auto ok = loader.finish(); !ok) {
        return std::unexpected(ok.error());
    }
    global_init(CURL_GLOBAL_DEFAULT);
    return curl;
}

} // namespace

std::expected<const CurlLibrary*, std::string> curl_library() {
    // The language runs this initialiser once, even with several threads calling. A failure is
    // kept too: it is logged once and not retried.
    static const auto loaded = [] {
        auto curl = load();
        if (!curl) {
            log::get("vantel_desktop_lib::utils::curl_library").error("{}", curl.error());
        }
        return curl;
    }();
    if (!loaded) {
        return std::unexpected(loaded.error());
    }
    // Points into the static object, so callers must not free it.
    return &*loaded;
}

} // namespace vantel::utils
