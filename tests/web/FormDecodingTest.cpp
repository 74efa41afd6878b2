#include "web/SettingsForm.h"

#include <gtest/gtest.h>

namespace {

TEST(FormDecoding, BodyBecomesLinesOfNameAndValue) {
    struct Case {
        const char* body;
        const char* lines;
    } cases[] = {
        {"password=pw&portNo=2000", "password=pw\nportNo=2000"},
        {"organization=Burn+Lab+%232", "organization=Burn Lab #2"},
        {"a=%41%62%3d%26", "a=Ab=&"},
        {"name=M%C3%BCller", "name=M__ller"},  // bytes of 128 and more
        {"a=%4", "a=%4"},
        {"a=%zz1", "a=%zz1"},
        {"a=1\r\nb=2", "a=1\nb=2"},
        {"a=1\rb=2", "a=1\nb=2"},
        // A decoded line end stays in its value: no field sets another.
        {"organization=ACME%0DhttpDir=/", "organization=ACME\x1A" "httpDir=/"},
        {"a=x%0D%0Ab=2", "a=x\x1A\x1A" "b=2"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeForm(c.body).str(), c.lines) << c.body;
}

}  // namespace
