// Japanese segmentation with the IPA dictionary's costs and context matrix
// (mecab-ipadic), on the Japanese text of manpages-ja, compared with mecab
// on the same text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/utf8.h"
#include "linguistics/disambiguation.h"
#include "cpu_time.h"
#include "test_db.h"
#include "textproc/channel.h"
#include "textproc/nrules.h"

namespace {

// Both the lexicon (from the *.csv entries) and the context matrix (from matrix.def) are read from
// this dictionary directory.
constexpr char kIpadic[] = "/usr/share/mecab/dic/ipadic";
// Japanese text is collected from each of these pages; a page whose compressed man1 file yields no
// text records a failure naming its path.
constexpr const char* kPages[] = {"ls", "cp", "mv", "rm", "cat", "chmod", "date", "df", "du", "find", "grep", "tar",
                                  "sort", "head", "tail", "cut", "wc", "ln", "mkdir", "touch"};

// Returns everything the shell command writes to standard output, or an empty string if the pipe
// cannot be opened; reading 64 KiB blocks until fread returns 0 takes output of any length.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Hiragana and katakana (U+3041 to U+30FF), CJK unified ideographs and extension A count as
// Japanese; any other code point ends a run.
bool Japanese(uint32_t cp) {
  return (cp >= 0x3041 && cp <= 0x30FF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF);
}

// Runs of Japanese characters (at most 160, so 480 bytes) from the pages.
std::vector<std::string> Runs() {
  std::vector<std::string> runs;
  for (const char* page : kPages) {
    std::string path = std::string("/usr/share/man/ja/man1/") + page + ".1.gz";
    std::string text = Output("zcat " + path + " 2>/dev/null");
    EXPECT_FALSE(text.empty()) << path;
    std::string run;
    int chars = 0;
    // The index always advances: k is the byte length of the sequence at i, or 1 when decoding
    // fails or the sequence would pass the end of the text.
    for (size_t i = 0; i < text.size();) {
      uint32_t cp = 0;
      int k = QLTP_utf82unicode(&cp, text.c_str() + i) ? QLTP_u8_seqlen(text.c_str() + i) : 1;
      if (k <= 0 || i + static_cast<size_t>(k) > text.size()) k = 1;
      // A run grows to at most 160 characters; a 161st Japanese character falls to the branch
      // below and closes the run.
      if (Japanese(cp) && chars < 160) {
        run.append(text, i, static_cast<size_t>(k));
        ++chars;
      } else if (!run.empty()) {
        // Runs of a single character are dropped.
        if (chars >= 2) runs.push_back(run);
        run.clear();
        chars = 0;
        // A run closed for being full leaves i where it is, so the Japanese character that closed
        // it starts the next run instead of being skipped.
        if (Japanese(cp)) continue;
      }
      i += static_cast<size_t>(k);
    }
  }
  return runs;
}

// Word-boundary offsets (in characters) inside a segmented run.
std::set<int> Boundaries(const std::vector<int>& lengths) {
  std::set<int> b;
  int at = 0;
  // Offsets after every word but the last, so the run's end is no boundary: lengths {2, 1, 3} give
  // {2, 3}.
  for (size_t i = 0; i + 1 < lengths.size(); ++i) b.insert(at += lengths[i]);
  return b;
}

TEST(DisambiguationIpadicTest, SegmentsManualPagesLikeMecab) {
  std::vector<std::string> runs = Runs();
  ASSERT_GT(runs.size(), 200u);
  size_t total_chars = 0;
  std::unordered_set<std::string> substrings;
  for (const std::string& r : runs) {
    std::vector<size_t> at;
    // at holds the byte offset of each character plus the run's end, so at.size() - 1 is the run's
    // character count.
    for (size_t i = 0; i < r.size(); i += static_cast<size_t>(QLTP_u8_seqlen(r.c_str() + i))) at.push_back(i);
    at.push_back(r.size());
    total_chars += at.size() - 1;
    // Every substring of up to 20 characters is gathered, so the lexicon keeps only dictionary
    // entries that could match somewhere in the runs.
    for (size_t i = 0; i + 1 < at.size(); ++i)
      for (size_t j = i + 1; j < at.size() && j - i <= 20; ++j) substrings.insert(r.substr(at[i], at[j] - at[i]));
  }
  // Entries: "surface,left id,right id,cost,..." in EUC-JP.
  std::string csv = Output(std::string("cat ") + kIpadic + "/*.csv | iconv -f EUC-JP -t UTF-8");
  ASSERT_GT(csv.size(), 10000000u) << "mecab-ipadic missing";
  std::string lexicon;
  size_t entries = 0;
  for (size_t pos = 0; pos < csv.size();) {
    size_t end = csv.find('\n', pos);
    if (end == std::string::npos) end = csv.size();
    std::string line = csv.substr(pos, end - pos);
    pos = end + 1;
    // c1 to c4 are the first four commas; a line with fewer than four, including the empty one
    // after a final newline, is skipped.
    size_t c1 = line.find(','), c2 = line.find(',', c1 + 1), c3 = line.find(',', c2 + 1), c4 = line.find(',', c3 + 1);
    if (c4 == std::string::npos) continue;
    std::string surface = line.substr(0, c1);
    if (!substrings.count(surface)) continue;
    // Lexicon line: the surface, "p", a weight taken from the fourth field and a context taken
    // from the second.
    lexicon += surface + " p weight_" + line.substr(c3 + 1, c4 - c3 - 1) + " ctxt_" + line.substr(c1 + 1, c2 - c1 - 1) + "\n";
    ++entries;
  }
  ASSERT_GT(entries, 1000u);

  disamctxt* matrix = QLTP_disamctxt_readtxt((std::string(kIpadic) + "/matrix.def").c_str());
  ASSERT_NE(matrix, nullptr);
  // Size and cell (0, 0) are pinned to fixed values, so a reader that misparses the text format
  // fails here.
  EXPECT_EQ(matrix->n, 1317);
  EXPECT_EQ(QLTP_disamctxt_lookup(matrix, 0, 0), -434);
  ::testing::internal::CaptureStdout();
  nrules* rules = QLTP_deserialise_nrules(nullptr,
                                          "<rules><regex name='qltp_disambiguation_kanji'><![CDATA[^\\p{Han}+$]]></regex>"
                                          "<regex name='qltp_disambiguation_hiragana'><![CDATA[^\\p{Hiragana}+$]]></regex>"
                                          "<regex name='qltp_disambiguation_katakana'><![CDATA[^[\\p{Katakana}ー]+$]]></regex>"
                                          "</rules>");
  ::testing::internal::GetCapturedStdout();
  orvelle_test::ScratchDir dir;
  const std::string path = dir.Path("ipadic.tpdb");
  // The lexicon, rules and matrix go into one test database for language ja, which is removed from
  // disk once it has been loaded.
  orvelle_test::WriteTestDb(path,
                            {{"TPOBJ_LEXMGR:DEFAULT", nullptr, orvelle_test::TextObject("main:0")},
                             {"TPOBJ_LEXHASH:MAIN", nullptr, orvelle_test::TextObject("main\n" + lexicon)},
                             {"TPOBJ_NRULES:DEFAULT", rules},
                             {"TPOBJ_DISAMCTXT:DEFAULT", matrix}},
                            false, {{"LANGUAGE", "ja"}});
  QLTP_nrules_delete(rules);
  QLTP_disamctxt_delete(matrix);
  orvelle_test::LoadedDb db(path);
  std::remove(path.c_str());
  channel* ch = QLTP_tpc_newtype(db.db, nullptr, 0, nullptr, QLTP_TPC_TK);
  disambiguation* stage = QLTP_disambiguation_new(ch);
  ASSERT_NE(stage, nullptr);

  // Ours: the best path's words from each position on, as the stage walks.
  auto segment = [&](const std::string& r) {
    std::vector<int> lengths;
    int left = 0;
    for (size_t at = 0; at < r.size();) {
      // Each call gives the best path from at, given the left context; with no path one character
      // is taken as a one-character word.
      QLTP_disambiguation_word_disam_n(stage, r.c_str() + at, &left, -1, 1);
      if (stage->best_len == 0) {
        lengths.push_back(1);
        at += static_cast<size_t>(QLTP_u8_seqlen(r.c_str() + at));
        continue;
      }
      for (int k = 0; k < stage->best_len; ++k) {
        lengths.push_back(stage->best[k].chars);
        at += stage->best[k].bytes;
      }
      // The last word's class becomes the left context of the next call, so a run is segmented as
      // one chain of calls.
      left = stage->best[stage->best_len - 1].klass;
    }
    return lengths;
  };
  std::vector<std::vector<int>> ours;
  const double started = orvelle_test::ThreadCpuSeconds();
  for (const std::string& r : runs) ours.push_back(segment(r));
  const double seconds = orvelle_test::ThreadCpuSeconds() - started;
  const std::string* longest = &runs.front();
  for (const std::string& r : runs)
    if (r.size() > longest->size()) longest = &r;
  // The longest run is timed separately, per call, for the linearity check below.
  const double longest_seconds = orvelle_test::PerCallCpuSeconds([&] { segment(*longest); });

  // mecab on the same runs, one per line.
  const std::string runs_path = dir.Path("ipadic_runs.txt");
  std::string all;
  for (const std::string& r : runs) all += r + "\n";
  orvelle_test::WriteFile(runs_path, all);
  const auto mecab_started = std::chrono::steady_clock::now();
  // With -Owakati mecab writes each input line as words separated by spaces, so line i of its
  // output belongs to run i.
  std::string wakati = Output("mecab -Owakati < " + runs_path);
  const double mecab_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - mecab_started).count();
  std::remove(runs_path.c_str());
  std::vector<std::vector<int>> theirs;
  for (size_t pos = 0; pos < wakati.size();) {
    size_t end = wakati.find('\n', pos);
    if (end == std::string::npos) end = wakati.size();
    std::vector<int> lengths;
    std::string line = wakati.substr(pos, end - pos), word;
    // Reaching i == line.size() flushes the last word; lengths are counted in characters, like
    // ours.
    for (size_t i = 0; i <= line.size(); ++i) {
      if (i == line.size() || line[i] == ' ') {
        if (!word.empty()) lengths.push_back(QLTP_u8_strlen(word.c_str()));
        word.clear();
      } else {
        word += line[i];
      }
    }
    theirs.push_back(lengths);
    pos = end + 1;
  }
  // Counts must match before runs are compared by index.
  ASSERT_EQ(theirs.size(), ours.size());
  size_t agree = 0, mine = 0, mecab = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    std::set<int> a = Boundaries(ours[i]), b = Boundaries(theirs[i]);
    mine += a.size();
    mecab += b.size();
    // Precision is the share of our boundaries that mecab also has; recall is the share of mecab's
    // that we also have.
    for (int x : a) agree += b.count(x);
  }
  const double precision = static_cast<double>(agree) / static_cast<double>(mine);
  const double recall = static_cast<double>(agree) / static_cast<double>(mecab);
  std::printf("ipadic: %zu runs, %zu characters, %zu entries; boundary precision %.3f recall %.3f; "
              "%.0f chars/s of CPU time (mecab process %.0f chars/s, ratio %.3f); longest run %.1f ms\n",
              runs.size(), total_chars, entries, precision, recall, total_chars / seconds,
              total_chars / mecab_seconds, mecab_seconds / seconds, longest_seconds * 1000);
  EXPECT_GT(precision, 0.95);
  EXPECT_GT(recall, 0.95);
  // The search is linear in the run: the longest run costs per character
  // about what all runs cost on average (a search that re-scored expanded
  // positions would take minutes on it).
  const double longest_chars = static_cast<double>(QLTP_u8_strlen(longest->c_str()));
  const double per_char = seconds / static_cast<double>(total_chars);
  // The longest run may cost per character at most eight times the average over all runs.
  EXPECT_LT(longest_seconds / longest_chars, 8 * per_char)
      << "the longest run, " << longest_chars << " characters, took " << longest_seconds << " s of CPU time";
  QLTP_disambiguation_delete(stage);
  QLTP_tpc_delete(ch);
}

}  // namespace
