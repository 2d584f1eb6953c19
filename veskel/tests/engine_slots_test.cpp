/*
 * Tests EngineSlots, which ties an id to at most one engine. reserve claims the id, a Publication
 * makes the engine reachable for the life of that object, and release frees the id. A stop may
 * come before the start and is remembered, but only within the window given to the constructor.
 * shouldRun tells the starting side whether such a stop is pending.
 */
#include "engine_slots.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine.h"
#include "loopback_servers.h"

namespace veskel {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t id = 666;

class EngineSlotsTest : public ::testing::Test {
protected:
    Logger logger{""};
    // This engine is never started; the tests only publish it.
    Engine engine{*parseConfig(testing::generalSection() + "[Proxy]\nDirect = direct\n").config, logger};
};

TEST_F(EngineSlotsTest, aStopBeforeTheStartIsHonouredOnlyWithinItsWindow) {
    EngineSlots slots(200ms);
    // stop returns false when no id is reserved, yet the request is kept, and the reserve that
    // follows sees it.
    EXPECT_FALSE(slots.stop(id)) << "nothing was reserved";
    ASSERT_TRUE(slots.reserve(id));
    EXPECT_TRUE(slots.stopAsked(id));
    {
        EngineSlots::Publication published(slots, id, engine);
        EXPECT_FALSE(published.shouldRun());
    }
    slots.release(id);

    slots.stop(id);
    // 300 ms is past the 200 ms window, so this stop has gone stale by the next reserve.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(slots.reserve(id));
    EXPECT_FALSE(slots.stopAsked(id)) << "a stop long before the start belongs to an earlier run";
    EngineSlots::Publication published(slots, id, engine);
    EXPECT_TRUE(published.shouldRun());
    EXPECT_FALSE(slots.reserve(id)) << "one engine per id";
}

TEST_F(EngineSlotsTest, anExceptionLeavingTheEngineTakesItOutOfReach) {
    EngineSlots slots;
    ASSERT_TRUE(slots.reserve(id));
    try {
        EngineSlots::Publication published(slots, id, engine);
        ASSERT_TRUE(slots.isPublished(id));
        throw std::runtime_error("escaped the event loop");
    } catch (const std::runtime_error&) {
    }
    // Leaving the Publication's scope through an exception unpublishes the engine, but the
    // reservation stays until release.
    EXPECT_FALSE(slots.isPublished(id));
    EXPECT_TRUE(slots.stop(id)) << "the id stays reserved until its proxy_start returns";
    slots.release(id);
    EXPECT_FALSE(slots.isPublished(id));
}

} // namespace
} // namespace veskel
