// Linked into the test programs that use Vulkan. In a LeakSanitizer build, keeps the Vulkan drivers and
// layers loaded until the process ends: the loader unloads them with each instance, and what they leave
// behind (their once-made globals) would then come from an unknown module, out of reach of the
// suppressions in lsan.supp; a layer loaded again at another address would even be taken for another
// library. Only drivers and layers are kept; our libraries are unloaded as usual.
#if defined(__SANITIZE_ADDRESS__)

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The value of "library_path" in a driver or layer manifest, or empty.
std::string libraryPathOf(const std::string& manifest)
{
    const size_t key = manifest.find("\"library_path\"");
    if (key == std::string::npos)
        return {};
    const size_t colon = manifest.find(':', key);
    const size_t open = manifest.find('"', colon);
    const size_t close = manifest.find('"', open + 1);
    if (colon == std::string::npos || open == std::string::npos || close == std::string::npos)
        return {};
    return manifest.substr(open + 1, close - open - 1);
}

struct kept_vulkan_drivers {
    kept_vulkan_drivers()
    {
        for (const char* folder : {"/usr/share/vulkan/icd.d", "/usr/share/vulkan/implicit_layer.d",
                                   "/usr/share/vulkan/explicit_layer.d", "/etc/vulkan/icd.d"}) {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
                std::ifstream manifest(entry.path());
                std::stringstream text;
                text << manifest.rdbuf();
                // Never closed: the library stays for the whole process.
                const std::string library = libraryPathOf(text.str());
                if (!library.empty())
                    dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
            }
        }
    }
};

const kept_vulkan_drivers keptVulkanDrivers;

} // namespace

#endif
