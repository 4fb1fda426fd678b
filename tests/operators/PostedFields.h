// SPDX-License-Identifier: GPL-2.0-or-later
// What a message that reached the demo's outbox must hold: each named field with its value,
// or (nullopt) not posted at all.
#pragma once

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace optest {

using PostedFields = std::map<std::string, std::optional<std::string>>;

inline void expectPosted(const nlohmann::json& message, const PostedFields& fields) {
    for (const auto& [field, value] : fields) {
        if (value) {
            EXPECT_EQ(message.value(field, "(absent)"), *value) << field;
        } else {
            EXPECT_FALSE(message.contains(field)) << field << " = " << message[field];
        }
    }
}

}  // namespace optest
