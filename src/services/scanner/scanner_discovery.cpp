/*
 * Lists the SANE devices, either in this process or through a program run for it.
 * `print_device_list` calls SANE and prints the result as one line of JSON; `process_lister` runs
 * a program, reads such a line from its output and parses it back. `device_list_text` and
 * `read_fields` must therefore agree on the keys. In both ways nullopt means the listing failed,
 * while an empty list means no device was found.
 */
#include "services/scanner/scanner_discovery.hpp"

#include <cstdio>
#include <fcntl.h>
#include <sane/sane.h>
#include <unistd.h>

#include "platform/process_tools.hpp"
#include "services/scanner/sane_library.hpp"
#include "services/scanner/scanner_log.hpp"
#include "utils/atomic_file.hpp"
#include "utils/json_decode.hpp"
#include "utils/json_encode.hpp"

namespace vantel::services::scanner {

// A device as the list between the two processes holds it (found by the decoder through its
// argument's namespace).
void read_fields(utils::json_decode::Fields& f, BrowsedDevice& device) {
    f.optional("id", device.id);
    f.optional("name", device.name);
}

// Once `init` has succeeded, every path reaches `exit`. The texts are copied into strings before
// that, because SANE's list is not valid afterwards.
std::optional<std::vector<BrowsedDevice>> list_sane_devices() {
    const auto sane = sane_library();
    SANE_Int version = 0;
    if (!sane || (*sane)->init(&version, nullptr) != SANE_STATUS_GOOD) {
        return std::nullopt;
    }
    const SANE_Device** list = nullptr;
    std::optional<std::vector<BrowsedDevice>> found;
    // `SANE_FALSE` asks for devices on the network too, not just local ones.
    if ((*sane)->get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD && list != nullptr) {
        found.emplace();
        for (const SANE_Device** d = list; *d != nullptr; ++d) {
            BrowsedDevice device;
            if ((*d)->name != nullptr) {
                device.id = (*d)->name;
            }
            // A name needs both parts; with one missing the device is still listed, without a
            // name.
            if ((*d)->vendor != nullptr && (*d)->model != nullptr) {
                device.name = std::string((*d)->vendor) + " " + (*d)->model;
            }
            found->push_back(std::move(device));
        }
    }
    (*sane)->exit();
    return found;
}

std::string device_list_text(const std::vector<BrowsedDevice>& devices) {
    auto list = nlohmann::json::array();
    for (const auto& device : devices) {
        list.push_back(
            {{"id", utils::optional_json(device.id)}, {"name", utils::optional_json(device.name)}});
    }
    // Back-ends name devices in bytes; anything that is not UTF-8 is replaced.
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<std::vector<BrowsedDevice>> parse_device_list(std::string_view text) {
    auto devices = utils::json_decode::decode_text<std::vector<BrowsedDevice>>(text);
    if (!devices) {
        return std::nullopt;
    }
    return std::move(*devices);
}

int print_device_list() {
    // Text already buffered must go out before the descriptor is swapped, or it would end up in
    // `/dev/null`.
    std::fflush(stdout);
    const int list_output = ::dup(STDOUT_FILENO);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Standard output is silenced while SANE runs, so that anything a back-end prints cannot mix
    // with the JSON, which goes to the saved copy.
    if (list_output < 0 || quiet < 0 || ::dup2(quiet, STDOUT_FILENO) < 0) {
        return 1;
    }
    ::close(quiet);
    const auto devices = list_sane_devices();
    std::fflush(stdout);
    // Having no devices is a success: it writes "[]" and answers 0.
    const bool written = devices && utils::write_all(list_output, device_list_text(*devices));
    ::close(list_output);
    return written ? 0 : 1;
}

DeviceLister process_lister(std::string program, std::vector<std::string> args,
                            std::chrono::milliseconds timeout) {
    return [program = std::move(program), args = std::move(args),
            timeout]() -> std::optional<std::vector<BrowsedDevice>> {
        // A run counts only if it finished, exited with 0 and printed a readable list; otherwise
        // the reason is logged and nullopt answered.
        const auto run = platform::run_for_output(program, args, timeout);
        if (!run) {
            scanner_logger().warn("Scanner discovery failed: {}", run.error());
            return std::nullopt;
        }
        if (run->exit_status != 0) {
            scanner_logger().warn("Scanner discovery failed: exit status {}", run->exit_status);
            return std::nullopt;
        }
        auto devices = parse_device_list(run->standard_output);
        if (!devices) {
            scanner_logger().warn("Scanner discovery failed: unreadable device list");
        }
        return devices;
    };
}

} // namespace vantel::services::scanner
