#include "services/storage_transfer.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "services/api_client_http.hpp"

namespace vantel::services {

namespace {

constexpr long kConnectTimeoutMs = 20'000;
constexpr long kLowSpeedTimeSeconds = 60;

struct FileSource {
    int fd;
    std::uint64_t size;
    std::uint64_t sent = 0;
    bool shrank = false;
    int read_error = 0;
};

size_t read_chunk(char* buffer, size_t size, size_t count, void* user) {
    auto* source = static_cast<FileSource*>(user);
    const auto wanted = std::min<std::uint64_t>(size * count, source->size - source->sent);
    if (wanted == 0) {
        return 0;
    }
    ssize_t got = -1;
    do {
        got = ::pread(source->fd, buffer, wanted, static_cast<off_t>(source->sent));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        source->read_error = errno;
        return CURL_READFUNC_ABORT;
    }
    if (got == 0) {
        source->shrank = true; // fewer bytes than announced: never send a short body as whole
        return CURL_READFUNC_ABORT;
    }
    source->sent += static_cast<std::uint64_t>(got);
    return static_cast<size_t>(got);
}

size_t discard_body(char*, size_t size, size_t count, void*) {
    return size * count;
}

struct Easy {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Easy() {
        curl_slist_free_all(headers);
        if (curl != nullptr) {
            curl_easy_cleanup(curl);
        }
    }
};

std::unexpected<std::string> failed(std::string_view detail) {
    return std::unexpected(fmt::format("S3 upload failed: {}", detail));
}

} // namespace

std::expected<void, std::string> put_to_storage(const StoragePut& put) {
    // The request builder checks the URL and the header values before anything is sent.
    auto request = put_request(build_transfer_client(), put.url);
    request.with_header("Content-Type", put.content_type)
        .with_header("x-amz-server-side-encryption", "aws:kms");
    if (request.error()) {
        return failed(display_http_error(*request.error()));
    }
    Easy easy;
    if (easy.curl == nullptr) {
        return failed("client unavailable");
    }
    FileSource source{put.fd, put.size};
    CURL* curl = easy.curl;
    curl_easy_setopt(curl, CURLOPT_URL, request.url().c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(put.size));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &read_chunk);
    curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard_body);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(put.time_limit.count()));
    for (const auto& header : request.headers()) {
        const auto line =
            header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        easy.headers = curl_slist_append(easy.headers, line.c_str());
    }
    easy.headers = curl_slist_append(easy.headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);

    const CURLcode rc = curl_easy_perform(curl);
    if (source.shrank) {
        return failed("the file changed while it was being read");
    }
    if (source.read_error != 0) {
        return failed(fmt::format("error reading file: {}", std::strerror(source.read_error)));
    }
    if (rc != CURLE_OK) {
        return failed(curl_easy_strerror(rc)); // names the kind of failure, never the URL
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        return std::unexpected(fmt::format("S3 upload failed with status: {}",
                                           status_text(static_cast<std::uint16_t>(status))));
    }
    return {};
}

} // namespace vantel::services
