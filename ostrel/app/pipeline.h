// The clip pipeline as the proxy program runs it: ffmpeg and ffprobe found where the program
// ships them, and one Processor working for the service's client in the program's data folder.
// The window, `vornak run` and the page test host put it together here, so that what the tests
// drive is what the program runs.
//
// Ownership: the caller keeps the service alive for as long as the processor (the processor
// holds a reference to the service's client); the controller takes the processor as its
// pipeline. Call from the program's entry, before the controller is made.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/base/error.h"
#include "core/queue/processor.h"
#include "ostrel/app/service.h"

namespace vornak {

struct OstrelPipeline {
  std::shared_ptr<Processor> processor;
  // Why ffmpeg or ffprobe could not be found (the page shows it); the processor is made all
  // the same, with whichever tool was found.
  std::optional<Error> tools_error;
};

OstrelPipeline MakeOstrelPipeline(ClientService& service, const std::filesystem::path& dir,
                                  ProcessorOptions options = {});

}  // namespace vornak
