/*
 * Uploads a 256 MiB file to a server in the same process and checks that peak memory grows by less
 * than 32 MiB. The kernel's peak figure is reset and read just before the upload and read again
 * after it. SinkServer runs on its own thread but in this process, so it must not hold the body
 * either, or its memory would count as growth.
 */
#include "services/storage_transfer.hpp"

#include "services/api_client_http.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "unit/lib/log_capture.hpp"

namespace vantel::services {
namespace {

// The peak resident memory of this process since the last reset, in bytes.
std::uint64_t peak_rss_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // The line looks like "VmHWM:   2048 kB": stoull skips the blanks and stops at the
            // unit, giving 2048 * 1024 bytes.
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

void reset_peak_rss() {
    // Writing 5 makes the kernel lower the peak to the memory in use now; otherwise an earlier,
    // higher peak could hide the growth.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A storage endpoint that counts what it receives and throws the bytes away.
class SinkServer {
public:
    SinkServer() {
        // Taking a ContentReader has httplib pass the body on in pieces and not collect it first.
        server_.Put("/sink", [this](const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& read) {
            content_type_ = request.get_header_value("Content-Type");
            encryption_ = request.get_header_value("x-amz-server-side-encryption");
            read([this](const char*, std::size_t length) {
                received_ += length;
                return true;
            });
            response.status = 200;
        });
        // Binding comes before the thread starts, so port_ is already set for url().
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~SinkServer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/sink"; }

    std::atomic<std::uint64_t> received_{0};
    // Plain strings written on the server's thread: read them only after the upload has returned.
    std::string content_type_;
    std::string encryption_;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST(UploadMemory, ALargeFileIsStreamedWithoutBeingHeld) {
    constexpr std::uint64_t kSize = 256ull * 1024 * 1024;
    vantel::testing::TempDir dir;
    const auto path = dir.path() / "large.pdf";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0); // sparse: no disk needed
    ::close(fd);
    // Started before the reset, so the server's start-up memory is part of the baseline.
    SinkServer sink;

    reset_peak_rss();
    const auto before = peak_rss_bytes();
    auto source = UploadSource::open(path);
    ASSERT_TRUE(source) << source.error();
    const auto sent =
        put_to_storage(build_transfer_client(), sink.url(), *source, "application/pdf");
    // The peak cannot fall between the two readings, so the unsigned difference does not wrap.
    const auto growth = peak_rss_bytes() - before;

    ASSERT_TRUE(sent) << sent.error().text;
    EXPECT_EQ(sink.received_.load(), kSize);
    EXPECT_EQ(sink.content_type_, "application/pdf");
    EXPECT_EQ(sink.encryption_, "aws:kms");
    EXPECT_LT(growth, 32ull * 1024 * 1024) << "peak memory grew by " << growth;
}

} // namespace
} // namespace vantel::services
