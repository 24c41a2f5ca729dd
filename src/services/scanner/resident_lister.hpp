#pragma once

// Lists scanners through the resident helper (vantel-scanner-lister): a small process linked
// only against SANE that opens it once and answers "list" with the device list. It is started
// at the first listing and kept for the next ones, so a pass at rest costs one request instead
// of a process start and the loading of every SANE back-end; it is started again when it ends
// or stops answering.

#include <chrono>
#include <memory>
#include <string>

#include "services/scanner/scanner_device.hpp"

namespace vantel::services::scanner {

// The file name of the helper, installed beside the application's executable.
inline constexpr const char* kScannerListerName = "vantel-scanner-lister";

// A lister over the helper at `program`; a listing that takes longer than `timeout` fails (and
// the helper is ended). The helper ends with the last copy of the lister.
DeviceLister resident_lister(std::string program,
                             std::chrono::milliseconds timeout = std::chrono::minutes(1));

} // namespace vantel::services::scanner
