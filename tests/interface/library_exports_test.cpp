// The shared libraries as a loader sees them: their exported names, their loader tables, the null-handle
// answers of their exports, and two libraries side by side in one process.
#include "kavo.h"
#include "kavo_loader_table.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

struct library {
    const char* label;
    const char* path;
    uint32_t platforms;   // how many platforms kavoGetPlatforms reports on this machine
    const char* extraExportLists;   // the library's lists of names it exports beside the interface, '|' between
};

const library libraries[] = {
    {"KavoOpenGL", KAVO_OPENGL_LIBRARY, 1, KAVO_OPENGL_EXPORT_LISTS},
    {"KavoVulkan", KAVO_VULKAN_LIBRARY, 1, KAVO_VULKAN_EXPORT_LISTS},
    {"recording backend", KAVO_RECORDING_LIBRARY, 1, ""},
};

// The names of one export list file: one a line, '#' starts a comment, spaces around are dropped.
std::vector<std::string> namesOfList(const std::string& path)
{
    std::vector<std::string> result;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        result.push_back(line.substr(first, line.find_last_not_of(" \t") + 1 - first));
    }
    return result;
}

// The names a library exports beside the interface, from all of its lists.
std::vector<std::string> extraExports(const library& lib)
{
    std::vector<std::string> result;
    std::string lists = lib.extraExportLists;
    for (size_t start = 0; start < lists.size();) {
        const size_t end = std::min(lists.find('|', start), lists.size());
        for (const std::string& name : namesOfList(lists.substr(start, end - start)))
            result.push_back(name);
        start = end + 1;
    }
    return result;
}

// The names in table order, from the hand-written list (not from the generator).
const std::vector<std::string>& exportedNames()
{
    static const std::vector<std::string> names = namesOfList(KAVO_EXPORTED_NAMES_FILE);
    return names;
}

// Loader-table indices of the exports that return a value, a pointer or a handle instead of a code.
bool returnsValue(int index)
{
    static const std::set<int> values = [] {
        std::set<int> result;
        const std::pair<int, int> ranges[] = {
            {1, 10}, {13, 39}, {43, 44}, {51, 52}, {54, 55}, {57, 57}, {61, 63}, {67, 67}, {70, 70},
            {75, 75}, {78, 78}, {151, 151}, {158, 159}, {162, 162}, {167, 167}, {185, 185}, {195, 197},
            {200, 200}, {207, 207}, {222, 223}, {226, 226}, {228, 228}, {230, 230}, {233, 236}, {240, 240},
        };
        for (auto [first, last] : ranges)
            for (int i = first; i <= last; ++i)
                result.insert(i);
        return result;
    }();
    return values.count(index) != 0;
}

class loaded_library {
public:
    loaded_library(const char* path, int mode) : handle_(dlopen(path, mode)) {}
    ~loaded_library()
    {
        if (handle_)
            dlclose(handle_);
    }
    loaded_library(const loaded_library&) = delete;
    loaded_library& operator=(const loaded_library&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    void* symbol(const std::string& name) const { return dlsym(handle_, name.c_str()); }

    template <typename F> F function(const std::string& name) const
    {
        F result = nullptr;
        void* address = symbol(name);
        static_assert(sizeof(result) == sizeof(address), "function and object pointers differ");
        std::memcpy(&result, &address, sizeof(result));
        return result;
    }

private:
    void* handle_;
};

std::string fileOf(const void* address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname)
        return {};
    return info.dli_fname;
}

std::set<std::string> definedDynamicSymbols(const char* path)
{
    std::set<std::string> names;
    // Demangled, as the extra export lists write C++ names.
    std::string command = std::string("nm -D -C --defined-only --format=just-symbols '") + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return names;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        names.insert(text);
    }
    pclose(pipe);
    return names;
}

TEST(LibraryExports, TheHandWrittenListHasEveryFunctionOnce)
{
    const auto& names = exportedNames();
    ASSERT_EQ(names.size(), static_cast<size_t>(KAVO_ENTRY_POINT_COUNT));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    EXPECT_EQ(names.front(), "kavoGetPlatforms");
    EXPECT_EQ(names.back(), "kavoEndImmediateRendererMesh");
}

TEST(LibraryExports, EachLibraryExportsExactlyTheInterfaceAndItsExtraNames)
{
    const auto& names = exportedNames();
    for (const library& lib : libraries) {
        SCOPED_TRACE(lib.label);
        std::set<std::string> expected(names.begin(), names.end());
        for (const std::string& name : extraExports(lib))
            EXPECT_TRUE(expected.insert(name).second) << name << " is listed twice";
        EXPECT_EQ(definedDynamicSymbols(lib.path), expected);
    }
}

TEST(LibraryExports, OnlyTheVulkanLibraryExportsTheVrClient)
{
    const std::vector<std::string> client = namesOfList(KAVO_VR_CLIENT_ENTRY_POINTS);
    ASSERT_EQ(client.size(), 12u);
    for (const library& lib : libraries) {
        SCOPED_TRACE(lib.label);
        const std::vector<std::string> extra = extraExports(lib);
        const bool isVulkan = std::string(lib.label) == "KavoVulkan";
        for (const std::string& name : client)
            EXPECT_EQ(std::count(extra.begin(), extra.end(), name), isVulkan ? 1 : 0) << name;
    }
}

TEST(LibraryExports, TheVulkanLibraryAnswersTheTextureCoordinateQuestionUnderItsNamespacedName)
{
    const char* const name = "KavoVulkan::kavoHasBottomLeftTextureCoordinates(_kavo_device*)";
    for (const library& lib : libraries) {
        SCOPED_TRACE(lib.label);
        const std::vector<std::string> extra = extraExports(lib);
        const bool isVulkan = std::string(lib.label) == "KavoVulkan";
        EXPECT_EQ(std::count(extra.begin(), extra.end(), name), isVulkan ? 1 : 0);
    }
    loaded_library vulkan(KAVO_VULKAN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(vulkan) << dlerror();
    auto bottomLeft =
        vulkan.function<int32_t (*)(kavo_device*)>("_ZN10KavoVulkan35kavoHasBottomLeftTextureCoordinatesEP12_kavo_device");
    ASSERT_NE(bottomLeft, nullptr);
    EXPECT_EQ(bottomLeft(nullptr), 0);
}

TEST(LibraryExports, EveryCodeReturningExportAnswersNullArgument)
{
    // Each of these tests its first handle before it reads any other argument, so calling it with a
    // null handle alone is sound on this ABI.
    using code_export = kavo_error_code (*)(void*);
    const auto& names = exportedNames();
    for (const library& lib : libraries) {
        SCOPED_TRACE(lib.label);
        loaded_library loaded(lib.path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(loaded) << dlerror();
        int tested = 0;
        for (int i = 1; i < static_cast<int>(names.size()); ++i) {
            if (returnsValue(i))
                continue;
            auto call = loaded.function<code_export>(names[i]);
            ASSERT_NE(call, nullptr) << names[i];
            EXPECT_EQ(call(nullptr), KAVO_NULL_ARGUMENT) << names[i];
            ++tested;
        }
        EXPECT_EQ(tested, 241 + 52);
    }
}

TEST(LibraryExports, LoaderTableOfAHandleMatchesTheExports)
{
    for (const library& lib : libraries) {
        if (lib.platforms == 0)
            continue;
        SCOPED_TRACE(lib.label);
        loaded_library loaded(lib.path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(loaded) << dlerror();
        auto getPlatforms = loaded.function<decltype(&kavoGetPlatforms)>("kavoGetPlatforms");
        kavo_platform* platform = nullptr;
        ASSERT_EQ(getPlatforms(1, &platform, nullptr), KAVO_SUCCESS);
        ASSERT_NE(platform, nullptr);

        // The first word of every handle is the table: a version word, the entry points, a null word.
        const uint64_t* table = *reinterpret_cast<const uint64_t* const*>(platform);
        EXPECT_EQ(table[0], static_cast<uint64_t>(KAVO_ENTRY_TABLE_VERSION));
        const auto& names = exportedNames();
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(reinterpret_cast<void*>(table[1 + i]), loaded.symbol(names[i])) << i << " " << names[i];
        EXPECT_EQ(table[1 + names.size()], 0u);

        // The generated typed view of the table, which loaders call through, reads the same words.
        const kavo_loader_table* typed = KAVO_LOADER_TABLE_OF(platform);
        EXPECT_EQ(static_cast<const void*>(typed), static_cast<const void*>(table));
        EXPECT_EQ(typed->version, table[0]);
        EXPECT_EQ(typed->end, nullptr);
        auto entryAt = [&](const void* member) { return static_cast<const uint64_t*>(member) - table - 1; };
        auto indexOf = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
        EXPECT_EQ(entryAt(&typed->kavoGetPlatforms), indexOf("kavoGetPlatforms"));
        EXPECT_EQ(entryAt(&typed->kavoCreateTexture), indexOf("kavoCreateTexture"));
        EXPECT_EQ(entryAt(&typed->kavoReleaseFenceReference), indexOf("kavoReleaseFenceReference"));
        EXPECT_EQ(entryAt(&typed->kavoEndImmediateRendererMesh), indexOf("kavoEndImmediateRendererMesh"));

        // Entry 0 behaves as kavoGetPlatforms does: a count query through the table.
        kavo_error_code (*viaTable)(uint32_t, kavo_platform**, uint32_t*) = nullptr;
        std::memcpy(&viaTable, &table[1], sizeof(viaTable));
        uint32_t count = 0;
        EXPECT_EQ(viaTable(0, nullptr, &count), KAVO_SUCCESS);
        EXPECT_EQ(count, 1u);
    }
}

TEST(LibraryExports, LibrariesInOneProcessKeepTheirOwnFunctions)
{
    // The OpenGL library is loaded globally first: without binding inside each library, the others
    // would resolve their own entry points to its functions.
    loaded_library opengl(KAVO_OPENGL_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    loaded_library vulkan(KAVO_VULKAN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    loaded_library recording(KAVO_RECORDING_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(opengl && vulkan && recording) << dlerror();

    const std::string openglFile = fileOf(opengl.symbol("kavoReleaseBuffer"));
    const std::string vulkanFile = fileOf(vulkan.symbol("kavoReleaseBuffer"));
    EXPECT_NE(openglFile, vulkanFile);
    EXPECT_NE(opengl.symbol("kavoReleaseBuffer"), vulkan.symbol("kavoReleaseBuffer"));

    const std::pair<const loaded_library*, const library*> backends[] = {{&opengl, &libraries[0]},
                                                                          {&vulkan, &libraries[1]}};
    for (auto [lib, description] : backends) {
        uint32_t count = 99;
        auto getPlatforms = lib->function<decltype(&kavoGetPlatforms)>("kavoGetPlatforms");
        EXPECT_EQ(getPlatforms(0, nullptr, &count), KAVO_SUCCESS);
        EXPECT_EQ(count, description->platforms);
        EXPECT_EQ(getPlatforms(0, nullptr, nullptr), KAVO_NULL_ARGUMENT);
    }

    auto getPlatforms = recording.function<decltype(&kavoGetPlatforms)>("kavoGetPlatforms");
    kavo_platform* platform = nullptr;
    ASSERT_EQ(getPlatforms(1, &platform, nullptr), KAVO_SUCCESS);
    const uint64_t* table = *reinterpret_cast<const uint64_t* const*>(platform);
    const std::string recordingFile = fileOf(recording.symbol("kavoReleaseBuffer"));
    for (int i = 0; i < KAVO_ENTRY_POINT_COUNT; ++i)
        EXPECT_EQ(fileOf(reinterpret_cast<const void*>(table[1 + i])), recordingFile) << i;
    EXPECT_NE(recordingFile, openglFile);

    // A call through the recording library's own export reaches its own objects.
    auto openDevice = recording.function<decltype(&kavoOpenDevice)>("kavoOpenDevice");
    auto releaseDevice = recording.function<decltype(&kavoReleaseDevice)>("kavoReleaseDevice");
    kavo_device* device = openDevice(platform, nullptr);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(*reinterpret_cast<const uint64_t* const*>(device), table);
    EXPECT_EQ(releaseDevice(device), KAVO_SUCCESS);
}

} // namespace
