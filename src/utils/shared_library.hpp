#pragma once

// Opens a shared library when it is first needed instead of at exec, so the libraries the window
// does not need (HTTP, scanners, PDF writing, the tray indicator) cost nothing before it shows.
// Each library has one typed table of its functions (e.g. utils/curl_library.hpp), filled once
// per process:
//
//   LibraryLoader loader("libhpdf-2.3.0.so");
//   loader.bind(table.new_doc, "HPDF_New");      // the slot's type is decltype(&::HPDF_New)
//   if (auto ok = loader.finish(); !ok) ...      // "libhpdf-2.3.0.so could not be loaded: ..."
//
// Names are fixed in the code, never taken from input, and found by the loader's usual search
// (as a library linked at build time is). The library stays loaded for the life of the process,
// its symbols private to it (RTLD_LOCAL), all resolved at once (RTLD_NOW).

#include <expected>
#include <string>

namespace vantel::utils {

class LibraryLoader {
public:
    explicit LibraryLoader(const char* soname);
    LibraryLoader(const LibraryLoader&) = delete;
    LibraryLoader& operator=(const LibraryLoader&) = delete;

    // Fills `slot` with the function `name`; a missing one is reported by finish().
    template <class Function> void bind(Function*& slot, const char* name) {
        slot = reinterpret_cast<Function*>(address_of(name));
    }

    // Whether the library and every bound function were found; the error names the library and
    // the first thing missing.
    [[nodiscard]] std::expected<void, std::string> finish() const;

private:
    void* address_of(const char* name);

    std::string soname_;
    void* handle_ = nullptr;
    std::string error_;
};

} // namespace vantel::utils
