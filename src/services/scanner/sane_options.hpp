#pragma once

// Setting the scan options of an open SANE device and reading back what it accepted: a device
// may round the resolution to one it supports, or offer fewer colour modes than asked for.

#include <optional>
#include <sane/sane.h>
#include <string>
#include <string_view>

#include "services/scanner/scanner_device.hpp"

namespace vantel::services::scanner {

// Asks for `dpi` and answers the resolution the device will scan at (read back after the set),
// or nothing when the device has no resolution option or does not say.
std::optional<unsigned> apply_resolution(SANE_Handle handle, unsigned dpi);

// Asks for the mode of `type` and answers the mode the device kept (read back), or nothing when
// the device has no mode option.
std::optional<std::string> apply_mode(SANE_Handle handle, PixelDataType type);

// The SANE mode name asked for `type` ("Lineart", "Gray", "Color").
std::string_view mode_name(PixelDataType type);

// Selects the device's document feeder as the scan source. False when it has none (its scan
// source stays as it was).
bool select_feeder(SANE_Handle handle);

} // namespace vantel::services::scanner
