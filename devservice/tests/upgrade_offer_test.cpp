/*
 * Tests how UpgradeOffer fills its download folder for a configured upgrade version. It always
 * writes an installer named after the version. Depending on the signature option, it also writes a
 * detached SHA-256 signature that verifies against the signing key, one that does not, or none.
 * The tests also cover a given installer copied unchanged, construction throwing on a missing
 * installer or signing key, and UpgradeOffer::isOlder comparing versions part by part. Each
 * file-writing test works in its own randomly named temporary folder and removes it at the end.
 */
#include "upgrade_offer.h"

#include <fstream>
#include <iterator>
#include <memory>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "crypto_util.h"
#include "service_options.h"

namespace {

// Reads the file whole and in binary, so installer bytes compare exactly; a file that cannot be
// opened yields an empty string rather than an error.
std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Checks a detached SHA-256 signature the way any OpenSSL user would, with the public half of the PEM key.
bool signatureMatches(const std::string& privateKeyPem, const std::string& data, const std::string& signature) {
    // Only a private key is on hand, so it is parsed here and EVP_DigestVerifyInit verifies with
    // its public half.
    BIO* input = BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(input, nullptr, nullptr, nullptr);
    BIO_free(input);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // The && chain stops early, so verification runs only when both the key and the context were
    // created; any failure reads as false.
    const bool valid =
        key && context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return valid;
}

// Runs one case per signature option; for each, the installer must exist, and the .sig file must
// exist only when the case expects it to be served.
TEST(UpgradeOfferTest, InstallerSignatureFollowsTheSwitch) {
    const auto folder = std::filesystem::temp_directory_path() / ("upgrade-offer-" + CryptoUtil::randomHex(8));
    std::filesystem::create_directories(folder);
    const std::string signingKey = CryptoUtil::newRsaPrivateKeyPem();
    std::ofstream(folder / "signing.key") << signingKey;
    struct Case {
        ServiceOptions::Signature signature;
        bool sigServed;
        bool sigValid;
    };
    // The foreign case serves a .sig file that the test's own key must reject; the none case
    // serves no .sig file at all.
    const std::vector<Case> cases = {{ServiceOptions::Signature::valid, true, true},
                                     {ServiceOptions::Signature::foreign, true, false},
                                     {ServiceOptions::Signature::none, false, false}};
    int run = 0;
    for (const auto& item : cases) {
        ServiceOptions options;
        // run is incremented here, so the number streamed into a failure message is the 1-based
        // case number, e.g. 2 for the foreign case.
        options.dataDir = folder / std::to_string(run++);
        options.upgradeVersion = "2.0.0";
        options.upgradeSignature = item.signature;
        options.signingKeyFile = folder / "signing.key";
        const UpgradeOffer offer(options);
        const auto installer = offer.downloadFolder() / "Quorine-Setup-2.0.0.exe";
        const auto sig = offer.downloadFolder() / "Quorine-Setup-2.0.0.exe.sig";
        ASSERT_TRUE(std::filesystem::exists(installer));
        EXPECT_EQ(std::filesystem::exists(sig), item.sigServed) << run;
        // Verification is only attempted when a signature file is expected, because readAll of a
        // missing file would give an empty signature.
        if (item.sigServed) {
            EXPECT_EQ(signatureMatches(signingKey, readAll(installer), readAll(sig)), item.sigValid) << run;
        }
    }
    std::filesystem::remove_all(folder);
}

// A real installer named by the option is offered as it is, its detached signature over its own bytes; a missing
// one stops the service from starting.
TEST(UpgradeOfferTest, AGivenInstallerIsOfferedAsItIs) {
    const auto folder = std::filesystem::temp_directory_path() / ("upgrade-offer-" + CryptoUtil::randomHex(8));
    std::filesystem::create_directories(folder);
    const std::string signingKey = CryptoUtil::newRsaPrivateKeyPem();
    std::ofstream(folder / "signing.key") << signingKey;
    // The random suffix makes the content unique, so an equal copy shows the given file's bytes
    // were served and not a generated installer.
    const std::string content = "MZ a real installer " + CryptoUtil::randomHex(16);
    std::ofstream(folder / "setup.exe", std::ios::binary) << content;
    ServiceOptions options;
    options.dataDir = folder / "data";
    options.upgradeVersion = "1.0.1";
    options.signingKeyFile = folder / "signing.key";
    options.upgradeInstallerFile = folder / "setup.exe";
    const UpgradeOffer offer(options);
    EXPECT_EQ(readAll(offer.downloadFolder() / "Quorine-Setup-1.0.1.exe"), content);
    EXPECT_TRUE(signatureMatches(signingKey, content, readAll(offer.downloadFolder() / "Quorine-Setup-1.0.1.exe.sig")));

    // Only the installer path changes and the signing key file still exists, so the expected throw
    // comes from the absent installer.
    options.upgradeInstallerFile = folder / "absent.exe";
    EXPECT_THROW(UpgradeOffer{options}, std::runtime_error);
    std::filesystem::remove_all(folder);
}

// The key path lies inside a data folder that is never created, so the signing key cannot be read
// and construction must throw.
TEST(UpgradeOfferTest, MissingSigningKeyIsNamed) {
    ServiceOptions options;
    options.dataDir = std::filesystem::temp_directory_path() / ("upgrade-offer-" + CryptoUtil::randomHex(8));
    options.upgradeVersion = "2.0.0";
    options.signingKeyFile = options.dataDir / "absent.key";
    EXPECT_THROW(UpgradeOffer{options}, std::runtime_error);
    // Removes whatever the failed constructor may have created under the data folder.
    std::filesystem::remove_all(options.dataDir);
}

// The test expects parts to compare as numbers, so 1.9 is older than 1.10, and missing trailing
// parts to count as zero, so 2.0 and 2.0.0 are equal. An unreadable version such as "", "abc" or
// "1..0" is older than a readable one, and a readable version is not older than the unreadable
// "x".
TEST(UpgradeOfferTest, VersionComparison) {
    struct Case {
        std::string version;
        std::string than;
        bool older;
    };
    const std::vector<Case> cases = {
        {"1.0.0", "1.0.1", true}, {"1.9", "1.10", true},     {"1.10", "1.9", false}, {"2.0", "2.0.0", false},
        {"2.0.0", "2.0", false},  {"1.0.0", "1.0.0", false}, {"", "1.0", true},      {"abc", "1.0", true},
        {"1..0", "1.0", true},    {"1.0", "x", false},       {"0.9.9", "1", true},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(UpgradeOffer::isOlder(item.version, item.than), item.older) << item.version << " < " << item.than;
    }
}

} // namespace
