// Helpers shared by the timeline tests: clips compare by value and print readably.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/timeline/timeline.h"

namespace vornak {

inline bool operator==(const TimelineClip& a, const TimelineClip& b) {
  return a.Track == b.Track && a.Path == b.Path && a.In == b.In && a.Out == b.Out &&
         a.SeqStart == b.SeqStart && a.Name == b.Name;
}

inline void PrintTo(const TimelineClip& c, std::ostream* os) {
  os->precision(17);
  *os << "{track " << c.Track << ", " << c.Path << ", in " << c.In << ", out " << c.Out << ", at "
      << c.SeqStart << ", \"" << c.Name << "\"}";
}

// Documents that must be refused, each with the exact error the user sees.
struct RefusedTimeline {
  const char* name;
  std::string doc, want;
};

inline void ExpectRefused(const std::vector<RefusedTimeline>& cases, std::string_view documentName) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = timeline::parseTimelineText(c.doc, documentName);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().Message(), c.want);
  }
}

}  // namespace vornak
