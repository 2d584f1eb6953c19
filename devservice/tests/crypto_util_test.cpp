/*
 * Checks the digest, Base64, random-text, password-hash and comparison helpers against fixed known
 * outputs and simple properties. It also checks that the node record cipher refuses text that is
 * not an RSA key.
 */
#include "crypto_util.h"

#include <gtest/gtest.h>

namespace {

TEST(CryptoUtilTest, KnownDigests) {
    // RFC 1321 test vectors.
    const std::vector<std::pair<std::string, std::string>> md5Cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    };
    for (const auto& [input, digest] : md5Cases) {
        EXPECT_EQ(CryptoUtil::md5Hex(input), digest) << input;
    }
    EXPECT_EQ(CryptoUtil::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CryptoUtilTest, Base64Encoding) {
    // RFC 4648 test vectors.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
    };
    for (const auto& [input, encoded] : cases) {
        EXPECT_EQ(CryptoUtil::base64Encode(input), encoded) << input;
    }
}

TEST(CryptoUtilTest, RandomTextsUseTheirAlphabet) {
    const std::string digits = CryptoUtil::randomDigits(200);
    const std::string letters = CryptoUtil::randomAlphanumeric(200);
    ASSERT_EQ(digits.size(), 200u);
    ASSERT_EQ(letters.size(), 200u);
    EXPECT_TRUE(std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }));
    EXPECT_TRUE(std::all_of(letters.begin(), letters.end(), [](char c) { return std::isalnum(c) != 0; }));
    // randomHex yields twice as many characters as its argument, so 32 gives 64.
    EXPECT_EQ(CryptoUtil::randomHex(32).size(), 64u);
    // Two 16-byte random values colliding is vanishingly unlikely, so equality would point to
    // fixed output.
    EXPECT_NE(CryptoUtil::randomHex(16), CryptoUtil::randomHex(16));
}

TEST(CryptoUtilTest, PasswordHashDependsOnTheSalt) {
    const std::string digest = CryptoUtil::md5Hex("password");
    const std::string first = CryptoUtil::passwordHash(digest, "salt-1");
    EXPECT_EQ(first, CryptoUtil::passwordHash(digest, "salt-1"));
    EXPECT_NE(first, CryptoUtil::passwordHash(digest, "salt-2"));
    EXPECT_NE(first, CryptoUtil::passwordHash(CryptoUtil::md5Hex("Password"), "salt-1"));
    // The salted result must not contain the input digest as a substring.
    EXPECT_EQ(first.find(digest), std::string::npos);
}

TEST(CryptoUtilTest, ConstantTimeEquals) {
    EXPECT_TRUE(CryptoUtil::constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(CryptoUtil::constantTimeEquals("abc", "abd"));
    // Texts of different length compare unequal, even when one is a prefix of the other.
    EXPECT_FALSE(CryptoUtil::constantTimeEquals("abc", "abcd"));
}

TEST(NodeRecordCipherTest, RefusesTextThatIsNotAnRsaKey) {
    EXPECT_THROW(NodeRecordCipher("not a key"), std::runtime_error);
}

} // namespace
