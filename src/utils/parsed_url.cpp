/*
 * Wraps a libcurl URL handle: parse() fills one, and part() reads it through the function table
 * carried by the handle's deleter, so the handle is used and freed by the library that made it.
 */
#include "utils/parsed_url.hpp"

namespace vantel::utils {

std::optional<ParsedUrl> ParsedUrl::parse(const std::string& text, unsigned int flags) {
    const auto curl = curl_library();
    if (!curl) {
        return std::nullopt;
    }
    std::unique_ptr<CURLU, Cleanup> url((*curl)->url(), Cleanup{*curl});
    if (!url || (*curl)->url_set(url.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) {
        return std::nullopt;
    }
    return ParsedUrl(std::move(url));
}

std::optional<std::string> ParsedUrl::part(CURLUPart part) const {
    const CurlLibrary& curl = *url_.get_deleter().curl;
    char* value = nullptr;
    if (curl.url_get(url_.get(), part, &value, 0) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    std::string out(value);
    // The text was allocated by curl, so it is copied first and then returned to curl's own free.
    curl.free(value);
    return out;
}

} // namespace vantel::utils
