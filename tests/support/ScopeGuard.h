// Runs an action when the scope ends, however it ends: a test that swaps the layer's clock or
// front-end puts the old one back even when an assertion returns early, so no dead object stays
// installed for the tests that follow.
#pragma once

#include <utility>

namespace testing_support {

template <typename Action>
class ScopeGuard {
public:
    explicit ScopeGuard(Action action) : action_(std::move(action)) {}
    ~ScopeGuard() {
        if (armed_) action_();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

    // Undoes now, for a test that goes on without what it had installed.
    void runNow() {
        if (armed_) action_();
        armed_ = false;
    }
    // For a test that checks the undoing itself.
    void dismiss() { armed_ = false; }

private:
    Action action_;
    bool armed_ = true;
};

}  // namespace testing_support
