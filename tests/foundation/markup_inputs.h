// Text that looks like markup without being it, in families that once cost
// far more than plain prose of the same size: processing instructions that
// nothing closes, doctypes that never end, a "<" before words spaced with
// double blanks. Each family is given with plain
// prose of the same size, so a test or benchmark can compare the two in one
// run (a ratio between two sizes of one family cannot see a constant cost
// per "<?").
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvelle_test {

// Plain English prose of n bytes (lines of about 70 bytes).
inline std::string Prose(size_t n) {
  static const char* const words[] = {
      "the",    "speech", "server",   "reads", "each",   "line",  "of",      "text",  "aloud",
      "while",  "a",      "listener", "waits", "for",    "news",  "about",   "rain",  "tomorrow",
      "and",    "then",   "it",       "stops", "before", "the",   "weather", "turns", "cold"};
  std::string s;
  size_t w = 0, line = 0;
  while (s.size() < n) {
    const char* word = words[(w * 7 + w / 27) % 27];
    ++w;
    s += word;
    line += std::string::traits_type::length(word) + 1;
    if (line > 70) {
      s += ".\n";
      line = 0;
    } else {
      s += ' ';
    }
  }
  s.resize(n);
  return s;
}

struct MarkupLikeInput {
  const char* name;
  std::string text;
};

// The families, each about n bytes.
inline std::vector<MarkupLikeInput> MarkupLikeInputs(size_t n) {
  auto repeat = [n](const std::string& unit) {
    std::string s;
    while (s.size() < n) s += unit;
    return s;
  };
  // Prose with a piece of markup-like text every `every` bytes.
  auto sprinkle = [n](const std::vector<std::string>& pieces, size_t every) {
    const std::string prose = Prose(n);
    std::string s;
    size_t k = 0;
    for (size_t at = 0; at < prose.size(); at += every) {
      s.append(prose, at, every);
      s += pieces[k++ % pieces.size()];
    }
    return s;
  };
  std::string php;
  for (int i = 0; php.size() < n; ++i) {
    php += "<?php\n$user = new User($id);\necho $user->name;\nif ($user->age > 17) echo 'adult';\n";
    php += "The object's fields are read with the arrow, as in $user->name above.\n";
    if (i % 3 == 0) php += "Each file starts with the opening tag; the closing one may be left out.\n";
  }
  // A comparison written with "<" before a table whose columns are aligned
  // with double blanks, and an arrow further on: the words read as the
  // unquoted attributes of a tag that the full stop after them ends.
  std::string table;
  while (table.size() < n) {
    table += Prose(600) + " so we keep x <y\n";
    for (int row = 0; row < 6; ++row) table += "apple  pear  plum  fig\n";
    table += Prose(300) + " then a -> b.\n";
  }
  std::string spaced;
  while (spaced.size() < n) {
    spaced += "<a";
    for (int i = 0; i < 30; ++i) spaced += "  b";
    spaced += "\n";
  }
  spaced += ">";
  return {
      {"unclosed '<?a '", repeat("<?a ")},
      {"README quoting '<?php' and '<?xml' every 2 KB",
       sprinkle({" Start each file with <?php and go on -> ", " The first line <?xml version=\"1.0\" "}, 2048)},
      {"doctype of '<?x '", repeat("<!DOCTYPE a [<?x ")},
      {"PHP tutorial", php},
      {"prose with 'a<?b' every 100 bytes and '<b>' every 1,000",
       sprinkle({"a<?b", "a<?b", "a<?b", "a<?b", "a<?b", "a<?b", "a<?b", "a<?b", "a<?b", "a<?b<b>"}, 100)},
      {"doctype of '[' without '>'", repeat("<!DOCTYPE a [ ")},
      {"prose with 'keep x <y' before a table aligned with double blanks", table},
      {"'<a  b  b  b ...' with a '>' at the end", spaced},
  };
}

// Inputs that still cost more than prose of their size, for benchmarks: a
// doctype whose internal subset never closes, with one ">" at its far end
// (every "<!DOCTYPE" reads to it), and a processing instruction longer than
// the match limit lets the pattern read, with a short one after it.
inline std::vector<MarkupLikeInput> CostlyMarkupInputs(size_t n) {
  std::string doctype;
  while (doctype.size() < n) doctype += "<!DOCTYPE a [ ";
  std::string instruction = "<a><?";
  while (instruction.size() < n) instruction += "??a";
  return {
      {"doctype of '[ ' with one '>' at its end", doctype + ">"},
      {"'<?' + '??a' repeated, then '?> one <?x?> two'", instruction + "?> one <?x?> two</a>"},
  };
}

}  // namespace orvelle_test
