#pragma once
// Ed25519 signatures of published files (hot-update modules, bundles): the publisher signs with a
// private key that never ships; the client verifies with the public key. Keys are PEM text
// ("PRIVATE KEY" PKCS#8, "PUBLIC KEY" SubjectPublicKeyInfo); a signature is 64 raw bytes.
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace keel {

class Signature {
public:
    static constexpr std::size_t kSize = 64;

    struct KeyPair {
        std::string privatePem;
        std::string publicPem;
    };

    static KeyPair GenerateKeyPair();

    // The 64-byte signature of data. ArgumentError when privatePem is not an Ed25519 private key.
    static Bytes Sign(ByteSpan data, std::string_view privatePem);

    // True only for a well-formed Ed25519 public key and a signature of data made with its private
    // key. Anything malformed is "does not verify"; never throws.
    static bool Verify(ByteSpan data, ByteSpan signature, std::string_view publicPem) noexcept;

    static bool IsPrivateKey(std::string_view pem) noexcept;
    static bool IsPublicKey(std::string_view pem) noexcept;

    // The PEM text of a key file, checked to hold a key of that kind. IoError when the file cannot
    // be read, ArgumentError when it holds no such key; both messages name the path.
    static std::string ReadPrivateKeyFile(const std::string& path);
    static std::string ReadPublicKeyFile(const std::string& path);
};

}  // namespace keel
