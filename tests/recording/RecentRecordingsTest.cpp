#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "recording/RecentRecordings.h"
#include "support/MediaTestSupport.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;

// A recording is dated by the local start time its folder is named after (with the number a
// second recording in the same second gets); any other name falls back to when its movie was
// last written, and without a movie there is no date.
TEST(RecentRecordings, AreDatedByTheirNameElseTheirMovie) {
    ScratchFolder dir;
    std::tm local{};
    local.tm_year = 2025 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 7;
    local.tm_hour = 14;
    local.tm_min = 5;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    const auto named = std::chrono::system_clock::from_time_t(std::mktime(&local));
    const struct {
        const char* folder;
        bool byName;
    } cases[] = {
        {"Recording 2025-03-07 at 14.05.09", true},  {"Recording 2025-03-07 at 14.05.09 2", true},
        {"Recording 2025-03-07 at 14.05.09 x", false}, {"Recording 2025-03-07 at 14.05.09 ", false},
        {"My take", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path folder = dir.path(c.folder);
        fs::create_directories(folder);
        EXPECT_EQ(RecentRecordings::madeAt(folder).has_value(), c.byName) << "no movie yet";
        std::ofstream(folder / "raw.mov") << "x";
        const auto made = RecentRecordings::madeAt(folder);
        ASSERT_TRUE(made);
        if (c.byName) EXPECT_EQ(*made, named);
        else EXPECT_LT(std::chrono::abs(*made - std::chrono::system_clock::now()), std::chrono::minutes(1));
    }
}

}  // namespace
}  // namespace reelwright
