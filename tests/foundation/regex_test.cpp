/*
 * Exercises the QLTP_regex wrapper through its C functions: compiling, with optional dot-all and
 * an error text, matching into a fixed vector of QLTP_REGEX_OVECSIZE offsets, shared sets of
 * compiled patterns, and saved images that compile back. Every pattern here is held by the Regex
 * alias, a unique_ptr whose deleter calls QLTP_regex_free, so a failed assertion does not leave a
 * pattern behind. A match is read from the return value of exec together with start and end byte
 * pairs. The return value is 0 for no match or bad arguments, and otherwise one more than the
 * highest group set, capped at the number of pairs. The backtracking test times two sizes of each
 * case with the thread CPU helpers of cpu_time.h.
 */
#include "foundation/regex.h"

#include <gtest/gtest.h>

#include "cpu_time.h"
#include "small_stack.h"
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// unique_ptr calls the deleter only for a non-null pointer; tests that call QLTP_regex_free
// themselves also hand it null or a refused image.
struct RegexDeleter {
  void operator()(QLTP_regex* re) const { QLTP_regex_free(re); }
};
using Regex = std::unique_ptr<QLTP_regex, RegexDeleter>;

// A length of -1 makes the pattern run to its NUL. This three-argument call leaves out the error
// buffer and its size, which BadPatternGivesNullAndAMessage passes. A failed compile yields an
// empty Regex, which the tests check with ASSERT_TRUE.
Regex Compile(const char* pattern, int options = 0) {
  return Regex(QLTP_regex_compile(pattern, -1, options));
}

// Traced on "zzabbb!": the match starts at byte 2 and ends before the '!' at 6. Group 1 is the 'a'
// at 2..3, the optional (x) takes no part and keeps -1,-1, and group 3 is "bbb" at 3..6. The
// return value 4 is the highest group set plus one, and the first pair past the groups, ov[8], is
// -1 as well.
TEST(RegexTest, MatchFillsThirtyOffsetsWithUnsetGroupsAsMinusOne) {
  Regex re = Compile("(a)(x)?(b+)");
  ASSERT_TRUE(re);
  int ov[QLTP_REGEX_OVECSIZE];
  ASSERT_EQ(QLTP_regex_exec(re.get(), "zzabbb!", -1, 0, ov), 4);
  EXPECT_EQ(ov[0], 2);
  EXPECT_EQ(ov[1], 6);
  EXPECT_EQ(ov[2], 2);
  EXPECT_EQ(ov[3], 3);
  EXPECT_EQ(ov[4], -1);
  EXPECT_EQ(ov[5], -1);
  EXPECT_EQ(ov[6], 3);
  EXPECT_EQ(ov[7], 6);
  EXPECT_EQ(ov[8], -1);
  EXPECT_EQ(QLTP_regex_capture_count(re.get()), 3);
}

// A length of -1 means the subject runs to its NUL. With start 2 in "abab" the search begins at
// the second 'a' and finds the 'b' at 3. A start beyond the length, a negative start, a null
// pattern or a null subject each give 0, just like a text with no match. A null offset vector
// still lets the match count come back.
TEST(RegexTest, NoMatchStartOffsetsAndLengthsAreRespected) {
  Regex re = Compile("b+");
  int ov[QLTP_REGEX_OVECSIZE];
  EXPECT_EQ(QLTP_regex_exec(re.get(), "aaa", 3, 0, ov), 0);
  EXPECT_EQ(ov[0], -1);
  EXPECT_EQ(QLTP_regex_exec(re.get(), "abab", 4, 2, ov), 1);
  EXPECT_EQ(ov[0], 3);
  EXPECT_EQ(QLTP_regex_exec(re.get(), "aab", 2, 0, ov), 0);  // the b lies beyond len
  EXPECT_EQ(QLTP_regex_exec(re.get(), "ab", 2, 3, ov), 0);   // start past the end
  EXPECT_EQ(QLTP_regex_exec(re.get(), "ab", 2, -1, ov), 0);
  EXPECT_EQ(QLTP_regex_exec(nullptr, "ab", 2, 0, ov), 0);
  EXPECT_EQ(QLTP_regex_exec(re.get(), nullptr, 2, 0, ov), 0);
  EXPECT_EQ(QLTP_regex_exec(re.get(), "b", -1, 0, nullptr), 1);
}

// Twenty groups need 21 pairs, but the vector holds 15 (30 ints). So exec returns 15, the value
// for a full vector, and fills pairs up to group 14, which matches the fourteenth 'a' at 13..14.
TEST(RegexTest, MoreGroupsThanPairsReportsAFullVector) {
  std::string pattern;
  for (int i = 0; i < 20; ++i) pattern += "(a)";
  Regex re = Compile(pattern.c_str());
  int ov[QLTP_REGEX_OVECSIZE];
  EXPECT_EQ(QLTP_regex_exec(re.get(), std::string(20, 'a').c_str(), -1, 0, ov), 15);
  EXPECT_EQ(ov[28], 13);
  EXPECT_EQ(ov[29], 14);
}

// Patterns compile in UTF-8 mode, so '.' spans the whole two-byte character and ov[1] is 2, not 1.
// A class range is read as characters: both two-byte characters of the third subject fall inside
// it and the 'x' does not, so the match ends at byte 4.
TEST(RegexTest, CompilesInUtf8ModeWithOptionalDotAll) {
  Regex dot = Compile("^.$");
  int ov[QLTP_REGEX_OVECSIZE];
  EXPECT_EQ(QLTP_regex_exec(dot.get(), "\xC3\xA9", -1, 0, ov), 1);  // one character, two bytes
  EXPECT_EQ(ov[1], 2);
  EXPECT_EQ(QLTP_regex_exec(dot.get(), "\n", -1, 0, ov), 0);
  Regex dotall = Compile("^.$", QLTP_REGEX_DOTALL);
  EXPECT_EQ(QLTP_regex_exec(dotall.get(), "\n", -1, 0, ov), 1);
  Regex range = Compile("^[\\x{C0}-\\x{D6}]+");
  EXPECT_EQ(QLTP_regex_exec(range.get(), "\xC3\x80\xC3\x96x", -1, 0, ov), 1);
  EXPECT_EQ(ov[1], 4);
}

// The error text names the offset where the pattern broke: "a(b" ends with its group still open at
// offset 3. A 4-byte buffer gets the first 3 bytes of the message and its NUL, so a short buffer
// truncates the text. QLTP_regex_free is then called with null to show that it accepts null.
TEST(RegexTest, BadPatternGivesNullAndAMessage) {
  char err[128] = "";
  EXPECT_EQ(QLTP_regex_compile("a(b", -1, 0, err, sizeof err), nullptr);
  EXPECT_NE(std::strstr(err, "offset 3"), nullptr) << err;
  EXPECT_EQ(QLTP_regex_compile(nullptr, -1, 0, err, sizeof err), nullptr);
  EXPECT_EQ(QLTP_regex_compile("\xC3", -1, 0), nullptr);  // a pattern must be UTF-8 itself
  char tiny[4];
  EXPECT_EQ(QLTP_regex_compile("(", -1, 0, tiny, sizeof tiny), nullptr);
  EXPECT_EQ(std::strlen(tiny), 3u);
  QLTP_regex_free(nullptr);
}

// The 'b' is there to be found, yet the lone lead byte before "(b" makes the whole subject invalid
// UTF-8, and exec answers 0. The same text with a complete two-byte character does match.
TEST(RegexTest, InvalidUtf8IsNoMatchWhileTheCheckIsOn) {
  Regex re = Compile("b");
  const char bad[] = "a\xC3(b";
  EXPECT_EQ(QLTP_regex_exec(re.get(), bad, -1, 0, nullptr), 0);
  EXPECT_EQ(QLTP_regex_exec(re.get(), "a\xC3\xA9" "b", -1, 0, nullptr), 1);
}

// Inputs that make a backtracking matcher run for astronomically long (or,
// with a recursive matcher, overflow the stack) end as "no match" quickly,
// even on a thread with a 1 MB stack. Where a limit ends the search, its
// cost is that of the limit whatever the input; elsewhere twice the input
// takes at most about twice the time, where a backtracking search would
// explode.
TEST(RegexTest, CatastrophicBacktrackingEndsAsNoMatchOnA1MBStack) {
  // One pattern with its subject. limited marks the cases whose search a limit cuts short; these
  // must answer QLTP_REGEX_LIMITED when asked, and they are left out of the timing.
  struct Case {
    std::string pattern;
    std::string subject;
    bool limited;  // a match or heap limit ends the search
  };
  // Builds the same nine cases with every subject scaled by k, so cases(1) and cases(2) differ
  // only in size. The counted repeat is scaled too: (a?){40}a{40} against 41 characters for k = 1,
  // and {80} against 81 for k = 2. The recursion case pairs 6000k 'a' with one 'b' fewer, so it
  // can never balance and must fail after nesting that deep.
  auto cases = [](int k) {
    std::string decl = "<?";
    for (int i = 0; i < 5000 * k; ++i) decl += "a?";
    std::string nested(12000 * static_cast<size_t>(k), 'a');
    std::string spaced = "<a";
    for (int i = 0; i < 3000 * k; ++i) spaced += "  b";
    const std::string n = std::to_string(40 * k);
    return std::vector<Case>{
        {"^(<\\?([^?]*(\\?[^>])?)*\\?>)", decl, false},
        {"^(<\\?([^?]*(\\?[^>])?)*\\?>)", decl + "a>", false},
        {"^(a+)+$", nested + "b", true},
        {"^(a|aa)+$", nested + "b", true},
        {"^(\\w+\\s?)*$", std::string(3000 * static_cast<size_t>(k), 'x') + "!", true},
        {"(^<[a-z]*([\\s]+[a-z]*[\\s]*=[^\\s>]*|[\\s]+[a-z]*[\\s]*)*[\\s]*>)", spaced + "  \"x", false},
        {"^((a?){" + n + "}a{" + n + "})$", std::string(40 * static_cast<size_t>(k), 'a') + "b", true},
        {"^(a(?1)?b)$", std::string(6000 * static_cast<size_t>(k), 'a') +
                            std::string(6000 * static_cast<size_t>(k) - 1, 'b'), false},  // deep recursion
        {"^(x+x+)+y", std::string(40 * static_cast<size_t>(k), 'x'), false},
    };
  };
  // Both sizes are built before the small-stack run, and each index of small and large is the same
  // case at two sizes.
  const std::vector<Case> small = cases(1), large = cases(2);
  RunOnSmallStack([&] {
    for (size_t i = 0; i < small.size(); ++i) {
      SCOPED_TRACE(small[i].pattern);
      Regex re_small = Compile(small[i].pattern.c_str()), re_large = Compile(large[i].pattern.c_str());
      ASSERT_TRUE(re_small && re_large);
      // run passes the length explicitly, with QLTP_REGEX_VALID_UTF8, the same flag as the limit
      // check below. So the timed call and the checked call differ only in QLTP_REGEX_TELL_LIMIT.
      auto run = [](const Regex& re, const std::string& subject) {
        int ov[QLTP_REGEX_OVECSIZE];
        return QLTP_regex_exec(re.get(), subject.data(), static_cast<int>(subject.size()), 0, ov,
                               QLTP_REGEX_VALID_UTF8);
      };
      EXPECT_EQ(run(re_small, small[i].subject), 0);
      EXPECT_EQ(run(re_large, large[i].subject), 0);
      // Asked to, the search tells a limit from a text that does not match.
      int ov[QLTP_REGEX_OVECSIZE];
      // With QLTP_REGEX_TELL_LIMIT, a search ended by a limit returns QLTP_REGEX_LIMITED instead
      // of 0, while a genuine no-match still returns 0. In both cases ov[0] is -1.
      EXPECT_EQ(QLTP_regex_exec(re_small.get(), small[i].subject.data(), static_cast<int>(small[i].subject.size()),
                                0, ov, QLTP_REGEX_VALID_UTF8 | QLTP_REGEX_TELL_LIMIT),
                small[i].limited ? QLTP_REGEX_LIMITED : 0);
      EXPECT_EQ(ov[0], -1);
      if (small[i].limited) continue;
      // CpuTimeRatio times both closures the same number of times. If a batch of the small case
      // takes 1 ms and one of the large case 2.1 ms, the ratio is 2.1, well under the bound of 8.
      // That bound leaves room for a loaded machine, while a search that explodes at double size
      // would pass it by far.
      const double ratio = orvelle_test::CpuTimeRatio([&] { run(re_small, small[i].subject); },
                                                      [&] { run(re_large, large[i].subject); });
      std::printf("%s: twice the input, %.2f times the CPU time\n", small[i].pattern.c_str(), ratio);
      EXPECT_LT(ratio, 8.0) << "twice the input took " << ratio << " times the CPU time";
    }
  });
}

// Two thousand attributes of 25 bytes each make a 50,003-byte tag, and the match must reach its
// final '>'. So whatever stops the cases above has to let a long but linear match finish on the
// small stack.
TEST(RegexTest, LegitimateLongMatchesStillSucceedOnA1MBStack) {
  RunOnSmallStack([] {
    Regex re = Compile("^<a( [a-z]+=\"[^\"]*\")*>");
    std::string tag = "<a";
    for (int i = 0; i < 2000; ++i) tag += " x=\"" + std::string(20, 'v') + "\"";
    tag += ">";
    int ov[QLTP_REGEX_OVECSIZE];
    EXPECT_GT(QLTP_regex_exec(re.get(), tag.data(), static_cast<int>(tag.size()), 0, ov), 0);
    EXPECT_EQ(ov[1], static_cast<int>(tag.size()));
  });
}

// Eight threads share one compiled pattern with no lock. Thread 3 at i = 17 matches "x3-17y": exec
// returns 3, and pair 2, at bytes 3..5, must read "17". Any mismatch increments the atomic
// counter, which is read after every thread has joined.
TEST(RegexTest, ConcurrentMatchesOnOnePatternAgree) {
  Regex re = Compile("(\\d+)-(\\d+)");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string s = "x" + std::to_string(t) + "-" + std::to_string(i) + "y";
        int ov[QLTP_REGEX_OVECSIZE];
        if (QLTP_regex_exec(re.get(), s.c_str(), -1, 0, ov) != 3 ||
            s.substr(ov[4], ov[5] - ov[4]) != std::to_string(i))
          ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// QLTP_regex_shared_set returns a table of compiled patterns ended by a null entry. Eight threads
// asking at once get one pointer, and an array with equal text gets another. A spec holding a
// pattern that fails gives null, with an error naming that pattern's index (2 here) and the
// offset.
TEST(RegexTest, SharedSetIsCompiledOnceAndAFailedSetIsNotKept) {
  static const QLTP_regex_spec words[] = {{"^(\\w+)", 0}, {"^(a.b)", QLTP_REGEX_DOTALL}};
  static const QLTP_regex_spec same_text[] = {{"^(\\w+)", 0}, {"^(a.b)", QLTP_REGEX_DOTALL}};
  static const QLTP_regex_spec broken[] = {{"^a", 0}, {"^b", 0}, {"(unclosed", 0}};

  // Threads asking at once all get the one table, with its NULL entry.
  std::vector<QLTP_regex* const*> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { seen[t] = QLTP_regex_shared_set(words, 2); });
  for (auto& th : threads) th.join();
  ASSERT_NE(seen[0], nullptr);
  for (auto* table : seen) EXPECT_EQ(table, seen[0]);
  EXPECT_EQ(seen[0][2], nullptr);
  int ov[QLTP_REGEX_OVECSIZE];
  // Pattern 1 was given QLTP_REGEX_DOTALL, so '.' crosses the newline, and its one group makes the
  // return 2.
  EXPECT_EQ(QLTP_regex_exec(seen[0][1], "a\nb", -1, 0, ov), 2);  // options kept
  // A set is named by its array, not by its text.
  QLTP_regex* const* other = QLTP_regex_shared_set(same_text, 2);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, seen[0]);

  // A pattern that does not compile refuses the set, every time it is asked.
  for (int attempt = 0; attempt < 2; ++attempt) {
    char err[200] = "";
    EXPECT_EQ(QLTP_regex_shared_set(broken, 3, err, static_cast<int>(sizeof err)), nullptr);
    // rfind at position 0 checks that the message begins with the index prefix, so nothing may
    // come before it.
    EXPECT_EQ(std::string(err).rfind("pattern 2: ", 0), 0u) << err;
    EXPECT_NE(std::strstr(err, " at offset "), nullptr) << err;
  }
  EXPECT_EQ(QLTP_regex_shared_set(nullptr, 1), nullptr);
}

// QLTP_regex_image_sz gives the size of the compiled pattern as bytes. QLTP_regex_image writes
// those bytes only into a buffer at least that big, returning 0 for one byte less and the size
// when it fits. QLTP_regex_from_image builds a new pattern from them. Both patterns must give the
// same offsets for "key = multi\nline", which also shows the DOTALL option survives, since (.*)
// has to cross the newline.
TEST(RegexTest, ImageRoundTripMatchesLikeTheOriginal) {
  Regex re = Compile("^(\\w+)\\s*=\\s*(.*)$", QLTP_REGEX_DOTALL);
  int32_t size = QLTP_regex_image_sz(re.get());
  ASSERT_GT(size, 20);
  std::vector<char> image(static_cast<size_t>(size));
  EXPECT_EQ(QLTP_regex_image(re.get(), image.data(), size - 1), 0);  // too small: refused
  ASSERT_EQ(QLTP_regex_image(re.get(), image.data(), size), size);
  char err[200] = "";
  Regex copy(QLTP_regex_from_image(image.data(), size, err, sizeof err));
  ASSERT_TRUE(copy) << err;
  int a[QLTP_REGEX_OVECSIZE], b[QLTP_REGEX_OVECSIZE];
  const char* text = "key = multi\nline";
  ASSERT_EQ(QLTP_regex_exec(re.get(), text, -1, 0, a), 3);
  ASSERT_EQ(QLTP_regex_exec(copy.get(), text, -1, 0, b), 3);
  EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
  EXPECT_EQ(QLTP_regex_image_sz(nullptr), 0);
}

// refused takes each image by value, so every case damages its own copy of the good bytes. It
// frees whatever comes back, so an image that is accepted is not left allocated, and it returns
// the message for the callers to search. The refused images are cut short by one byte, cut to a
// header, a bit flipped mid-image, byte 4 changed and the first byte replaced. A null buffer or a
// negative size gives null even without a buffer for the reason.
TEST(RegexTest, DamagedOrForeignImagesAreRefusedWithAReason) {
  Regex re = Compile("abc+");
  int32_t size = QLTP_regex_image_sz(re.get());
  std::vector<char> good(static_cast<size_t>(size));
  ASSERT_EQ(QLTP_regex_image(re.get(), good.data(), size), size);
  char err[200];

  auto refused = [&](std::vector<char> image, const char* why) {
    err[0] = '\0';
    QLTP_regex* r = QLTP_regex_from_image(image.data(), static_cast<int32_t>(image.size()), err, sizeof err);
    EXPECT_EQ(r, nullptr) << why;
    QLTP_regex_free(r);
    EXPECT_NE(err[0], '\0') << why;
    return std::string(err);
  };
  std::vector<char> truncated(good.begin(), good.end() - 1);
  refused(truncated, "truncated");
  refused(std::vector<char>(good.begin(), good.begin() + 10), "header only");
  std::vector<char> flipped = good;
  flipped[flipped.size() / 2] ^= 0x40;
  EXPECT_NE(refused(flipped, "damaged").find("damaged"), std::string::npos);
  std::vector<char> foreign = good;
  foreign[4] ^= 0x01;  // another PCRE2 minor version
  EXPECT_NE(refused(foreign, "foreign").find("PCRE2"), std::string::npos);
  std::vector<char> magic = good;
  magic[0] = 'X';
  refused(magic, "magic");
  EXPECT_EQ(QLTP_regex_from_image(nullptr, 100, nullptr, 0), nullptr);
  EXPECT_EQ(QLTP_regex_from_image(good.data(), -5, nullptr, 0), nullptr);
}

}  // namespace
