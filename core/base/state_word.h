// A state that a file keeps as a word ("queued", "awaiting_payment" …). Code decides on the kind
// and switches over it; the word is made or read only where the file is written or read. A word
// this version does not know is kept as it was read (kind kOther), so a newer program's file saves
// back byte for byte.
#pragma once

#include <string>
#include <string_view>

#include "core/base/json.h"

namespace vornak {

// One row of a kind's word table.
template <typename Kind>
struct KindWord {
  Kind kind;
  std::string_view word;
};

// `Kind` is an enum class whose last member is kOther; `kWords` an array of KindWord<Kind> naming
// every other member once.
template <typename Kind, const auto& kWords>
class StateWord {
 public:
  StateWord() = default;
  // Not explicit: a state is written as StageKind::kDone where one is expected.
  constexpr StateWord(Kind kind) : kind_(kind) {}

  constexpr Kind kind() const { return kind_; }

  // The word the file keeps.
  std::string Word() const {
    if (kind_ == Kind::kOther) return other_;
    for (const auto& w : kWords)
      if (w.kind == kind_) return std::string(w.word);
    return {};
  }

  // The state this word names; any other word becomes kOther holding it.
  static StateWord FromWord(std::string_view word) {
    for (const auto& w : kWords)
      if (w.word == word) return StateWord(w.kind);
    StateWord other(Kind::kOther);
    other.other_ = std::string(word);
    return other;
  }

  friend bool operator==(const StateWord&, const StateWord&) = default;
  friend constexpr bool operator==(const StateWord& s, Kind kind) { return s.kind_ == kind; }

 private:
  Kind kind_ = Kind{};
  std::string other_;  // kOther only
};

// The lenient field reader for records: `out` keeps its value unless the key holds a text.
template <typename Kind, const auto& kWords>
void ReadField(const json& obj, std::string_view key, StateWord<Kind, kWords>& out) {
  if (const json* m = Member(obj, key); m && m->is_string())
    out = StateWord<Kind, kWords>::FromWord(m->get_ref<const std::string&>());
}

}  // namespace vornak
