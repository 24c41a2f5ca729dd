/*
 * Opens a library with dlopen and looks up its functions, keeping the first failure in error_ so
 * that a run of bind() calls needs only one check, finish(), at the end. The handle is never
 * closed, so the addresses stay valid after the loader is gone.
 */
#include "utils/shared_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

namespace vantel::utils {

namespace {
std::string last_loader_error() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown error";
}
} // namespace

LibraryLoader::LibraryLoader(const char* soname) : soname_(soname) {
    handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        error_ = last_loader_error();
    }
}

void* LibraryLoader::address_of(const char* name) {
    if (handle_ == nullptr) {
        return nullptr;
    }
    ::dlerror();
    void* address = ::dlsym(handle_, name);
    // Later misses leave error_ alone; dlerror was cleared above, so the message belongs to this
    // lookup.
    if (address == nullptr && error_.empty()) {
        error_ = fmt::format("{} is missing ({})", name, last_loader_error());
    }
    return address;
}

std::expected<void, std::string> LibraryLoader::finish() const {
    if (!error_.empty()) {
        return std::unexpected(fmt::format("{} could not be loaded: {}", soname_, error_));
    }
    return {};
}

} // namespace vantel::utils
