#pragma once

// Listing the scanners SANE knows of. Listing loads every configured SANE back-end and the
// libraries they use, and some of those cannot be unloaded again; the application therefore
// lists from a short-lived process of its own (the running executable started with
// `kListScannersArgument`), and only opens SANE itself for a scan.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/scanner/scanner_device.hpp"

namespace vantel::services::scanner {

// The argument that makes the application list the scanners on its standard output and exit.
inline constexpr std::string_view kListScannersArgument = "--list-scanners";

// Lists in this process: opens SANE, lists and closes it again.
std::optional<std::vector<BrowsedDevice>> list_sane_devices();

// The list as written between the two processes, and read back (nullopt for anything else).
std::string device_list_text(const std::vector<BrowsedDevice>& devices);
std::optional<std::vector<BrowsedDevice>> parse_device_list(std::string_view text);

// The listing process's whole work: lists in this process and writes the list to standard
// output. Back-ends that print on standard output cannot spoil the list: it stays closed to
// them while SANE is open. The exit status: 0 when listed.
int print_device_list();

// A lister that runs `program` with `args` and reads the list it prints, killing it after
// `timeout`.
DeviceLister process_lister(std::string program, std::vector<std::string> args,
                            std::chrono::milliseconds timeout = std::chrono::minutes(1));

} // namespace vantel::services::scanner
