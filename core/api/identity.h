// The program's identity towards the service: four process-wide texts that each program sets
// once at start, before it makes its first client. Set on one thread before any client exists;
// read from any thread afterwards.
#pragma once

#include <string>

namespace vornak {

struct ClientIdentity {
  std::string ClientID;  // client_id of sign-in and token requests
  std::string AppName;   // device name at sign-in, sign-in pages, the offload record
  std::string Product;   // User-Agent product token
  std::string Version;   // User-Agent, reports
};

// The proxy program's identity; an empty version means "3.0.0".
ClientIdentity OstrelIdentity(std::string version = "");

void SetClientIdentity(ClientIdentity id);
const std::string& ClientID();
const std::string& AppName();
const std::string& Product();
const std::string& Version();

}  // namespace vornak
