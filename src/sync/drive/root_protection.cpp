#include "sync/drive/root_protection.hpp"

#include <map>
#include <mutex>
#include <string>

#include "sync/drive/folder_structure.hpp"

namespace vantel::sync {

namespace fs = std::filesystem;

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, int, std::less<>> counts;
};

Registry& registry() {
    static auto* instance = new Registry(); // never destroyed: guards may end at process exit
    return *instance;
}

// One key per Drive folder however it is spelt ("/a/Drive/", "/a/./Drive").
std::string key_of(const fs::path& drive_root) {
    std::string key = drive_root.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') {
        key.pop_back();
    }
    return key;
}

} // namespace

RootProtectionGuard::RootProtectionGuard(fs::path drive_root)
    : key_(key_of(drive_root)), drive_root_(std::move(drive_root)) {
    auto& reg = registry();
    // The mode changes run under the lock, so a last release and a first acquire never cross.
    std::lock_guard lock(reg.mutex);
    ++reg.counts[key_];
    // Every acquire lifts it: a root folder put back while another writer held the guard may
    // have been created protected.
    clear_immutable_flag(drive_root_ / kContactsFolder);
    clear_immutable_flag(drive_root_ / kCompaniesFolder);
}

RootProtectionGuard::~RootProtectionGuard() {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.counts.find(key_);
    if (it == reg.counts.end() || --it->second > 0) {
        return;
    }
    reg.counts.erase(it);
    if (!protect_on_release_) {
        return;
    }
    set_immutable_if_present(drive_root_, kContactsFolder);
    set_immutable_if_present(drive_root_, kCompaniesFolder);
}

int RootProtectionGuard::holders(const fs::path& drive_root) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    const auto it = reg.counts.find(key_of(drive_root));
    return it == reg.counts.end() ? 0 : it->second;
}

} // namespace vantel::sync
