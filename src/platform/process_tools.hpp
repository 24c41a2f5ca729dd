#pragma once

// Running system tools without a shell: the program is found through the search path and gets
// its arguments as they stand, so no file name can change what runs.

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace vantel::platform {

// Runs `program` with `args`, standard input, output and error connected to /dev/null, and waits
// for it. The exit status (the signal number plus 128 for a killed process), or the text of a
// start failure.
std::expected<int, std::string> run_quietly(const std::string& program,
                                            const std::vector<std::string>& args);

// What a program run for its output wrote and how it ended.
struct ProgramOutput {
    int exit_status = 0; // the signal number plus 128 for a killed process
    std::string standard_output;
};

// Runs `program` (a path) with `args` and collects its standard output; standard input and error
// are /dev/null and no other descriptor of this process is passed on. A program still running
// after `timeout` is killed and reported as an error, as is a start failure.
std::expected<ProgramOutput, std::string> run_for_output(const std::string& program,
                                                         const std::vector<std::string>& args,
                                                         std::chrono::milliseconds timeout);

// Hands the file to the desktop's default application for its type (GIO). The error text of a
// failure.
std::expected<void, std::string> open_with_default_app(const std::string& path);

} // namespace vantel::platform
