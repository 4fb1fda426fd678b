// SPDX-License-Identifier: GPL-2.0-or-later
// Two guards every layer may use. No exception may leave the module: every export, host callback
// and window procedure runs its body through guarded(), which turns an escaping exception into
// the given result. ScopeGuard runs an action when a scope ends, however it ends, so what a scope
// changed is put back even on an early return.
#pragma once

#include <utility>

template <typename Body, typename Result>
Result guarded(Body&& body, Result onException) noexcept {
    try {
        return body();
    } catch (...) {
        return onException;
    }
}

template <typename Action>
class ScopeGuard {
public:
    explicit ScopeGuard(Action action) : action_(std::move(action)) {}
    ~ScopeGuard() {
        if (armed_) action_();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

    // Undoes now, for a caller that goes on without what it had changed.
    void runNow() {
        if (armed_) action_();
        armed_ = false;
    }
    // Keeps the change, for a caller that checks the undoing itself.
    void dismiss() { armed_ = false; }

private:
    Action action_;
    bool armed_ = true;
};

// Sets a variable for the length of a scope and puts the old value back after.
template <typename T>
[[nodiscard]] auto temporaryChange(T& variable, T value) {
    T old = std::exchange(variable, std::move(value));
    return ScopeGuard([&variable, old = std::move(old)]() mutable { variable = std::move(old); });
}
