// Session output records without a terminal: incremental UTF-8 decoding, the
// bounded replay buffer, the sessions' processor and memory figures against ps's
// and the usage record's JSON.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "pty/manager.h"
#include "pty/resource_usage.h"
#include "pty/types.h"
#include "util/process.h"

namespace fs = std::filesystem;

namespace {

// Rows of `ps -o pid=,ppid=,%cpu=,rss=` lines.
std::vector<pty::ProcessRow> ps_rows(const std::string& listing) {
  std::vector<pty::ProcessRow> rows;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    pty::ProcessRow row;
    if (fields >> row.pid >> row.ppid >> row.cpu >> row.rss) rows.push_back(row);
  }
  return rows;
}

const std::string FFFD = "\xEF\xBF\xBD";

// Feeds `reads` one after another; answers what each yielded ("-" for nothing)
// and, at the end, what the final flush of the pending bytes gives.
std::vector<std::string> decode_reads(const std::vector<std::string>& reads) {
  std::vector<std::string> out;
  std::string pending;
  for (const auto& r : reads) out.push_back(pty::decode_pty_chunk(pending, r).value_or("-"));
  out.push_back(pending.empty() ? "" : "end:" + std::to_string(pending.size()));
  return out;
}

// The processes of the tree below `root` in `rows`.
std::set<std::uint32_t> tree_pids(const std::vector<pty::ProcessRow>& rows, std::uint32_t root) {
  std::set<std::uint32_t> tree;
  for (std::vector<std::uint32_t> stack{root}; !stack.empty();) {
    std::uint32_t q = stack.back();
    stack.pop_back();
    if (!std::any_of(rows.begin(), rows.end(), [&](const pty::ProcessRow& row) { return row.pid == q; })) continue;
    if (!tree.insert(q).second) continue;
    for (const auto& row : rows)
      if (row.ppid == q) stack.push_back(row.pid);
  }
  return tree;
}

}  // namespace

TEST(PtyDecoding, ChunksAreDecodedIncrementallyWithReplacementOfIllFormedSubparts) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"plain text", {"hello"}, {"hello", ""}},
      {"nothing at all", {""}, {"-", ""}},
      {"a character split over two reads", {"a\xE2\x82", "\xAC" "b"}, {"a", "\xE2\x82\xAC" "b", ""}},
      {"only the first bytes of a character", {"\xF0\x9F", "\x98", "\x80"}, {"-", "-", "\xF0\x9F\x98\x80", ""}},
      {"an invalid byte in the middle", {"a\xFF" "b"}, {"a" + FFFD + "b", ""}},
      {"a truncated sequence followed by ASCII", {"\xE2\x82" "A"}, {FFFD + "A", ""}},
      {"an overlong lead is one subpart per byte", {"\xF0\x80\x80"}, {FFFD + FFFD + FFFD, ""}},
      {"an overlong three-byte form of NUL", {"\xE0\x80\x80"}, {FFFD + FFFD + FFFD, ""}},
      {"the longest overlong three-byte form", {"\xE0\x9F\xBF"}, {FFFD + FFFD + FFFD, ""}},
      {"a surrogate is three subparts", {"\xED\xA0\x80"}, {FFFD + FFFD + FFFD, ""}},
      {"a stray continuation byte", {"\x80" "x"}, {FFFD + "x", ""}},
      {"output ending inside a character", {"ok\xE2\x82"}, {"ok", "end:2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_reads(c.reads), c.expected) << c.what;
}

TEST(PtyOutputBuffer, KeepsTheNewestChunksWithinTheBudget) {
  pty::SessionOutputBuffer buf;
  const std::string page(4096, 'x');
  for (std::uint64_t seq = 1; seq <= 244; ++seq) buf.push({seq, page});
  EXPECT_EQ(buf.chunks.size(), 244u);
  EXPECT_EQ(buf.total_bytes, 999'424u);
  buf.push({245, page});
  EXPECT_EQ(buf.chunks.size(), 244u);
  EXPECT_EQ(buf.chunks.front().seq, 2u);

  for (std::uint64_t seq = 246; seq <= 1000; ++seq) buf.push({seq, std::string(seq % 5000, 'y')});
  std::size_t sum = 0;
  std::uint64_t expect_seq = buf.chunks.front().seq;
  for (const auto& c : buf.chunks) {
    EXPECT_EQ(c.seq, expect_seq++);
    sum += c.data.size();
  }
  EXPECT_EQ(buf.chunks.back().seq, 1000u);
  EXPECT_EQ(sum, buf.total_bytes);
  EXPECT_LE(buf.total_bytes, pty::SESSION_OUTPUT_MAX_BYTES);
}

TEST(PtyOutputBuffer, AnOversizedChunkStaysAloneAndTheLastChunkIsNotTrimmed) {
  pty::SessionOutputBuffer buf;
  buf.push({1, "small"});
  buf.push({2, std::string(1'200'000, 'z')});
  ASSERT_EQ(buf.chunks.size(), 1u);
  EXPECT_EQ(buf.total_bytes, 1'200'000u);
  buf.push_untrimmed({3, "tail"});
  EXPECT_EQ(buf.chunks.size(), 2u);
  EXPECT_EQ(buf.total_bytes, 1'200'004u);
}

TEST(PtyResourceUsage, ProcessTreesAreSummedFromTheRows) {
  struct Case {
    const char* what;
    std::string listing;  // "pid ppid %cpu rss" lines, as ps prints them
    std::uint32_t root;
    double cpu, mem_mb;
  };
  const std::vector<Case> cases = {
      {"session and one child", "  10  1  1.5 1024\n  11 10  0.5 2048\n", 10, 2.0, 3.0},
      {"grandchildren count, and a child listed before its parent",
       "12 11 1 100\n11 10 1 100\n10 1 1 100\n99 1 50 5000\n", 10, 3.0, 300.0 / 1024},
      {"a parent cycle counts each process once", "10 11 1 1024\n11 10 1 1024\n", 10, 2.0, 2.0},
      {"no row for the session but a child that names it", "11 10 4 1024\n", 10, 4.0, 1.0},
      {"nothing of the session", "1 0 1 1\n", 10, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    auto u = pty::usage_from_rows("s", ps_rows(c.listing), c.root);
    EXPECT_DOUBLE_EQ(u.cpu_percent, c.cpu) << c.what;
    EXPECT_DOUBLE_EQ(u.memory_mb, c.mem_mb) << c.what;
  }
}

// A session listed many times (a page that sent its list with every id repeated)
// is measured once, and answered wherever it was listed, in the order asked.
TEST(PtyResourceUsage, EachSessionIsMeasuredOnceAndAnsweredInTheOrderAsked) {
  std::vector<std::pair<std::string, std::uint32_t>> listed{{"a", 10}, {"b", 20}, {"a", 10}};
  listed.insert(listed.end(), 2000, {"b", 20});
  std::map<std::string, int> measured;
  auto usage = pty::usage_in_order(listed, [&](const std::string& id, std::uint32_t pid) {
    ++measured[id];
    return pty::SessionResourceUsage{id, static_cast<double>(pid), static_cast<double>(measured.size())};
  });
  EXPECT_EQ(measured, (std::map<std::string, int>{{"a", 1}, {"b", 1}}));
  ASSERT_EQ(usage.size(), listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(usage[i].session_id, listed[i].first) << i;
    EXPECT_EQ(usage[i].cpu_percent, listed[i].second) << i;
    EXPECT_EQ(usage[i].memory_mb, listed[i].first == "a" ? 1.0 : 2.0) << i;
  }
}

// The figures read from /proc are those ps prints for the same processes, with
// either way of finding children: a tree of a program that used the processor
// for a while and then sleeps (so its share only falls slowly), a child with a
// child of its own, and a session process whose name holds ") (". ps runs
// between two reads of ours; its figures must lie between them, give or take
// its cut to tenths and the clock ticks both count a young process's lifetime in
// (at a second old, a tick moves a busy process's share by about 1 %).
TEST(PtyResourceUsage, FiguresFromProcAreThoseOfPs) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("usage-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path odd = dir / "a) b (c", burnt = dir / "burnt";
  fs::copy_file("/bin/sleep", odd, fs::copy_options::overwrite_existing);
  const std::string script =
      "sh -c 'i=0; while [ $i -lt 300000 ]; do i=$((i+1)); done; : > \"$1\"; exec sleep 60' sh \"$2\" &\n"
      "sh -c 'sleep 60 & wait' &\n"
      "exec \"$1\" 60\n";
  const char* argv[] = {"sh", "-c", script.c_str(), "sh", odd.c_str(), burnt.c_str(), nullptr};
  pid_t root = 0;
  ASSERT_EQ(::posix_spawn(&root, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      for (auto row : pty::read_process_trees({static_cast<std::uint32_t>(pid)})) ::kill(static_cast<pid_t>(row.pid), SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{root};
  const auto r = static_cast<std::uint32_t>(root);
  auto started = [&] { return fs::exists(burnt) && pty::read_process_trees({r}).size() == 4; };
  for (int i = 0; i < 3000 && !started(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(started()) << "the test's processes did not start";

  auto row_of = [](const std::vector<pty::ProcessRow>& rows, std::uint32_t pid) {
    return *std::find_if(rows.begin(), rows.end(), [&](const pty::ProcessRow& row) { return row.pid == pid; });
  };
  constexpr double TENTH = 0.1 + 1e-9;
  constexpr double TICKS_SHARE = 0.02;  // of the share itself: see above
  constexpr double PAGES_KIB = 8;       // a page or two may come or go between the reads
  auto slack = [&](double a, double b) { return TENTH + TICKS_SHARE * std::max(a, b); };
  for (auto lookup : {pty::ChildLookup::KernelLists, pty::ChildLookup::ParentLinks}) {
    SCOPED_TRACE(lookup == pty::ChildLookup::KernelLists ? "through the kernel's lists of children" : "through parent links");
    auto before = pty::read_process_trees({r}, lookup);
    auto ps = util::run_program({"ps", "-axo", "pid=", "-o", "ppid=", "-o", "%cpu=", "-o", "rss="},
                                std::chrono::seconds(10), util::DEFAULT_CAPTURE_LIMIT, {{"LC_ALL", "C"}});
    auto after = pty::read_process_trees({r}, lookup);
    ASSERT_TRUE(ps.success()) << ps.err;
    auto listed = ps_rows(ps.out);

    // The same processes: the session's and every one below it.
    const auto tree = tree_pids(listed, r);
    ASSERT_EQ(tree.size(), 4u);
    ASSERT_EQ(tree_pids(before, r), tree);
    ASSERT_EQ(tree_pids(after, r), tree);
    double most_cpu = 0;
    for (std::uint32_t pid : tree) {
      auto theirs = row_of(listed, pid), first = row_of(before, pid), second = row_of(after, pid);
      EXPECT_EQ(first.ppid, theirs.ppid) << pid;
      EXPECT_GE(theirs.cpu, std::min(first.cpu, second.cpu) - slack(first.cpu, second.cpu)) << pid;
      EXPECT_LE(theirs.cpu, std::max(first.cpu, second.cpu) + slack(first.cpu, second.cpu)) << pid;
      // A process still starting may grow between the reads; ps read it meanwhile.
      EXPECT_GE(theirs.rss, std::min(first.rss, second.rss) - PAGES_KIB) << pid;
      EXPECT_LE(theirs.rss, std::max(first.rss, second.rss) + PAGES_KIB) << pid;
      most_cpu = std::max(most_cpu, theirs.cpu);
    }
    EXPECT_GE(most_cpu, 1.0) << "the processor share was not put to the test";

    // The session's sums, each process once.
    auto one = pty::usage_from_rows("s", before, r), two = pty::usage_from_rows("s", after, r),
         by_ps = pty::usage_from_rows("s", listed, r);
    const double sum_slack = 4 * TENTH + TICKS_SHARE * std::max(one.cpu_percent, two.cpu_percent);
    EXPECT_GE(by_ps.cpu_percent, std::min(one.cpu_percent, two.cpu_percent) - sum_slack);
    EXPECT_LE(by_ps.cpu_percent, std::max(one.cpu_percent, two.cpu_percent) + sum_slack);
    EXPECT_GE(by_ps.memory_mb, std::min(one.memory_mb, two.memory_mb) - 4 * PAGES_KIB / 1024);
    EXPECT_LE(by_ps.memory_mb, std::max(one.memory_mb, two.memory_mb) + 4 * PAGES_KIB / 1024);
    EXPECT_GT(one.memory_mb, 0.5);
  }
  fs::remove_all(dir);
}

// A program with threads (an editor, a language server) starts processes from any
// of them; the kernel lists each thread's children apart. Here this test's own
// process is the root, and the child is started by a thread that stays alive
// while it is measured.
TEST(PtyResourceUsage, ProcessesStartedByAnyThreadOfAProgramCount) {
  if (pty::default_child_lookup() != pty::ChildLookup::KernelLists) GTEST_SKIP() << "no kernel lists of children";
  std::mutex m;
  std::condition_variable changed;
  pid_t child = 0;
  bool measured = false;
  std::thread starter([&] {
    const char* argv[] = {"sleep", "60", nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ);
    std::unique_lock lock(m);
    child = rc == 0 ? pid : -1;
    changed.notify_all();
    changed.wait(lock, [&] { return measured; });
  });
  std::unique_lock lock(m);
  changed.wait(lock, [&] { return child != 0; });
  ASSERT_GT(child, 0) << "the child did not start";
  const auto self = static_cast<std::uint32_t>(::getpid()), pid = static_cast<std::uint32_t>(child);
  for (auto lookup : {pty::ChildLookup::KernelLists, pty::ChildLookup::ParentLinks}) {
    SCOPED_TRACE(lookup == pty::ChildLookup::KernelLists ? "through the kernel's lists of children" : "through parent links");
    EXPECT_TRUE(tree_pids(pty::read_process_trees({self}, lookup), self).count(pid));
  }
  measured = true;
  changed.notify_all();
  lock.unlock();
  starter.join();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(PtyResourceUsage, RecordsKeepTheirKeyOrderAndWriteNonFiniteAsNull) {
  auto j = pty::to_json(pty::SessionResourceUsage{"id-1", std::nan(""), 2.5});
  EXPECT_EQ(j.dump(), R"({"sessionId":"id-1","cpuPercent":null,"memoryMb":2.5})");
  EXPECT_EQ(pty::to_json(pty::BufferedPtyData{1, "a"}).dump(), R"({"seq":1,"data":"a"})");
}
