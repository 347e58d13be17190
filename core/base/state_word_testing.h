// Test support for stored state kinds (state_word.h).
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vornak::statetest {

// Every kind of `State` but kOther has a word of its own that reads back as that kind: a kind
// left out of its table would be written as "" and read back as something else.
template <typename State>
void ExpectEveryKindHasItsWord() {
  using Kind = decltype(State().kind());
  std::set<std::string> words;
  for (int k = 0; k < int(Kind::kOther); ++k) {
    const State state{Kind(k)};
    const std::string word = state.Word();
    SCOPED_TRACE(word);
    EXPECT_FALSE(word.empty()) << "kind " << k;
    EXPECT_TRUE(words.insert(word).second) << "two kinds share the word";
    EXPECT_EQ(State::FromWord(word), state);
  }
}

}  // namespace vornak::statetest
