/*
 * Looks up the media tools and builds one shared Processor around them, handing back a lookup
 * error beside it instead of failing.
 */
#include "ostrel/app/pipeline.h"

#include "core/media/tools.h"

namespace vornak {

OstrelPipeline MakeOstrelPipeline(ClientService& service, const std::filesystem::path& dir,
                                  ProcessorOptions options) {
  auto [tools, found] = FindTools();
  OstrelPipeline out;
  if (!found) out.tools_error = found.error();
  out.processor = std::make_shared<Processor>(service.client(), std::move(tools), dir, std::move(options));
  return out;
}

}  // namespace vornak
