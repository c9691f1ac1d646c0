#pragma once

#include <cstddef>

namespace platform {

// One word of a fixed vocabulary: the value, the word that tools outside
// read for it, and for some vocabularies the same in English words for
// people. A vocabulary is an array of these, one entry per value, so that
// its words are written once and can be listed (the documentation's tables
// are checked against them).
template <typename Value>
struct Word {
  Value value;
  const char* word;
  const char* in_words = nullptr;
};

// The entry of `value`; nullptr for a value the vocabulary does not hold.
template <typename Value, size_t N>
constexpr const Word<Value>* FindWord(const Word<Value> (&words)[N], Value value) {
  for (const Word<Value>& entry : words) {
    if (entry.value == value) return &entry;
  }
  return nullptr;
}

// The word of `value`, or `none` for a value the vocabulary does not hold.
template <typename Value, size_t N>
constexpr const char* WordOf(const Word<Value> (&words)[N], Value value,
                             const char* none = "unknown") {
  const Word<Value>* entry = FindWord(words, value);
  return entry != nullptr ? entry->word : none;
}

}  // namespace platform
