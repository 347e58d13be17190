// Test helper: adds a clip and saves the queue in a loop until killed.
#include <fstream>

#include "core/queue/queue.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::filesystem::path dir = argv[1];
  auto q = vornak::LoadQueue(dir);
  for (int i = 0;; ++i) {
    auto file = dir / ("clip" + std::to_string(i % 50) + ".mov");
    std::ofstream(file) << "frame data " << i;
    q->AddTo({{file.string(), dir.string(), file.filename().string() + std::to_string(i)}}, "CARD", 1, "P", 0,
             "");
    q->Update([&](vornak::QueueData& d) {
      for (auto& item : d.Items)
        item->Status = vornak::ClipStatus::FromLabel(std::string(size_t(i % 500), 'x'));
    });
    (void)q->Save();
  }
}
