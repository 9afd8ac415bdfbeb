// Records of session output: one decoded chunk and the bounded buffer that keeps
// the newest chunks of a session for replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace pty {

// Budget of one session's replay buffer (decimal on purpose).
constexpr std::size_t SESSION_OUTPUT_MAX_BYTES = 1'000'000;

struct BufferedPtyData {
  std::uint64_t seq = 0;  // 1 for a session's first chunk, then without gaps
  std::string data;       // valid UTF-8
};

inline base::Json to_json(const BufferedPtyData& d) { return base::Json{{"seq", d.seq}, {"data", d.data}}; }

struct SessionOutputBuffer {
  std::deque<BufferedPtyData> chunks;  // oldest first
  std::size_t total_bytes = 0;

  // Appends and then drops the oldest chunks while over budget, always keeping
  // the newest one.
  void push(BufferedPtyData chunk);
  // Appends without trimming (the last chunk of a session's output).
  void push_untrimmed(BufferedPtyData chunk);
};

// What a session has written and, once its output has ended, its exit code:
// taken together, so the chunks of a replay with an exit code are all there is.
struct OutputReplay {
  std::vector<BufferedPtyData> chunks;
  std::optional<std::int32_t> exit_code;
};

// The buffer as shared by a session and its reader. A holder that fails while
// holding the mutex leaves it broken: appends are skipped and snapshots empty.
struct SharedOutput {
  std::mutex mutex;
  SessionOutputBuffer buffer;
  bool broken = false;
  // Set by the reader after its last chunk, before the exit event leaves.
  std::optional<std::int32_t> exit_code;

  void append(BufferedPtyData chunk, bool trim);
  void end(std::int32_t code);
  std::vector<BufferedPtyData> copy();
  OutputReplay replay();
};

}  // namespace pty
