/*
 * Decides whether a folder may be used for printing, and whether a Drive folder may be chosen
 * beside it. The refusal functions return a message for the user, or no value when the folder is
 * acceptable. Paths are compared both as written and with links resolved, so a link cannot stand
 * in for a forbidden place.
 */
#include "lib/print_folder_rules.hpp"

#include <fmt/format.h>
#include <system_error>

#include "platform/folders.hpp"

namespace vantel::lib {

namespace fs = std::filesystem;

namespace {

// "/a/b/" has an empty last element, so its parent "/a/b" is returned and both spellings compare
// equal. The root also has no file name but is kept as it is.
fs::path without_trailing_slash(fs::path path) {
    path = path.lexically_normal();
    return path.has_filename() || path == path.root_path() ? path : path.parent_path();
}

// `path` with its links resolved as far as its folders exist; as given when that fails.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    auto real = fs::weakly_canonical(path, ec);
    return ec ? path : without_trailing_slash(real);
}

// Creates `folder` with its missing parents; the system's error text on failure.
std::optional<std::string> create_folder(const fs::path& folder) {
    std::error_code error;
    if (fs::exists(folder, error)) {
        return std::nullopt;
    }
    fs::create_directories(folder, error);
    return error ? std::optional<std::string>(error.message()) : std::nullopt;
}

} // namespace

std::optional<std::string> top_folder_refusal(std::string_view path) {
    const fs::path folder = without_trailing_slash(fs::path(path));
    const auto real = resolved(folder);
    // The resolved path is tested too, so a link that points to the root is refused like the root
    // itself.
    if (folder == folder.root_path() || real == real.root_path()) {
        return fmt::format("Print folder cannot be the root folder: {}", path);
    }
    if (const auto home = platform::home_dir(); home && fs::path(*home).is_absolute()) {
        const auto home_folder = without_trailing_slash(*home);
        if (home_folder == folder || resolved(home_folder) == real) {
            return fmt::format("Print folder cannot be the home folder: {}", path);
        }
    }
    return std::nullopt;
}

bool is_same_or_below(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    auto in = fs::weakly_canonical(inner, ec);
    if (ec) {
        in = inner;
    }
    auto out = fs::weakly_canonical(outer, ec);
    if (ec) {
        out = outer;
    }
    // Whole path elements are compared, not text. Against "/d/Drive", "/d/Drive/print" gives
    // "print" and the folder itself gives ".", so both count as inside; "/d/Drive2" gives
    // "../Drive2" and does not. An empty result means that no relative path exists, as between an
    // absolute and a relative one.
    const auto rel = without_trailing_slash(in).lexically_relative(without_trailing_slash(out));
    return !rel.empty() && *rel.begin() != "..";
}

std::optional<std::string> print_folder_refusal(std::string_view path, const fs::path& drive) {
    const fs::path folder = without_trailing_slash(fs::path(path));
    // Comes first because a relative path would make the later checks depend on the working
    // directory.
    if (path.empty() || !folder.is_absolute()) {
        return fmt::format("Print folder must be an absolute path: {}", path);
    }
    if (auto top = top_folder_refusal(path)) {
        return top;
    }
    std::error_code ec;
    const auto status = fs::status(folder, ec);
    // A folder that does not exist yet is accepted, since make_print_folder creates it afterwards.
    if (fs::exists(status) && !fs::is_directory(status)) {
        return fmt::format("Print folder is not a folder: {}", path);
    }
    if (is_same_or_below(folder, drive)) {
        return fmt::format("Print folder cannot be inside the Vantel Drive folder: {}", path);
    }
    return std::nullopt;
}

std::optional<std::string> make_print_folder(std::string_view path, const fs::path& drive) {
    // The rules run before anything is created, so a refused path leaves no new folder behind.
    if (auto refused = print_folder_refusal(path, drive)) {
        return refused;
    }
    if (auto failed = create_folder(fs::path(path))) {
        return fmt::format("Failed to create directory: {}", *failed);
    }
    return std::nullopt;
}

std::optional<std::string> drive_folder_refusal(const fs::path& drive,
                                                const fs::path& print_folder) {
    // The same test seen from the other side: here the Drive folder is the new choice and the
    // print folder is already set. Choosing the same folder for both is refused as well.
    if (is_same_or_below(print_folder, drive)) {
        return fmt::format("Target folder contains the print folder: {}", drive.string());
    }
    return std::nullopt;
}

} // namespace vantel::lib
