// `vornak roughcut order|confirm|retry`: the page's rough-cut order and check, headless. Called
// by the `roughcut` dispatcher with the arguments after the subcommand's own name.
#pragma once

#include "apps/vornak/command.h"

namespace vornak::cli {

int RoughCutOrder(const Args& args);
int RoughCutAnswer(const Args& args);
int RoughCutRetry(const Args& args);

}  // namespace vornak::cli
