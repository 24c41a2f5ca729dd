#pragma once

// libcurl, opened on first use (see shared_library.hpp): it and the TLS, SSH and LDAP libraries
// it pulls in are needed only once the application talks to the service or checks an address,
// never before the window shows. Call the functions through the table:
//
//   auto curl = utils::curl_library();
//   if (!curl) return error(curl.error());   // "libcurl.so.4 could not be loaded: ..."
//   CURLU* url = (*curl)->url();
//
// curl_global_init has run once the table is returned. Thread-safe.

#include <curl/curl.h>
#include <expected>
#include <string>

namespace vantel::utils {

struct CurlLibrary {
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_share_init) share_init = nullptr;
    decltype(&::curl_share_cleanup) share_cleanup = nullptr;
    decltype(&::curl_share_setopt) share_setopt = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_free) free = nullptr;
};

inline constexpr const char* kCurlLibraryName = "libcurl.so.4";

std::expected<const CurlLibrary*, std::string> curl_library();

} // namespace vantel::utils
