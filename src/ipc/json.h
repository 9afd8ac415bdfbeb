#pragma once
#include <nlohmann/json.hpp>

namespace ipc {
// Key order of answers is part of the contract, so every JSON value keeps insertion order.
using Json = nlohmann::ordered_json;
}  // namespace ipc
