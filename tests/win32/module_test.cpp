#include <gtest/gtest.h>
#include <win32layer.h>

TEST(Module, EmbeddedResourcesRegisterUnderTheirName) {
    EXPECT_NE(win32::moduleByName("send_like"), nullptr);
}
