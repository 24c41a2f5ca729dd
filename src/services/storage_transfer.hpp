#pragma once

// Transfers to and from the pre-signed storage URLs that the service hands out. Such a URL
// carries its credentials in its query, so it is never logged and never part of an error text.
//
// An upload streams a regular file: the file is opened once, its size taken then is the
// Content-Length, and the bytes go out through a read callback, so a file of any size never sits
// in memory whole. A file that grows or shrinks while it is sent fails the upload (the object,
// if stored, is never confirmed). Typical use:
//   auto source = UploadSource::open(path);          // refuses anything but a regular file
//   ... ask the service for an upload URL, sending source->size() ...
//   auto put = put_to_storage(build_transfer_client(), url, *source, content_type);
//   if (!put) log(put.error().text);                 // "S3 upload failed with status: 403 ..."

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "services/api_client_http.hpp"

namespace vantel::services {

struct StorageError {
    enum class Kind {
        Transport,   // no reply: connection, time limit, URL; `text` is the HTTP client's text
        Status,      // a reply outside 2xx; `status` is set
        FileChanged, // the file changed size (or could not be read) while it was sent
    };
    Kind kind;
    std::uint16_t status = 0;
    // Transport: the HTTP client's error text (the URL's query scrubbed); Status:
    // "S3 upload failed with status: 403 Forbidden" (PUT) or "Storage download failed with
    // status: 404 Not Found" (GET); FileChanged: "file changed while it was uploaded: {path}".
    std::string text;
};

// Which file stood at a path and in what state: an edit (in place or saved over it) changes the
// modification time, the size or the inode.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of what stands at `path` now (a link is not followed); nothing when nothing does.
std::optional<FileIdentity> identity_at(const std::filesystem::path& path);

// A regular file held open for one upload. The size (and the identity) is read when it is
// opened, before any byte is read, so an edit made while the upload runs shows as a change.
class UploadSource {
public:
    // Opens `path` for reading without following a final symbolic link. Fails with the I/O
    // error's text, or "not a regular file: {path}" for a folder, device, link or socket.
    static std::expected<UploadSource, std::string> open(const std::filesystem::path& path);
    // Takes over `fd`, already open for reading; `path` names it in texts. Fails (closing the
    // descriptor) as `open` does for anything but a regular file.
    static std::expected<UploadSource, std::string> adopt(int fd, std::filesystem::path path);

    UploadSource(UploadSource&& other) noexcept;
    UploadSource& operator=(UploadSource&& other) noexcept;
    UploadSource(const UploadSource&) = delete;
    UploadSource& operator=(const UploadSource&) = delete;
    ~UploadSource();

    [[nodiscard]] std::uint64_t size() const { return size_; }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] const FileIdentity& identity() const { return identity_; }
    // Whether the file at the path is still the one opened, unchanged.
    [[nodiscard]] bool unchanged_on_disk() const { return identity_at(path_) == identity_; }
    // Takes the identity again through the open handle right before the first byte is read: a
    // save made while the upload waited for its storage address is then what goes up, and it
    // counts as sent. Kept as it was when the size differs from the one taken at open (the size
    // already given to the service), so such a file still shows as changed.
    void take_identity_before_reading();
    // The file's current size on disk (through the open handle), or nothing when unreadable.
    [[nodiscard]] std::optional<std::uint64_t> current_size() const;
    // Reads up to buffer.size() bytes at `offset`; 0 at the end of the file; nothing on error.
    std::optional<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) const;

private:
    UploadSource(int fd, FileIdentity identity, std::filesystem::path path)
        : fd_(fd), size_(identity.size), path_(std::move(path)), identity_(identity) {}

    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::filesystem::path path_;
    FileIdentity identity_;
};

// The header that asks the storage to encrypt the object, and its value.
inline constexpr std::string_view kServerSideEncryptionHeader = "x-amz-server-side-encryption";
inline constexpr std::string_view kServerSideEncryption = "aws:kms";

// The total time an upload of `size` bytes may take: 120 s plus one second for every full
// 51,200 bytes (a 10 MiB file gets 324 s).
std::chrono::seconds upload_time_limit(std::uint64_t size);

// What an upload sent: the SHA-256 of exactly the bytes that went out (lowercase hex), when it
// could be made. It proves later that a stored object holds this content (its answer may be
// lost, the file gone or changed by then).
struct SentContent {
    std::optional<std::string> sha256;
};

// PUT of the whole file to `url` with "Content-Type: {content_type}" and
// "x-amz-server-side-encryption: aws:kms", within upload_time_limit(source.size()). The reply's
// body is not read. `stop` abandons the transfer.
std::expected<SentContent, StorageError>
put_to_storage(const HttpClient& client, const std::string& url, const UploadSource& source,
               std::string_view content_type, std::stop_token stop = {});

// GET of `url`; the body of a 2xx reply is handed to `sink` chunk by chunk (false stops the
// transfer, which then fails as Transport). `stop` abandons it.
std::expected<void, StorageError>
get_from_storage(const HttpClient& client, const std::string& url,
                 const std::function<bool(std::string_view chunk)>& sink,
                 std::stop_token stop = {});

} // namespace vantel::services
