#include "textproc/tokeniser.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cpu_time.h"
#include "foundation/markup_inputs.h"
#include "peak_memory.h"
#include "scratch_dir.h"
#include "textproc/channel.h"
#include "textproc/tag_streams.h"

namespace {

// Collects what a tk channel delivers: "T:" text pieces, "A:" application tags.
struct Deliveries {
    std::vector<std::string> items;
    static void Text(void* u, const char* text, int len) {
        static_cast<Deliveries*>(u)->items.push_back("T:" + std::string(text, static_cast<size_t>(len)));
    }
    static void App(void* u, const char* tag, int len) {
        static_cast<Deliveries*>(u)->items.push_back("A:" + std::string(tag, static_cast<size_t>(len)));
    }
    // The application tags alone.
    std::vector<std::string> Tags() const {
        std::vector<std::string> tags;
        for (const std::string& s : items)
            if (s[0] == 'A') tags.push_back(s.substr(0, 80));
        return tags;
    }
    // Every text piece joined, application tags left out.
    std::string Text() const {
        std::string all;
        for (const std::string& s : items)
            if (s[0] == 'T') all += s.substr(2);
        return all;
    }
};

// A settings file in a folder of its own, removed with the object.
struct SettingsFile {
    orvelle_test::ScratchDir dir;
    std::string path = dir.Path("tpconfig.xml");
    explicit SettingsFile(const std::string& tokenise_attributes) {
        std::string text = "<tpconfig><tokenise " + tokenise_attributes + "/></tpconfig>\n";
        EXPECT_TRUE(std::ofstream(path) << text);
    }
};

// A tk channel whose callbacks record into d.
struct Channel {
    channel* ch;
    Deliveries d;
    explicit Channel(int xml_input, const char* settings = nullptr)
        : ch(QLTP_tpc_newtype(nullptr, settings, xml_input, "CLIENT", QLTP_TPC_TK)) {
        QLTP_tpc_set_text_callback(ch, Deliveries::Text, &d);
        QLTP_tpc_set_application_callback(ch, Deliveries::App, &d);
    }
    ~Channel() { QLTP_tpc_delete(ch); }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    std::string Run(const std::string& text) {
        d.items.clear();
        QLTP_tpc_process(ch, text.data(), static_cast<int>(text.size()), 1);
        return d.Text();
    }
};

std::string Mark(int c, int b, int nc, int nb) {
    return "<mark name=\"qltk_" + std::to_string(c) + "_" + std::to_string(b) + "_" + std::to_string(nc) + "_" +
           std::to_string(nb) + "\"/>";
}
const std::string kFinal = QLTP_FINAL_MARK;

TEST(TokeniserTest, PlainTextGetsParentMarksAndFinalMark) {
    Channel c(0);
    EXPECT_EQ(c.Run("Hi there"), "<parent>" + Mark(0, 0, 2, 2) + "Hi " + Mark(3, 3, 5, 5) + "there" + kFinal + "</parent>");
    EXPECT_EQ(c.Run("a<b"), "<parent>" + Mark(0, 0, 3, 3) + "a&lt;b" + kFinal + "</parent>");
    // An entity continues the run: "AT&amp;T" is one run of eight bytes.
    EXPECT_EQ(c.Run("AT&amp;T"), "<parent>" + Mark(0, 0, 8, 8) + "AT&amp;T" + kFinal + "</parent>");
}

TEST(TokeniserTest, MarkupThroughTheClientChannel) {
    Channel c(1);
    EXPECT_EQ(c.Run("Hello <b>world</b>"), "<parent><xmlfixopen/>" + Mark(0, 0, 5, 5) + "Hello <b>" + Mark(9, 9, 5, 5) +
                                               "world</b>" + kFinal + "<xmlfixcloseoffopen/></parent>");
    EXPECT_EQ(c.Run("text only"), "<parent><xmlfixopen/>" + Mark(0, 0, 4, 4) + "text " + Mark(5, 5, 4, 4) + "only" +
                                      kFinal + "<xmlfixcloseoffopen/></parent>");
}

TEST(TokeniserTest, LaxRepairsBrokenMarkup) {
    Channel c(1);
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"<a><b>x</a>", "<a><b>" + Mark(6, 6, 1, 1) + "x<xmlfixforgotclose/></b></a>" + kFinal},
        {"<a><b>x</c>",
         "<a><b>" + Mark(6, 6, 1, 1) + "x<xmlfixcloselastopen/></b>" + kFinal + "<xmlfixcloseoffopen/></a>"},
        {"<a>x</c>", "<a>" + Mark(3, 3, 1, 1) + "x<xmlfixbadclose/>" + kFinal + "<xmlfixcloseoffopen/></a>"},
        {"</c>", "<xmlfixnoopen/>" + kFinal},
        {"<a><![CDATA[x<y", "<a><![CDATA[x<y]]><xmlfixclosecdata/>" + kFinal + "<xmlfixcloseoffopen/></a>"},
        {"<a><!-- open", "<a><xmlfixclosecomment/>" + kFinal + "<xmlfixcloseoffopen/></a>"},
        {"<a><font size=3>x</a>", "<a>" + Mark(16, 16, 1, 1) + "x</a>" + kFinal},
        {"<?xml version='1.0'?><!DOCTYPE a SYSTEM 'a.dtd'><a/>", "<a/>" + kFinal},
        {"<a>&nbsp;&#233;&#1;&bad</a>", "<a>" + Mark(3, 3, 20, 20) + "&nbsp;&#233;&amp;#1;&amp;bad</a>" + kFinal},
        // Doctypes of either case, with or without an identifier or subset.
        {"<!DOCTYPE html><a/>", "<a/>" + kFinal},
        {"<!doctype html>\n<a/>", "\n<a/>" + kFinal},
        {"<!doctype html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" 'x.dtd'><a/>", "<a/>" + kFinal},
        {"<!DocType a [<!ENTITY e 'f'>]><a/>", "<a/>" + kFinal},
        // "voice/" names no application tag.
        {"<a><voice/>x</a>", "<a><voice/>" + Mark(11, 11, 1, 1) + "x</a>" + kFinal},
    };
    for (const Case& k : cases) EXPECT_EQ(c.Run(k.in), k.out) << k.in;
}

TEST(TokeniserTest, StrictModeLeavesMarkupAlone) {
    SettingsFile strict("processing_mode='strict_xml'");
    Channel c(1, strict.path.c_str());
    EXPECT_EQ(QLTP_tokenise_processing_mode(c.ch->tokeniser), QLTP_PROCESSING_STRICT_XML);
    EXPECT_EQ(c.Run("<a>x &amp; y</c>"), "<a>" + Mark(3, 3, 1, 1) + "x " + Mark(5, 5, 5, 5) + "&amp; " + Mark(11, 11, 1, 1) + "y</c>" + kFinal);
}

// The ASCII words of a text, references to markup characters read first.
std::vector<std::string> Words(std::string s) {
    for (const char* ref : {"&lt;", "&gt;", "&amp;"})
        for (size_t at; (at = s.find(ref)) != std::string::npos;) s.replace(at, std::string(ref).size(), ref[1] == 'l' ? "<" : ref[1] == 'g' ? ">" : "&");
    std::vector<std::string> words;
    std::string w;
    for (char ch : s + " ") {
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            w += ch;
        } else if (!w.empty()) {
            words.push_back(w);
            w.clear();
        }
    }
    return words;
}

TEST(TokeniserTest, CommentsAreDroppedButCounted) {
    Channel c(0);
    // Plain-text input escapes markup, comments included, as text.
    EXPECT_EQ(c.Run("<b>"), "<parent>&lt;b&gt;" + kFinal + "</parent>");
    const char* plain[] = {
        "a <!-- b --> c", "x <font size=3> y", "<!-- never closed", "p <?pi q?> r", "<!DOCTYPE s SYSTEM 't'> u",
        "v <![CDATA[ w ]]> z", "</k> l <m/>", "n <b\fc='1'> o",
    };
    for (const char* in : plain) {
        std::string out = c.Run(in);
        for (const char* tag : {"<parent>", "</parent>", QLTP_FINAL_MARK})
            out.erase(out.find(tag), std::string(tag).size());
        for (size_t m; (m = out.find("<mark name=\"qltk_")) != std::string::npos;) out.erase(m, out.find("/>", m) + 2 - m);
        EXPECT_EQ(Words(out), Words(in)) << in << "\n" << out;
    }
    Channel m(1);
    EXPECT_EQ(m.Run("<!-- note -->Hi"), "<parent><xmlfixopen/>" + Mark(13, 13, 2, 2) + "Hi" + kFinal +
                                           "<xmlfixcloseoffopen/></parent>");
}

TEST(TokeniserTest, OffsetsCountCharactersAndBytesOfTheInput) {
    Channel c(0);
    // "é" is one character of two bytes; "e" + U+0301 is composed to "é" in
    // the output but measured in the input.
    EXPECT_EQ(c.Run("caf\xC3\xA9 cafe\xCC\x81"), "<parent>" + Mark(0, 0, 4, 5) + "caf\xC3\xA9 " + Mark(5, 6, 5, 6) +
                                                     "caf\xC3\xA9" + kFinal + "</parent>");
}

TEST(TokeniserTest, VoiceTagSplitsDelivery) {
    struct Case {
        const char* in;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"<p>x<voice name='b'>y</voice>z</p>",
         {"T:<p>" + Mark(3, 3, 1, 1) + "x</p>", "A:<voice name='b'>",
          "T:<p><voice name='b'>" + Mark(20, 20, 1, 1) + "y</voice></p>", "A:</voice>",
          "T:<p>" + Mark(29, 29, 1, 1) + "z</p>" + kFinal}},
        // An application element closed by a repair reports its end too.
        {"<voice name='a'><b>x</voice>y",
         {"A:<voice name='a'>", "T:<voice name='a'><b>" + Mark(19, 19, 1, 1) + "x<xmlfixforgotclose/></b></voice>",
          "A:</voice>", "T:<parent><xmlfixopen/>" + Mark(28, 28, 1, 1) + "y" + kFinal + "<xmlfixcloseoffopen/></parent>"}},
        {"<b><voice name='a'>x</c>y",
         {"A:<voice name='a'>", "T:<b><voice name='a'>" + Mark(19, 19, 1, 1) + "x<xmlfixcloselastopen/></voice></b>",
          "A:</voice>", "T:<b>" + Mark(24, 24, 1, 1) + "y" + kFinal + "<xmlfixcloseoffopen/></b>"}},
        {"<p><voice name='a'>x",
         {"A:<voice name='a'>", "T:<p><voice name='a'>" + Mark(19, 19, 1, 1) + "x<xmlfixcloseoffopen/></voice></p>",
          "A:</voice>", "T:<p>" + kFinal + "<xmlfixcloseoffopen/></p>"}},
    };
    for (const Case& k : cases) {
        Channel c(1);
        c.Run(k.in);
        EXPECT_EQ(c.d.items, k.want) << k.in;
    }
}

TEST(TokeniserTest, OffsetsAfterReinsertedNonAsciiTagCountCharacters) {
    Channel c(1);
    // The re-inserted <p title='é'> is 13 characters but 14 bytes.
    c.Run("<p title='\xC3\xA9'>x<voice name='b'>y</voice>z</p>");
    ASSERT_EQ(c.d.items.size(), 5u);
    EXPECT_NE(c.d.items[2].find(Mark(30, 31, 1, 1) + "y"), std::string::npos) << c.d.items[2];
    EXPECT_NE(c.d.items[4].find(Mark(39, 40, 1, 1) + "z"), std::string::npos) << c.d.items[4];
}

// A non-final call goes on after each application tag as a final one does,
// up to what it keeps back for the next call (here one byte, which the close
// tag that straddles it takes along).
TEST(TokeniserTest, NonFinalCallGoesOnAfterEachApplicationTag) {
    SettingsFile small("context_size='1'");
    Channel c(1, small.path.c_str());
    EXPECT_EQ(QLTP_tokenise_context_size(c.ch->tokeniser), 1);
    QLTP_tpc_process(c.ch, "<p>x<voice name='b'>y</voice>z</p>", -1, 0);
    std::vector<std::string> first = {
        "T:<p>" + Mark(3, 3, 1, 1) + "x</p>",
        "A:<voice name='b'>",
        "T:<p><voice name='b'>" + Mark(20, 20, 1, 1) + "y</voice></p>",
        "A:</voice>",
        "T:<p>" + Mark(29, 29, 1, 1) + "z</p>",
    };
    EXPECT_EQ(c.d.items, first);
    c.d.items.clear();
    QLTP_tpc_process(c.ch, nullptr, -1, 1);
    EXPECT_EQ(c.d.items, std::vector<std::string>{"T:" + kFinal});
}

// Deliveries in the order one call gives them: text pieces that follow one
// another joined, empty ones left out.
std::vector<std::string> InOrder(const std::vector<std::string>& items) {
    std::vector<std::string> joined;
    for (const std::string& s : items) {
        if (s == "T:") continue;
        if (s[0] == 'T' && !joined.empty() && joined.back()[0] == 'T') {
            joined.back() += s.substr(2);
        } else {
            joined.push_back(s);
        }
    }
    return joined;
}

// Feeds each piece in a non-final call, then an empty final call. Returns
// how many of c's deliveries came before the final call.
size_t FeedInCalls(Channel& c, const std::vector<std::string>& calls) {
    for (const std::string& call : calls) QLTP_tpc_process(c.ch, call.data(), static_cast<int>(call.size()), 0);
    const size_t before = c.d.items.size();
    QLTP_tpc_process(c.ch, "", 0, 1);
    return before;
}

// text cut into pieces of n bytes.
std::vector<std::string> Cut(const std::string& text, size_t n) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < text.size(); at += n) pieces.push_back(text.substr(at, n));
    return pieces;
}

// A stream with two application tags to a sentence, fed a sentence a call
// (as a reader of a chat stream pushes them) or in calls of 37 bytes: each
// call hands on every application tag and all the text the tokeniser need
// not hold back, in the order one call gives them, so what waits for the
// final call is the last context of input however long the stream, and
// time grows with the length.
TEST(TokeniserTest, SmallCallsDeliverEveryApplicationTagTheirTextReached) {
    for (size_t call : {0, 37}) {
        for (int count : {400, 1600}) {
            SCOPED_TRACE(std::to_string(count) + " sentences " + (call ? "in 37-byte calls" : "a call each"));
            const std::vector<std::string> sentences = orvelle_test::VoiceSentences(count);
            std::string text;
            for (const std::string& s : sentences) text += s;
            Channel pieces(1);
            const size_t before = FeedInCalls(pieces, call ? Cut(text, call) : sentences);
            size_t held_tags = 0;
            std::string held_text;
            for (size_t i = before; i < pieces.d.items.size(); ++i) {
                if (pieces.d.items[i][0] == 'A') {
                    ++held_tags;
                } else {
                    held_text += pieces.d.items[i].substr(2);
                }
            }
            // The first run the final call delivers tells where in the input
            // the held-back part begins.
            const size_t mark = held_text.find("<mark name=\"qltk_");
            ASSERT_NE(mark, std::string::npos) << held_text.substr(0, 200);
            const size_t held = text.size() - std::stoul(held_text.substr(held_text.find('_', mark + 17) + 1));
            std::printf("%d sentences %s: %zu of %zu input bytes, %zu of %d tags held for the final call\n", count,
                        call ? "in 37-byte calls" : "a call each", held, text.size(), held_tags, 2 * count);
            EXPECT_LE(held, 4096 + sentences.back().size());
            EXPECT_LE(held_tags, 2 * (4096 / sentences.front().size() + 2));
            Channel whole(1);
            whole.Run(text);
            EXPECT_EQ(InOrder(pieces.d.items), InOrder(whole.d.items));
        }
    }
    // Twice the stream a sentence a call, about twice the time (the square
    // would give 4).
    auto feed = [](const std::string& text) {
        channel* ch = QLTP_tpc_newtype(nullptr, nullptr, 1, "CLIENT", QLTP_TPC_TK);
        size_t bytes = 0;
        auto count = [](void* u, const char*, int len) { *static_cast<size_t*>(u) += static_cast<size_t>(len); };
        QLTP_tpc_set_text_callback(ch, count, &bytes);
        QLTP_tpc_set_application_callback(ch, count, &bytes);
        for (size_t at = 0, end; at < text.size(); at = end) {
            end = text.find("</voice> ", at) + 9;
            QLTP_tpc_process(ch, text.data() + at, static_cast<int>(end - at), 0);
        }
        QLTP_tpc_process(ch, "", 0, 1);
        QLTP_tpc_delete(ch);
        EXPECT_GT(bytes, text.size());
    };
    const std::string small = orvelle_test::VoiceSentenceStream(128 * 1024);
    const std::string large = orvelle_test::VoiceSentenceStream(256 * 1024);
    const double ratio = orvelle_test::CpuTimeRatio([&] { feed(small); }, [&] { feed(large); }, 7);
    std::printf("voice sentences a call each, 128 KB to 256 KB: %.2f times the CPU time\n", ratio);
    EXPECT_LT(ratio, 2.6);
}

// Markup with nothing in it that counts as content (close tags nothing
// opened, empty element pairs) is held back from a non-final call while an
// application tag could still drop it, as one call drops it, but no longer
// than a context: calls of 4,096 bytes hand on nearly all of it before the
// final call, and no way of feeding it holds more memory than prose of its
// size fed the same way.
TEST(TokeniserTest, MarkupWithoutContentIsHeldNoLongerThanAContext) {
    struct Row {
        const char* unit;
        size_t call;  // bytes per non-final call; 0: one final call
    } rows[] = {{"</b>", 4096}, {"<i></i>", 4096}, {"</b>", 0}};
    constexpr size_t kSize = 4 << 20;
    // Output bytes delivered before the final call and in all.
    struct Counts {
        size_t before = 0, all = 0;
    };
    auto run = [](const std::string& text, size_t call, Counts& counts) {
        channel* ch = QLTP_tpc_newtype(nullptr, nullptr, 1, "CLIENT", QLTP_TPC_TK);
        auto count = [](void* u, const char*, int len) { static_cast<Counts*>(u)->all += static_cast<size_t>(len); };
        QLTP_tpc_set_text_callback(ch, count, &counts);
        QLTP_tpc_set_application_callback(ch, count, &counts);
        if (call == 0) {
            QLTP_tpc_process(ch, text.data(), static_cast<int>(text.size()), 1);
        } else {
            for (size_t at = 0; at < text.size(); at += call)
                QLTP_tpc_process(ch, text.data() + at, static_cast<int>(std::min(call, text.size() - at)), 0);
            counts.before = counts.all;
            QLTP_tpc_process(ch, "", 0, 1);
        }
        QLTP_tpc_delete(ch);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.unit) + (row.call ? " in calls of 4,096 bytes" : " in one call"));
        const std::string text = orvelle_test::RepeatedMarkup(row.unit, kSize);
        const std::string prose = orvelle_test::Prose(text.size());
        Counts counts;
        run(text, row.call, counts);
        if (row.call != 0) {
            std::printf("%s: %.1f%% of %zu output bytes before the final call\n", row.unit,
                        100.0 * static_cast<double>(counts.before) / static_cast<double>(counts.all), counts.all);
            EXPECT_GE(static_cast<double>(counts.before), 0.9 * static_cast<double>(counts.all));
        }
        const int64_t markup_peak = orvelle_test::PeakGrowthBytes([&] {
            Counts c;
            run(text, row.call, c);
        });
        const int64_t prose_peak = orvelle_test::PeakGrowthBytes([&] {
            Counts c;
            run(prose, row.call, c);
        });
        std::printf("%s%s: peak grows by %.1f MB, prose of its size by %.1f MB\n", row.unit,
                    row.call ? " in calls" : " in one call", static_cast<double>(markup_peak) / 1048576.0,
                    static_cast<double>(prose_peak) / 1048576.0);
        ASSERT_GE(markup_peak, 0);
        ASSERT_GE(prose_peak, 0);
        // A megabyte of room for the allocator's own growth on either side.
        EXPECT_LE(markup_peak, prose_peak * 3 / 2 + (1 << 20));
    }
}

TEST(TokeniserTest, MetadataTextIsDroppedWithoutApplicationCallback) {
    channel* ch = QLTP_tpc_newtype(nullptr, nullptr, 1, "J", QLTP_TPC_TK);
    std::string out = QLTP_tpc_process(ch, "<p>a<metadata>secret</metadata>b</p>", -1, 1);
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
    EXPECT_NE(out.find(Mark(3, 3, 1, 1) + "a"), std::string::npos) << out;
    EXPECT_NE(out.find("b</p>" + kFinal), std::string::npos) << out;
    QLTP_tpc_delete(ch);
}

TEST(TokeniserTest, ServerModeHasNoMarksAndNoRepairs) {
    channel* ch = QLTP_tpc_newtype(nullptr, nullptr, 1, "S", QLTP_TPC_TK);
    QLTP_tokenise_set_server_mode(ch->tokeniser);
    EXPECT_STREQ(QLTP_tpc_process(ch, "<a>x</c><voice name='v'>y", -1, 1), "<a>x</c><voice name='v'>y");
    // Text outside every element is put in a parent element all the same.
    EXPECT_STREQ(QLTP_tpc_process(ch, "Hi <b>x</b>", -1, 1), "<parent>Hi <b>x</b></parent>");
    QLTP_tpc_delete(ch);
}

// Faults of the pattern set and of input handling.

TEST(TokeniserTest, AllPatternsCompileAndBadCharactersBecomeUnderscore) {
    testing::internal::CaptureStderr();
    Channel c(0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Missing XML regex"), std::string::npos) << err;
    // Control characters and U+FFFE are not allowed in a document.
    EXPECT_EQ(c.Run("a\x01z\xEF\xBF\xBE"), "<parent>" + Mark(0, 0, 4, 6) + "a_z_" + kFinal + "</parent>");
    int outlen = 0;
    EXPECT_STREQ(QLTP_tokenise_escaped_xml(c.ch->tokeniser, "<&amp;\x02", -1, &outlen), "&lt;&amp;amp;_");
    EXPECT_STREQ(QLTP_tokenise_escaped_xml(c.ch->tokeniser, "&amp;>", -1, &outlen), "&amp;&gt;");
    EXPECT_EQ(outlen, 9);
}

TEST(TokeniserTest, InvalidBytesBecomeUnderscoreInEveryMode) {
    const char* modes[] = {"strict_utf8_xml", "strict_xml", "lax"};
    for (const char* mode : modes) {
        SettingsFile settings(std::string("processing_mode='") + mode + "'");
        Channel c(1, settings.path.c_str());
        // Too short for statistics: the converter stays on UTF-8.
        std::string text = "<a>b\xFF\xC3(c" + std::string(1, '\0') + "d</a>";
        std::string out = c.Run(text);
        EXPECT_NE(out.find("b__(c_d</a>"), std::string::npos) << mode << ": " << out;
        EXPECT_EQ(out.find('\0'), std::string::npos) << mode;
    }
}

TEST(TokeniserTest, CharacterCutAtPieceBoundaryWaitsForItsRest) {
    const char* modes[] = {"strict_utf8_xml", "lax"};
    for (const char* mode : modes) {
        SettingsFile settings(std::string("processing_mode='") + mode + "'");
        Channel c(0, settings.path.c_str());
        QLTP_tpc_process(c.ch, "caf\xC3", 4, 0);
        QLTP_tpc_process(c.ch, "\xA9", 1, 1);
        EXPECT_EQ(c.d.Text(), "<parent>" + Mark(0, 0, 4, 5) + "caf\xC3\xA9" + kFinal + "</parent>") << mode;
    }
}

TEST(TokeniserTest, Utf16InputNeverPutsNulIntoTheOutput) {
    Channel c(0);
    std::string le("\xFF\xFEH\0i\0", 6);
    EXPECT_EQ(c.Run(le), "<parent>" + Mark(0, 0, 2, 2) + "Hi" + kFinal + "</parent>");
    EXPECT_EQ(QLTP_tokenise_encoding(c.ch->tokeniser), 0);  // the channel reset after the final call
    std::string be("\xFE\xFF\0H\0i", 6);
    EXPECT_EQ(c.Run(be), "<parent>" + Mark(0, 0, 2, 2) + "Hi" + kFinal + "</parent>");
    std::string bare;
    for (int i = 0; i < 300; ++i) bare += std::string("a\0", 2);
    std::string out = c.Run(bare);
    EXPECT_EQ(out.find('\0'), std::string::npos);
    EXPECT_NE(out.find(std::string(300, 'a')), std::string::npos);
}

TEST(TokeniserTest, NullTextFinalCallIsEmptyText) {
    Channel c(0);
    QLTP_tpc_process(c.ch, nullptr, -1, 1);
    EXPECT_EQ(c.d.Text(), "<parent>" + kFinal + "</parent>");
}

TEST(TokeniserTest, CraftedMarkupCannotBacktrackForLong) {
    // Nested quantifiers in the header and tag patterns meet input made to
    // defeat them; every match is bounded, so the text comes out as text.
    std::string decl = "<?";
    for (int i = 0; i < 5000; ++i) decl += "a?";
    std::string spaced = "<a";
    for (int i = 0; i < 3000; ++i) spaced += "  b";
    std::string many;
    while (many.size() < 10000) many += "<a  b  c  d  e  f  g  h  i  j  k  l  m  n ";
    std::vector<std::string> attacks = {
        decl, decl + "a>", spaced + "  \"x", many, "<!DOCTYPE a [" + std::string(3000, '<'),
    };
    // Each attack four times over takes about four times the time of one
    // (at most twice that): no match runs away with the length of its input.
    for (const std::string& a : attacks) {
        SCOPED_TRACE(a.substr(0, 20));
        std::string out;
        auto run = [&out](const std::string& text) {
            Channel c(1);
            out = c.Run(text);
        };
        const std::string four = a + " " + a + " " + a + " " + a;
        const double ratio = orvelle_test::CpuTimeRatio([&] { run(a); }, [&] { run(four); });
        std::printf("%zu bytes of crafted markup, four times over: %.2f times the CPU time\n", a.size(), ratio);
        EXPECT_LT(ratio, 8.0);
        EXPECT_NE(out.find(kFinal), std::string::npos);
    }
}

// A lone markup character is one token, as a one-letter word is: long runs
// of them in one call cost about what as many one-letter words cost, with
// no search ahead of each for a ">" or ";" that never comes.
TEST(TokeniserTest, RunsOfMarkupCharactersCostLikeOneLetterWords) {
    std::string words;
    while (words.size() < 65536) words += "a ";
    auto run = [](const std::string& text) {
        Channel c(1);
        c.Run(text);
    };
    for (char m : {'<', '&', '-', ']'}) {
        const std::string chars(words.size(), m);
        const double ratio = orvelle_test::CpuTimeRatio([&] { run(words); }, [&] { run(chars); });
        std::printf("64 KB of '%c': %.2f times as many one-letter words\n", m, ratio);
        EXPECT_LT(ratio, 2.0) << m;
    }
}

// Text that looks like markup without being it (processing instructions
// that nothing closes, doctypes that never end) costs about what prose of
// the same size costs: no "<" reads the rest of the text looking for a "?>"
// or ">" that is not there, nor backtracks over it.
TEST(TokeniserTest, MarkupLikeTextCostsAboutWhatProseCosts) {
    for (const auto& family : orvelle_test::MarkupLikeInputs(256 * 1024)) {
        SCOPED_TRACE(family.name);
        const std::string prose = orvelle_test::Prose(family.text.size());
        std::string out;
        auto run = [&out](const std::string& text) {
            Channel c(1);
            out = c.Run(text);
        };
        const double ratio = orvelle_test::CpuTimeRatio([&] { run(prose); }, [&] { run(family.text); });
        std::printf("%s: %.2f times prose of its size\n", family.name, ratio);
        EXPECT_LT(ratio, 4.0);
        EXPECT_NE(out.find(kFinal), std::string::npos);
    }
}

// Streaming: how the input is cut into calls does not change the output.

std::string LongMarkup() {
    std::string s = "<speak><p>";
    std::mt19937 rng(7);
    const char* words[] = {"alpha", "b\xC3\xA9ta", "gamma&amp;delta", "x<y", "<b>bold</b>", "&nbsp;", "line\n"};
    for (int i = 0; i < 2500; ++i) {
        s += words[rng() % 7];
        s += ' ';
    }
    return s + "</p><voice name='a'>spoken</voice> end</speak>";
}

TEST(TokeniserTest, OneBytePerCallGivesTheSameOutputAsOneCall) {
    for (int xml : {0, 1}) {
        std::string text = LongMarkup();
        Channel whole(xml);
        whole.Run(text);
        Channel bytes(xml);
        for (char b : text) QLTP_tpc_process(bytes.ch, &b, 1, 0);
        QLTP_tpc_process(bytes.ch, "", 0, 1);
        EXPECT_EQ(whole.d.Text(), bytes.d.Text()) << "xml " << xml;
        std::vector<std::string> apps_whole, apps_bytes;
        for (auto& s : whole.d.items)
            if (s[0] == 'A') apps_whole.push_back(s);
        for (auto& s : bytes.d.items)
            if (s[0] == 'A') apps_bytes.push_back(s);
        EXPECT_EQ(apps_whole, apps_bytes);
    }
}

// Pieces of any size give the text, marks and application tags of one call:
// a text run crossing a piece boundary, then a tag longer than the 1,024
// bytes once thought enough; element tags with nothing in them before an
// application tag, which one call drops; CDATA sections near application
// tags.
TEST(TokeniserTest, PiecesOfAnySizeGiveWhatOneCallGives) {
    std::string japanese;
    while (japanese.size() < 4200) japanese += "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
    const std::string audio = "<audio src='data:audio/wav;base64," + std::string(2450, 'A') + "'/>";
    const std::string titled = "<q title='" + std::string(5000, 't') + "'>";
    std::string words;
    while (words.size() < 1500) words += "word ";
    auto padded = [](std::string text, size_t size) {
        while (text.size() < size) text += " word";
        return text;
    };
    // Nested about as deep as the elements carried past an application tag.
    std::string nested;
    for (int i = 0; i < 250; ++i) nested += "<a>";
    for (int i = 0; i < 10; ++i) nested += "<i></i>";
    struct Case {
        const char* mode;
        std::string text;
        // Tokens longer than a context are cut where a piece leaves them,
        // unless pieces are of 4,096 bytes, as the client sends them.
        bool long_tokens = false;
    };
    const Case cases[] = {
        {"lax", "<p>" + japanese + audio + "after</p>", true},
        {"lax", "<p>" + std::string(4100, 'w') + titled + "z</q></p>", true},
        {"lax", "<p>" + std::string(4100, 'w') + "&amp;" + japanese + audio + "</p>", true},
        // A "<" near the end of a piece that turns out to be text stays in
        // the run before it.
        {"lax", "<p>" + words + japanese.substr(0, 3000) + "<voice name='" + std::string(2000, 'v'), true},
        {"lax", padded("<i></i><audio src='s'/>x", 4124)},
        {"strict_xml", padded("<p><voice name='w'/>x", 4124)},
        {"lax", padded("</voice><voice name='b'>", 5000) + "<metadata>m</metadata>z</voice>end"},
        {"strict_xml", padded("</voice><voice name='b'>", 5000) + "<metadata>m</metadata>z</voice>end"},
        {"lax", padded(nested + "<voice name='v'>", 6000) + "<b></b></voice><c><c><metadata>m</metadata>"},
        {"lax", padded("<metadata><![CDATA[", 5000) + "]]></metadata>" + padded("after", 5000) + "<metadata><![CDATA[x"},
        {"strict_xml", padded(padded("<p>", 12000) + "<![CDATA[c", 17000) + "<metadata>m</metadata>e</p>"},
        // Markup without content before an application tag: dropped within
        // a context of it, handed on past one, wherever the pieces end.
        {"lax", orvelle_test::RepeatedMarkup("<i></i>", 4000) + "<audio src='s'/>x"},
        {"lax", orvelle_test::RepeatedMarkup("</b>", 4200) + "<voice name='v'>x</voice>"},
        {"strict_xml", "<p>" + orvelle_test::RepeatedMarkup("<i></i> ", 9000) + "<metadata>m</metadata></p>"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.mode) + ": " + k.text.substr(0, 40));
        SettingsFile settings(std::string("processing_mode='") + k.mode + "'");
        Channel whole(1, settings.path.c_str());
        whole.Run(k.text);
        for (size_t piece : {1, 7, 100, 4096}) {
            if (k.long_tokens && piece != 4096) continue;
            Channel pieces(1, settings.path.c_str());
            for (size_t at = 0; at < k.text.size(); at += piece)
                QLTP_tpc_process(pieces.ch, k.text.data() + at, static_cast<int>(std::min(piece, k.text.size() - at)), 0);
            QLTP_tpc_process(pieces.ch, "", 0, 1);
            EXPECT_TRUE(pieces.d.Text() == whole.d.Text()) << "pieces of " << piece;
            EXPECT_EQ(pieces.d.Tags(), whole.d.Tags()) << "pieces of " << piece;
        }
        if (k.long_tokens) {
            EXPECT_EQ(whole.d.Text().find("&lt;"), &k == &cases[3] ? whole.d.Text().find("&lt;voice") : std::string::npos);
        }
    }
}

// Output nested deeper than libxml2 allows by default is still read whole.
bool WellFormed(const std::string& fragment) {
    std::string doc = "<!DOCTYPE r [<!ENTITY nbsp \"&#160;\">]><r>" + fragment + "</r>";
    xmlDocPtr d = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "fragment.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (d == nullptr) return false;
    xmlFreeDoc(d);
    return true;
}

// Application tags close and reopen what is open around them. With thousands
// of them nested, or with text between them inside elements never closed,
// output and time still grow linearly: elements past 256 deep are not
// carried into the next piece.
TEST(TokeniserTest, NestedApplicationTagsTakeLinearTime) {
    struct Case {
        const char* unit;  // repeated to the size, then to four times the size
        const char* mode;
        size_t size;  // bytes, well past the 256 units after which nesting stops growing
    };
    const Case cases[] = {
        {"<voice name='a'>", "lax", 16384},
        {"<metadata>x", "lax", 12288},
        {"<metadata>x", "strict_xml", 12288},
        {"<voice name='a'>x ", "lax", 12288},
        {"<p><voice name='a'>x</voice>", "lax", 24576},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.mode) + ": " + k.unit);
        SettingsFile settings(std::string("processing_mode='") + k.mode + "'");
        const bool lax = std::string(k.mode) == "lax";
        size_t out_bytes[2] = {0, 0};
        std::string texts[2];
        int units[2] = {0, 0};
        for (int which : {0, 1})
            while (texts[which].size() < (which ? 4 : 1) * k.size) {
                texts[which] += k.unit;
                ++units[which];
            }
        for (int which : {0, 1}) {
            Channel c(1, settings.path.c_str());
            const std::string out = c.Run(texts[which]);
            int starts = 0, ends = 0;
            for (const std::string& item : c.d.items) {
                starts += item.rfind("A:<", 0) == 0 && item.rfind("A:</", 0) != 0;
                ends += item.rfind("A:</", 0) == 0;
            }
            EXPECT_EQ(starts, units[which]);
            if (lax) {
                EXPECT_EQ(ends, units[which]);
            }
            ASSERT_NE(out.rfind(kFinal), std::string::npos);
            out_bytes[which] = out.size();
            if (lax && which == 1) {
                EXPECT_TRUE(WellFormed(std::string(out).erase(out.rfind(kFinal), kFinal.size())));
            }
        }
        // Timed with callbacks that only count, so that what the test keeps
        // of the output does not weigh on the larger side.
        auto run = [&](const std::string& text) {
            channel* ch = QLTP_tpc_newtype(nullptr, settings.path.c_str(), 1, "CLIENT", QLTP_TPC_TK);
            size_t bytes = 0;
            auto count = [](void* u, const char*, int len) { *static_cast<size_t*>(u) += static_cast<size_t>(len); };
            QLTP_tpc_set_text_callback(ch, count, &bytes);
            QLTP_tpc_set_application_callback(ch, count, &bytes);
            QLTP_tpc_process(ch, text.data(), static_cast<int>(text.size()), 1);
            QLTP_tpc_delete(ch);
            EXPECT_GT(bytes, text.size());
        };
        // Two doublings at once, at most 10 times: linear work gives about
        // 4.4 to 4.7 here (the first 256 units nest deeper), the square 16.
        const double ratio = orvelle_test::CpuTimeRatio([&] { run(texts[0]); }, [&] { run(texts[1]); });
        std::printf("%s %s: four times the input, %.2f times the CPU time, %.2f times the output\n", k.mode,
                    k.unit, ratio, static_cast<double>(out_bytes[1]) / static_cast<double>(out_bytes[0]));
        EXPECT_LT(ratio, 10.0);
        EXPECT_LT(static_cast<double>(out_bytes[1]), 2.5 * 2.5 * static_cast<double>(out_bytes[0]));
    }
    // Elements deeper than that are dropped from later pieces with their end
    // tags, their text kept, as the pipeline drops them, with a warning.
    Channel c(1);
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<b>";
    deep += "w<voice name='a'>x</voice>y";
    for (int i = 0; i < 300; ++i) deep += "</b>";
    c.Run(deep);
    ASSERT_EQ(c.d.items.size(), 5u);
    auto count = [](const std::string& s, const std::string& what) {
        size_t n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(c.d.items[0], "<b>"), 300u);
    EXPECT_EQ(count(c.d.items[0], "</b>"), 300u);
    EXPECT_EQ(count(c.d.items[2], "<b>"), 256u);
    EXPECT_EQ(count(c.d.items[2], "</b>"), 256u);
    EXPECT_NE(c.d.items[2].find("<voice name='a'>" + Mark(917, 917, 1, 1) + "x</voice>"), std::string::npos);
    EXPECT_EQ(count(c.d.items[4], "<b>"), 256u);
    EXPECT_EQ(count(c.d.items[4], "</b>"), 256u);
    EXPECT_NE(c.d.items[4].find(Mark(926, 926, 1, 1) + "y</b>"), std::string::npos);
    EXPECT_TRUE(WellFormed(c.d.Text().erase(c.d.Text().rfind(kFinal), kFinal.size())));
    // The warning comes with the piece that drops them.
    SettingsFile small("context_size='1'");
    Channel d(1, small.path.c_str());
    QLTP_tpc_process(d.ch, deep.data(), static_cast<int>(deep.size()), 0);
    EXPECT_EQ(QLTP_logger_no_warnings(QLTP_tpc_get_logger(d.ch)), 1);
    QLTP_tpc_process(d.ch, "", 0, 1);
    EXPECT_EQ(InOrder(d.d.items), InOrder(c.d.items));
}

// A run that waits for the next call, to see whether a "<" in it begins
// markup, is not scanned again from its start at every small call:
// blank-free runs with a "<" every 100 bytes cost at most 2.5 times plain
// words fed the same way, and give what one call gives (section ends in
// them are text, there as everywhere outside a section).
TEST(TokeniserTest, RunsWaitingForMoreInputCostLikeWordsInSmallCalls) {
    std::string runs, words;
    while (runs.size() < 24000) {
        for (int i = 0; i < 20; ++i) runs += std::string(93, 'r') + "]]>-->" + "<";
        runs += ' ';
    }
    while (words.size() < runs.size()) words += "plain words ";
    for (size_t call : {1, 7}) {
        SCOPED_TRACE(std::to_string(call) + "-byte calls");
        std::string out;
        auto feed = [&](const std::string& text) {
            Channel c(1);
            for (size_t at = 0; at < text.size(); at += call)
                QLTP_tpc_process(c.ch, text.data() + at, static_cast<int>(std::min(call, text.size() - at)), 0);
            QLTP_tpc_process(c.ch, "", 0, 1);
            out = c.d.Text();
        };
        const double ratio = orvelle_test::CpuTimeRatio([&] { feed(words); }, [&] { feed(runs); });
        std::printf("%zu-byte calls: runs waiting for input cost %.2f times words\n", call, ratio);
        EXPECT_LT(ratio, 2.5);
        Channel whole(1);
        EXPECT_TRUE(out == whole.Run(runs));
    }
}

// Random markup: never crashes, always ends with the final mark, and lax
// output is well-formed.


std::string RandomMarkup(std::mt19937& rng) {
    static const char* pieces[] = {
        "<a>", "</a>", "<b x='1'>", "</b>", "<c/>", "<d y=\"2\" z='<&'>", "</d>", "<e x='1' x='2'>", "</e>",
        "text", " ", "\n", "\t", "&amp;", "&nbsp;", "&#65;", "&#0;", "&#x1F;", "&bogus", "&", "<", ">", "]]>",
        "-->", "<!--", "c", "<![CDATA[", "<?pi x?>", "<!DOCTYPE z SYSTEM 'z'>", "<font size=3>", "\xC3\xA9",
        "e\xCC\x81", "\xFF", "\xC3", "\x01", "\x0B", "\xEF\xBF\xBF", "<voice name='v'>", "</voice>",
        "<metadata>", "</metadata>", "<audio src='s'/>", "<voice name='w'/>", "</b >", "<f\x0B>", "</f\x0B>",
        "&1;", "&1x;", "&-y;", "&#x110000;", "&#xD800;", "&#99999999999;", "&x\xC3\xA9;", "<g h='&1x;'>",
        "<g h='&-y;' i='&#0;'>", "<a b='1'\f>", "<a\fb='1'>", "<b/ >", "<b\t/>", "<i j='1'\x01>", "<k\x1F>",
    };
    std::string s;
    int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) s += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    return s;
}

TEST(TokeniserTest, RandomMarkupNeverBreaksTheStream) {
    ASSERT_TRUE(WellFormed("<a>x</a>&nbsp;"));
    ASSERT_FALSE(WellFormed("<a>"));
    ASSERT_FALSE(WellFormed("&#1;"));
    std::mt19937 rng(20261209);
    // A small context makes non-final calls scan too, so pieces end anywhere.
    SettingsFile small("context_size='8'");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int rounds = 0;
    // At least 200 rounds, more while time allows.
    while (rounds < 200 || (std::chrono::steady_clock::now() < deadline && rounds < 5000)) {
        ++rounds;
        std::string in = RandomMarkup(rng);
        for (int xml : {0, 1}) {
            Channel c(xml, rounds % 2 ? small.path.c_str() : nullptr);
            // Random piece sizes, all but the last call non-final.
            size_t at = 0;
            while (at < in.size()) {
                size_t n = 1 + rng() % 7;
                if (n > in.size() - at) n = in.size() - at;
                QLTP_tpc_process(c.ch, in.data() + at, static_cast<int>(n), 0);
                at += n;
            }
            QLTP_tpc_process(c.ch, "", 0, 1);
            std::string out = c.d.Text();
            size_t f = out.rfind(kFinal);
            ASSERT_NE(f, std::string::npos) << in;
            EXPECT_EQ(out.find(kFinal), f) << "one final mark: " << in;
            std::string rest = out.substr(f + kFinal.size());
            EXPECT_TRUE(rest.empty() || rest.rfind("<xml", 0) == 0 || rest == "</parent>") << in;
            out.erase(f, kFinal.size());
            EXPECT_TRUE(WellFormed(out)) << "xml " << xml << "\nin:  " << in << "\nout: " << out;
        }
    }
    std::printf("%d rounds of random markup\n", rounds);
}

// References and tags XML would refuse stay text, whole or in pieces: the
// output is well-formed for text input in every mode and for markup input in
// the lax modes (strict modes pass the application's markup on as it is).
TEST(TokeniserTest, HostileReferencesAndTagsGiveWellFormedOutput) {
    struct Case {
        const char* in;
        const char* expect;  // a part of the markup-input output in lax mode
    };
    const Case cases[] = {
        {"AT&1;", "AT&amp;1;"},
        {"<a b='&1x;' c='&-y;' d='&#65;&amp;'>t</a>", "<a b='&amp;1x;' c='&amp;-y;' d='&#65;&amp;'>"},
        // Form feed and vertical tab are blanks in markup, written as spaces.
        {"<a b='1'\f>t", "<a b='1' >t"},
        {"<a\fb='1'>t", "<a b='1'>t"},
        {"<b/ >x", "<b/><parent>"},
        {"<c\v/\f>y<d>z</d\f>", "<c /><parent><xmlfixopen/>y<d>z</d >"},
        {"&#0;&#xD800;&#x110000;&#99999999999;&#65;&x\xC3\xA9;",
         "&amp;#0;&amp;#xD800;&amp;#x110000;&amp;#99999999999;&#65;&amp;x\xC3\xA9;"},
        {"<i j='1'\x01>u", "&lt;i j='1'_&gt;u"},
    };
    for (const char* mode : QLTP_PROCESSING_MODE_NAMES) {
        SettingsFile settings(std::string("processing_mode='") + mode + "'");
        for (const Case& k : cases) {
            for (int xml : {0, 1}) {
                SCOPED_TRACE(std::string(mode) + " xml " + std::to_string(xml) + ": " + k.in);
                Channel whole(xml, settings.path.c_str());
                std::string out = whole.Run(k.in);
                Channel bytes(xml, settings.path.c_str());
                for (const char* p = k.in; *p; ++p) QLTP_tpc_process(bytes.ch, p, 1, 0);
                QLTP_tpc_process(bytes.ch, "", 0, 1);
                EXPECT_EQ(bytes.d.Text(), out);
                out.erase(out.rfind(kFinal), kFinal.size());
                const bool lax = std::string(mode).rfind("lax", 0) == 0;
                if (!xml || lax) {
                    EXPECT_TRUE(WellFormed(out)) << out;
                }
                // The expected text, token marks left out.
                std::string unmarked = out;
                for (size_t m; (m = unmarked.find("<mark name=\"qltk_")) != std::string::npos;)
                    unmarked.erase(m, unmarked.find("/>", m) + 2 - m);
                if (xml && lax) {
                    EXPECT_NE(unmarked.find(k.expect), std::string::npos) << unmarked;
                }
            }
        }
    }
}

TEST(TokeniserTest, HelpersReadTagNamesAndAttributes) {
    int n = 0;
    const char* name = QLTP_tokenise_opentagname("<voice name='a'>", -1, &n);
    EXPECT_EQ(std::string(name, static_cast<size_t>(n)), "voice");
    name = QLTP_tokenise_opentagname("<p>", -1, &n);
    EXPECT_EQ(std::string(name, static_cast<size_t>(n)), "p");
    const char* attr = QLTP_tokenise_opentagattr("<voice  name='a'>", -1, &n);
    EXPECT_EQ(std::string(attr, static_cast<size_t>(n)), "name='a'");
    attr = QLTP_tokenise_opentagattr("<p>", -1, &n);
    EXPECT_EQ(n, 0);
    EXPECT_STREQ(attr, "");
}

TEST(TokeniserTest, ResetMidStreamReportsLostContext) {
    Channel c(0);
    QLTP_tpc_process(c.ch, std::string(5000, 'a').c_str(), -1, 0);
    logger* lg = QLTP_tpc_get_logger(c.ch);
    QLTP_tpc_reset(c.ch, 0, "CLIENT");
    EXPECT_EQ(QLTP_logger_no_warnings(lg), 1);
    QLTP_tpc_reset(c.ch, 0, "CLIENT");
    EXPECT_EQ(QLTP_logger_no_warnings(lg), 0);
}

}  // namespace
