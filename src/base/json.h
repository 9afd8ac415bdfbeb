// The JSON value every layer passes around: command arguments and answers, event
// payloads, records.
#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace base {
// Key order of answers is part of the contract, so every JSON value keeps insertion order.
using Json = nlohmann::ordered_json;

// The text, or null when there is none.
inline Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Appends `text` (valid UTF-8) as a JSON string, quoted and escaped exactly as
// Json::dump writes it.
void append_json_string(std::string& out, std::string_view text);
}  // namespace base
