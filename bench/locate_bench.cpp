// The media search of a timeline import (LocateMedia) over a drive-sized tree: 100 000 files in
// 1 000 folders, 2 000 of them videos, against `find DIR -type f` listing the same tree in the
// same run (the least a walk of it costs). The timeline's 300 clips all point at another
// computer's paths, so the whole tree is walked; 290 are found by name in another letter case.
// Goal: at most 1.5 times find's time. Each side runs 7 times, alternating, after one warm-up
// run each (the tree in the page cache); the medians are compared.
//
//   build/bench/locate_bench [DIR]   (default: a fresh folder under the system's temporary one)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/timeline/locate_media.h"

namespace fs = std::filesystem;
using vornak::Sprintf;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTop = 20, kSub = 50, kPerFolder = 100, kVideoEvery = 50;  // 100 000 files, 2 000 videos

void makeTree(const fs::path& root) {
  int n = 0;
  for (int t = 0; t < kTop; ++t) {
    for (int s = 0; s < kSub; ++s) {
      fs::path dir = root / Sprintf("Shoot day %02d", t) / Sprintf("Card %03d", s);
      fs::create_directories(dir);
      for (int f = 0; f < kPerFolder; ++f, ++n) {
        const bool video = n % kVideoEvery == 0;
        std::ofstream(dir / (video ? Sprintf("A%06d_C.MOV", n) : Sprintf("frame_%06d.jpg", n)));
      }
    }
  }
}

vornak::Timeline edit() {
  vornak::Timeline t;
  for (int i = 0; i < 300; ++i) {
    vornak::TimelineClip c;
    // Names of videos in the tree (in lower case), and ten that are nowhere.
    c.Path = i < 290 ? Sprintf("C:\\Footage\\a%06d_c.mov", i * kVideoEvery * 3)
                     : Sprintf("/Volumes/Gone/X%d.MOV", i);
    c.Out = 1;
    t.Clips.push_back(c);
  }
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const bool own = argc < 2;
  const fs::path root = own ? fs::temp_directory_path() / "vornak-locate-bench" : fs::path(argv[1]);
  if (own || !fs::exists(root)) {
    fs::remove_all(root);
    const auto t0 = Clock::now();
    makeTree(root);
    std::printf("tree made in %.1f s\n", std::chrono::duration<double>(Clock::now() - t0).count());
  }
  const std::string find = "find '" + root.string() + "' -type f > /dev/null";
  auto timeFind = [&] {
    const auto t0 = Clock::now();
    if (std::system(find.c_str()) != 0) std::exit(1);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  size_t missing = 0;
  auto timeLocate = [&] {
    vornak::Timeline t = edit();
    const auto t0 = Clock::now();
    auto left = vornak::LocateMedia(vornak::Context::Background(), t, {root.string()});
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!left) std::exit(1);
    missing = left->Missing.size() + left->Ambiguous.size();
    return ms;
  };
  timeFind();
  timeLocate();
  std::vector<double> finds, locates;
  for (int i = 0; i < 7; ++i) {
    finds.push_back(timeFind());
    locates.push_back(timeLocate());
  }
  const double f = median(finds), l = median(locates);
  std::printf("find -type f  %8.1f ms\nLocateMedia   %8.1f ms  (%zu of 300 clips' media still missing)\n", f,
              l, missing);
  std::printf("ratio         %8.2f x  (goal <= 1.5)\n", l / f);
  if (own) fs::remove_all(root);
  return missing == 10 ? 0 : 1;
}
