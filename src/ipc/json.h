#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace ipc {
// Key order of answers is part of the contract, so every JSON value keeps insertion order.
using Json = nlohmann::ordered_json;

// The text, or null when there is none.
inline Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace ipc
