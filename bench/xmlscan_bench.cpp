// Markup scanner throughput against libxml2's SAX parser on the same 1 MB
// document: events (start, end, character data, entity, CDATA) per second;
// then text that looks like markup beside prose of its size.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/xmlscan.h"
#include "tests/foundation/markup_inputs.h"

namespace {

// A deterministic document of about 1 MB: records with attributes, text with
// entities and non-ASCII words, comments and CDATA sections.
const std::string& Document() {
  // Built once, on the first call, and kept for every later benchmark, so all runs scan the same
  // bytes.
  static const std::string doc = [] {
    static const char* const words[] = {"speech", "voice",  "Straße", "naïve", "text",
                                        "token",  "server", "élan",   "markup", "phrase"};
    std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<corpus lang=\"en\">\n";
    // A fixed seed and a fixed generator make the document the same on every run and every
    // platform.
    uint32_t seed = 12345;
    int record = 0;
    // The loop stops only once the size passes 1,000,000 bytes, so the last record and the closing
    // tag make the document slightly longer than that.
    while (d.size() < 1000000) {
      d += "  <record id=\"" + std::to_string(record++) + "\" kind='sample'>\n    <title>";
      for (int w = 0; w < 4; ++w) {
        // A linear congruential step modulo 2^32; the word comes from bits 16 and up, because the
        // low bits of such a generator repeat with short periods.
        seed = seed * 1103515245u + 12345u;
        d += words[(seed >> 16) % 10];
        d += w < 3 ? " " : "";
      }
      d += "</title>\n    <body>";
      for (int w = 0; w < 24; ++w) {
        seed = seed * 1103515245u + 12345u;
        d += words[(seed >> 16) % 10];
        // About one word in seven is followed by an entity reference instead of a plain blank.
        d += (seed >> 8) % 7 == 0 ? " &amp; " : " ";
      }
      d += "<br/></body>\n";
      // record was already incremented at the record's start tag, so this fires after the records
      // with ids 9, 19, 29 and so on.
      if (record % 10 == 0) d += "    <!-- checkpoint -->\n    <code><![CDATA[a < b && c]]></code>\n";
      d += "  </record>\n";
    }
    d += "</corpus>\n";
    return d;
  }();
  return doc;
}

// Shared by every handler of both scanners through the user data pointer, so the two benchmarks
// count events the same way.
struct Counter {
  int64_t events = 0;
};

void OnStart(void* u, const char*, const char**) { ++static_cast<Counter*>(u)->events; }
void OnEnd(void* u, const char*) { ++static_cast<Counter*>(u)->events; }
void OnData(void* u, const char*, int) { ++static_cast<Counter*>(u)->events; }
void OnCdata(void* u) { ++static_cast<Counter*>(u)->events; }

// Argument 0 scans the document in one final call; a positive argument feeds pieces of that many
// bytes in non-final calls, then an empty final call.
void BM_TpxmlScanner(benchmark::State& state) {
  const std::string& doc = Document();
  const int piece = static_cast<int>(state.range(0));
  QLTP_tpxml* x = QLTP_tpxml_new();
  Counter counter;
  QLTP_tpxml_set_userdata(x, &counter);
  QLTP_tpxml_set_element_handler(x, OnStart, OnEnd);
  QLTP_tpxml_set_character_data_handler(x, OnData);
  // Entity references count as one event each, through the same handler as character data.
  QLTP_tpxml_set_entity_handler(x, OnData);
  QLTP_tpxml_set_cdata_section_handler(x, OnCdata, OnCdata);
  int64_t events = 0;
  for (auto _ : state) {
    // Both resets are needed per iteration: the scanner starts each pass fresh, and events holds
    // the count of a single pass.
    counter.events = 0;
    QLTP_tpxml_reset(x);
    if (piece <= 0) {
      QLTP_tpxml_parse(x, doc.data(), static_cast<int>(doc.size()), 1);
    } else {
      size_t at = 0;
      while (at < doc.size()) {
        // The last piece holds whatever is left, and may be shorter than piece.
        size_t n = std::min(static_cast<size_t>(piece), doc.size() - at);
        QLTP_tpxml_parse(x, doc.data() + at, static_cast<int>(n), 0);
        at += n;
      }
      QLTP_tpxml_parse(x, nullptr, 0, 1);
    }
    // Every pass scans the same bytes, so the count of the last one stands for all.
    events = counter.events;
  }
  QLTP_tpxml_delete(x);
  state.counters["events"] = static_cast<double>(events);
  // An iteration-invariant rate is multiplied by the number of iterations and divided by the
  // elapsed time, giving events per second.
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_TpxmlScanner)->Arg(0)->Arg(4096)->Unit(benchmark::kMillisecond);

// Text that looks like markup without being it, each beside plain prose of
// the same size, in one final call. Arguments: the list (0
// orvelle_test::MarkupLikeInputs, 1 orvelle_test::CostlyMarkupInputs), the
// family, 0 the family or 1 prose of its size, KB.
void BM_TpxmlMarkupLike(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(3)) * 1024;
  const auto families = state.range(0) == 0 ? orvelle_test::MarkupLikeInputs(n) : orvelle_test::CostlyMarkupInputs(n);
  const auto& family = families[static_cast<size_t>(state.range(1))];
  const std::string text = state.range(2) == 0 ? family.text : orvelle_test::Prose(family.text.size());
  QLTP_tpxml* x = QLTP_tpxml_new();
  Counter counter;
  QLTP_tpxml_set_userdata(x, &counter);
  QLTP_tpxml_set_element_handler(x, OnStart, OnEnd);
  QLTP_tpxml_set_character_data_handler(x, OnData);
  // The counter is not reset or reported here; only the bytes per second matter.
  for (auto _ : state) {
    QLTP_tpxml_reset(x);
    QLTP_tpxml_parse(x, text.data(), static_cast<int>(text.size()), 1);
  }
  QLTP_tpxml_delete(x);
  state.SetLabel(state.range(2) == 0 ? family.name : "prose");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TpxmlMarkupLike)
    ->Apply([](benchmark::internal::Benchmark* b) {
      // The number of families is taken from a list built for 1 byte.
      const int families = static_cast<int>(orvelle_test::MarkupLikeInputs(1).size());
      for (int family = 0; family < families; ++family)
        for (int kb : {64, 1024}) b->Args({0, family, 0, kb})->Args({0, family, 1, kb});
      // The doctype grows with the square of its length: 256 KB at most.
      for (int kb : {64, 256}) b->Args({1, 0, 0, kb})->Args({1, 0, 1, kb});
      // The second costly family runs up to 3072 KB, the first only up to 256 KB.
      for (int kb : {64, 3072}) b->Args({1, 1, 0, kb})->Args({1, 1, 1, kb});
    })
    ->Unit(benchmark::kMillisecond);

void SaxStart(void* u, const xmlChar*, const xmlChar**) { ++static_cast<Counter*>(u)->events; }
void SaxEnd(void* u, const xmlChar*) { ++static_cast<Counter*>(u)->events; }
void SaxChars(void* u, const xmlChar*, int) { ++static_cast<Counter*>(u)->events; }

void BM_Libxml2Sax(benchmark::State& state) {
  const std::string& doc = Document();
  xmlSAXHandler sax;
  // Zeroing leaves every callback not set below null, so libxml2 calls only the four counting
  // ones.
  std::memset(&sax, 0, sizeof sax);
  sax.startElement = SaxStart;
  sax.endElement = SaxEnd;
  sax.characters = SaxChars;
  // CDATA blocks count like character data, matching OnData and OnCdata on the other side.
  sax.cdataBlock = SaxChars;
  Counter counter;
  int64_t events = 0;
  for (auto _ : state) {
    counter.events = 0;
    // The counter goes in as user data, which libxml2 passes to each callback.
    xmlSAXUserParseMemory(&sax, &counter, doc.data(), static_cast<int>(doc.size()));
    events = counter.events;
  }
  state.counters["events"] = static_cast<double>(events);
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_Libxml2Sax)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
