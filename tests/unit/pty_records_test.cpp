// Session output records without a terminal: incremental UTF-8 decoding, the
// bounded replay buffer, process-listing parsing and the usage record's JSON.
#include <gtest/gtest.h>

#include <cmath>

#include "pty/manager.h"
#include "pty/resource_usage.h"
#include "pty/types.h"

namespace {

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

TEST(PtyResourceUsage, ProcessTreesAreSummedFromTheListing) {
  struct Case {
    const char* what;
    std::string listing;
    std::uint32_t root;
    double cpu, mem_mb;
  };
  const std::vector<Case> cases = {
      {"session and one child", "  10  1  1.5 1024\n  11 10  0.5 2048\n", 10, 2.0, 3.0},
      {"grandchildren count, and a child listed before its parent",
       "12 11 1 100\n11 10 1 100\n10 1 1 100\n99 1 50 5000\n", 10, 3.0, 300.0 / 1024},
      {"a parent cycle counts each process once", "10 11 1 1024\n11 10 1 1024\n", 10, 2.0, 2.0},
      {"malformed lines contribute nothing", "10 1 1 1024\n11 10 1\n-12 10 1 1024\n13 10 x 1\n+14 10 1 1024\n",
       10, 2.0, 2.0},
      {"no row for the session but a child that names it", "11 10 4 1024\n", 10, 4.0, 1.0},
      {"nothing of the session", "1 0 1 1\n", 10, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    auto u = pty::usage_from_listing("s", c.listing, c.root);
    EXPECT_DOUBLE_EQ(u.cpu_percent, c.cpu) << c.what;
    EXPECT_DOUBLE_EQ(u.memory_mb, c.mem_mb) << c.what;
  }
  EXPECT_TRUE(pty::parse_process_rows("4294967296 1 0 0\n").empty());
}

TEST(PtyResourceUsage, RecordsKeepTheirKeyOrderAndWriteNonFiniteAsNull) {
  auto j = pty::to_json(pty::SessionResourceUsage{"id-1", std::nan(""), 2.5});
  EXPECT_EQ(j.dump(), R"({"sessionId":"id-1","cpuPercent":null,"memoryMb":2.5})");
  EXPECT_EQ(pty::to_json(pty::BufferedPtyData{1, "a"}).dump(), R"({"seq":1,"data":"a"})");
}
