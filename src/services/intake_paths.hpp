#pragma once

// Where the intake commands may read and delete: only regular files directly inside the folder
// that their feature owns (the print folder, the scans folder). The front-end names the file by
// its path, so a path elsewhere, a subfolder's file, a folder, a symbolic link or a FIFO is
// refused before anything is read or deleted.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vantel::services {

struct IntakeFile {
    std::filesystem::path path; // the folder's canonical path joined with the file name
    std::uint64_t size = 0;
    struct timespec modified {};

    // True when the file at `path` is still the same size and modification time.
    [[nodiscard]] bool unchanged() const;
};

struct IntakePathError {
    enum class Kind {
        Unreadable, // the entry's metadata cannot be read (it does not exist, for example)
        Refused,    // not a regular file directly inside the folder
    } kind;
    std::string text;     // Unreadable: the system's error text; Refused: the whole message
    int system_error = 0; // Unreadable: the errno of the failed read

    // Unreadable because nothing is at the path (or a part of it is not a folder).
    [[nodiscard]] bool missing() const;
};

// The refusal of a path that is not a file in the folder: "Refused: {} is not a file in the {}".
std::string intake_refusal_text(std::string_view path, std::string_view folder_label);

// Checks `path` against `folder` (both resolved to canonical paths). `folder_label` names the
// folder in the refusal: "Refused: {} is not a file in the {}".
std::expected<IntakeFile, IntakePathError> check_intake_file(const std::string& path,
                                                             const std::string& folder,
                                                             std::string_view folder_label);

} // namespace vantel::services
