#include "upgrade_offer.h"

#include <gtest/gtest.h>

namespace {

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
