#pragma once

// Owning handles of the OpenSSL objects the update verification uses.

#include <memory>
#include <openssl/bn.h>
#include <openssl/evp.h>

namespace vantel::framework::updater {

template <auto Free> struct OpensslFree {
    template <class T> void operator()(T* object) const { Free(object); }
};

using Pkey = std::unique_ptr<EVP_PKEY, OpensslFree<EVP_PKEY_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, OpensslFree<EVP_MD_CTX_free>>;
using Bn = std::unique_ptr<BIGNUM, OpensslFree<BN_free>>;
using BnCtx = std::unique_ptr<BN_CTX, OpensslFree<BN_CTX_free>>;

} // namespace vantel::framework::updater
