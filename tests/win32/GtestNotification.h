// SPDX-License-Identifier: GPL-2.0-or-later
// GoogleTest's Notification serves only GoogleTest's own tests; the MinGW toolchain's thread
// model lacks the std::mutex its usual one is built on, so an empty one takes its place.
#pragma once
#ifdef __cplusplus
namespace testing::internal {
class Notification {
public:
    void Notify() {}
    void WaitForNotification() {}
};
}  // namespace testing::internal
#endif
