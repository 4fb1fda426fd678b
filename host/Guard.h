// No exception may leave the module: every export, host callback and window procedure runs its
// body through guarded(), which turns an escaping exception into the given result.
#pragma once

template <typename Body, typename Result>
Result guarded(Body&& body, Result onException) noexcept {
    try {
        return body();
    } catch (...) {
        return onException;
    }
}
