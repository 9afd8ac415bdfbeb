/*
 * Keeps a session's recent output within a byte budget and hands out copies of it under one mutex,
 * with any failure to store or copy turning the shared buffer permanently broken.
 */
#include "pty/types.h"

namespace pty {

void SessionOutputBuffer::push_untrimmed(BufferedPtyData chunk) {
  total_bytes += chunk.data.size();
  chunks.push_back(std::move(chunk));
}

void SessionOutputBuffer::push(BufferedPtyData chunk) {
  push_untrimmed(std::move(chunk));
  // Chunks of 600,000 and then 500,000 bytes exceed the budget, so the first goes and 500,000
  // remain; a lone chunk of 1,200,000 stays whole.
  while (total_bytes > SESSION_OUTPUT_MAX_BYTES && chunks.size() > 1) {
    std::size_t n = chunks.front().data.size();
    total_bytes = n > total_bytes ? 0 : total_bytes - n;
    chunks.pop_front();
  }
}

void SharedOutput::append(BufferedPtyData chunk, bool trim) {
  std::lock_guard lock(mutex);
  if (broken) return;
  try {
    if (trim)
      buffer.push(std::move(chunk));
    else
      buffer.push_untrimmed(std::move(chunk));
  } catch (...) {
    broken = true;
  }
}

void SharedOutput::end(std::int32_t code) {
  std::lock_guard lock(mutex);
  exit_code = code;
}

OutputReplay SharedOutput::replay() {
  std::lock_guard lock(mutex);
  OutputReplay out;
  // Taken before the broken check, so a replay without chunks still tells that the session ended.
  out.exit_code = exit_code;
  if (broken) return out;
  try {
    out.chunks.assign(buffer.chunks.begin(), buffer.chunks.end());
  } catch (...) {
    broken = true;
    out.chunks.clear();
  }
  return out;
}

std::vector<BufferedPtyData> SharedOutput::copy() {
  std::lock_guard lock(mutex);
  if (broken) return {};
  try {
    return {buffer.chunks.begin(), buffer.chunks.end()};
  } catch (...) {
    broken = true;
    return {};
  }
}

}  // namespace pty
