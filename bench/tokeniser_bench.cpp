// Tokeniser throughput through a tk channel (as the speech server client
// drives it: one final call, output to a text callback) on plain text and on
// markup of 1 MB and 10 MB, against libxml2's xmlReadMemory of the same
// markup; then inputs that once cost more than they should: runs of markup
// characters, text fed in small calls and application tags inside elements
// never closed, at sizes that double, and text that looks like markup beside
// prose of its size; streams that once piled up in the tokeniser (sentences
// with two application tags each, fed a sentence a call; markup without
// content) beside prose of their size fed the same way. Bytes per second are
// those of the input.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/foundation/markup_inputs.h"
#include "tests/textproc/tag_streams.h"
#include "textproc/channel.h"

namespace {

constexpr size_t MB = 1024 * 1024;

const char* const kWords[] = {
    "the",   "quick", "brown",   "fox",   "jumps",     "over",    "lazy",   "dog",  "while", "committee",
    "reviews", "minutes", "prices", "rose", "by",      "3.5%",    "second", "quarter", "caf\xC3\xA9", "r\xC3\xA9sum\xC3\xA9",
    "na\xC3\xAFve", "report", "Monday", "version", "2.0", "protocol", "adds", "streaming", "AT&amp;T", "e-mail",
};

std::string Words(std::mt19937& rng, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    }
    return s;
}

std::string PlainText(size_t bytes) {
    std::mt19937 rng(1);
    std::string s;
    while (s.size() < bytes) s += Words(rng, 12) + ".\n";
    return s;
}

// A well-formed document: paragraphs and sentences with emphasis, breaks,
// marks, prosody attributes and entities.
std::string Markup(size_t bytes) {
    std::mt19937 rng(2);
    std::string s = "<?xml version=\"1.0\"?>\n<speak version=\"1.0\" xml:lang=\"en-US\">\n";
    while (s.size() < bytes) {
        s += "<p><s>" + Words(rng, 6) + " <emphasis level=\"strong\">" + Words(rng, 2) + "</emphasis> " +
             Words(rng, 5) + ".</s>\n<s><prosody rate=\"slow\" pitch='+10%'>" + Words(rng, 7) +
             "</prosody><break time=\"300ms\"/> " + Words(rng, 4) + " &lt;tag&gt; <mark name=\"m\"/>" +
             Words(rng, 3) + ".</s></p>\n";
    }
    return s + "</speak>\n";
}

const std::string& Input(bool markup, size_t mb) {
    static std::string texts[2][11];
    std::string& t = texts[markup][mb];
    if (t.empty()) t = markup ? Markup(mb * MB) : PlainText(mb * MB);
    return t;
}

void CountBytes(void* user, const char*, int len) { *static_cast<int64_t*>(user) += len; }

void Tokenise(benchmark::State& state, bool markup) {
    const std::string& text = Input(markup, static_cast<size_t>(state.range(0)));
    channel* ch = QLTP_tpc_newtype(nullptr, nullptr, markup ? 1 : 0, "CLIENT", QLTP_TPC_TK);
    int64_t out = 0;
    QLTP_tpc_set_text_callback(ch, CountBytes, &out);
    for (auto _ : state) {
        QLTP_tpc_process(ch, text.data(), static_cast<int>(text.size()), 1);
        benchmark::DoNotOptimize(out);
    }
    QLTP_tpc_delete(ch);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["out_per_in"] =
        static_cast<double>(out) / (static_cast<double>(state.iterations()) * static_cast<double>(text.size()));
}

void BM_TokenisePlain(benchmark::State& state) { Tokenise(state, false); }
void BM_TokeniseMarkup(benchmark::State& state) { Tokenise(state, true); }

void BM_Libxml2ReadMemory(benchmark::State& state) {
    const std::string& text = Input(true, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_HUGE);
        if (doc == nullptr) state.SkipWithError("libxml2 refused the markup");
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Markup characters alone, in one final call of markup input: every "<"
// and "&" tries the tag and reference patterns. Arguments: the character
// (0 "<", 1 "&") and MB.
void BM_TokeniseMarkupCharacters(benchmark::State& state) {
    const std::string text(static_cast<size_t>(state.range(1)) * MB, state.range(0) == 0 ? '<' : '&');
    channel* ch = QLTP_tpc_newtype(nullptr, nullptr, 1, "CLIENT", QLTP_TPC_TK);
    int64_t out = 0;
    QLTP_tpc_set_text_callback(ch, CountBytes, &out);
    for (auto _ : state) QLTP_tpc_process(ch, text.data(), static_cast<int>(text.size()), 1);
    QLTP_tpc_delete(ch);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Text fed as it arrives, in calls of 1 or 7 bytes: plain words against
// blank-free runs of 2,000 bytes with a "<" every 100 bytes, which wait for
// the next call to tell whether the "<" begins markup. Arguments: input
// (0 words, 1 runs), call size, KB.
void BM_TokeniseSmallCalls(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(2)) * 1024;
    std::string text;
    if (state.range(0) == 0) {
        while (text.size() < bytes) text += "plain words ";
    } else {
        while (text.size() < bytes) {
            for (int i = 0; i < 20; ++i) text += std::string(99, 'r') + "<";
            text += ' ';
        }
    }
    text.resize(bytes);
    const size_t call = static_cast<size_t>(state.range(1));
    channel* ch = QLTP_tpc_newtype(nullptr, nullptr, 1, "CLIENT", QLTP_TPC_TK);
    int64_t out = 0;
    QLTP_tpc_set_text_callback(ch, CountBytes, &out);
    for (auto _ : state) {
        for (size_t at = 0; at < text.size(); at += call)
            QLTP_tpc_process(ch, text.data() + at, static_cast<int>(std::min(call, text.size() - at)), 0);
        QLTP_tpc_process(ch, "", 0, 1);
    }
    QLTP_tpc_delete(ch);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Application tags with text between them inside elements never closed, in
// one final call of markup input. Arguments: the repeated unit (0
// "<metadata>x", 1 "<voice name='a'>x ", 2 "<p><voice name='a'>x</voice>")
// and KB.
void BM_TokeniseApplicationTags(benchmark::State& state) {
    static const char* const kUnits[] = {"<metadata>x", "<voice name='a'>x ", "<p><voice name='a'>x</voice>"};
    const size_t bytes = static_cast<size_t>(state.range(1)) * 1024;
    std::string text;
    while (text.size() < bytes) text += kUnits[state.range(0)];
    channel* ch = QLTP_tpc_newtype(nullptr, nullptr, 1, "CLIENT", QLTP_TPC_TK);
    int64_t out = 0;
    QLTP_tpc_set_text_callback(ch, CountBytes, &out);
    QLTP_tpc_set_application_callback(ch, [](void*, const char*, int) {}, &out);
    for (auto _ : state) QLTP_tpc_process(ch, text.data(), static_cast<int>(text.size()), 1);
    QLTP_tpc_delete(ch);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["out_per_in"] =
        static_cast<double>(out) / (static_cast<double>(state.iterations()) * static_cast<double>(text.size()));
}

// Text that looks like markup without being it (processing instructions
// nothing closes, doctypes that never end, words spaced like attributes),
// each beside plain prose of the same size, in one final call of markup
// input. Arguments: the list (0 orvelle_test::MarkupLikeInputs, 1
// orvelle_test::CostlyMarkupInputs), the family, 0 the family or 1 prose of
// its size, KB.
void BM_TokeniseMarkupLike(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(3)) * 1024;
    const auto families =
        state.range(0) == 0 ? orvelle_test::MarkupLikeInputs(n) : orvelle_test::CostlyMarkupInputs(n);
    const auto& family = families[static_cast<size_t>(state.range(1))];
    const std::string text = state.range(2) == 0 ? family.text : orvelle_test::Prose(family.text.size());
    channel* ch = QLTP_tpc_newtype(nullptr, nullptr, 1, "CLIENT", QLTP_TPC_TK);
    int64_t out = 0;
    QLTP_tpc_set_text_callback(ch, CountBytes, &out);
    for (auto _ : state) QLTP_tpc_process(ch, text.data(), static_cast<int>(text.size()), 1);
    QLTP_tpc_delete(ch);
    state.SetLabel(state.range(2) == 0 ? family.name : "prose");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Feeds the pieces in non-final calls, then an empty final call; the share
// of the output that the final call delivers goes into held.
void FeedPieces(channel* ch, const std::string& text, const std::vector<size_t>& cuts, int64_t& out, double& held) {
    const int64_t start = out;
    size_t at = 0;
    for (size_t cut : cuts) {
        QLTP_tpc_process(ch, text.data() + at, static_cast<int>(cut - at), 0);
        at = cut;
    }
    const int64_t before = out;
    QLTP_tpc_process(ch, "", 0, 1);
    held = out > start ? static_cast<double>(out - before) / static_cast<double>(out - start) : 0;
}

// Where text of `size` bytes is cut into calls of `call` bytes, or (call 0)
// at the ends of the sentences of orvelle_test::VoiceSentenceStream.
std::vector<size_t> Cuts(size_t size, size_t call) {
    std::vector<size_t> cuts;
    if (call == 0) {
        const std::string sentences = orvelle_test::VoiceSentenceStream(size);
        for (size_t at = sentences.find("</voice> "); at != std::string::npos && at + 9 < size;
             at = sentences.find("</voice> ", at + 9))
            cuts.push_back(at + 9);
    } else {
        for (size_t at = call; at < size; at += call) cuts.push_back(at);
    }
    cuts.push_back(size);
    return cuts;
}

// Sentences each in a voice element (two application tags a sentence), as a
// reader of a chat stream pushes them, a sentence a call or in calls of 37
// bytes, beside prose of the same size cut at the same places. Arguments: 0
// the sentences or 1 prose, call (0 a sentence, else bytes), KB.
void BM_TokeniseSentenceCalls(benchmark::State& state) {
    const std::string sentences = orvelle_test::VoiceSentenceStream(static_cast<size_t>(state.range(2)) * 1024);
    const std::string text = state.range(0) == 0 ? sentences : orvelle_test::Prose(sentences.size());
    const std::vector<size_t> cuts = Cuts(text.size(), static_cast<size_t>(state.range(1)));
    channel* ch = QLTP_tpc_newtype(nullptr, nullptr, 1, "CLIENT", QLTP_TPC_TK);
    int64_t out = 0;
    double held = 0;
    QLTP_tpc_set_text_callback(ch, CountBytes, &out);
    QLTP_tpc_set_application_callback(ch, CountBytes, &out);
    for (auto _ : state) FeedPieces(ch, text, cuts, out, held);
    QLTP_tpc_delete(ch);
    state.SetLabel(state.range(0) == 0 ? "sentences" : "prose");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["held"] = held;
}

// Markup without content ("</b>" that nothing opened, repaired at every one;
// "<i></i>") beside prose of its size, in calls of 4,096 bytes or (call 0)
// one final call. Arguments: input (0 "</b>", 1 "<i></i>", 2 prose), call,
// MB.
void BM_TokeniseBareMarkup(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(2)) * MB;
    const std::string text = state.range(0) == 2 ? orvelle_test::Prose(bytes)
                                                 : orvelle_test::RepeatedMarkup(state.range(0) == 0 ? "</b>" : "<i></i>", bytes);
    const size_t call = static_cast<size_t>(state.range(1));
    const std::vector<size_t> cuts = Cuts(text.size(), call);
    channel* ch = QLTP_tpc_newtype(nullptr, nullptr, 1, "CLIENT", QLTP_TPC_TK);
    int64_t out = 0;
    double held = 1;
    QLTP_tpc_set_text_callback(ch, CountBytes, &out);
    for (auto _ : state) {
        if (call == 0) {
            QLTP_tpc_process(ch, text.data(), static_cast<int>(text.size()), 1);
        } else {
            FeedPieces(ch, text, cuts, out, held);
        }
    }
    QLTP_tpc_delete(ch);
    static const char* const kNames[] = {"</b>", "<i></i>", "prose"};
    state.SetLabel(kNames[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    if (call != 0) state.counters["held"] = held;
}

BENCHMARK(BM_TokenisePlain)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokeniseMarkup)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokeniseMarkupCharacters)
    ->Args({0, 1})->Args({0, 2})->Args({1, 1})->Args({1, 2})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokeniseSmallCalls)
    ->ArgsProduct({{0, 1}, {1, 7}, {100, 200}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokeniseApplicationTags)->ArgsProduct({{0, 1, 2}, {16, 32, 64}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokeniseMarkupLike)
    ->Apply([](benchmark::internal::Benchmark* b) {
        const int families = static_cast<int>(orvelle_test::MarkupLikeInputs(1).size());
        for (int family = 0; family < families; ++family)
            for (int kb : {64, 1024}) b->Args({0, family, 0, kb})->Args({0, family, 1, kb});
        for (int family = 0; family < 2; ++family)
            for (int kb : {64, 1024}) b->Args({1, family, 0, kb})->Args({1, family, 1, kb});
    })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokeniseSentenceCalls)->ArgsProduct({{0, 1}, {0, 37}, {128, 256}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokeniseBareMarkup)->ArgsProduct({{0, 1, 2}, {0, 4096}, {4}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2ReadMemory)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
