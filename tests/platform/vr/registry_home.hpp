// A temporary home directory for one test, with or without a VR path registry in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace KavoTest {

class RegistryHome {
public:
    // HOME becomes a fresh empty directory and XDG_CONFIG_HOME is unset, until destruction.
    RegistryHome() : previousHome_(variable("HOME")), previousXdg_(variable("XDG_CONFIG_HOME")) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavo-vr-home-XXXXXX").string();
        if (mkdtemp(pattern.data())) {
            directory_ = pattern;
        }
        setenv("HOME", directory_.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
    }
    ~RegistryHome() {
        restore("HOME", previousHome_);
        restore("XDG_CONFIG_HOME", previousXdg_);
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    RegistryHome(const RegistryHome&) = delete;
    RegistryHome& operator=(const RegistryHome&) = delete;

    const std::filesystem::path& directory() const { return directory_; }

    // Writes the registry text where the client looks for it under configDirectory (default: ~/.config).
    void writeRegistry(const std::string& text, std::optional<std::filesystem::path> configDirectory = {}) const {
        const std::filesystem::path folder = configDirectory.value_or(directory_ / ".config") / "kavo";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "vrpaths.json") << text;
    }

    // A registry that lists one runtime library.
    void registerRuntime(const std::string& library) const {
        writeRegistry("{ \"runtime\": [ \"" + library + "\" ] }\n");
    }

private:
    static std::optional<std::string> variable(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    std::optional<std::string> previousHome_;
    std::optional<std::string> previousXdg_;
    std::filesystem::path directory_;
};

} // namespace KavoTest
