#pragma once

// Running system tools without a shell: the program is found through the search path and gets
// its arguments as they stand, so no file name can change what runs.

#include <expected>
#include <string>
#include <vector>

namespace vantel::platform {

// Runs `program` with `args`, standard input, output and error connected to /dev/null, and waits
// for it. The exit status (the signal number plus 128 for a killed process), or the text of a
// start failure.
std::expected<int, std::string> run_quietly(const std::string& program,
                                            const std::vector<std::string>& args);

// Hands the file to the desktop's default application for its type (GIO). The error text of a
// failure.
std::expected<void, std::string> open_with_default_app(const std::string& path);

} // namespace vantel::platform
