/*
 * Checks a plain Ed25519 signature while keeping only a running hash of the message, with the
 * curve arithmetic done here on big numbers. The constructor feeds R and the public key into
 * SHA-512, update() adds the message pieces in order, and verify() turns the digest into the
 * scalar k and compares [S]B - [k]A with R. A failed hash step clears `usable` in State, which
 * makes verify() answer false. Points are kept in affine coordinates reduced mod p, which encode()
 * and the parity tests rely on.
 */
#include "framework/updater/ed25519_stream.hpp"

#include <algorithm>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <optional>

#include "framework/updater/openssl_handles.hpp"

namespace vantel::framework::updater {

namespace {

Bn bn() {
    return Bn(BN_new());
}

Bn from_decimal(const char* text) {
    BIGNUM* n = nullptr;
    BN_dec2bn(&n, text);
    return Bn(n);
}

// The least significant byte comes first: the bytes 02 01 give 258. With no target passed, the
// library allocates the number, so the result is null when that fails.
Bn from_little_endian(const std::uint8_t* bytes, int size) {
    return Bn(BN_lebin2bn(bytes, size, nullptr));
}

// A point of the curve -x^2 + y^2 = 1 + d x^2 y^2 over GF(p), in affine coordinates.
struct Point {
    Bn x;
    Bn y;
};

// The field and the group: p = 2^255 - 19, d = -121665/121666, the base point B and its order L.
class Curve {
public:
    // p_ must be complete before d_ is computed, because inverse() and the modular product both
    // work mod p_.
    Curve() {
        BN_set_word(p_.get(), 1);
        BN_lshift(p_.get(), p_.get(), 255);
        BN_sub_word(p_.get(), 19);
        Bn num = bn();
        Bn den = bn();
        BN_set_word(num.get(), 121665);
        // p - 121665 stands for -121665 mod p, which keeps the numerator of d non-negative.
        BN_sub(num.get(), p_.get(), num.get());
        BN_set_word(den.get(), 121666);
        BN_mod_mul(d_.get(), num.get(), inverse(den.get()).get(), p_.get(), ctx_.get());
        // L = 2^252 + 27742317777372353535851937790883648493
        BN_set_word(l_.get(), 1);
        BN_lshift(l_.get(), l_.get(), 252);
        Bn tail = from_decimal("27742317777372353535851937790883648493");
        BN_add(l_.get(), l_.get(), tail.get());
    }

    [[nodiscard]] const BIGNUM* order() const { return l_.get(); }
    [[nodiscard]] BN_CTX* ctx() const { return ctx_.get(); }

    // B: y = 4/5, x even.
    [[nodiscard]] std::optional<Point> base() const {
        std::array<std::uint8_t, 32> encoded{};
        Bn y = bn();
        Bn five = bn();
        BN_set_word(y.get(), 4);
        BN_set_word(five.get(), 5);
        BN_mod_mul(y.get(), y.get(), inverse(five.get()).get(), p_.get(), ctx());
        // y is below 2^255, so the top bit of the last byte stays clear, and decode() reads a
        // clear bit as a request for the even x.
        BN_bn2lebinpad(y.get(), encoded.data(), 32);
        return decode(encoded.data());
    }

    // RFC 8032 5.1.3; none for an encoding of no point (y >= p, no square root, -0).
    [[nodiscard]] std::optional<Point> decode(const std::uint8_t* bytes) const {
        std::array<std::uint8_t, 32> copy{};
        std::copy_n(bytes, 32, copy.begin());
        // The top bit of the last byte holds the parity of x and is cleared before the rest is
        // read as y. A last byte of 0x81 means an odd x and leaves 0x01 for y.
        const bool x_odd = (copy[31] & 0x80) != 0;
        copy[31] &= 0x7f;
        Point point{bn(), from_little_endian(copy.data(), 32)};
        // Without this test a point could have two encodings, since y = p + 1 would mean the same
        // as y = 1.
        if (BN_cmp(point.y.get(), p_.get()) >= 0) {
            return std::nullopt;
        }
        Bn yy = bn();
        Bn u = bn();
        Bn v = bn();
        BN_mod_sqr(yy.get(), point.y.get(), p_.get(), ctx());
        // The curve equation solved for x^2 gives (y^2 - 1) / (d y^2 + 1); u is the numerator and
        // v the denominator.
        BN_mod_sub(u.get(), yy.get(), BN_value_one(), p_.get(), ctx());
        BN_mod_mul(v.get(), d_.get(), yy.get(), p_.get(), ctx());
        BN_mod_add(v.get(), v.get(), BN_value_one(), p_.get(), ctx());
        const Bn v_inverse = inverse(v.get());
        if (!v_inverse) {
            return std::nullopt;
        }
        Bn xx = bn();
        BN_mod_mul(xx.get(), u.get(), v_inverse.get(), p_.get(), ctx());
        if (BN_mod_sqrt(point.x.get(), xx.get(), p_.get(), ctx()) == nullptr) {
            ERR_clear_error(); // no square root: no point, and nothing left for other callers
            return std::nullopt;
        }
        // Zero has no odd counterpart. For y = 1, u is 0 and so x is 0, and a set parity bit then
        // names no point.
        if (BN_is_zero(point.x.get()) && x_odd) {
            return std::nullopt;
        }
        // The square root may be either x or p - x. As p is odd, the two differ in parity when x
        // is not 0, so one subtraction gives the requested one.
        if ((BN_is_odd(point.x.get()) != 0) != x_odd) {
            BN_sub(point.x.get(), p_.get(), point.x.get());
        }
        return point;
    }

    [[nodiscard]] std::array<std::uint8_t, 32> encode(const Point& point) const {
        std::array<std::uint8_t, 32> out{};
        // y fills at most 255 bits, which leaves the top bit of byte 31 free for the parity of x.
        BN_bn2lebinpad(point.y.get(), out.data(), 32);
        if (BN_is_odd(point.x.get()) != 0) {
            out[31] |= 0x80;
        }
        return out;
    }

    [[nodiscard]] Point identity() const {
        Point point{bn(), bn()};
        BN_zero(point.x.get());
        BN_one(point.y.get());
        return point;
    }

    [[nodiscard]] Point negate(const Point& point) const {
        Point out{bn(), Bn(BN_dup(point.y.get()))};
        // p - 0 would be p itself, which is out of range and odd, so encode() would set the parity
        // bit of a zero x.
        if (BN_is_zero(point.x.get())) {
            BN_zero(out.x.get());
        } else {
            BN_sub(out.x.get(), p_.get(), point.x.get());
        }
        return out;
    }

    // The complete addition law of the curve (its denominators are never 0, d being no square).
    [[nodiscard]] Point add(const Point& a, const Point& b) const {
        // With t = d x1 x2 y1 y2, the sum is x = (x1 y2 + y1 x2) / (1 + t) and y = (y1 y2 + x1 x2)
        // / (1 - t). The same formulas cover doubling and the identity, so multiply() needs no
        // special cases.
        Bn x1y2 = bn();
        Bn y1x2 = bn();
        Bn y1y2 = bn();
        Bn x1x2 = bn();
        Bn t = bn();
        BN_mod_mul(x1y2.get(), a.x.get(), b.y.get(), p_.get(), ctx());
        BN_mod_mul(y1x2.get(), a.y.get(), b.x.get(), p_.get(), ctx());
        BN_mod_mul(y1y2.get(), a.y.get(), b.y.get(), p_.get(), ctx());
        BN_mod_mul(x1x2.get(), a.x.get(), b.x.get(), p_.get(), ctx());
        BN_mod_mul(t.get(), x1x2.get(), y1y2.get(), p_.get(), ctx());
        BN_mod_mul(t.get(), t.get(), d_.get(), p_.get(), ctx());
        Bn den_x = bn();
        Bn den_y = bn();
        BN_mod_add(den_x.get(), BN_value_one(), t.get(), p_.get(), ctx());
        BN_mod_sub(den_y.get(), BN_value_one(), t.get(), p_.get(), ctx());
        Point out{bn(), bn()};
        BN_mod_add(out.x.get(), x1y2.get(), y1x2.get(), p_.get(), ctx());
        BN_mod_mul(out.x.get(), out.x.get(), inverse(den_x.get()).get(), p_.get(), ctx());
        BN_mod_add(out.y.get(), y1y2.get(), x1x2.get(), p_.get(), ctx());
        BN_mod_mul(out.y.get(), out.y.get(), inverse(den_y.get()).get(), p_.get(), ctx());
        return out;
    }

    // [scalar]point, by doubling and adding from the highest bit.
    [[nodiscard]] Point multiply(const BIGNUM* scalar, const Point& point) const {
        Point sum = identity();
        // For the scalar 5 (binary 101) the sum goes from the identity to P, then 2P, then 4P + P
        // = 5P. A zero scalar has no bits, so the loop is skipped and the identity is returned.
        for (int bit = BN_num_bits(scalar) - 1; bit >= 0; --bit) {
            sum = add(sum, sum);
            if (BN_is_bit_set(scalar, bit) != 0) {
                sum = add(sum, point);
            }
        }
        return sum;
    }

private:
    // 1/value mod p; none for 0.
    [[nodiscard]] Bn inverse(const BIGNUM* value) const {
        Bn out(BN_mod_inverse(nullptr, value, p_.get(), ctx()));
        if (!out) {
            ERR_clear_error();
        }
        return out;
    }

    // Scratch space that even the const methods write to, so one Curve must not be used by two
    // threads at once.
    BnCtx ctx_{BN_CTX_new()};
    Bn p_ = bn();
    Bn d_ = bn();
    Bn l_ = bn();
};

} // namespace

struct Ed25519StreamVerifier::State {
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 64> signature{};
    MdCtx sha{EVP_MD_CTX_new()};
    bool usable = false;
};

// R is the first half of the signature. R and the key must enter the hash before any message byte,
// so they go in here, ahead of the first update().
Ed25519StreamVerifier::Ed25519StreamVerifier(const std::array<std::uint8_t, 32>& public_key,
                                             const std::array<std::uint8_t, 64>& signature)
    : state_(std::make_unique<State>()) {
    state_->public_key = public_key;
    state_->signature = signature;
    // k = SHA-512(R || A || M)
    state_->usable = state_->sha &&
                     EVP_DigestInit_ex(state_->sha.get(), EVP_sha512(), nullptr) == 1 &&
                     EVP_DigestUpdate(state_->sha.get(), signature.data(), 32) == 1 &&
                     EVP_DigestUpdate(state_->sha.get(), public_key.data(), 32) == 1;
}

// Defined where State is a complete type, which unique_ptr needs in order to delete it.
Ed25519StreamVerifier::~Ed25519StreamVerifier() = default;

void Ed25519StreamVerifier::update(std::string_view piece) {
    if (state_->usable && EVP_DigestUpdate(state_->sha.get(), piece.data(), piece.size()) != 1) {
        state_->usable = false;
    }
}

bool Ed25519StreamVerifier::verify() {
    std::array<std::uint8_t, 64> digest{};
    unsigned size = 0;
    if (!state_->usable || EVP_DigestFinal_ex(state_->sha.get(), digest.data(), &size) != 1 ||
        size != digest.size()) {
        return false;
    }
    // Finalizing ends the hash, so a second verify() answers false and a later update() does
    // nothing.
    state_->usable = false;
    const Curve curve;
    const Bn s = from_little_endian(state_->signature.data() + 32, 32);
    // S must be below the group order L: S + L would give the same point and so a second valid
    // signature for the same message.
    if (!s || BN_cmp(s.get(), curve.order()) >= 0) {
        return false;
    }
    const auto a = curve.decode(state_->public_key.data());
    const auto b = curve.base();
    if (!a || !b) {
        return false;
    }
    Bn k = from_little_endian(digest.data(), 64);
    // Multiplying by a k below L takes at most 253 doublings instead of up to 512.
    BN_nnmod(k.get(), k.get(), curve.order(), curve.ctx());
    // [S]B - [k]A must be R, byte for byte.
    const Point r =
        curve.add(curve.multiply(s.get(), *b), curve.multiply(k.get(), curve.negate(*a)));
    const auto encoded = curve.encode(r);
    // R is compared in its encoded form and never decoded, so a signature whose R bytes are not
    // the canonical encoding fails.
    return std::equal(encoded.begin(), encoded.end(), state_->signature.begin());
}

} // namespace vantel::framework::updater
