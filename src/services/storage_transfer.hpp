#pragma once

// The storage PUT of an upload: the file's bytes streamed from an open descriptor to a
// pre-signed URL with a Content-Length, never held whole in memory. The pre-signed URL is the
// only credential: neither the desktop secret nor the bearer token is sent. The request carries
// "Content-Type" and "x-amz-server-side-encryption: aws:kms"; the connection must be made within
// 20 s, a transfer that moves no data for 60 s ends, and the whole PUT ends at `time_limit`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace vantel::services {

struct StoragePut {
    std::string url;          // the pre-signed storage URL
    std::string content_type; // the "Content-Type" header
    int fd = -1;              // read from offset 0, not closed here
    std::uint64_t size = 0;   // the Content-Length; exactly this many bytes are sent
    std::chrono::seconds time_limit{120};
};

// Sends the PUT. Failures: "S3 upload failed: {}" (a URL or header that is not valid, a
// transport failure, or a file that shrank while it was read; the text never holds the URL)
// and "S3 upload failed with status: {}" with the status and its reason ("403 Forbidden") for a
// reply outside 200-299, whose body is not read.
std::expected<void, std::string> put_to_storage(const StoragePut& put);

} // namespace vantel::services
