// The path registry: where the client finds the runtime libraries.
#pragma once

#include "vr/vr_interfaces.hpp"

#include <string>
#include <vector>

namespace vr::internal {

struct RegisteredRuntimes {
    InitError error = VRInitError_None; // why there are none
    std::vector<std::string> libraries; // absolute paths, in the registry's order
};

// The registry file's path from the environment, or empty with the reason in *error.
std::string registryPath(InitError* error);

// The runtime libraries the registry lists, read now.
RegisteredRuntimes registeredRuntimes();

} // namespace vr::internal
