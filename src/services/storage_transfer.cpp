/*
 * Uploads a file to a storage URL and downloads from one, turning failures into StorageError
 * values. An UploadSource owns the open descriptor and remembers the size and identity the file
 * had when opened. An upload reads through that descriptor, hashes the bytes as they are handed
 * over, and compares the size again after a successful status. A download passes its chunks to the
 * caller's sink.
 */
#include "services/storage_transfer.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "utils/sha256_stream.hpp"

namespace vantel::services {

namespace {

std::string errno_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// The HTTP client already keeps the query out of its texts; a URL that shows up whole is cut as
// well, so no part of a pre-signed URL's credentials can reach a log.
std::string scrub_url(std::string text, const std::string& url) {
    // An empty search text is found at every position, so the loop below would never end.
    if (url.empty()) {
        return text;
    }
    for (auto at = text.find(url); at != std::string::npos; at = text.find(url, at)) {
        text.replace(at, url.size(), "<storage URL>");
    }
    return text;
}

StorageError transport_error(const HttpError& error, const std::string& url) {
    return StorageError{StorageError::Kind::Transport, 0,
                        scrub_url(display_http_error(error), url)};
}

// Device and inode tell which file it is; size and modification time tell whether it was altered.
// The time is folded into nanoseconds: 2 s and 5 ns become 2000000005.
FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{
        static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::uint64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

} // namespace

// Uses lstat, so a symbolic link yields the identity of the link itself, not of its target. Any
// failure, including a missing file, gives nullopt.
std::optional<FileIdentity> identity_at(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return identity_of(st);
}

std::expected<UploadSource, std::string> UploadSource::open(const std::filesystem::path& path) {
    // O_NOFOLLOW makes a symbolic link as the last path component fail with ELOOP. O_NONBLOCK
    // keeps the open from waiting for a writer when the path is a FIFO, which adopt then rejects.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        const int code = errno;
        if (code == ELOOP) {
            return std::unexpected(fmt::format("not a regular file: {}", path.string()));
        }
        return std::unexpected(errno_text(code));
    }
    return adopt(fd, path);
}

// Takes ownership of `fd` in every case: it is closed on failure and otherwise belongs to the
// returned source. The checks use the descriptor, not the path, so they describe the file that
// will actually be read.
std::expected<UploadSource, std::string> UploadSource::adopt(int fd, std::filesystem::path path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close may overwrite errno.
        const int code = errno;
        ::close(fd);
        return std::unexpected(errno_text(code));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(fmt::format("not a regular file: {}", path.string()));
    }
    return UploadSource(fd, identity_of(st), std::move(path));
}

// The moved-from source is left with -1, so its destructor does not close the descriptor a second
// time.
UploadSource::UploadSource(UploadSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), path_(std::move(other.path_)),
      identity_(other.identity_) {}

UploadSource& UploadSource::operator=(UploadSource&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        path_ = std::move(other.path_);
        identity_ = other.identity_;
    }
    return *this;
}

UploadSource::~UploadSource() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Refreshes the identity from the open descriptor, for a file whose modification time moved since
// it was opened. If the size differs or fstat fails, the old identity stays; size_ is never
// updated, so it keeps matching the identity.
void UploadSource::take_identity_before_reading() {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        return;
    }
    if (const auto now = identity_of(st); now.size == size_) {
        identity_ = now;
    }
}

std::optional<std::uint64_t> UploadSource::current_size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

// Reads at an explicit offset and leaves the descriptor's own position alone, so a resend can
// start again from 0. The result may be shorter than the buffer, 0 means end of file, and nullopt
// means a read error.
std::optional<std::size_t> UploadSource::read_at(std::uint64_t offset,
                                                 std::span<char> buffer) const {
    while (true) {
        const ssize_t got = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

// Two minutes plus one second for each full 51200 bytes: a file of 5120000 bytes gets 120 + 100 =
// 220 seconds, and one under 51200 bytes gets just 120.
std::chrono::seconds upload_time_limit(std::uint64_t size) {
    return std::chrono::seconds(120 + size / 51200);
}

std::expected<SentContent, StorageError>
put_to_storage(const HttpClient& client, const std::string& url, const UploadSource& source,
               std::string_view content_type, std::stop_token stop) {
    const auto changed = [&] {
        return StorageError{
            StorageError::Kind::FileChanged, 0,
            fmt::format("file changed while it was uploaded: {}", source.path().string())};
    };
    auto request = put_request(client, url);
    request.with_header("Content-Type", content_type)
        .with_header(kServerSideEncryptionHeader, kServerSideEncryption);

    // The reader hands out exactly the size taken when the file was opened; a file that ends
    // early stops the transfer at once, one that grew is caught by the size check afterwards.
    bool source_failed = false;
    // The offset, digest and failure flag are shared with the callbacks by reference, so they must
    // outlive the send call below.
    std::uint64_t offset = 0;
    utils::Sha256Stream digest;
    SendOptions options;
    options.limits.stop = std::move(stop);
    // A fixed point in time, taken before sending, so a body sent again after a redirect gets no
    // fresh allowance.
    options.limits.deadline = std::chrono::steady_clock::now() + upload_time_limit(source.size());
    options.body_source = BodySource{source.size(),
                                     [&](std::span<char> buffer) -> std::optional<std::size_t> {
                                         const auto got = source.read_at(offset, buffer);
                                         // End of file counts as a failure just like a read error:
                                         // either way the promised number of bytes cannot be
                                         // delivered.
                                         if (!got || *got == 0) {
                                             source_failed = true;
                                             return std::nullopt;
                                         }
                                         // Hashes the very bytes given to the client, so the
                                         // digest needs no second read of the file and describes
                                         // what was sent.
                                         digest.update(std::string_view(buffer.data(), *got));
                                         offset += *got;
                                         return got;
                                     },
                                     [&] {
                                         offset = 0; // a redirect sends the whole file again
                                         digest.reset();
                                         return true;
                                     }};

    const auto sent = client.send(request, options);
    // Checked before the send result, so that a file cut short is reported as FileChanged and not
    // as the transport error its aborted body may cause.
    if (source_failed) {
        return std::unexpected(changed());
    }
    if (!sent) {
        return std::unexpected(transport_error(sent.error(), url));
    }
    if (sent->status < 200 || sent->status > 299) {
        return std::unexpected(StorageError{
            StorageError::Kind::Status, sent->status,
            fmt::format("S3 upload failed with status: {}", status_text(sent->status))});
    }
    // A failed fstat gives nullopt, which differs from any size and so also counts as a change. A
    // rewrite that keeps the size is not noticed here.
    if (source.current_size() != source.size()) {
        return std::unexpected(changed());
    }
    return SentContent{digest.hex()};
}

std::expected<void, StorageError>
get_from_storage(const HttpClient& client, const std::string& url,
                 const std::function<bool(std::string_view chunk)>& sink, std::stop_token stop) {
    const auto request = new_request(client, "GET", url);
    // Only the body of a success goes to the sink; an error page stays in the reply.
    SendOptions options;
    options.limits.stop = std::move(stop);
    options.body_sink = BodySink{{}, sink};
    const auto sent = client.send(request, options);
    // No usable reply arrived at all; a body that broke off after the status is handled separately
    // below.
    if (!sent) {
        return std::unexpected(transport_error(sent.error(), url));
    }
    if (sent->status < 200 || sent->status > 299) {
        return std::unexpected(StorageError{
            StorageError::Kind::Status, sent->status,
            fmt::format("Storage download failed with status: {}", status_text(sent->status))});
    }
    // Looked at only after the status, so an error status takes precedence. The sink may already
    // have received chunks by now, so the caller must discard them when this function returns an
    // error.
    if (sent->body_error) {
        return std::unexpected(transport_error(*sent->body_error, url));
    }
    return {};
}

} // namespace vantel::services
