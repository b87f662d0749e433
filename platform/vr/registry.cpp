// Reading the path registry (its location and format are described in vr_client.hpp).
#include "vr/internal/registry.hpp"

#include <json/json.h>

#include <cstdlib>
#include <fstream>

namespace vr::internal {

namespace {

bool isAbsolutePath(const char* path) { return path && path[0] == '/'; }

} // namespace

std::string registryPath(InitError* error)
{
    std::string configDirectory;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); isAbsolutePath(xdg)) {
        configDirectory = xdg;
    } else if (const char* home = std::getenv("HOME"); isAbsolutePath(home)) {
        configDirectory = std::string(home) + "/.config";
    } else {
        *error = VRInitError_Init_NoConfigPath;
        return {};
    }
    *error = VRInitError_None;
    return configDirectory + "/kavo/vrpaths.json";
}

RegisteredRuntimes registeredRuntimes()
{
    RegisteredRuntimes result;
    const std::string path = registryPath(&result.error);
    if (path.empty())
        return result;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        result.error = VRInitError_Init_PathRegistryNotFound;
        return result;
    }

    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    Json::Value root;
    std::string parseErrors;
    if (!Json::parseFromStream(builder, file, &root, &parseErrors) || !root.isObject()) {
        result.error = VRInitError_Init_InstallationCorrupt;
        return result;
    }
    const Json::Value& runtimes = root["runtime"];
    if (!runtimes.isNull() && !runtimes.isArray()) {
        result.error = VRInitError_Init_InstallationCorrupt;
        return result;
    }
    for (const Json::Value& entry : runtimes) {
        // Relative paths would be looked up in the library search path or the working directory: a
        // registry names its runtimes exactly or not at all.
        if (entry.isString() && isAbsolutePath(entry.asCString()))
            result.libraries.push_back(entry.asString());
    }
    if (result.libraries.empty())
        result.error = VRInitError_Init_InstallationNotFound;
    return result;
}

} // namespace vr::internal
