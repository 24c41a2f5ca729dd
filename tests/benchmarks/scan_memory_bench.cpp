// The memory a scan takes, through SANE's `test` device (a private SANE configuration, as the
// scanner tests use) and the real scanner thread: a colour page of 200 x 200 mm at 1,200 dpi
// (about 268 MB as 8-bit RGB) is scanned and written into its PDF.
//
// Printed: the peak resident growth of the process during the scan against the page's raw size
// (target <= 1.2x), the same at the next scan (target: no more than 1.2x either, so nothing
// grows from scan to scan), and what stays resident after each scan (target <= 0.1x raw). Then
// a feeder batch of the device's 10 pages at 600 dpi (about 67 MB each): its peak growth against
// one page's raw size (target <= 1.2x: the batch costs one page, not ten). `--quick` scans the
// single page at 600 dpi.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

#include "integration/services/sane_test_device.hpp"
#include "services/scanner/scanner_thread.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantel::services::scanner;
using Clock = std::chrono::steady_clock;

constexpr double kPageMm = 200.0;
constexpr double kMb = 1e6;

// A field of /proc/self/status ("VmRSS:", "VmHWM:"), in bytes.
std::uint64_t status_bytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stoull(line.substr(std::strlen(field))) * 1024;
        }
    }
    return 0;
}

void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The size of one page of the test device as 8-bit RGB.
double raw_page_bytes(unsigned dpi) {
    const double side = std::floor(kPageMm / 25.4 * dpi);
    return side * side * 3;
}

struct Measured {
    bool ok = false;
    std::string error;
    std::uint32_t pages = 0;
    double peak = 0; // resident growth at the peak, bytes
    double kept = 0; // resident growth once the scan answered, bytes
    double seconds = 0;
};

Measured measure(testing::SaneScanner& scanner, const std::string& device, unsigned dpi,
                 bool feeder, const fs::path& out) {
    ::malloc_trim(0);
    const auto before = static_cast<double>(status_bytes("VmRSS:"));
    reset_peak();
    const auto start = Clock::now();
    const auto output =
        request_scan(scanner.sender(), device, ScanSettings{dpi, "color", "a4", feeder}, out);
    Measured m;
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.peak = static_cast<double>(status_bytes("VmHWM:")) - before;
    m.kept = static_cast<double>(status_bytes("VmRSS:")) - before;
    m.ok = output.has_value();
    if (output) {
        m.pages = output->page_count;
        fs::remove(output->file_path);
    } else {
        m.error = output.error();
    }
    return m;
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const unsigned page_dpi = quick ? 600 : 1200;
    const fs::path out =
        fs::temp_directory_path() / fmt::format("vantel_scan_bench_{}", ::getpid());
    testing::configure_test_device(fmt::format(
        "resolution_max 1200.0\nbr_x {0:.1f}\nbr_y {0:.1f}\ntest-picture \"Color pattern\"\n",
        kPageMm));
    int status = 0;
    {
        testing::SaneScanner scanner(600.0);
        const auto device = scanner.first_device();
        // The libraries a scan opens are loaded once before anything is measured.
        const auto warm = measure(scanner, device, 50, false, out);
        const auto first = measure(scanner, device, page_dpi, false, out);
        const auto second = measure(scanner, device, page_dpi, false, out);
        const auto batch = quick ? Measured{} : measure(scanner, device, 600, true, out);
        for (const auto* m : {&warm, &first, &second}) {
            if (!m->ok) {
                fmt::print("scan failed: {}\n", m->error);
                status = 1;
            }
        }
        if (status == 0) {
            const double raw = raw_page_bytes(page_dpi);
            fmt::print("scan of one colour page of {:.0f} x {:.0f} mm at {} dpi ({:.0f} MB raw): "
                       "peak resident growth {:.0f} MB = {:.2f}x raw (target <= 1.2x), "
                       "{:.0f} MB kept after it = {:.2f}x (target <= 0.1x), {:.1f} s\n",
                       kPageMm, kPageMm, page_dpi, raw / kMb, first.peak / kMb, first.peak / raw,
                       first.kept / kMb, first.kept / raw, first.seconds);
            fmt::print("the next scan: peak resident growth {:.0f} MB = {:.2f}x raw (target <= "
                       "1.2x), {:.0f} MB kept after it = {:.2f}x (target <= 0.1x), {:.1f} s\n",
                       second.peak / kMb, second.peak / raw, second.kept / kMb, second.kept / raw,
                       second.seconds);
        }
        if (!quick) {
            const double raw = raw_page_bytes(600);
            if (batch.ok) {
                fmt::print("feeder batch of {} colour pages at 600 dpi ({:.0f} MB raw each): "
                           "peak resident growth {:.0f} MB = {:.2f}x one page (target <= 1.2x), "
                           "{:.0f} MB kept after it, {:.1f} s\n",
                           batch.pages, raw / kMb, batch.peak / kMb, batch.peak / raw,
                           batch.kept / kMb, batch.seconds);
            } else {
                fmt::print("feeder batch failed: {}\n", batch.error);
                status = 1;
            }
        }
    }
    std::error_code ignored;
    fs::remove_all(out, ignored);
    fs::remove_all(testing::kSaneConfig, ignored);
    return status;
}
