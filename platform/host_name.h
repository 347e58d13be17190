// This computer's name as the network knows it: it names the device a sign-in is for. Any thread.
#pragma once

#include <string>

namespace vornak {

// The name, or "" when the system does not tell it.
std::string HostName();

}  // namespace vornak
