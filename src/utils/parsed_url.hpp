#pragma once

// One address parsed by libcurl's URL API (libcurl is opened on first use, curl_library.hpp).

#include <curl/curl.h>
#include <memory>
#include <optional>
#include <string>

#include "utils/curl_library.hpp"

namespace vantel::utils {

class ParsedUrl {
public:
    // Nothing when the text does not parse with `flags` (CURLU_*), or libcurl cannot be loaded
    // (logged once).
    static std::optional<ParsedUrl> parse(const std::string& text, unsigned int flags = 0);

    // The part as curl gives it, or nothing when the address has none.
    [[nodiscard]] std::optional<std::string> part(CURLUPart part) const;

private:
    struct Cleanup {
        const CurlLibrary* curl;
        void operator()(CURLU* url) const { curl->url_cleanup(url); }
    };
    explicit ParsedUrl(std::unique_ptr<CURLU, Cleanup> url) : url_(std::move(url)) {}

    std::unique_ptr<CURLU, Cleanup> url_;
};

} // namespace vantel::utils
