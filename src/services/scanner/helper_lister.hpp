#pragma once

// Lists scanners through the helper vantel-scanner-lister: a small process linked only against
// SANE that answers "list" with the device list. Listing loads every configured SANE back-end
// and the libraries they use; they load in the helper, never in the application, and are gone
// with it once the list is read.

#include <chrono>
#include <memory>
#include <string>

#include "services/scanner/scanner_device.hpp"

namespace vantel::services::scanner {

// The file name of the helper, installed beside the application's executable.
inline constexpr const char* kScannerListerName = "vantel-scanner-lister";

// A lister that runs the helper at `program` for each listing; one that takes longer than
// `timeout` fails (and the helper is ended).
DeviceLister helper_lister(std::string program,
                           std::chrono::milliseconds timeout = std::chrono::minutes(1));

} // namespace vantel::services::scanner
