#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/Error.h"
#include "platform/Signature.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

using ::testing::HasSubstr;

// Well-formed keys of another algorithm (P-256), made for this test.
const char* const kEcPublicPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAElg5AdUp96ehSJD9EyRR5EoL7Stfr\n"
    "TAmIcGGJ+W9GSE+SobnV8jpZruHgDTT8cRIGrjnxkQyyWb/nycnWtQoLmw==\n"
    "-----END PUBLIC KEY-----\n";
const char* const kEcPrivatePem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgXbUc/WAg+jlDWK6b\n"
    "OFUFfhAjRKAJ+XmOiWIrEqWT1SihRANCAASWDkB1Sn3p6FIkP0TJFHkSgvtK1+tM\n"
    "CYhwYYn5b0ZIT5KhudXyOlmu4eANNPxxEgauOfGRDLJZv+fJyda1Cgub\n"
    "-----END PRIVATE KEY-----\n";

class SignatureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        publisher = Signature::GenerateKeyPair();
        other = Signature::GenerateKeyPair();
    }
    static Signature::KeyPair publisher, other;
    const Bytes data = ToBytes("GameLogic module bytes");
};
Signature::KeyPair SignatureTest::publisher, SignatureTest::other;

TEST_F(SignatureTest, VerifiesOnlyTheSignedBytesWithTheMatchingKey) {
    EXPECT_THAT(publisher.privatePem, HasSubstr("-----BEGIN PRIVATE KEY-----"));
    EXPECT_THAT(publisher.publicPem, HasSubstr("-----BEGIN PUBLIC KEY-----"));
    EXPECT_NE(publisher.publicPem, other.publicPem);

    const Bytes sig = Signature::Sign(data, publisher.privatePem);
    ASSERT_EQ(sig.size(), Signature::kSize);
    EXPECT_EQ(Signature::Sign(data, publisher.privatePem), sig);  // Ed25519 is deterministic
    EXPECT_TRUE(Signature::Verify(data, sig, publisher.publicPem));

    Bytes tamperedData = data;
    tamperedData.back() ^= 1;
    Bytes tamperedSig = sig;
    tamperedSig[10] ^= 0x80;
    Bytes longerData = data;
    longerData.push_back(0);
    EXPECT_FALSE(Signature::Verify(tamperedData, sig, publisher.publicPem));
    EXPECT_FALSE(Signature::Verify(longerData, sig, publisher.publicPem));
    EXPECT_FALSE(Signature::Verify(data, tamperedSig, publisher.publicPem));
    EXPECT_FALSE(Signature::Verify(data, sig, other.publicPem));

    // The empty message is a message like any other.
    const Bytes emptySig = Signature::Sign(ByteSpan{}, publisher.privatePem);
    EXPECT_TRUE(Signature::Verify(ByteSpan{}, emptySig, publisher.publicPem));
    EXPECT_FALSE(Signature::Verify(data, emptySig, publisher.publicPem));
}

TEST_F(SignatureTest, MalformedKeysAndSignaturesDoNotVerify) {
    const Bytes sig = Signature::Sign(data, publisher.privatePem);
    std::string truncatedPem = publisher.publicPem.substr(0, publisher.publicPem.size() / 2);
    std::string damagedPem = publisher.publicPem;
    damagedPem[30] = damagedPem[30] == 'A' ? 'B' : 'A';
    const std::string emptyBody = "-----BEGIN PUBLIC KEY-----\nMAA=\n-----END PUBLIC KEY-----\n";
    for (const std::string& key : {std::string(), std::string("not a key"), truncatedPem, damagedPem, emptyBody,
                                   std::string(kEcPublicPem), publisher.privatePem /* not a public key */}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(Signature::IsPublicKey(key));
        EXPECT_FALSE(Signature::Verify(data, sig, key));
    }
    for (const Bytes& s : {Bytes{}, Bytes(63, 0), Bytes(65, 0), Bytes(sig.begin(), sig.end() - 1)})
        EXPECT_FALSE(Signature::Verify(data, s, publisher.publicPem)) << s.size();

    for (const std::string& key : {std::string(), std::string("junk"), std::string(kEcPrivatePem), publisher.publicPem}) {
        EXPECT_FALSE(Signature::IsPrivateKey(key));
        EXPECT_THROW(Signature::Sign(data, key), ArgumentError);
    }
    EXPECT_TRUE(Signature::IsPrivateKey(publisher.privatePem));
    EXPECT_TRUE(Signature::IsPublicKey(publisher.publicPem));
}

TEST_F(SignatureTest, KeyFilesAreCheckedWhenRead) {
    test::TempDir dir;
    const std::string priv = dir.Write("publisher.key", publisher.privatePem);
    const std::string pub = dir.Write("publisher.pub", publisher.publicPem);
    EXPECT_EQ(Signature::ReadPrivateKeyFile(priv), publisher.privatePem);
    EXPECT_EQ(Signature::ReadPublicKeyFile(pub), publisher.publicPem);

    const std::string missing = dir.str() + "/missing.pem";
    EXPECT_THROW(Signature::ReadPrivateKeyFile(missing), IoError);
    EXPECT_THROW(Signature::ReadPublicKeyFile(missing), IoError);
    try {
        Signature::ReadPublicKeyFile(priv);
        FAIL() << "a private key was accepted as public";
    } catch (const ArgumentError& e) {
        EXPECT_THAT(e.what(), HasSubstr(priv));
    }
    EXPECT_THROW(Signature::ReadPrivateKeyFile(pub), ArgumentError);
}

}  // namespace
}  // namespace keel
