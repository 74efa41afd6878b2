#include "foundation/String.h"

#include <gtest/gtest.h>
#include <strings.h>

namespace {

int sign(int value) { return (value > 0) - (value < 0); }

// The settings table is sorted and searched in this order, so it has to agree with strcasecmp.
TEST(CompareIgnoreCase, OrdersAsStrcasecmp) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"", "", 0},
        {"logDir", "LOGDIR", 0},
        {"a", "", 1},
        {"cdrecord", "cdrecordArgs", -1},
        {"DVDSupport", "dvd+rw-formatPath", 1},  // 's' after '+'
        {"device.X-1.CD", "device.x-1.cd-r", -1},
        {"_x", "Ax", -1},  // '_' sorts before 'a', though after 'A'
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(compareIgnoreCase(c.a, c.b)), c.order) << c.a << " / " << c.b;
        EXPECT_EQ(sign(strcasecmp(c.a, c.b)), c.order) << c.a << " / " << c.b;
        EXPECT_EQ(sign(compareIgnoreCase(c.b, c.a)), -c.order) << c.b << " / " << c.a;
    }
}

}  // namespace
