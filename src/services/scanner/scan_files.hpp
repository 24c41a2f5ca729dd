#pragma once

// File steps of a scan: reading a raw scan whole, and creating the PDF under a name that is not
// yet taken, so that no earlier scan is ever replaced.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vantel::services::scanner {

// The whole file, or the system's error text.
std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::string& path);

// A file this process created, open for reading and writing; closed with the object.
class NewFile {
public:
    NewFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~NewFile();
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&&) = delete;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] int fd() const { return fd_; }
    // Closes the file; the system's error text when that fails.
    std::expected<void, std::string> close();
    // Closes and removes the file (what was written into it is not wanted).
    void discard();

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// Creates `dir`/`stem`.pdf exclusively, or `stem`_2.pdf, `stem`_3.pdf, ... when the name is
// taken. Answers the new, empty file, or the system's error text.
std::expected<NewFile, std::string> create_new_pdf(const std::filesystem::path& dir,
                                                   const std::string& stem);

} // namespace vantel::services::scanner
