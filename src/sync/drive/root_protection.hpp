#pragma once

#include <filesystem>
#include <string>

// The one switch for the protection of the Drive folder's root folders "Contacts" and
// "Companies". Every writer that changes something directly inside them (the local-change task
// putting a folder back, the engine creating a contact folder, any folder made there through
// make_dirs_announced, a download's parent folders among them) holds a guard for as long as it
// writes; the roots are protected again only when the last guard of that Drive folder ends, so
// one writer never locks the roots under another one's feet.
namespace vantel::sync {

class RootProtectionGuard {
public:
    // Counts one more writer for the Drive folder; the first one gives the owner write
    // permission on its root folders that exist (chmod u+w).
    explicit RootProtectionGuard(std::filesystem::path drive_root);
    // The last writer of the Drive folder protects its root folders that exist (chmod a-w).
    ~RootProtectionGuard();

    RootProtectionGuard(const RootProtectionGuard&) = delete;
    RootProtectionGuard& operator=(const RootProtectionGuard&) = delete;

    // When this guard turns out to be the last one, the root folders are left writable (a
    // set-up that failed half-way leaves them as it found them).
    void leave_unprotected() { protect_on_release_ = false; }

    // Number of guards alive for the Drive folder (for tests and diagnostics).
    static int holders(const std::filesystem::path& drive_root);

private:
    std::string key_;
    std::filesystem::path drive_root_;
    bool protect_on_release_ = true;
};

} // namespace vantel::sync
