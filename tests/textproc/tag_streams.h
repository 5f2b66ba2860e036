// Streams that once piled up in the tokeniser channel: sentences each in a
// voice element, as a reader of a chat stream pushes them one at a time, and
// markup with no content in it (close tags nothing opened, empty element
// pairs). Shared by the tokeniser and client tests and the benchmarks.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvelle_test {

// Sentence `number` of the stream, in its voice element.
inline std::string VoiceSentence(int number) {
  return "<voice name='Velisa'>This is sentence number " + std::to_string(number) + " of the stream.</voice> ";
}

// The first `count` sentences, one string each.
inline std::vector<std::string> VoiceSentences(int count) {
  std::vector<std::string> sentences;
  for (int i = 1; i <= count; ++i) sentences.push_back(VoiceSentence(i));
  return sentences;
}

// Sentences joined up to at least n bytes.
inline std::string VoiceSentenceStream(size_t n) {
  std::string s;
  for (int i = 1; s.size() < n; ++i) s += VoiceSentence(i);
  return s;
}

// `unit` repeated to at least n bytes: "</b>" (a close tag nothing opened,
// repaired at every one) or "<i></i>" (an element with nothing in it).
inline std::string RepeatedMarkup(const std::string& unit, size_t n) {
  std::string s;
  s.reserve(n + unit.size());
  while (s.size() < n) s += unit;
  return s;
}

}  // namespace orvelle_test
