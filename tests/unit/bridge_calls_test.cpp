// The page bridge's check of the app:// requests that carry large calls: which
// request is one, the relay's token, the address of a part and the order of parts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lib/bridge_calls.h"

using namespace lib;

// Tests the decisions taken on a large call that arrives in parts, using plain values and no
// running view. A request is judged by its path, method, token, sender and address, and a good one
// yields a part with the call's number, the part's offset and the call's total size. `next_part`
// then weighs such a part against the progress made so far, which the caller passes in. The token
// comparison is checked by itself as well, both for its answers and for the bytes it reads.
TEST(BridgeCalls, TheTokenMustBeShownWholeAndExactly) {
  const std::string token = "3f2b9c1e-7a41-4d2e-9b5f-0c6d8e1a2b3c";
  struct Case {
    const char* given;
    bool same;
  } cases[] = {
      {"3f2b9c1e-7a41-4d2e-9b5f-0c6d8e1a2b3c", true},
      {nullptr, false},
      {"", false},
      {"3f2b9c1e-7a41-4d2e-9b5f-0c6d8e1a2b3", false},    // one short
      {"3f2b9c1e-7a41-4d2e-9b5f-0c6d8e1a2b3cc", false},  // one more
      {"3f2b9c1e-7a41-4d2e-9b5f-0c6d8e1a2b3d", false},   // the last wrong
      {"4f2b9c1e-7a41-4d2e-9b5f-0c6d8e1a2b3c", false},   // the first wrong
      {"3F2B9C1E-7A41-4D2E-9B5F-0C6D8E1A2B3C", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_token(c.given, token), c.same) << (c.given ? c.given : "(none)");
}

// A comparison that stops at the first wrong byte answers a guess with its first
// byte wrong sooner than one with only its last wrong, and so tells whoever guesses
// how much of the token they have. Counted, not timed: every guess of the token's
// length has all its bytes read, whichever of them is wrong.
TEST(BridgeCalls, TheTokenComparisonReadsEveryByteWhicheverIsWrong) {
  // Can be indexed like the bytes it wraps, which is what the comparison needs. The counter is
  // held by reference, so reads are still seen here if the comparison works on a copy.
  struct Counted {
    const std::string& bytes;
    std::size_t& reads;
    char operator[](std::size_t i) const {
      ++reads;
      return bytes[i];
    }
  };
  const std::string token = "3f2b9c1e-7a41-4d2e-9b5f-0c6d8e1a2b3c";
  // Runs one round more than the token has bytes; in that last round nothing is altered, so the
  // right guess is counted too.
  for (std::size_t wrong = 0; wrong <= token.size(); ++wrong) {
    std::string guess = token;
    // Flipping the lowest bit is sure to give a different byte.
    if (wrong < token.size()) guess[wrong] ^= 1;
    std::size_t reads = 0;
    bool same = same_bytes_in_constant_time(Counted{guess, reads}, guess.size(), token);
    EXPECT_EQ(same, wrong == token.size()) << wrong;
    // An exact count: fewer reads would mean stopping early, more would mean reading some byte
    // again.
    EXPECT_EQ(reads, token.size()) << "with byte " << wrong << " wrong";
  }
}

// An empty expected token has to be refused separately, as the last check does: an empty token
// shown would otherwise equal it.
TEST(BridgeCalls, OnlyAPostWithTheTokenFromTheOwnViewIsACallAndItsAddressMustNameOnePart) {
  const std::string token = "t-0123456789";
  const char* at_zero = "app://localhost/__bridge/call?upload=3&at=0&total=120";
  // The request's values are path, method, token, whether it comes from the own view, and the full
  // address. A different path makes it no call at all, while the right path with a wrong method,
  // token or sender is forbidden. The query must hold upload, at and total once each, in whatever
  // order, as plain digits: "upload=3&at=0&total=120" gives {3, 0, 120}. The overlong total has 20
  // digits and is beyond 18446744073709551615, the most that 64 bits hold.
  struct Case {
    const char* what;
    CallRequest request;
    CallRequestVerdict verdict;
    CallPart part{};
  } cases[] = {
      {"a part", {"/__bridge/call", "POST", "t-0123456789", true, at_zero}, CallRequestVerdict::Part, {3, 0, 120}},
      {"in any order", {"/__bridge/call", "POST", "t-0123456789", true, "app://localhost/__bridge/call?total=9&at=4&upload=1"},
       CallRequestVerdict::Part, {1, 4, 9}},
      {"a file of the page", {"/index.html", "GET", nullptr, true, "app://localhost/index.html"}, CallRequestVerdict::NotACall},
      {"a path that only starts so", {"/__bridge/call/x", "POST", "t-0123456789", true, at_zero}, CallRequestVerdict::NotACall},
      {"without the token", {"/__bridge/call", "POST", nullptr, true, at_zero}, CallRequestVerdict::Forbidden},
      {"a wrong token", {"/__bridge/call", "POST", "t-0123456788", true, at_zero}, CallRequestVerdict::Forbidden},
      {"an empty token", {"/__bridge/call", "POST", "", true, at_zero}, CallRequestVerdict::Forbidden},
      {"a GET", {"/__bridge/call", "GET", "t-0123456789", true, at_zero}, CallRequestVerdict::Forbidden},
      {"from another view or page", {"/__bridge/call", "POST", "t-0123456789", false, at_zero}, CallRequestVerdict::Forbidden},
      {"no query", {"/__bridge/call", "POST", "t-0123456789", true, "app://localhost/__bridge/call"}, CallRequestVerdict::Malformed},
      {"a number missing", {"/__bridge/call", "POST", "t-0123456789", true, "app://localhost/__bridge/call?upload=3&at=0"},
       CallRequestVerdict::Malformed},
      {"a name twice", {"/__bridge/call", "POST", "t-0123456789", true,
                        "app://localhost/__bridge/call?upload=3&at=0&total=120&at=4"}, CallRequestVerdict::Malformed},
      {"a name twice, one missing", {"/__bridge/call", "POST", "t-0123456789", true,
                                     "app://localhost/__bridge/call?upload=3&upload=4&total=120"}, CallRequestVerdict::Malformed},
      {"another name", {"/__bridge/call", "POST", "t-0123456789", true, "app://localhost/__bridge/call?upload=3&at=0&size=120"},
       CallRequestVerdict::Malformed},
      {"a pair without a value", {"/__bridge/call", "POST", "t-0123456789", true,
                                  "app://localhost/__bridge/call?upload=3&at&total=120"}, CallRequestVerdict::Malformed},
      {"an empty value", {"/__bridge/call", "POST", "t-0123456789", true, "app://localhost/__bridge/call?upload=&at=0&total=120"},
       CallRequestVerdict::Malformed},
      {"a negative number", {"/__bridge/call", "POST", "t-0123456789", true,
                             "app://localhost/__bridge/call?upload=3&at=-1&total=120"}, CallRequestVerdict::Malformed},
      {"a number with more after it", {"/__bridge/call", "POST", "t-0123456789", true,
                                       "app://localhost/__bridge/call?upload=3&at=0&total=120x"}, CallRequestVerdict::Malformed},
      {"a number too large", {"/__bridge/call", "POST", "t-0123456789", true,
                              "app://localhost/__bridge/call?upload=3&at=0&total=99999999999999999999"}, CallRequestVerdict::Malformed},
  };
  for (const auto& c : cases) {
    CheckedCallRequest checked = check_call_request(c.request, token);
    EXPECT_EQ(checked.verdict, c.verdict) << c.what;
    // The part has a meaning only with this verdict, so for the others it is not compared.
    if (c.verdict == CallRequestVerdict::Part) {
      EXPECT_EQ(checked.part, c.part) << c.what;
    }
  }
  // Before the relay has a token there is none to show.
  EXPECT_EQ(check_call_request({"/__bridge/call", "POST", "", true, at_zero}, "").verdict, CallRequestVerdict::Forbidden);
}

TEST(BridgeCalls, APartMustFollowTheLastOfItsCallOrStartANewOne) {
  // Call 7 of 100 bytes, 40 of them received, with no part being read at the moment. The part that
  // fits next is therefore {7, 40, 100}.
  const UploadProgress halfway{7, 100, 40, false};
  // A part at offset 0 starts a call even when another is unfinished, as {8, 0, 50} does.
  // Otherwise number, offset and total must all match: offset 20 would repeat bytes and 60 would
  // leave a gap. While the last part is still being read, even the fitting one is refused. The
  // limit is inclusive: a total of MAX_CALL_BYTES may start and one byte more may not, which is
  // known from the first part on.
  struct Case {
    const char* what;
    std::optional<UploadProgress> upload;
    CallPart part;
    PartVerdict verdict;
  } cases[] = {
      {"the first part", std::nullopt, {7, 0, 100}, PartVerdict::Starts},
      {"the next part", halfway, {7, 40, 100}, PartVerdict::Continues},
      {"a new call in place of the last", halfway, {8, 0, 50}, PartVerdict::Starts},
      {"a part with nothing before it", std::nullopt, {7, 40, 100}, PartVerdict::OutOfOrder},
      {"a part of another call", halfway, {8, 40, 100}, PartVerdict::OutOfOrder},
      {"a part of another size", halfway, {7, 40, 101}, PartVerdict::OutOfOrder},
      {"a part sent again", halfway, {7, 20, 100}, PartVerdict::OutOfOrder},
      {"a part ahead of its turn", halfway, {7, 60, 100}, PartVerdict::OutOfOrder},
      {"a part while the last is read", UploadProgress{7, 100, 40, true}, {7, 40, 100}, PartVerdict::OutOfOrder},
      {"the largest call", std::nullopt, {7, 0, MAX_CALL_BYTES}, PartVerdict::Starts},
      {"a call larger than that", std::nullopt, {7, 0, MAX_CALL_BYTES + 1}, PartVerdict::TooLarge},
      {"a later part of one", UploadProgress{7, MAX_CALL_BYTES + 1, 40, false}, {7, 40, MAX_CALL_BYTES + 1},
       PartVerdict::TooLarge},
  };
  for (const auto& c : cases) EXPECT_EQ(next_part(c.upload, c.part), c.verdict) << c.what;
}
