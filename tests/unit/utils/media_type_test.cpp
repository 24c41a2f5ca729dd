/*
 * Checks that guess_media_type goes by the extension, in upper or lower case, after a full path or
 * a bare name, and falls back to application/octet-stream when it is unknown or absent.
 */
#include <gtest/gtest.h>

#include "utils/media_type.hpp"

namespace vantel::utils {
namespace {

TEST(GuessMediaType, ByExtensionWithOctetStreamFallback) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/ann/Vantel Drive/General/report.pdf", "application/pdf"},
        {"Scan.PDF", "application/pdf"},
        {"notes.txt", "text/plain"},
        {"photo.jpg", "image/jpeg"},
        {"data.unknownext", "application/octet-stream"},
        {"no-extension", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) {
        EXPECT_EQ(guess_media_type(path), type) << path;
    }
}

} // namespace
} // namespace vantel::utils
