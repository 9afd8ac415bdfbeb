// The JSON value every layer passes around: command arguments and answers, event
// payloads, records.
#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace base {
// Key order of answers is part of the contract, so every JSON value keeps insertion order.
using Json = nlohmann::ordered_json;

// The text, or null when there is none.
inline Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace base
