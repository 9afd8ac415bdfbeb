// Start-up of the core: the application data folder, the database and its
// migrations, and the application state. Every failure is fatal.
#pragma once

#include <filesystem>
#include <initializer_list>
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

// The data folder, the user's alone from the first start on: created 0700 (its
// missing parents 0755), or when it exists narrowed to 0700 together with the
// folders directly in it (the program's and its web engine's, which the engine
// makes open to everyone to read). `private_folders` are then made in it, 0700,
// where missing: the folders the web engine is about to be given. Throws
// FatalError("failed to create app data dir", ...).
void prepare_app_data_dir(const std::filesystem::path& dir, std::initializer_list<const char*> private_folders = {});

// Steps 2.2 to 2.5 of the setup: prepare the folder (above), open vantorel.db
// (0600) through the pool, run the migrations, build the state.
std::shared_ptr<state::AppState> setup_app_state(const std::filesystem::path& data_dir);

}  // namespace lib
