// Session output throughput against a bare read loop on a pseudo-terminal, and
// the time from pty_write of one keystroke to its echo event.
//
//   build-test/bench/pty_bench [megabytes] [keystrokes]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "commands/registry.h"
#include "ipc/dispatcher.h"
#include "pty/manager.h"
#include "pty/process.h"
#include "state/app_state.h"

using Clock = std::chrono::steady_clock;

namespace {

// Counts output bytes and lets the bench wait for a given byte or the exit event.
class BenchApp : public base::AppHandle {
 public:
  std::filesystem::path app_data_dir() const override { return "/tmp"; }

  // Counts the payload text of the output events; session_output reads it after the exit event to
  // get the size of its run.
  std::atomic<std::size_t> bytes{0};

  // Must come before the write whose echo is awaited: it clears seen_, so a call made after the
  // echo arrived would discard it and leave wait_seen blocked.
  void expect(char c) {
    std::lock_guard lock(mutex_);
    awaited_ = c;
    seen_ = false;
  }
  void wait_seen() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return seen_; });
  }
  void wait_exit() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return exited_; });
  }

 protected:
  // Has to run on another thread than the one in wait_seen or wait_exit, since those block until
  // it sets their flag. Whatever is not an exit event is taken for output with a string under
  // "data".
  void deliver_event(const std::string& event, const base::Json& payload) override {
    if (event.rfind("pty:exit:", 0) == 0) {
      std::lock_guard lock(mutex_);
      exited_ = true;
      changed_.notify_all();
      return;
    }
    const auto& data = payload["data"].get_ref<const std::string&>();
    bytes += data.size();
    // awaited_ is atomic so that this test needs no lock: in the throughput runs it stays 0 and
    // the mutex is left alone for each chunk of output.
    if (awaited_ && data.find(awaited_) != std::string::npos) {
      std::lock_guard lock(mutex_);
      seen_ = true;
      changed_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<char> awaited_{0};
  bool seen_ = false;
  bool exited_ = false;
};

// yes repeats the line endlessly and head ends the stream after exactly `bytes` bytes. Readers
// still count what arrives, because a terminal may turn each newline into two characters.
std::vector<std::string> writer_args(std::size_t bytes) {
  return {"-c", "yes 'the quick brown fox jumps over the lazy dog 0123456789' | head -c " + std::to_string(bytes)};
}

// Gives the baseline: the time from just before the child starts until the terminal has no more to
// read, with the bytes received in `got`.
double raw_read_loop(std::size_t bytes, std::size_t& got) {
  pty::PtyPair pair = pty::open_pty(220, 50);
  pty::PtyCommand cmd{"/bin/sh", writer_args(bytes), "/tmp", pty::current_environment()};
  auto t0 = Clock::now();
  pid_t pid = pty::start_on_slave(pair.slave.get(), cmd);
  // The parent's copy of the slave has to go: while it is open the terminal still has a writer's
  // end, and the read loop below would not see the end of output when the child exits.
  pair.slave.reset();
  // A plain blocking read loop: the least any reader of this terminal can do.
  int flags = ::fcntl(pair.master.get(), F_GETFL);
  ::fcntl(pair.master.get(), F_SETFL, flags & ~O_NONBLOCK);
  char buf[pty::PTY_READ_BYTES];
  got = 0;
  for (;;) {
    ssize_t n = ::read(pair.master.get(), buf, sizeof buf);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    // Only an interrupted read is retried. Zero or another error ends the loop; Linux reports EIO
    // on the master once the last slave end is closed.
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  // Taken before waitpid, so reaping the child is not counted.
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  int status;
  ::waitpid(pid, &status, 0);
  return secs;
}

// Runs the same writer through a PtyManager session, timed from just before the spawn to the exit
// event, so that shell start-up counts here as it does in raw_read_loop.
double session_output(std::size_t bytes, std::size_t& got) {
  auto app = std::make_shared<BenchApp>();
  pty::PtyManager manager;
  auto launch = pty::prepare_launch("/bin/sh");
  auto t0 = Clock::now();
  std::string id = manager.spawn(pty::SessionKind::Terminal, std::nullopt, launch, writer_args(bytes), "/tmp", {},
                                 220, 50, app);
  app->wait_exit();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  got = app->bytes;
  manager.kill(id);
  return secs;
}

void keystroke_latency(int keystrokes) {
  auto app = std::make_shared<BenchApp>();
  auto st = state::AppState::create(nullptr);
  ipc::Dispatcher dispatcher(commands::command_table(), st, app);
  std::string id;
  {
    auto launch = pty::prepare_launch("/bin/sh");
    // Raw mode hands cat each byte without waiting for a newline, and -echo leaves cat as the only
    // source of the reply. "ready" is printed after stty, so seeing it means both settings are in
    // force.
    id = st->pty_manager->lock()->spawn(pty::SessionKind::Terminal, std::nullopt, launch,
                                        {"-c", "stty raw -echo; echo ready; exec cat"}, "/tmp", {}, 220, 50, app);
  }
  app->expect('y');  // from "ready"
  app->wait_seen();

  auto pty_write = [&](const std::string& data) {
    std::promise<void> answered;
    dispatcher.dispatch("pty_write", base::Json{{"sessionId", id}, {"data", data}},
                        [&](bool, const ipc::Answer&) { answered.set_value(); });
    return answered.get_future();
  };
  std::vector<double> micros;
  // Neighbouring keys differ, also where the 25 letters wrap (key 24 is z, key 25 is a again), so
  // the previous key's echo cannot pass for the current one.
  const std::string keys = "abcdefghijklmnopqrstuvwxz";
  for (int i = 0; i < keystrokes; ++i) {
    char key = keys[static_cast<std::size_t>(i) % keys.size()];
    app->expect(key);
    auto t0 = Clock::now();
    auto answered = pty_write(std::string(1, key));
    app->wait_seen();
    // The sample ends at the echo event; the command's own answer is awaited afterwards, outside
    // the measured time, before the next key is sent.
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    answered.wait();
  }
  std::sort(micros.begin(), micros.end());
  // Picks from the sorted samples by rounding the rank down: with 2000 samples the median is index
  // 999 (0.5 * 1999 = 999.5) and p99 is index 1979.
  auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  std::printf("keystroke echo (pty_write -> pty:data), %d keystrokes: median %.1f us, p99 %.1f us, max %.1f us\n",
              keystrokes, at(0.5), at(0.99), micros.back());
  st->pty_manager->lock()->kill(id);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  int keystrokes = argc > 2 ? std::atoi(argv[2]) : 2000;
  // Decimal megabytes, matching the division by 1e6 below: the default 200 gives 200,000,000
  // bytes.
  const std::size_t bytes = megabytes * 1'000'000;
  ::setenv("SHELL", "/bin/sh", 1);  // a quick login-shell probe; not what is measured

  // Alternate the two a few times and keep the best run of each, so that neither
  // profits from running second or suffers from a neighbour's burst.
  constexpr int ROUNDS = 3;
  std::size_t raw_bytes = 0, session_bytes = 0;
  // Larger than a real run's time, so the first round replaces it. The byte counts are those of
  // the last round, while the times are the best of the three.
  double raw = 1e300, session = 1e300;
  for (int round = 0; round < ROUNDS; ++round) {
    raw = std::min(raw, raw_read_loop(bytes, raw_bytes));
    session = std::min(session, session_output(bytes, session_bytes));
  }
  double raw_mbs = raw_bytes / raw / 1e6, session_mbs = session_bytes / session / 1e6;
  std::printf("raw read loop: %zu bytes in %.3f s = %.1f MB/s\n", raw_bytes, raw, raw_mbs);
  std::printf("session:       %zu bytes in %.3f s = %.1f MB/s\n", session_bytes, session, session_mbs);
  // Below 1 the session is slower: 0.80 means it delivers 80% of the bare loop's rate.
  std::printf("ratio session/raw: %.2f\n", session_mbs / raw_mbs);
  keystroke_latency(keystrokes);
  return 0;
}
