/*
 * Tests parseServiceOptions, which turns command-line arguments into ServiceOptions. On any
 * refused argument it leaves options empty and puts text containing "usage:" in message. Paths
 * that are not given default to places under the source directory it receives, which the local
 * helper fixes at "/src" so the expected paths are known.
 */
#include "service_options.h"

#include <gtest/gtest.h>

namespace {

// Fixes the source root at "/src"; the default certificate and deployment paths below are built
// from it.
ParsedOptions parse(const std::vector<std::string>& arguments) {
    return parseServiceOptions(arguments, "/src");
}

TEST(ServiceOptionsTest, DefaultsComeFromTheSourceTree) {
    const auto parsed = parse({});
    ASSERT_TRUE(parsed.options);
    // With no arguments the port is 18443.
    EXPECT_EQ(parsed.options->port, 18443);
    EXPECT_EQ(parsed.options->certificateFile, "/src/dev-ca/server.pem");
    EXPECT_EQ(parsed.options->deploymentFile, "/src/deploy/dev.json");
    // Without --in-china or --abroad, myIp stays empty.
    EXPECT_TRUE(parsed.options->myIp.empty());
}

TEST(ServiceOptionsTest, OptionsAreRead) {
    // --in-china and --require-upgrade take no value. Every other flag here consumes the next
    // argument.
    const auto parsed = parse({"--port", "0", "--in-china", "--offer-upgrade", "1.2.3", "--require-upgrade",
                               "--token-lifetime", "60", "--data-dir", "/tmp/d", "--test-page-port", "18080"});
    ASSERT_TRUE(parsed.options) << parsed.message;
    EXPECT_EQ(parsed.options->port, 0);
    // --in-china selects chinaCallerAddress as the caller address, and --abroad selects
    // abroadCallerAddress.
    EXPECT_EQ(parsed.options->myIp, chinaCallerAddress);
    EXPECT_EQ(parsed.options->upgradeVersion, "1.2.3");
    EXPECT_TRUE(parsed.options->upgradeRequired);
    EXPECT_EQ(parsed.options->tokenLifetimeSeconds, 60);
    EXPECT_EQ(parsed.options->dataDir, "/tmp/d");
    EXPECT_EQ(parsed.options->testPagePort, 18080);
    EXPECT_EQ(parse({"--abroad"}).options->myIp, abroadCallerAddress);
    // --upgrade-signature takes a word naming a ServiceOptions::Signature value, and
    // --upgrade-without-length takes no value.
    const auto upgrade = parse({"--offer-upgrade", "2.0", "--upgrade-signature", "foreign", "--upgrade-without-length",
                                "--upgrade-installer", "/tmp/setup.exe"});
    ASSERT_TRUE(upgrade.options);
    EXPECT_EQ(upgrade.options->upgradeInstallerFile, "/tmp/setup.exe");
    EXPECT_EQ(upgrade.options->upgradeSignature, ServiceOptions::Signature::foreign);
    EXPECT_TRUE(upgrade.options->upgradeWithoutLength);
    // When no signature is given, it defaults to valid.
    EXPECT_EQ(parse({}).options->upgradeSignature, ServiceOptions::Signature::valid);
}

TEST(ServiceOptionsTest, WrongArgumentsAreRefused) {
    // Each case must be refused. The cases are: a missing value, a port above 65535, a port with
    // trailing letters, a negative lifetime, an unknown flag, an empty data dir, --require-upgrade
    // without --offer-upgrade, a non-numeric page port, and an unknown signature word.
    const std::vector<std::vector<std::string>> cases = {
        {"--port"},
        {"--port", "70000"},
        {"--port", "12ab"},
        {"--token-lifetime", "-1"},
        {"--unknown"},
        {"--data-dir", ""},
        {"--require-upgrade"},
        {"--test-page-port", "x"},
        {"--upgrade-signature", "maybe"},
    };
    for (const auto& arguments : cases) {
        const auto parsed = parse(arguments);
        // The first argument is printed to show which case failed.
        EXPECT_FALSE(parsed.options) << arguments.front();
        EXPECT_NE(parsed.message.find("usage:"), std::string::npos);
    }
    // --help also yields no options; its message is not checked here.
    EXPECT_FALSE(parse({"--help"}).options);
}

} // namespace
