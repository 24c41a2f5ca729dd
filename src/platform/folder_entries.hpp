#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace vantel::platform {

// Whether paths are present, answered from one read of each folder instead of one path walk per
// file: checking 10,000 files spread over 100 folders reads 100 folders. A path is present when
// its folder lists its name, whatever the entry is (a dangling link counts, as lstat would say).
// Listings are taken once and kept for the object's life: make one per pass over the rows.
class FolderEntries {
public:
    enum class Presence { Present, Missing, Unknown };

    // Missing only when the folder lacks the name or is itself absent. A folder that cannot be
    // listed is asked for the path itself, and Unknown is any other failure (no right to enter,
    // not a folder), so nobody takes a file for gone on a guess.
    Presence presence(const std::string& path);

private:
    struct Listing {
        bool readable = false;
        bool absent = false;
        std::unordered_set<std::string> names;
    };
    const Listing& listing(const std::string& folder);

    std::unordered_map<std::string, Listing> folders_;
};

} // namespace vantel::platform
