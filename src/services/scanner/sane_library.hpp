#pragma once

// SANE, opened on first use (see utils/shared_library.hpp): it and the USB library it pulls in
// are needed only when a scanner session opens or scanners are listed, never at start.
//
//   if (auto sane = sane_library(); sane) (*sane)->init(&version, nullptr);
//
// Code that holds a SANE handle (so the library was loaded to open it) calls loaded_sane().

#include <expected>
#include <sane/sane.h>
#include <string>

namespace vantel::services::scanner {

struct SaneLibrary {
    decltype(&::sane_init) init = nullptr;
    decltype(&::sane_exit) exit = nullptr;
    decltype(&::sane_get_devices) get_devices = nullptr;
    decltype(&::sane_open) open = nullptr;
    decltype(&::sane_close) close = nullptr;
    decltype(&::sane_get_option_descriptor) get_option_descriptor = nullptr;
    decltype(&::sane_control_option) control_option = nullptr;
    decltype(&::sane_get_parameters) get_parameters = nullptr;
    decltype(&::sane_start) start = nullptr;
    decltype(&::sane_read) read = nullptr;
    decltype(&::sane_cancel) cancel = nullptr;
    decltype(&::sane_strstatus) strstatus = nullptr;
};

inline constexpr const char* kSaneLibraryName = "libsane.so.1";

// The table, or why SANE could not be loaded (logged once). Thread-safe.
std::expected<const SaneLibrary*, std::string> sane_library();

// The table of a library already loaded; throws std::bad_expected_access when it is not.
const SaneLibrary& loaded_sane();

// Puts a scripted table (tests: a device that stalls, say) in place of the system's SANE until
// called again with nullptr. `table` outlives its use.
void replace_sane_library(const SaneLibrary* table);

} // namespace vantel::services::scanner
