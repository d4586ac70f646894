/*
 * Creates Ed25519 key pairs, signs data and checks signatures through libcrypto, with keys passed
 * as PEM text. The public methods that use the library directly call LoadCrypto first, because the
 * helpers in the unnamed namespace call it without binding it themselves. Key text goes through a
 * memory BIO into a parsed key, and a key of another type counts as no key. Generating and signing
 * report failure by exception, while Verify and the two key checks turn every failure into false.
 */
#include "platform/Signature.h"

#include <fstream>
#include <memory>
#include <sstream>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "platform/Error.h"
#include "platform/LazyLibrary.h"

namespace keel {

namespace {

// The crypto library is bound when a key or signature is first handled: most runs verify
// nothing, and loading it costs every process a few milliseconds at start.
#define KEEL_SIGNATURE_CRYPTO(X) X(BIO_new) X(BIO_new_mem_buf) X(BIO_s_mem) X(BIO_ctrl) X(BIO_free) \
    X(ERR_clear_error) X(ERR_get_error) X(ERR_error_string_n) X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) \
    X(EVP_DigestSignInit) X(EVP_DigestSign) X(EVP_DigestVerifyInit) X(EVP_DigestVerify) X(EVP_PKEY_Q_keygen) \
    X(EVP_PKEY_free) X(EVP_PKEY_get_base_id) X(PEM_read_bio_PUBKEY) X(PEM_read_bio_PrivateKey) \
    X(PEM_write_bio_PUBKEY) X(PEM_write_bio_PrivateKey)
KEEL_LAZY_FUNCTIONS(KEEL_SIGNATURE_CRYPTO, LoadCrypto, "libcrypto.so.3")

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// An encrypted key must fail to load instead of prompting on the terminal.
int NoPassword(char*, int, int, void*) { return 0; }

Bio MemoryBio(std::string_view pem) {
    // BIO_new_mem_buf takes an int length and treats a negative one as "use strlen", so longer
    // text must not reach the cast. The null result makes the readers return no key.
    if (pem.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    // The BIO reads the caller's bytes in place, so pem must outlive it.
    return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

Pkey ReadPrivate(std::string_view pem) {
    Bio bio = MemoryBio(pem);
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, &NoPassword, nullptr) : nullptr);
    // The PEM reader accepts other key types too, such as RSA, so the type is checked here.
    if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) key.reset();
    // A failed parse leaves entries in the thread's error queue; a later OpenSslError would report
    // them as its own.
    ERR_clear_error();
    return key;
}

Pkey ReadPublic(std::string_view pem) {
    Bio bio = MemoryBio(pem);
    Pkey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, &NoPassword, nullptr) : nullptr);
    if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) key.reset();
    ERR_clear_error();
    return key;
}

// Takes the oldest queued error and drops the rest. With an empty queue the message is what alone.
std::string OpenSslError(const char* what) {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    char buf[256] = {};
    if (e) ERR_error_string_n(e, buf, sizeof buf);
    return std::string(what) + (e ? std::string(": ") + buf : std::string());
}

// The data pointer refers to the BIO's own buffer, so the text is copied out before the BIO is
// freed.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// Ed25519 signs the message itself; an empty message still needs a valid pointer.
const unsigned char* DataPointer(ByteSpan data) {
    static const unsigned char empty = 0;
    return data.empty() ? &empty : data.data();
}

std::string ReadKeyFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw IoError("cannot read key file " + path);
    std::ostringstream ss;
    // An empty file sets the fail bit on ss, not on f, so it yields an empty string, which the key
    // check then rejects.
    ss << f.rdbuf();
    if (f.bad()) throw IoError("cannot read key file " + path);
    return ss.str();
}

}  // namespace

Signature::KeyPair Signature::GenerateKeyPair() {
    LoadCrypto();
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) throw InvalidOperationError(OpenSslError("Ed25519 key generation failed"));
    Bio priv(BIO_new(BIO_s_mem()));
    Bio pub(BIO_new(BIO_s_mem()));
    // No cipher is passed, so the private key is written as unencrypted PEM.
    if (!priv || !pub || PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_PUBKEY(pub.get(), key.get()) != 1)
        throw InvalidOperationError(OpenSslError("writing the Ed25519 key failed"));
    return {BioText(priv.get()), BioText(pub.get())};
}

Bytes Signature::Sign(ByteSpan data, std::string_view privatePem) {
    LoadCrypto();
    Pkey key = ReadPrivate(privatePem);
    if (!key) throw ArgumentError("not an Ed25519 private key");
    MdCtx ctx(EVP_MD_CTX_new());
    Bytes sig(kSize);
    std::size_t len = sig.size();
    // The digest argument stays null because Ed25519 does its own hashing. len goes in as the
    // buffer's capacity, 64, and comes out as the length written.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len, DataPointer(data), data.size()) != 1 || len != kSize)
        throw InvalidOperationError(OpenSslError("Ed25519 signing failed"));
    return sig;
}

bool Signature::Verify(ByteSpan data, ByteSpan signature, std::string_view publicPem) noexcept {
    try {
        // Checked before LoadCrypto, so a signature of the wrong length is refused without loading
        // the library.
        if (signature.size() != kSize) return false;
        LoadCrypto();
        Pkey key = ReadPublic(publicPem);
        if (!key) return false;
        MdCtx ctx(EVP_MD_CTX_new());
        // Only 1 means success: a mismatch gives 0 and some errors give a negative value, which
        // would count as true in a plain test.
        const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), DataPointer(data), data.size()) == 1;
        ERR_clear_error();
        return ok;
    } catch (...) {
        // When LoadCrypto itself threw, this function pointer may still be null.
        if (ERR_clear_error) ERR_clear_error();
        return false;
    }
}

bool Signature::IsPrivateKey(std::string_view pem) noexcept {
    try {
        LoadCrypto();
        return ReadPrivate(pem) != nullptr;
    } catch (...) {
        return false;
    }
}

bool Signature::IsPublicKey(std::string_view pem) noexcept {
    try {
        LoadCrypto();
        return ReadPublic(pem) != nullptr;
    } catch (...) {
        return false;
    }
}

std::string Signature::ReadPrivateKeyFile(const std::string& path) {
    std::string pem = ReadKeyFile(path);
    if (!IsPrivateKey(pem)) throw ArgumentError("not an Ed25519 private key: " + path);
    return pem;
}

std::string Signature::ReadPublicKeyFile(const std::string& path) {
    std::string pem = ReadKeyFile(path);
    if (!IsPublicKey(pem)) throw ArgumentError("not an Ed25519 public key: " + path);
    return pem;
}

}  // namespace keel
