#pragma once

// SHA-256 of bytes that arrive piece by piece (a file as it is sent or fetched), so that content
// can be compared later without keeping it:
//   Sha256Stream digest;
//   digest.update("abc");
//   digest.hex(); // "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantel::utils {

class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(Sha256Stream&&) noexcept;
    Sha256Stream& operator=(Sha256Stream&&) noexcept;
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(std::string_view bytes);
    // Forgets what was fed so far (the bytes start again from the first).
    void reset();
    // The lowercase hex digest of everything fed since the start or the last reset (the stream
    // itself is left as it was); nothing when the digest could not be made.
    [[nodiscard]] std::optional<std::string> hex() const;

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

} // namespace vantel::utils
