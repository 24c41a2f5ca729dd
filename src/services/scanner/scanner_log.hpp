#pragma once

#include <spdlog/logger.h>

#include "utils/log.hpp"

namespace vantel::services::scanner {

// The log target of the scanner thread and its device layer.
inline spdlog::logger& scanner_logger() {
    return log::get("vantel_desktop_lib::services::scanner::device");
}

} // namespace vantel::services::scanner
