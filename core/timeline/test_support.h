// Helpers shared by the timeline tests: clips compare by value and print readably.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "core/timeline/timeline.h"

namespace vornak {

inline bool operator==(const TimelineClip& a, const TimelineClip& b) {
  return a.Track == b.Track && a.Path == b.Path && a.In == b.In && a.Out == b.Out && a.SeqStart == b.SeqStart &&
         a.Name == b.Name;
}

inline void PrintTo(const TimelineClip& c, std::ostream* os) {
  os->precision(17);
  *os << "{track " << c.Track << ", " << c.Path << ", in " << c.In << ", out " << c.Out << ", at " << c.SeqStart
      << ", \"" << c.Name << "\"}";
}

}  // namespace vornak
