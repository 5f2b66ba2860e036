/*
 * Exercises the tpxml markup scanner through its C API. A Recorder turns each callback into a
 * short tagged string ("S:", "E:", "D:", "N:", "C[", "C]"), and Scanner wires those callbacks into
 * a fresh scanner and feeds text either in one final call or in non-final pieces closed by an
 * empty final call. Most tests compare recorded event lists or byte and character totals; several
 * compare a piecewise run with a whole run to show that splitting changes nothing once the
 * look-ahead covers every token. Later tests time inputs against each other and check the header,
 * doctype and HTML-tag patterns against backtracking forms built here.
 */
#include "foundation/xmlscan.h"

#include <gtest/gtest.h>

#include "cpu_time.h"
#include "foundation/markup_inputs.h"
#include "scratch_dir.h"

#include "small_stack.h"
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/regex.h"

namespace {

// Records every event as one line; adjacent character data can be merged so
// that feeds in different pieces compare equal.
struct Recorder {
  // One entry per callback, in delivery order; tests compare the whole vector, so order and
  // splitting both matter.
  std::vector<std::string> events;
  // When true, consecutive data callbacks are concatenated, so "D:a" then "D:b" becomes "D:ab".
  // This makes results independent of how the scanner chunks text. An entity or CDATA event in
  // between still starts a new "D:" entry, because the last entry no longer has that prefix.
  bool merge_data = false;

  // The user pointer is the Recorder whose address Scanner's constructor registers with
  // set_userdata.
  static Recorder& Of(void* u) { return *static_cast<Recorder*>(u); }
  static void Start(void* u, const char* name, const char** atts) {
    std::string e = std::string("S:") + name;
    // atts alternates name and value pointers and ends at a null name, so the loop steps by two.
    // Attributes are written without quotes: x='1' records " x=1".
    for (const char** a = atts; *a; a += 2) e += std::string(" ") + a[0] + "=" + a[1];
    Of(u).events.push_back(e);
  }
  static void End(void* u, const char* name) { Of(u).events.push_back(std::string("E:") + name); }
  static void Data(void* u, const char* text, int len) {
    Recorder& r = Of(u);
    // rfind with position 0 is a prefix test on the last entry.
    if (r.merge_data && !r.events.empty() && r.events.back().rfind("D:", 0) == 0)
      r.events.back().append(text, static_cast<size_t>(len));
    else
      r.events.push_back("D:" + std::string(text, static_cast<size_t>(len)));
  }
  // Entity text arrives verbatim, ampersand and semicolon included, as "N:&amp;" in the first test
  // shows.
  static void Entity(void* u, const char* text, int len) {
    Of(u).events.push_back("N:" + std::string(text, static_cast<size_t>(len)));
  }
  static void CdataStart(void* u) { Of(u).events.push_back("C["); }
  static void CdataEnd(void* u) { Of(u).events.push_back("C]"); }
};

// Owns one scanner and the Recorder it reports to. The deleted copy operations also suppress the
// implicit move, so the address given to set_userdata stays valid and the destructor deletes the
// scanner exactly once.
struct Scanner {
  QLTP_tpxml* x;
  Recorder rec;
  // x is declared before rec, so the scanner exists before the body registers &rec and the
  // handlers.
  explicit Scanner(bool merge = false) : x(QLTP_tpxml_new()) {
    rec.merge_data = merge;
    QLTP_tpxml_set_userdata(x, &rec);
    QLTP_tpxml_set_element_handler(x, Recorder::Start, Recorder::End);
    QLTP_tpxml_set_character_data_handler(x, Recorder::Data);
    QLTP_tpxml_set_entity_handler(x, Recorder::Entity);
    QLTP_tpxml_set_cdata_section_handler(x, Recorder::CdataStart, Recorder::CdataEnd);
  }
  ~Scanner() { QLTP_tpxml_delete(x); }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // One call with the final flag set, expected to return 1. The returned copy holds every event
  // this Scanner has recorded, including those from earlier calls.
  std::vector<std::string> Run(const std::string& text) {
    EXPECT_EQ(QLTP_tpxml_parse(x, text.data(), static_cast<int>(text.size()), 1), 1);
    return rec.events;
  }
  // Feeds consecutive slices with the final flag clear; the last slice may be short, e.g. 10 bytes
  // at piece 4 go in as 4, 4 and 2.
  std::vector<std::string> RunInPieces(const std::string& text, size_t piece) {
    for (size_t at = 0; at < text.size(); at += piece)
      EXPECT_EQ(QLTP_tpxml_parse(x, text.data() + at,
                                 static_cast<int>(std::min(piece, text.size() - at)), 0),
                1);
    // The empty final call makes the scanner scan whatever it held back as look-ahead.
    EXPECT_EQ(QLTP_tpxml_parse(x, "", 0, 1), 1);
    return rec.events;
  }
};

using Events = std::vector<std::string>;

// Text is split at blanks: "t & u" yields "t", the blank, the entity, the blank and "u" as
// separate events.
TEST(TpxmlTest, ReportsTagsAttributesTextAndEntities) {
  Scanner s;
  EXPECT_EQ(s.Run("<a x='1' y=\"2\">t &amp; u</a>"),
            (Events{"S:a x=1 y=2", "D:t", "D: ", "N:&amp;", "D: ", "D:u", "E:a"}));
}

// A self-closing tag reports its start and end back to back, and blanks around '=' are accepted.
TEST(TpxmlTest, EmptyElementReportsStartAndEnd) {
  Scanner s;
  EXPECT_EQ(s.Run("<br/><p a = 'v' />"), (Events{"S:br", "E:br", "S:p a=v", "E:p"}));
}

// Inside CDATA, '<' is plain data, and the section's contents come as one event between its
// markers.
TEST(TpxmlTest, CdataIsOneDataEventBetweenItsBoundaries) {
  Scanner s;
  EXPECT_EQ(s.Run("<![CDATA[a<b]]>"), (Events{"C[", "D:a<b", "C]"}));
}

// The declaration, the doctype, the comment (including the tag inside it) and the tag with an
// unquoted value all yield no events; only the text between them does.
TEST(TpxmlTest, CommentsHeadersDoctypesAndHtmlTagsAreSkipped) {
  Scanner s;
  EXPECT_EQ(s.Run("<?xml version=\"1.0\"?><!DOCTYPE a SYSTEM \"a.dtd\"><!-- x <b> -->y"
                  "<font size=3>z"),
            (Events{"D:y", "D:z"}));
}

// '<' before a blank, and "-->" or "]]>" outside their constructs, are data. Each word and each
// blank is its own event.
TEST(TpxmlTest, StrayMarkupCharactersAreCharacterData) {
  Scanner s;
  EXPECT_EQ(s.Run("a < b --> c ]]> d"),
            (Events{"D:a", "D: ", "D:<", "D: ", "D:b", "D: ", "D:-->", "D: ", "D:c", "D: ",
                    "D:]]>", "D: ", "D:d"}));
}

// With no closing quote or '>' before the final end, the tag's bytes merge into the preceding "x"
// as data; the open element gets no end event.
TEST(TpxmlTest, UnterminatedTagAtTheEndComesOutAsCharacterData) {
  Scanner s(true);
  EXPECT_EQ(s.Run("<a>x<b y='1"), (Events{"S:a", "D:x<b y='1"}));
}

// Names are cut to 32 bytes and values to 2048, and a character that would straddle the cut is
// dropped whole. The 33-byte name keeps only its 31 'm's, and the value loses its last character,
// keeping 2047 'v's. got holds three events: the start and end of the 40-byte tag, then the start
// of the unclosed second one.
TEST(TpxmlTest, NamesAndValuesAreCutOnCharacterBoundaries) {
  std::string name40(40, 'n');
  std::string name31e = std::string(31, 'm') + "\xC3\xA9";  // 33 bytes, é straddles byte 32
  std::string value = std::string(2047, 'v') + "\xE2\x82\xAC";  // € straddles byte 2048
  Scanner s;
  Events got = s.Run("<" + name40 + "/><" + name31e + " " + name31e + "='" + value + "'>");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "S:" + name40.substr(0, 32));
  EXPECT_EQ(got[2], "S:" + std::string(31, 'm') + " " + std::string(31, 'm') + "=" +
                        std::string(2047, 'v'));
  std::string short_name = std::string(30, 'k') + "\xC3\xA9";  // exactly 32 bytes: kept whole
  Scanner t;
  EXPECT_EQ(t.Run("<" + short_name + "/>")[0], "S:" + short_name);
}

// 300 attributes of about 900 bytes each, all below the 2048-byte value cut. Every name and value
// must arrive intact in one start event, which holds only if each attribute pointer is still valid
// when the handler reads it. The index prefix keeps the values distinct.
TEST(TpxmlTest, ManyLongAttributesKeepValidPointers) {
  std::string tag = "<many";
  std::string expect = "S:many";
  for (int i = 0; i < 300; ++i) {
    std::string v = std::to_string(i) + std::string(900, static_cast<char>('a' + i % 26));
    tag += " k" + std::to_string(i) + "=\"" + v + "\"";
    expect += " k" + std::to_string(i) + "=" + v;
  }
  tag += ">";
  Scanner s;
  EXPECT_EQ(s.Run(tag), (Events{expect}));
}

// The document mixes a header, an attribute, multibyte text, an entity, a comment, CDATA, an empty
// element and a multibyte character, so splits land inside each kind of token.
TEST(TpxmlTest, PiecesGiveTheSameEventsAsOneCall) {
  std::string doc =
      "<?xml version='1.0'?><root a='1'>Hello w\xC3\xB6rld &amp; more<!-- note --> <b>x</b>"
      "<![CDATA[raw <data>]]><e k=\"v\"/>\xE2\x82\xAC tail</root>";
  // The single-call run is the reference; merging data lets the chunkings compare equal.
  Scanner whole(true);
  Events expect = whole.Run(doc);
  // With a look-ahead longer than any token every split gives the same events.
  for (size_t piece = 1; piece < 40; ++piece) {
    Scanner s(true);
    // 48 bytes exceeds the longest token in doc, so piece sizes 1 to 39 never make a token
    // undecidable.
    QLTP_tpxml_set_lookahead(s.x, 48);
    EXPECT_EQ(s.RunInPieces(doc, piece), expect) << piece;
  }
}

// 10000 'a's with a blank every 100 bytes, so words end at regular places.
TEST(TpxmlTest, NonFinalCallsKeepTheLookAheadBack) {
  Scanner s;
  std::string text(10000, 'a');
  for (size_t i = 100; i < text.size(); i += 100) text[i] = ' ';
  // Non-final calls hold back the look-ahead, so 5000 bytes yield no events at all.
  ASSERT_EQ(QLTP_tpxml_parse(s.x, text.data(), 5000, 0), 1);
  EXPECT_TRUE(s.rec.events.empty());  // below the 8192-byte look-ahead: nothing scanned
  ASSERT_EQ(QLTP_tpxml_parse(s.x, text.data() + 5000, 5000, 0), 1);
  int64_t scanned = QLTP_tpxml_byte_total(s.x);
  // After 10000 bytes, at least 10000 - 8192 = 1808 bytes are scanned, and fewer than one more
  // 100-byte word beyond that.
  EXPECT_GE(scanned, 10000 - 8192);
  EXPECT_LT(scanned, 10000 - 8192 + 100);
  // A null final call with length 0 is accepted and flushes the rest, bringing the total to every
  // byte.
  ASSERT_EQ(QLTP_tpxml_parse(s.x, nullptr, 0, 1), 1);
  EXPECT_EQ(QLTP_tpxml_byte_total(s.x), 10000);
}

// "<a>" and "</a>" are 7 bytes, and the text is 5 bytes; each two-byte é counts as one character,
// so the totals are 12 bytes and 10 characters. Reset zeroes both.
TEST(TpxmlTest, TotalsCountBytesAndCharacters) {
  Scanner s;
  s.Run("<a>\xC3\xA9t\xC3\xA9</a>");
  EXPECT_EQ(QLTP_tpxml_byte_total(s.x), 12);
  EXPECT_EQ(QLTP_tpxml_char_total(s.x), 10);
  QLTP_tpxml_reset(s.x);
  EXPECT_EQ(QLTP_tpxml_byte_total(s.x), 0);
  EXPECT_EQ(QLTP_tpxml_char_total(s.x), 0);
}

// An unclosed comment would otherwise swallow later input; after reset the next run scans
// normally. The comment recorded nothing, so s's events are just the new ones.
TEST(TpxmlTest, ResetEndsAnUnterminatedCommentOrCdata) {
  Scanner s;
  s.Run("<!-- never closed");
  QLTP_tpxml_reset(s.x);
  s.Run("<a>kept</a>");
  EXPECT_EQ(s.rec.events, (Events{"S:a", "D:kept", "E:a"}));
  // The unclosed CDATA already recorded "C[" and its data, so t's events are cleared before the
  // run after reset.
  Scanner t;
  t.Run("<![CDATA[open");
  QLTP_tpxml_reset(t.x);
  t.rec.events.clear();
  t.Run("<b/>");
  EXPECT_EQ(t.rec.events, (Events{"S:b", "E:b"}));
}

// The invalid \xFF in the value becomes one replacement character, as does \xC3 cut short by '(',
// which itself survives. The lone \x80 gives one more, and each of the three bytes \xED\xA0\x80
// gives its own. The replacement character is U+FFFD, encoded as EF BF BD.
TEST(TpxmlTest, InvalidUtf8BecomesReplacementCharacters) {
  Scanner s(true);
  EXPECT_EQ(s.Run("<a k='\xFF'>x\xC3(\x80y\xED\xA0\x80</a>"),
            (Events{"S:a k=\xEF\xBF\xBD",
                    "D:x\xEF\xBF\xBD(\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "E:a"}));
}

TEST(TpxmlTest, CharacterSplitBetweenPiecesSurvives) {
  Scanner s(true);
  // A look-ahead of 1 with one-byte pieces makes the three-byte € arrive over three calls; it must
  // still come out whole.
  QLTP_tpxml_set_lookahead(s.x, 1);
  const std::string text = "ab\xE2\x82\xAC" "cd";
  EXPECT_EQ(s.RunInPieces(text, 1), (Events{"D:" + text}));
  Scanner t(true);
  // A sequence left incomplete at the final end gives one replacement character per byte.
  EXPECT_EQ(t.Run("ab\xE2\x82"), (Events{"D:ab\xEF\xBF\xBD\xEF\xBF\xBD"}));  // cut at the end
}

// get_keyval reads one name='value' or name="value" after leading blanks. It returns a pointer
// just past the closing quote and sets name and value as pointers into the input with lengths.
TEST(TpxmlTest, KeyvalReadsOneQuotedAttribute) {
  const char* name;
  const char* value;
  int nl, vl;
  const char* text = "  x = 'v 1' y=\"2\"";
  const char* next = QLTP_get_keyval(text, static_cast<int>(std::strlen(text)), &name, &nl, &value, &vl);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(std::string(name, static_cast<size_t>(nl)), "x");
  EXPECT_EQ(std::string(value, static_cast<size_t>(vl)), "v 1");
  // The returned pointer keeps the blank before the next attribute.
  EXPECT_EQ(std::string(next), " y=\"2\"");
  // Form feed and vertical tab are blanks in a tag, as in its patterns.
  ASSERT_NE(QLTP_get_keyval("\v x\f=\f'1'", 9, &name, &nl, &value, &vl), nullptr);
  EXPECT_EQ(std::string(name, static_cast<size_t>(nl)) + "=" + std::string(value, static_cast<size_t>(vl)), "x=1");
  EXPECT_EQ(QLTP_get_keyval("x=1", 3, &name, &nl, &value, &vl), nullptr);  // unquoted
  EXPECT_EQ(QLTP_get_keyval("x='1", 4, &name, &nl, &value, &vl), nullptr);  // unclosed
  EXPECT_EQ(QLTP_get_keyval("x'1'", 4, &name, &nl, &value, &vl), nullptr);  // no '='
  EXPECT_EQ(QLTP_get_keyval("x='1\"", 5, &name, &nl, &value, &vl), nullptr);  // other quote
  // A null input is refused like a malformed one.
  EXPECT_EQ(QLTP_get_keyval(nullptr, 4, &name, &nl, &value, &vl), nullptr);
}

TEST(TpxmlTest, PatternTableAndImages) {
  // The doctype pattern takes either case and an optional identifier; it
  // and the tag with unquoted attributes read blanks one way only.
  const int expected_lengths[][2] = {{5, 826}, {6, 1314}, {7, 423}, {8, 1318}, {9, 167}};
  // The lengths pin the exact sources of slots 5 to 9, so any edit to those patterns shows up
  // here.
  for (auto [slot, len] : expected_lengths)
    EXPECT_EQ(std::strlen(QLTP_XMLTOKEN_PATTERNS[slot]), static_cast<size_t>(len)) << slot;
  EXPECT_STREQ(QLTP_XMLTOKEN_NAMES[13], "XMLChar");

  Scanner s;
  // Each scanner reports 17 compiled patterns; slot 17 and slot -1 are out of range and report
  // size 0, as does a null scanner's count.
  EXPECT_EQ(QLTP_tpxml_get_no_compiled_regexs(s.x), 17);
  EXPECT_EQ(QLTP_tpxml_get_no_compiled_regexs(nullptr), 0);
  EXPECT_EQ(QLTP_tpxml_get_compiled_regex_sz(s.x, 17), 0);
  EXPECT_EQ(QLTP_tpxml_get_compiled_regex_sz(s.x, -1), 0);
  int32_t size = QLTP_tpxml_get_compiled_regex_sz(s.x, 16);
  ASSERT_GT(size, 0);
  std::vector<char> image(static_cast<size_t>(size));
  // A buffer one byte short copies nothing and returns 0; an exact buffer returns the image size.
  EXPECT_EQ(QLTP_tpxml_get_compiled_regex(s.x, 16, image.data(), size - 1), 0);
  ASSERT_EQ(QLTP_tpxml_get_compiled_regex(s.x, 16, image.data(), size), size);
  // The image alone is enough to rebuild a working regex for slot 16.
  QLTP_regex* sep = QLTP_regex_from_image(image.data(), size);
  ASSERT_NE(sep, nullptr);
  int ov[QLTP_REGEX_OVECSIZE];
  EXPECT_EQ(QLTP_regex_exec(sep, "--x", -1, 0, ov), 2);
  EXPECT_EQ(ov[1], 1);  // one separator character, not a run
  QLTP_regex_free(sep);
}

TEST(TpxmlTest, SharedTableIsCompiledOnceForAllThreads) {
  // Eight threads fetch the shared table at once; every one must get the same pointer, so it is
  // built only once.
  std::vector<QLTP_regex* const*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = QLTP_TPXML_REGEXES(); });
  for (auto& t : threads) t.join();
  for (auto* table : seen) EXPECT_EQ(table, seen[0]);
  // Slots 0 to 16 are filled, and slot 17 holds null after them.
  for (int i = 0; i < 17; ++i) EXPECT_NE(seen[0][i], nullptr) << i;
  EXPECT_EQ(seen[0][17], nullptr);
  int ov[QLTP_REGEX_OVECSIZE];
  EXPECT_EQ(QLTP_regex_exec(seen[0][QLTP_WHITESPACE], " \t\nx", -1, 0, ov), 2);
  // The whitespace pattern covers " \t\n" and stops before 'x', ending at 3.
  EXPECT_EQ(ov[1], 3);
}

TEST(TpxmlTest, PatternsPutInOneScannerStayWithItAndStayTheCallers) {
  // Scanners share the compiled patterns, but each has its own table: a
  // pattern a caller puts in one scanner changes that scanner only, and the
  // scanner never frees it.
  QLTP_regex* letter = QLTP_regex_compile("^([a-z])", -1, 0);
  ASSERT_NE(letter, nullptr);
  const std::string text = "<p>abc</p>";
  {
    Scanner changed, other;
    // The per-scanner table is a separate array from the shared one, so writing a slot here leaves
    // the other scanners alone.
    QLTP_regex** table = QLTP_tpxml_get_regexs(changed.x);
    ASSERT_NE(table, nullptr);
    EXPECT_NE(table, const_cast<QLTP_regex**>(QLTP_TPXML_REGEXES()));
    table[QLTP_TEXT] = letter;
    EXPECT_EQ(changed.Run(text), (Events{"S:p", "D:a", "D:b", "D:c", "E:p"}));
    EXPECT_EQ(other.Run(text), (Events{"S:p", "D:abc", "E:p"}));
    // A scanner created after the change still starts from the shared patterns.
    Scanner later;
    EXPECT_EQ(later.Run(text), (Events{"S:p", "D:abc", "E:p"}));
    EXPECT_NE(QLTP_TPXML_REGEXES()[QLTP_TEXT], letter);
  }
  // letter still runs after all three scanners are destroyed, so none of them freed it.
  EXPECT_EQ(QLTP_regex_exec(letter, "x", -1, 0, nullptr), 2);
  QLTP_regex_free(letter);
}

TEST(TpxmlTest, NullScannerAndMissingHandlersAreHarmless) {
  // With a null scanner, parse returns 0, delete and reset do nothing, and set_userdata returns
  // null.
  EXPECT_EQ(QLTP_tpxml_parse(nullptr, "<a/>", 4, 1), 0);
  QLTP_tpxml_delete(nullptr);
  QLTP_tpxml_reset(nullptr);
  EXPECT_EQ(QLTP_tpxml_set_userdata(nullptr, nullptr), nullptr);
  QLTP_tpxml* x = QLTP_tpxml_new();
  // Length -1 reads up to the terminating NUL; the 33-byte total equals the string's length.
  // Parsing with no handlers set still succeeds.
  EXPECT_EQ(QLTP_tpxml_parse(x, "<a k='v'>t &amp;<![CDATA[c]]></a>", -1, 1), 1);
  EXPECT_EQ(QLTP_tpxml_byte_total(x), 33);
  QLTP_tpxml_delete(x);
}

// A handler may not feed the scanner it is called from.
TEST(TpxmlTest, ReentrantParseFromAHandlerIsRefused) {
  // inner starts at -1 so the test can tell whether the handler ran at all.
  struct Ctx {
    QLTP_tpxml* x;
    int inner = -1;
  } ctx;
  ctx.x = QLTP_tpxml_new();
  QLTP_tpxml_set_userdata(ctx.x, &ctx);
  // The lambda captures nothing, so it converts to the plain function pointer the setter takes.
  QLTP_tpxml_set_character_data_handler(ctx.x, [](void* u, const char*, int) {
    auto* c = static_cast<Ctx*>(u);
    c->inner = QLTP_tpxml_parse(c->x, "more", 4, 1);
  });
  EXPECT_EQ(QLTP_tpxml_parse(ctx.x, "t", 1, 1), 1);
  // The inner call returned 0 while the outer one still succeeded.
  EXPECT_EQ(ctx.inner, 0);
  QLTP_tpxml_delete(ctx.x);
}

TEST(TpxmlTest, DiagnosticDriverPrintsEvents) {
  orvelle_test::ScratchDir dir;
  std::string path = dir.Path("tpxml_driver.xml");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("<a k='v'>hi</a>", f);
  std::fclose(f);
  ::testing::internal::CaptureStdout();
  // The driver reads the file and prints its own event format, showing the value with its quotes.
  EXPECT_EQ(QLTP_tpxml_test(path.c_str(), 5), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "TAGOPEN:a\nKEY:k\nVAL:'v'\nDATA[hi]\nTAGCLOSE:a\n");
  ::testing::internal::CaptureStdout();
  // A missing file prints a message and returns 0.
  EXPECT_EQ(QLTP_tpxml_test("/nonexistent/x.xml", 5), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Can't find input file exiting : /nonexistent/x.xml\n");
}

// Crafted markup that makes the tag patterns backtrack heavily: every input
// is scanned completely on a 1 MB stack, and four times the input takes at
// most about four times the time.
TEST(TpxmlTest, HostileMarkupIsScannedInLinearTimeOnA1MBStack) {
  // Eight shapes, each at least size bytes: a '<?' run of "a?" with no '?>', the same ending in
  // "a>", a tag whose names are spaced by double blanks and end in an unclosed quote, repeated
  // unclosed tags, a never-closed doctype subset, a never-closed tag of quoted attributes, an
  // unclosed comment of dashes, and a run of '<'.
  auto inputs = [](size_t size) {
    std::vector<std::string> out;
    std::string decl = "<?";
    while (decl.size() < size) decl += "a?";
    out.push_back(decl);
    out.push_back(decl + "a>");
    std::string html = "<a";
    while (html.size() < size) html += "  b";
    out.push_back(html + "  \"x");
    std::string many;
    while (many.size() < size) many += "<a  b  c  d  e  f  g  h  i  j  k  l  m  n ";
    out.push_back(many);
    std::string doctype = "<!DOCTYPE a [";
    while (doctype.size() < size) doctype += "<!x \"y\" <?p ?> %e; ";
    out.push_back(doctype);
    std::string attrs = "<a";
    while (attrs.size() < size) attrs += " b = \"c\" d='e'";
    out.push_back(attrs);
    out.push_back("<!--" + std::string(size, '-'));
    out.push_back(std::string(size, '<'));
    return out;
  };
  // The large inputs are four times the small ones, matching the ratio bound below.
  const std::vector<std::string> small = inputs(10000), large = inputs(40000);
  RunOnSmallStack([&] {
    for (size_t i = 0; i < small.size(); ++i) {
      SCOPED_TRACE(small[i].substr(0, 20));
      for (const std::string* in : {&small[i], &large[i]}) {
        Scanner s;
        s.Run(*in);
        // Every byte must be counted even when nothing closes.
        EXPECT_EQ(QLTP_tpxml_byte_total(s.x), static_cast<int64_t>(in->size()));
      }
      // Timed without handlers: what the scanner costs, not what recording
      // its events costs.
      auto scan = [](const std::string& text) {
        QLTP_tpxml* x = QLTP_tpxml_new();
        QLTP_tpxml_parse(x, text.data(), static_cast<int>(text.size()), 1);
        QLTP_tpxml_delete(x);
      };
      // The printout reads this as the large input's CPU time over the small one's; with four
      // times the input, a bound of 12 allows three times linear slack.
      const double ratio = orvelle_test::CpuTimeRatio([&] { scan(small[i]); }, [&] { scan(large[i]); });
      std::printf("%.20s: four times the input, %.2f times the CPU time\n", small[i].c_str(), ratio);
      EXPECT_LT(ratio, 12.0) << "four times the input took " << ratio << " times the CPU time";
    }
  });
}

// Text that looks like markup without being it (processing instructions
// that nothing closes, doctypes that never end) is scanned at about the
// cost of prose of the same size, in one call as in pieces.
TEST(TpxmlTest, MarkupLikeTextCostsAboutWhatProseCosts) {
  // Each family's text is compared with prose of the same length, so the ratio reflects markup
  // handling, not size.
  for (const auto& family : orvelle_test::MarkupLikeInputs(512 * 1024)) {
    SCOPED_TRACE(family.name);
    const std::string prose = orvelle_test::Prose(family.text.size());
    int64_t total = 0;
    auto run = [&total](const std::string& text) {
      QLTP_tpxml* x = QLTP_tpxml_new();
      EXPECT_EQ(QLTP_tpxml_parse(x, text.data(), static_cast<int>(text.size()), 1), 1);
      total = QLTP_tpxml_byte_total(x);
      QLTP_tpxml_delete(x);
    };
    const double ratio = orvelle_test::CpuTimeRatio([&] { run(prose); }, [&] { run(family.text); });
    std::printf("%s: %.2f times prose of its size\n", family.name, ratio);
    EXPECT_LT(ratio, 20.0);
    // total is set inside run, so after timing it holds the byte total of the last run.
    EXPECT_EQ(total, static_cast<int64_t>(family.text.size()));
    Scanner whole(true), pieces(true);
    // The first 64 KB, fed in 4096-byte pieces, must give the same merged events as one call.
    EXPECT_EQ(pieces.RunInPieces(family.text.substr(0, 65536), 4096), whole.Run(family.text.substr(0, 65536)));
  }
}

// The patterns that read markup one way (the processing instruction, the
// doctype, the tag with unquoted attributes) against the backtracking forms
// they replace: on random strings over each one's alphabet, near misses and
// runs made to multiply the ways of a backtracking reading, each matches
// exactly what its old form matches, with the same groups. Where the old form
// runs into the match limit instead, only the limit tells them apart: such
// strings are counted, not compared. Each string is also scanned as the
// scanners scan it, "<" by "<" with one reach: a pattern tried through the
// reach matches what it matches alone. ORVELLE_PATTERN_STRINGS sets the
// number of strings per pattern.
TEST(TpxmlTest, PatternsMatchAsTheirBacktrackingForms) {
  // The old forms, written as they were before.
  const std::string sp = "[\n\r\\s]";
  // The close pattern's source is "(^</" + name + sp + "*>)"; the name class is recovered by
  // removing 4 leading bytes and that trailing suffix.
  const std::string close = QLTP_XMLTOKEN_PATTERNS[QLTP_XMLCLOSE];  // "(^</" name sp "*>)"
  ASSERT_EQ(close.rfind("(^</[a-zA-Z_:", 0), 0u);
  const std::string name = close.substr(4, close.size() - 4 - (sp + "*>)").size());
  const std::string pi = "<\\?(?:[^?]++|\\?[^>])*+\\?>";  // as the instruction pattern reads it now
  const std::string literal = "\"[^\"]*\"|'[^']*'";
  const std::string old_header = "^(<\\?([^?]*(\\?[^>])?)*\\?>)";
  const std::string old_doctype =
      "^(<!(?i:DOCTYPE)" + sp + "+(" + name + ")(?:" + sp + "+((?i:SYSTEM)" + sp + "+(" + literal +
      ")|(?i:PUBLIC)" + sp + "+(\"[-\\s\r\na-zA-Z0-9'()+,./:=?;!*#@$_%]*\"|'[-\\s\r\na-zA-Z0-9()+,./:=?;!*#@$_%]*'|)(?:" +
      sp + "+(" + literal + "))?))?" + sp + "*(\\[" + sp + "*(<![^>]*(" + literal + ")?" + sp + "*>" + sp + "*|" + pi +
      sp + "*|%\\w+;" + sp + "*)*\\])?" + sp + "*>)";
  const std::string html_name = "[a-zA-Z_][-a-zA-Z0-9_]*";
  const std::string old_html = "(^<" + html_name + "(" + sp + "+" + html_name + sp + "*=" + sp +
                               "*['\"][^'\"]*['\"]|" + sp + "+" + html_name + sp + "*=[^\n\r\\s'\">]*|" + sp +
                               "+" + html_name + sp + "*)*" + sp + "*>)";
  // Every form here is compiled with NO_START_SCAN, so it is tried only where the subject starts.
  const int scan = QLTP_REGEX_NO_START_SCAN;
  QLTP_regex* const* table = QLTP_TPXML_REGEXES();
  ASSERT_NE(table, nullptr);
  // Random strings: a few pieces, well-formed ones and stray characters,
  // so that both matches and near misses are common.
  using Pieces = std::vector<std::string>;
  // chance(rng, k) is true with probability k/4.
  auto pick = [](std::mt19937& rng, const Pieces& p) { return p[rng() % p.size()]; };
  auto chance = [](std::mt19937& rng, int in4) { return static_cast<int>(rng() % 4) < in4; };
  static const Pieces blanks = {" ", " ", "  ", "   ", "\n", " \n ", "\t", "\r\n", "\f", "\v"};
  auto header_string = [&](std::mt19937& rng) {
    static const Pieces body = {"<", "?", "?", ">", "a", " ", "\n", "\xC3\xA9", "<?", "?>"};
    std::string s = chance(rng, 3) ? "<?" : pick(rng, body);
    for (size_t k = rng() % 16; k > 0; --k) s += pick(rng, body);
    return s;
  };
  auto doctype_string = [&](std::mt19937& rng) {
    static const Pieces starts = {"<!DOCTYPE", "<!doctype", "<!DocType", "<!DOCTYPEa", "<!DOCTYPE"};
    static const Pieces names = {"a", "b:c", "\xC3\xA9t\xC3\xA9", "a.b-1", "1a", "SYSTEM", "PUBLIC"};
    static const Pieces keywords = {"SYSTEM", "PUBLIC", "system", "public", "SYSTEMX", "x"};
    static const Pieces ids = {"'s'", "\"s\"", "'p'", "\"p q\"", "\"<\"", "'a\"b'", "\"a'b\"", "'a'b'",
                               "\"a>b\"", "'", "\"", "x", "''"};
    static const Pieces items = {"<!x 'y'>", "<!x \"a>b\">", "<!x a>", "<?p?>", "<?p a?b?>", "<?\?\?>", "<?\?\?\?>",
                                 "%e;", " ", "\n", "<!x ' '  >", "<!x \"]\">", "<!x '>' '>'>", "<!x \" >",
                                 "<!x ' > ' >", "<!ENTITY e \"v\">", "<!x>"};
    static const Pieces strays = {"% e;", "%;", ">", "?", "'", "\"", "<", "]", "?>", "<!", "<?", "\xC3\xA9",
                                  "<?a ", "]>", "' >", "\" >", "  >", "<!x \""};
    // One doctype string in 64 is a long subset of declarations that contain '>' in several
    // places.
    if (rng() % 64 == 0) {
      // Declarations that a backtracking reading can end at many ">".
      static const Pieces runs = {"<!x  >", "<!x \">", "<!x ' > ' >", "<!x  > ", "%e;  ", "<!x '>'  >"};
      std::string s = "<!DOCTYPE a" + pick(rng, blanks) + "[";
      for (size_t k = 12 + rng() % 20; k > 0; --k) s += pick(rng, runs);
      return s + pick(rng, Pieces{"]>", "] >", "]", "", ">", " x>"});
    }
    std::string s = pick(rng, starts);
    for (size_t k = rng() % 8 == 0 ? 0 : 1 + rng() % 2; k > 0; --k) s += pick(rng, blanks);
    if (chance(rng, 3)) s += pick(rng, names);
    if (chance(rng, 2)) {
      s += pick(rng, blanks) + pick(rng, keywords);
      for (size_t k = rng() % 3; k > 0; --k) {
        if (chance(rng, 3)) s += pick(rng, blanks);
        s += pick(rng, ids);
      }
    }
    if (chance(rng, 1)) s += pick(rng, blanks);
    if (chance(rng, 3)) {
      s += chance(rng, 2) ? "[" : pick(rng, blanks) + "[";
      for (size_t k = rng() % 7; k > 0; --k) s += pick(rng, chance(rng, 3) ? items : strays);
      if (chance(rng, 3)) s += "]";
    }
    if (chance(rng, 2)) s += pick(rng, blanks);
    if (chance(rng, 3)) s += ">";
    if (chance(rng, 1)) s += pick(rng, strays);
    return s;
  };
  auto html_string = [&](std::mt19937& rng) {
    static const Pieces words = {"b", "ab", "_x", "a-1", "B9", "1", "-", "b=", "b=1", "b='1'", "b=\"1 2\"", "b='1\"",
                                 "b= '1'", "b =c", "b = \"x\"", "b=>", "b=/", "b=''", "=", "'", "\"", "/", ".", "<",
                                 "<a", "\xC3\xA9", "b='>'", "b=\"a\nb\""};
    static const Pieces ends = {">", ">", " >", "  >", "/>", ". >", "", "\n>", "'>", "=>"};
    std::string s = chance(rng, 3) ? "<a" : pick(rng, Pieces{"<", "<1", "<_", "<ab-c", "< a"});
    // Now and then a run made to multiply the ways: words spaced by runs of
    // two or more blanks, long enough to take the old form to its limit.
    const size_t count = rng() % 64 == 0 ? 16 + rng() % 16 : rng() % 8;
    for (size_t k = count; k > 0; --k) {
      s += chance(rng, 3) ? pick(rng, blanks) : std::string();
      s += count > 8 && chance(rng, 3) ? "b" : pick(rng, words);
      if (count > 8 && chance(rng, 3)) s += "  ";
    }
    s += pick(rng, ends);
    if (chance(rng, 1)) s += pick(rng, words);
    return s;
  };
  struct Family {
    int slot;
    QLTP_regex* old;
    std::function<std::string(std::mt19937&)> make;
  };
  // Each family pairs a slot in the shared table with its old form and a generator for that
  // alphabet.
  Family families[] = {
      {QLTP_XMLHEADER, QLTP_regex_compile(old_header.c_str(), -1, scan), header_string},
      {QLTP_XMLDOCTYPE, QLTP_regex_compile(old_doctype.c_str(), -1, scan | QLTP_REGEX_DOTALL), doctype_string},
      {QLTP_HTMLOPEN, QLTP_regex_compile(old_html.c_str(), -1, scan), html_string},
  };
  const char* count = std::getenv("ORVELLE_PATTERN_STRINGS");
  // Defaults to 50000 strings per pattern.
  const long strings = count != nullptr ? std::atol(count) : 50000;
  // A fixed seed makes every run draw the same strings, so a failure repeats.
  std::mt19937 rng(51);
  for (Family& f : families) {
    SCOPED_TRACE(QLTP_XMLTOKEN_NAMES[f.slot]);
    ASSERT_NE(f.old, nullptr);
    const QLTP_regex* now = table[f.slot];
    // Compares the whole match and every group by start and end, counted from the new pattern's
    // captures.
    const int pairs = 2 * (QLTP_regex_capture_count(now) + 1);
    long matches = 0, limited = 0, limited_now_matching = 0, differences = 0;
    // Stops after five differences so that one fault does not flood the output.
    for (long i = 0; i < strings && differences < 5; ++i) {
      const std::string s = f.make(rng);
      const int n = static_cast<int>(s.size());
      int old_ov[QLTP_REGEX_OVECSIZE], now_ov[QLTP_REGEX_OVECSIZE];
      const int options = QLTP_REGEX_VALID_UTF8 | QLTP_REGEX_TELL_LIMIT;
      const int old_rc = QLTP_regex_exec(f.old, s.data(), n, 0, old_ov, options);
      const int now_rc = QLTP_regex_exec(now, s.data(), n, 0, now_ov, options);
      // The new form must never reach the match limit, on any string.
      ASSERT_NE(now_rc, QLTP_REGEX_LIMITED) << "\"" << s << "\"";
      if (old_rc == QLTP_REGEX_LIMITED) {
        ++limited;
        if (now_rc > 0 && ++limited_now_matching <= 3)
          std::printf("old form at its limit, matching %d bytes now: \"%s\"\n", now_ov[1], s.c_str());
      } else {
        matches += old_rc > 0;
        // Both must match or both fail, and on a match every compared offset must be equal.
        const bool same = (old_rc > 0) == (now_rc > 0) && (old_rc <= 0 || std::equal(old_ov, old_ov + pairs, now_ov));
        differences += !same;
        EXPECT_TRUE(same) << "\"" << s << "\": " << old_rc << " then, " << now_rc << " now";
      }
      // One reach serves every '<' and slot of this string, so what it records between calls must
      // not change results.
      QLTP_markup_reach reach;
      for (size_t p = s.find('<'); p != std::string::npos; p = s.find('<', p + 1))
        for (int slot = QLTP_XMLHEADER; slot <= QLTP_HTMLOPEN; ++slot) {
          const char* tok = s.data() + p;
          int alone[QLTP_REGEX_OVECSIZE], reached[QLTP_REGEX_OVECSIZE];
          const int a = QLTP_regex_exec(table[slot], tok, n - static_cast<int>(p), 0, alone, QLTP_REGEX_VALID_UTF8);
          const int r = QLTP_markup_exec(&reach, table[slot], slot, tok, s.data() + n, reached);
          // Only the end of the match is compared between the plain call and the reach call.
          const bool agree = (a > 0) == (r > 0) && (a <= 0 || alone[1] == reached[1]);
          differences += !agree;
          EXPECT_TRUE(agree) << "\"" << s << "\" at " << p << ", slot " << slot;
        }
    }
    std::printf("%s: %ld strings, %ld matched; %ld ran the old form to its limit, %ld of them matching now\n",
                QLTP_XMLTOKEN_NAMES[f.slot], strings, matches, limited, limited_now_matching);
    // Between 5% and 95% of strings must match, so the generators produce both matches and near
    // misses.
    EXPECT_GT(matches, strings / 20);
    EXPECT_LT(matches, strings - strings / 20);
    QLTP_regex_free(f.old);
  }
}

// A processing instruction too long for the match limit is not one that no
// "?>" ends: the scanner reads what follows it as the pattern alone reads it,
// so a short instruction after it is still skipped.
TEST(TpxmlTest, AnInstructionPastTheMatchLimitLeavesLaterOnesAsThePatternReadsThem) {
  std::string text = "<a><?";
  text.reserve(3000100);
  for (int i = 0; i < 1000000; ++i) text += "??a";
  text += "?> one <?x?> two</a>";
  // A pattern of the scanner's own put in its table as the caller's: the
  // scanner tries it as it is, slot by slot, without the reach.
  QLTP_regex* header = QLTP_regex_compile(QLTP_XMLTOKEN_PATTERNS[QLTP_XMLHEADER], -1, QLTP_REGEX_NO_START_SCAN);
  ASSERT_NE(header, nullptr);
  Scanner reached(true), plain(true);
  // plain uses an independent copy of the header pattern, which it tries without the reach;
  // reached keeps the shared table.
  QLTP_tpxml_get_regexs(plain.x)[QLTP_XMLHEADER] = header;
  // Events shown by their ends and length: the data is 3 MB.
  auto brief = [](const Events& events) {
    Events out;
    for (const std::string& e : events)
      out.push_back(e.size() <= 40 ? e : e.substr(0, 16) + "..." + e.substr(e.size() - 16) + " (" +
                                             std::to_string(e.size()) + ")");
    return out;
  };
  const Events expect = brief(plain.Run(text));
  // The start of a, one data event, and the end of a: the long instruction becomes data.
  ASSERT_EQ(expect.size(), 3u);
  EXPECT_EQ(expect[1].substr(0, 8), "D:<???a?");
  // The two blanks between "one" and "two" show that <?x?> was skipped.
  EXPECT_NE(expect[1].find("?> one  two ("), std::string::npos) << expect[1];
  EXPECT_EQ(brief(reached.Run(text)), expect);
  QLTP_regex_free(header);
}

// Random markup-like input in random pieces: no crash, every byte scanned,
// and the character data never holds invalid UTF-8.
TEST(TpxmlTest, RandomMarkupIsScannedCompletely) {
  // Fragments of every construct, plus invalid bytes (\xFF, a lone \xC3, a lone \x80) and a
  // four-byte character.
  static const char* const parts[] = {
      "<", ">", "/", "a", "bc", "=", "'", "\"", " ", "\n", "<!--", "-->", "<![CDATA[", "]]>",
      "&amp;", "&", ";", "<?", "?>", "<!DOCTYPE ", "[", "]", "-", "\xC3\xA9", "\xE2\x82\xAC",
      "\xFF", "\xC3", "\x80", "<a x='1'>", "</a>", "<b/>", "%e;", "\t", "\xF0\x9F\x98\x80"};
  std::mt19937 rng(20240607);
  QLTP_regex* any = QLTP_regex_compile("", 0, 0);  // matches any valid UTF-8, checked
  for (int round = 0; round < 300; ++round) {
    std::string in;
    int n = static_cast<int>(rng() % 200);
    for (int i = 0; i < n; ++i) in += parts[rng() % (sizeof parts / sizeof *parts)];
    bool valid = in.find('\xFF') == std::string::npos;
    Scanner s;
    // A random look-ahead of 1 to 64 bytes and pieces of 1 to 40 bytes put splits at arbitrary
    // places.
    QLTP_tpxml_set_lookahead(s.x, 1 + static_cast<int>(rng() % 64));
    size_t piece = 1 + rng() % 40;
    s.RunInPieces(in, piece);
    int64_t total = QLTP_tpxml_byte_total(s.x);
    // Without \xFF, \xC3 or \x80 anywhere (which also rules out é and the four-byte character),
    // every byte must be counted; otherwise at least half.
    if (valid && in.find('\xC3') == std::string::npos && in.find('\x80') == std::string::npos)
      EXPECT_EQ(total, static_cast<int64_t>(in.size())) << round;
    else
      EXPECT_GE(total, static_cast<int64_t>(in.size()) / 2) << round;
    // Each recorded event, prefix included, must pass the UTF-8-checking regex.
    for (const std::string& e : s.rec.events)
      EXPECT_GT(QLTP_regex_exec(any, e.data(), static_cast<int>(e.size()), 0, nullptr), 0)
          << "invalid UTF-8 in event, round " << round;
  }
  QLTP_regex_free(any);
}

}  // namespace
