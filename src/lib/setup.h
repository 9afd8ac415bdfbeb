// Start-up of the core: the application data folder, the database and its
// migrations, and the application state. Every failure is fatal.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "state/app_state.h"

namespace lib {

inline constexpr const char* APP_IDENTIFIER = "com.vantorel.app";
inline constexpr const char* DATABASE_FILE = "vantorel.db";

// A start-up failure: what() is the step's text, ": " and the cause.
class FatalError : public std::runtime_error {
 public:
  FatalError(const std::string& step, const std::string& cause) : std::runtime_error(step + ": " + cause) {}
};

// $XDG_DATA_HOME/com.vantorel.app, else ~/.local/share/com.vantorel.app.
// Throws FatalError("failed to get app data dir", ...) when neither is known.
std::filesystem::path resolve_app_data_dir();

// Steps 2.2 to 2.5 of the setup: create the folder (0700, missing parents too),
// open vantorel.db (0600) through the pool, run the migrations, build the state.
std::shared_ptr<state::AppState> setup_app_state(const std::filesystem::path& data_dir);

}  // namespace lib
