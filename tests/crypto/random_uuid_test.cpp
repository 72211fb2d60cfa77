/*
 * Draws 200 UUIDs and checks that each one is 36 lowercase hex characters with dashes at 8, 13, 18
 * and 23. Each must have version digit 4 and a variant digit of 8, 9, a or b, and all 200 must
 * differ.
 */
#include "crypto/random_uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace tovani::crypto {
namespace {

TEST(RandomUuid, VersionFourInJavaTextForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string uuid = random_uuid();
        ASSERT_EQ(uuid.size(), 36u) << uuid;
        for (std::size_t k = 0; k < uuid.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23)
                EXPECT_EQ(uuid[k], '-') << uuid;
            else
                EXPECT_TRUE((uuid[k] >= '0' && uuid[k] <= '9') ||
                            (uuid[k] >= 'a' && uuid[k] <= 'f'))
                    << uuid;
        }
        // Index 14 is the first digit of the third group, the version.
        EXPECT_EQ(uuid[14], '4') << uuid;
        EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 200u);
}

} // namespace
} // namespace tovani::crypto
