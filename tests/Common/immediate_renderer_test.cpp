// The immediate renderer object against a device and a state tracker of recording objects: what reaches
// the tracker at the end of a frame and in which order, what the frame uploads, the conversion of quads
// and fans, and the codes of refused calls.
#include "immediate_renderer.hpp"
#include "state_tracker_cache.hpp"

#include "recording_objects.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using kavo::adoptHandle;
using KavoCommon::ExtraRenderingState;
using KavoCommon::ImmediateRendererVertex;
using KavoCommon::LightingState;
using KavoCommon::LightState;
using KavoCommon::Matrix4F;
using KavoCommon::SkinningState;
using KavoCommon::StateTrackerCache;
using KavoCommon::TransformationState;
using KavoCommon::Vector4F;
using kavo::testing::recording_log;

// --- Names for the objects the log shows as addresses ------------------------------------------------------

std::string pointerText(const void* pointer)
{
    // The result is the key under which add() files a name, and rename() cuts its keys out of log
    // lines, so both must spell an address alike: a leading "0x" followed by hex digits. A 64-bit
    // address in that form takes 18 characters and the terminator, which fits the 32 bytes.
    char text[32];
    std::snprintf(text, sizeof(text), "%p", pointer);
    return text;
}

// Every object a test wants to see by name; the second object of a name is "name#1", and so on.
class object_names {
public:
    // The names and the counters have to go together. If the counters survived, the first vertex
    // buffer of the next test would be called "vertices#1" and its expected log would not match.
    void clear()
    {
        names_.clear();
        counts_.clear();
    }
    // Files a name for the address. Adding an address again replaces its name, so an object that
    // lands where a destroyed one lived is shown under its own name, while the counter of its base
    // goes on regardless.
    void add(const void* record, const std::string& base)
    {
        // A base seen for the first time starts from 0 through operator[], and the increment
        // happens after the read. Three buffers added as "uniform" therefore become "uniform",
        // "uniform#1" and "uniform#2", so the suffix tells the order of creation.
        const int n = counts_[base]++;
        names_[pointerText(record)] = n == 0 ? base : base + "#" + std::to_string(n);
    }
    // The line with each address replaced by its object's name ("?" for objects without one).
    std::string rename(const std::string& line) const
    {
        std::string out;
        // There is no step in the loop header because the two branches advance differently: an
        // address moves the position to its end, an ordinary character moves it by one.
        for (std::size_t at = 0; at < line.size();) {
            if (line.compare(at, 2, "0x") == 0) {
                std::size_t end = at + 2;
                // The address runs up to the first character that is not a hex digit, such as the
                // comma or the closing parenthesis after an argument. The cast matters because
                // isxdigit is undefined for negative char values.
                while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end])))
                    ++end;
                // The key keeps its "0x", since pointerText() files the names with it.
                const auto found = names_.find(line.substr(at, end - at));
                out += found != names_.end() ? found->second : "?";
                at = end;
            } else {
                out += line[at++];
            }
        }
        return out;
    }

private:
    std::map<std::string, std::string> names_;
    std::map<std::string, int> counts_;
};

// One registry for the whole process, so that factories deep inside the recording device can name
// what they make without being handed it. Because it outlives each test, SetUp() has to empty it.
object_names& names()
{
    static object_names registry;
    return registry;
}

// The position in the array is the bank number, and the tests pass the same numbers to
// uploadedState(): 1 for lighting, 2 for extra, 3 for material, 4 for transformation and 5 for
// skinning. Reordering the array would rename the bindings in the expected logs.
const char* bankName(uint32_t bank)
{
    static const char* const banks[] = {"sampler", "lighting", "extra", "material", "transformation", "skinning",
                                        "texture"};
    return bank < 7 ? banks[bank] : "bank?";
}

// --- Recording objects with a memory ------------------------------------------------------------------------

class test_buffer : public kavo::testing::recording_buffer {
public:
    // Keeps a copy of the description, so the caller's record may go away once the buffer is made.
    // lastBuffer() later tells buffers apart by the usage stored here.
    test_buffer(recording_log* log, const kavo_buffer_description& bufferDescription)
        : recording_buffer(log), description(bufferDescription)
    {
    }
    // Answers from the stored description and records nothing, so asking for it leaves no trace in
    // an expected log. A size of 12 with a stride of 2 describes six indices, the figure the range
    // refusals below are built on.
    kavo_error_code getBufferDescription(kavo_buffer_description* out) override
    {
        *out = description;
        return KAVO_SUCCESS;
    }
    // Logs the call, then replaces the whole contents with the uploaded bytes. The offset appears
    // in the log but does not shift the contents; the uploads the tests expect start at 0, so byte
    // n of the contents is byte n of the buffer.
    kavo_error_code uploadBufferData(uint32_t offset, uint32_t size, const void* data) override
    {
        record("uploadBufferData", static_cast<const void*>(ownHandleRecord()), offset, size);
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Copied rather than pointed to, because the tests read the contents after the frame has
        // ended, when the source memory may already hold something else.
        contents.assign(bytes, bytes + size);
        return KAVO_SUCCESS;
    }
    // Reads the contents as an array of T. The division drops a trailing part of an element, and
    // copying bytes avoids reading them through a pointer of the wrong type or alignment. For
    // example, 192 bytes read as 48-byte vertices give four of them.
    template <typename T> std::vector<T> as() const
    {
        std::vector<T> values(contents.size() / sizeof(T));
        std::memcpy(values.data(), contents.data(), values.size() * sizeof(T));
        return values;
    }

    kavo_buffer_description description;
    std::vector<uint8_t> contents;
};

// Remembers which uniform buffer was bound to it, which is how uploadedState() gets from a bank
// number to the bytes a frame uploaded for that bank.
class test_binding : public kavo::testing::recording_shader_resource_binding {
public:
    test_binding(recording_log* log, uint32_t bindingBank) : recording_shader_resource_binding(log), bank(bindingBank) {}
    kavo_error_code bindUniformBufferRange(int32_t, const kavo::ref<kavo::buffer>& buffer, uint32_t, uint32_t) override
    {
        // The last bound buffer wins, and nothing goes into the log. Storing the record is enough
        // because it is compared with the buffers the device holds, in bufferOf(), and is not
        // followed from here.
        uniformBuffer = buffer.record();
        return KAVO_SUCCESS;
    }
    kavo_error_code bindSampledTextureView(int32_t location, const kavo::ref<kavo::texture_view>& view) override
    {
        // Recorded with the binding's own address first, so that the log tells which pooled
        // binding received which view, as in "bindSampledTextureView(texture#1, 0, view.t2)".
        record("bindSampledTextureView", static_cast<const void*>(ownHandleRecord()), location, view);
        return KAVO_SUCCESS;
    }

    uint32_t bank;
    const kavo::handle_record* uniformBuffer = nullptr;
};

// Makes the resource bindings and keeps a list of them in creation order. uploadedState() depends
// on that order, since it stops at the first binding of a bank.
class test_signature : public kavo::testing::recording_shader_signature {
public:
    using recording_shader_signature::recording_shader_signature;
    kavo_shader_resource_binding* createShaderResourceBinding(uint32_t bank) override
    {
        // A refused bank returns before anything is made, named or listed, so the counters behind
        // the "#" suffixes do not move.
        if (bank == refusedBank)
            return nullptr;
        auto binding = kavo::newObject<test_binding>(&log(), bank);
        names().add(binding.record(), bankName(bank));
        // The raw pointer is taken before detach() hands the reference to the caller. The list
        // owns nothing, so it may be followed no longer than the receiver keeps the bindings.
        bindings.push_back(binding.as<test_binding>());
        return binding.detach();
    }

    std::vector<test_binding*> bindings;   // alive while the renderer is
    // The default lies outside banks 0 to 6, the ones bankName() can name, so none of those is
    // refused unless a test asks for it.
    uint32_t refusedBank = 99;
};

class test_signature_builder : public kavo::testing::recording_shader_signature_builder {
public:
    // `made` is where the finished signature is reported, here the device's `signature` member. It
    // must stay valid until buildShaderSignature() has run, and a later build overwrites what an
    // earlier one left there.
    test_signature_builder(recording_log* log, test_signature** made) : recording_shader_signature_builder(log), made_(made) {}
    kavo_shader_signature* buildShaderSignature() override
    {
        auto signature = kavo::newObject<test_signature>(&log());
        names().add(signature.record(), "signature");
        *made_ = signature.as<test_signature>();
        return signature.detach();
    }

private:
    test_signature** made_;
};

// Names its shaders by stage and switches ("vs", "fs.tex"); fails for sources holding `failing`.
class test_compiler : public kavo::testing::recording_offline_shader_compiler {
public:
    test_compiler(recording_log* log, std::string failing) : recording_offline_shader_compiler(log), failing_(std::move(failing)) {}
    // Keeps the stage and the source for the two calls that follow: compiling searches the source
    // for the failing text, and the result is named after both. Setting a new source replaces the
    // former one entirely.
    kavo_error_code setOfflineShaderCompilerSource(kavo_shader_language, kavo_shader_stage stage, const char* source,
                                                   int32_t length) override
    {
        stage_ = stage;
        // A negative length means the text ends at its terminator. Otherwise exactly that many
        // bytes are taken, and they need no terminator.
        source_.assign(source, length < 0 ? std::strlen(source) : static_cast<std::size_t>(length));
        return KAVO_SUCCESS;
    }
    kavo_error_code compileOfflineShader(kavo_shader_language, const char*) override
    {
        // The test for an empty text comes first because an empty string is found in any source,
        // and with no failing text set each compilation would then fail.
        return !failing_.empty() && source_.find(failing_) != std::string::npos ? KAVO_SHADER_COMPILE_FAILED
                                                                                 : KAVO_SUCCESS;
    }
    kavo_shader* getOfflineShaderCompilerResultAsShader() override
    {
        // Two names cover the stages: anything that is not the vertex stage is shown as "fs".
        std::string name = stage_ == KAVO_VERTEX_SHADER ? "vs" : "fs";
        // The suffixes follow the order of this table, not the order of the defines in the source.
        // A vertex shader with flat shading and texturing is therefore "vs.flat.tex" whichever
        // define comes first.
        for (const auto& [define, suffix] : std::vector<std::pair<const char*, const char*>>{
                 {"FLAT_SHADING", ".flat"}, {"TEXTURING_ENABLED", ".tex"}, {"SKINNING_ENABLED", ".skin"},
                 {"LIGHTING_ENABLED", ".lit"}}) {
            // The newline is part of the search, so the switch has to end its line: a longer macro
            // name that begins the same way, or a define with a value, adds no suffix.
            if (source_.find(std::string("#define ") + define + "\n") != std::string::npos)
                name += suffix;
        }
        auto shader = kavo::newObject<kavo::testing::recording_shader>(&log());
        names().add(shader.record(), name);
        return shader.detach();
    }

private:
    std::string failing_;
    kavo_shader_stage stage_ = KAVO_VERTEX_SHADER;
    std::string source_;
};

class test_vertex_binding : public kavo::testing::recording_vertex_binding {
public:
    using recording_vertex_binding::recording_vertex_binding;
    kavo_error_code bindVertexBuffers(uint32_t count, kavo_buffer* const* buffers) override
    {
        // Logs the count and the first buffer alone, so a caller must pass at least one.
        // recordOf() turns the handle into the record whose address was named, which lets the log
        // say "vertices" instead of "?".
        record("bindVertexBuffers", count, static_cast<const void*>(kavo::recordOf(buffers[0])));
        return KAVO_SUCCESS;
    }
};

// Makes its view up front and hands out that same view each time. A test can then name the view
// once and recognise it in whichever binding it is bound to.
class test_texture : public kavo::testing::recording_texture {
public:
    test_texture(recording_log* log, const std::string& name) : recording_texture(log), view_(kavo::newObject<kavo::testing::recording_texture_view>(log))
    {
        // The prefix keeps the view apart from the texture itself, which the fixture names without
        // one: "view.t1" beside "t1".
        names().add(view_.record(), "view." + name);
    }
    // The caller receives a reference of its own, so releasing it leaves the texture's view alive
    // for the next request.
    kavo_texture_view* getOrCreateFullTextureView() override { return view_.newReference(); }

private:
    kavo::ref<kavo::texture_view> view_;
};

// The device: its geometry and uniform buffers record their uploads into `uploads`, the log the state
// tracker writes to, so that a test sees uploads and replay in one order.
class test_device : public kavo::testing::recording_device {
public:
    test_device(recording_log* log, recording_log* uploadLog) : recording_device(log), uploads_(uploadLog) {}

    // Answers a new buffer and keeps a reference to it. The reference keeps a buffer readable
    // after the renderer has replaced it, and stops its address from being used for another
    // buffer, which would make the names ambiguous.
    kavo_buffer* createBuffer(const kavo_buffer_description* description, const void*) override
    {
        // Noted before the refusal below, so the list counts attempts, while `buffers` counts what
        // was really made.
        descriptions.push_back(*description);
        if (refuseBuffers)
            return nullptr;
        auto buffer = kavo::newObject<test_buffer>(uploads_, *description);
        // The comparison is for equality, so a buffer with several usages at once would be named
        // "uniform". That does not disturb the expected logs, where vertex and index buffers carry
        // one usage each.
        const char* name = description->usage_modes == KAVO_VERTEX_BUFFER  ? "vertices"
                           : description->usage_modes == KAVO_INDEX_BUFFER ? "indices"
                                                                           : "uniform";
        names().add(buffer.record(), name);
        buffers.push_back(buffer);
        // A second reference: the one in `buffers` stays with the device, and this one goes to the
        // caller.
        return buffer.newReference();
    }
    kavo_vertex_layout* createVertexLayout() override
    {
        auto layout = kavo::newObject<kavo::testing::recording_vertex_layout>(&log());
        names().add(layout.record(), "commonLayout");
        return layout.detach();
    }
    kavo_vertex_binding* createVertexBinding(const kavo::ref<kavo::vertex_layout>&) override
    {
        auto binding = kavo::newObject<test_vertex_binding>(&log());
        names().add(binding.record(), "commonBinding");
        return binding.detach();
    }
    kavo_shader_signature_builder* createShaderSignatureBuilder() override
    {
        // Null is how the test of a failed creation makes the shared shader state unavailable.
        if (noSignatureBuilder)
            return nullptr;
        return kavo::newObject<test_signature_builder>(&log(), &signature).detach();
    }
    kavo_offline_shader_compiler* createOfflineShaderCompilerForDevice() override
    {
        // The failing text is copied into the compiler when it is made. A change to
        // `failingSource` reaches compilers created afterwards, so a test has to set it before the
        // variant it wants to fail is first needed.
        return kavo::newObject<test_compiler>(&log(), failingSource).detach();
    }
    // Reads the member afresh on each call, which lets a test turn the origin round between two
    // frames of one device.
    kavo_bool hasTopLeftNdcOrigin() override { return topLeftNdcOrigin; }

    // The buffer whose record is `record`, or null.
    const test_buffer* bufferOf(const kavo::handle_record* record) const
    {
        // Comparing addresses is enough to identify a buffer, because the references held in the
        // list keep two of them from ever having had the same one.
        for (const kavo::ref<kavo::buffer>& buffer : buffers)
            if (buffer.record() == record)
                return buffer.as<test_buffer>();
        return nullptr;
    }

    bool refuseBuffers = false;
    bool noSignatureBuilder = false;
    kavo_bool topLeftNdcOrigin = 0;
    std::string failingSource;
    test_signature* signature = nullptr;
    std::vector<kavo_buffer_description> descriptions;
    std::vector<kavo::ref<kavo::buffer>> buffers;

private:
    recording_log* uploads_;
};

// Lets a test write coordinates as plain whole numbers and still get floats with an address to
// pass on.
std::vector<float> positions(std::initializer_list<float> values) { return values; }

// --- Fixture ------------------------------------------------------------------------------------------

class ImmediateRenderer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This has to come before the device and the cache are made. Whatever they create
        // registers its names on the way, and clearing later would turn those objects into "?".
        names().clear();
        // Two logs are handed over: objects of the device write to `log`, uploads of its buffers
        // to `trackerLog`. The tracker below writes to the second one too, which makes the order
        // between an upload and a replayed call checkable.
        device = kavo::newObject<test_device>(&log, &trackerLog);
        cache = StateTrackerCache::create(device);
        // Takes over the reference the creation returned instead of adding one. The reference
        // counts checked in the creation test depend on this.
        renderer = kavo::adoptHandle<kavo::immediate_renderer>(cache->createImmediateRenderer());
        ASSERT_TRUE(renderer);
        tracker = kavo::newObject<kavo::testing::recording_state_tracker>(&trackerLog);
        // The mesh objects belong to the application, not to the renderer. They write to `log`, so
        // they add no lines to the tracker's log, where they appear as arguments by their names.
        meshLayout = kavo::newObject<kavo::testing::recording_vertex_layout>(&log);
        names().add(meshLayout.record(), "meshLayout");
        meshBinding = kavo::newObject<kavo::testing::recording_vertex_binding>(&log);
        names().add(meshBinding.record(), "meshBinding");
        // The braces zero the fields not set here, such as the heap type and the mapping flags.
        kavo_buffer_description description{};
        description.size = 12;   // six 16-bit indices
        description.usage_modes = description.main_usage_mode = KAVO_INDEX_BUFFER;
        description.stride = 2;
        meshIndices = kavo::newObject<test_buffer>(&log, description);
        names().add(meshIndices.record(), "meshIndices");
    }

    // Looks the handle up on each call, so it stays right when the refusal test puts a new
    // renderer in its place.
    kavo::immediate_renderer& r() { return *renderer.get(); }
    test_device& dev() { return *device.as<test_device>(); }

    kavo::ref<kavo::texture> texture(const std::string& name)
    {
        auto made = kavo::newObject<test_texture>(&log, name);
        names().add(made.record(), name);
        return made;
    }

    // The tracker's log since the last call, with names for addresses; uploads only when asked.
    std::vector<std::string> trackerCalls(bool withUploads = false)
    {
        // Reading the log also empties it. Each check therefore sees the calls since the previous
        // check, and a test that needs two views of one frame has to keep the result in a
        // variable.
        std::vector<std::string> calls;
        // The 16 is the length of "uploadBufferData". A line that is left out here is gone all the
        // same, since the log is cleared below.
        for (const std::string& call : trackerLog.calls)
            if (withUploads || call.compare(0, 16, "uploadBufferData") != 0)
                calls.push_back(names().rename(call));
        trackerLog.calls.clear();
        return calls;
    }
    // Only the calls whose names start with one of the prefixes.
    std::vector<std::string> trackerCalls(std::initializer_list<const char*> prefixes)
    {
        // This form drains the log as well, including the calls that match none of the prefixes.
        // Asking for "setFrontFace" and then for "draw" would find nothing the second time, which
        // is why the tests pass their prefixes together.
        std::vector<std::string> kept;
        for (const std::string& call : trackerCalls()) {
            for (const char* prefix : prefixes)
                if (call.compare(0, std::strlen(prefix), prefix) == 0) {
                    kept.push_back(call);
                    // Stops at the first match so that a call fitting two prefixes is kept once.
                    break;
                }
        }
        return kept;
    }
    // Unlike trackerCalls(), this leaves the log as it is. A test that wants the calls of one
    // frame clears `log.calls` itself before that frame.
    std::vector<std::string> mainCalls(const char* prefix)
    {
        std::vector<std::string> kept;
        for (const std::string& call : log.calls)
            if (call.compare(0, std::strlen(prefix), prefix) == 0)
                kept.push_back(names().rename(call));
        return kept;
    }

    // The corners come out as (x, 0), (x + 1, 0) and (x, 1): the remainder by 2 gives 0, 1, 0 and
    // the quotient 0, 0, 1. Corner 1 is the one later tests look at, because its model-space x is
    // 1. A failed assertion leaves this helper, not the test that called it.
    void triangle(float x = 0)
    {
        ASSERT_EQ(r().beginImmediateRendererPrimitives(KAVO_TRIANGLES), KAVO_SUCCESS);
        for (int corner = 0; corner < 3; ++corner)
            ASSERT_EQ(r().addImmediateRendererVertex(x + float(corner % 2), float(corner / 2), 0), KAVO_SUCCESS);
        ASSERT_EQ(r().endImmediateRendererPrimitives(), KAVO_SUCCESS);
    }
    // Places vertex v at (v, 0, 0). The shape is degenerate on purpose of counting: the tests
    // using it look at how many vertices and indices arrive, or at the vertex at x = 1.
    void primitive(kavo_primitive_type type, int vertexCount)
    {
        ASSERT_EQ(r().beginImmediateRendererPrimitives(type), KAVO_SUCCESS);
        for (int v = 0; v < vertexCount; ++v)
            ASSERT_EQ(r().addImmediateRendererVertex(float(v), 0, 0), KAVO_SUCCESS);
        ASSERT_EQ(r().endImmediateRendererPrimitives(), KAVO_SUCCESS);
    }

    // What the frame put into the uniform buffer of a bank (through the bank's first binding).
    template <typename State> State uploadedState(uint32_t bank, std::size_t element = 0)
    {
        // The state keeps its default values until an upload is copied over it, so a failed lookup
        // still returns something comparable after the failure has been reported.
        State state;
        // The elements of one kind lie one after another in a single buffer, so the first binding
        // of the bank leads to all of them. Element 1 of the transformations is read from byte 256
        // on, although the draw itself used the binding named "transformation#1".
        for (const test_binding* binding : dev().signature->bindings) {
            if (binding->bank != bank)
                continue;
            const test_buffer* buffer = dev().bufferOf(binding->uniformBuffer);
            EXPECT_NE(buffer, nullptr);
            // The element must lie wholly inside the uploaded bytes: element 1 of a 256-byte state
            // needs 512 of them. A frame that merged two states into one element fails here
            // instead of being read past its end.
            if (buffer && buffer->contents.size() >= (element + 1) * sizeof(State))
                std::memcpy(static_cast<void*>(&state), buffer->contents.data() + element * sizeof(State), sizeof(State));
            else
                ADD_FAILURE() << "no element " << element << " in bank " << bank;
            break;
        }
        return state;
    }
    // Goes through all buffers without stopping, so the last match wins. Buffers are listed in
    // creation order, hence this is the one in use after a frame has outgrown its predecessor. The
    // answer is null when none of that kind was made.
    const test_buffer* lastBuffer(const char* usageName)
    {
        const test_buffer* found = nullptr;
        for (const kavo::ref<kavo::buffer>& buffer : dev().buffers) {
            const bool vertex = buffer.as<test_buffer>()->description.usage_modes == KAVO_VERTEX_BUFFER;
            const bool index = buffer.as<test_buffer>()->description.usage_modes == KAVO_INDEX_BUFFER;
            if ((std::strcmp(usageName, "vertices") == 0 && vertex) || (std::strcmp(usageName, "indices") == 0 && index))
                found = buffer.as<test_buffer>();
        }
        return found;
    }

    // The logs come before the handles because members are destroyed in reverse order: the
    // recording objects were given pointers to them, and the logs have to be there until the last
    // object is gone.
    recording_log log;
    recording_log trackerLog;
    kavo::ref<kavo::device> device;
    kavo::ref<kavo::state_tracker_cache> cache;
    kavo::ref<kavo::immediate_renderer> renderer;
    kavo::ref<kavo::state_tracker> tracker;
    kavo::ref<kavo::vertex_layout> meshLayout;
    kavo::ref<kavo::vertex_binding> meshBinding;
    kavo::ref<kavo::buffer> meshIndices;
};

using calls = std::vector<std::string>;

// --- Deferred commands ----------------------------------------------------------------------------------

TEST_F(ImmediateRenderer, DeferredCommandsReachTheTrackerInOrderAfterTheUpload)
{
    // The frame mixes calls before and after a primitive, so the expected log can show that
    // setters keep their place around the draw even though nothing is sent until the end.
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    EXPECT_EQ(r().setViewport(0, -1, 64, 32), KAVO_SUCCESS);
    EXPECT_EQ(r().setBlendFunction(1, 2, 3, 4, 5, 6, 7), KAVO_SUCCESS);
    triangle();
    EXPECT_EQ(r().setCullMode(KAVO_CULL_MODE_BACK), KAVO_SUCCESS);
    EXPECT_EQ(r().setDepthBias(0.5f, 1, -2), KAVO_SUCCESS);
    // The largest 32-bit value shows that the reference travels unsigned: the log must say
    // 4294967295 and not -1.
    EXPECT_EQ(r().setStencilReference(0xFFFFFFFFu), KAVO_SUCCESS);
    EXPECT_TRUE(trackerLog.calls.empty()) << "nothing reaches the tracker before the end";

    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);
    // Uploads come first because the draws replayed after them read that data. The sizes follow
    // from the frame: three vertices of 48 bytes make 144, and each uniform kind has one element.
    // The shared state appears right before the draw that needs it, after the viewport and blend
    // calls recorded earlier.
    EXPECT_EQ(trackerCalls(true), (calls{
                                      "uploadBufferData(vertices, 0, 144)",
                                      "uploadBufferData(uniform, 0, 256)",     // transformation
                                      "uploadBufferData(uniform#1, 0, 1024)",  // lighting
                                      "uploadBufferData(uniform#2, 0, 256)",   // material
                                      "uploadBufferData(uniform#3, 0, 256)",   // extra
                                      "uploadBufferData(uniform#4, 0, 8192)",  // skinning
                                      "setViewport(0, -1, 64, 32)",
                                      "setBlendFunction(1, 2, 3, 4, 5, 6, 7)",
                                      "setShaderSignature(signature)",
                                      "setVertexStage(vs, \"main\")",
                                      "setFragmentStage(fs, \"main\")",
                                      "setPrimitiveType(5)",
                                      "useShaderResources(lighting)",
                                      "useShaderResources(extra)",
                                      "useShaderResources(material)",
                                      "useShaderResources(transformation)",
                                      "useShaderResources(skinning)",
                                      "setVertexLayout(commonLayout)",
                                      "useVertexBinding(commonBinding)",
                                      "drawArrays(3, 1, 0, 0)",
                                      "setCullMode(" + std::to_string(KAVO_CULL_MODE_BACK) + ")",
                                      "setDepthBias(0.5, 1, -2)",
                                      "setStencilReference(4294967295)",
                                  }));

    // The end let the tracker go: the renderer begins again, and a setter after the end is lost.
    EXPECT_EQ(r().setViewport(0, 0, 1, 1), KAVO_INVALID_STATE);
    // An empty second frame must replay nothing, which also shows that the first frame's commands
    // were dropped after they had been sent.
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);
    EXPECT_EQ(trackerCalls(), calls{});
}

// A device with a top-left NDC origin judges facing the other way round: before the first draw it gets
// the other winding of the default one, then the other of each winding given, and the application's
// own back once the frame is replayed. A frame without draws gives it nothing.
TEST_F(ImmediateRenderer, ADeviceWithATopLeftNdcOriginIsGivenTheOtherWinding)
{
    // Set after SetUp() has already created the renderer, so the renderer must not rely on an
    // answer it got from the device at its creation.
    dev().topLeftNdcOrigin = 1;
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);
    EXPECT_EQ(trackerCalls({"setFrontFace"}), calls{});

    const std::string ccw = "setFrontFace(" + std::to_string(KAVO_COUNTER_CLOCKWISE) + ")";
    const std::string cw = "setFrontFace(" + std::to_string(KAVO_CLOCKWISE) + ")";
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    triangle();
    EXPECT_EQ(r().setFrontFace(KAVO_CLOCKWISE), KAVO_SUCCESS);
    triangle(2);
    EXPECT_EQ(r().setFrontFace(KAVO_COUNTER_CLOCKWISE), KAVO_SUCCESS);
    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);
    // Traced through: the default counter-clockwise goes out as clockwise before the first draw,
    // the given clockwise as counter-clockwise before the second, and the given counter-clockwise
    // as clockwise. The last entry restores what the application set last. The second draw starts
    // at vertex 3 because the setter between the triangles keeps them from being joined.
    EXPECT_EQ(trackerCalls({"setFrontFace", "draw"}), (calls{cw, "drawArrays(3, 1, 0, 0)", ccw, "drawArrays(3, 1, 3, 0)", cw, ccw}));

    // Without the turn the windings pass as they are given.
    dev().topLeftNdcOrigin = 0;
    // The winding appears once, before the draw. There is no call for the default and none after
    // the replay, since nothing was turned round that would have to be put back.
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    EXPECT_EQ(r().setFrontFace(KAVO_CLOCKWISE), KAVO_SUCCESS);
    triangle();
    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);
    EXPECT_EQ(trackerCalls({"setFrontFace", "draw"}), (calls{cw, "drawArrays(3, 1, 0, 0)"}));
}

TEST_F(ImmediateRenderer, TheFirstEndMakesThe32ElementBuffersAndRepeatedStateCostsNoCall)
{
    // Begins and ends with nothing between, to separate what the renderer creates at an end from
    // what a draw causes.
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);
    // A frame without draws still makes the vertex buffer and one uniform buffer of each kind.
    struct expected_buffer {
        uint32_t size;
        kavo_heap_type heap;
        kavo_buffer_usage_mask usage;
        uint32_t stride;
    };
    // The list follows the creation order: vertices, transformation, lighting, material, extra,
    // skinning, matching "uniform" to "uniform#4" in the upload log. An element of skinning takes
    // 8192 bytes, which is 128 matrices of 16 floats. No index buffer is expected, as the frame
    // has no indices.
    const std::vector<expected_buffer> expected = {
        {32 * 48, KAVO_HEAP_HOST_TO_DEVICE, KAVO_VERTEX_BUFFER, 48},
        {32 * 256, KAVO_HEAP_HOST_TO_DEVICE, KAVO_UNIFORM_BUFFER, 256},
        {32 * 1024, KAVO_HEAP_HOST_TO_DEVICE, KAVO_UNIFORM_BUFFER, 1024},
        {32 * 256, KAVO_HEAP_HOST_TO_DEVICE, KAVO_UNIFORM_BUFFER, 256},
        {32 * 256, KAVO_HEAP_HOST_TO_DEVICE, KAVO_UNIFORM_BUFFER, 256},
        {32 * 8192, KAVO_HEAP_DEVICE_LOCAL, KAVO_UNIFORM_BUFFER, 8192},
    };
    // Has to stop the test on a mismatch, because the loop below indexes both lists with the same
    // number.
    ASSERT_EQ(dev().descriptions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dev().descriptions[i].size, expected[i].size);
        EXPECT_EQ(dev().descriptions[i].heap_type, expected[i].heap);
        EXPECT_EQ(dev().descriptions[i].usage_modes, expected[i].usage);
        EXPECT_EQ(dev().descriptions[i].main_usage_mode, expected[i].usage);
        EXPECT_EQ(dev().descriptions[i].mapping_flags, KAVO_MAP_DYNAMIC_STORAGE_BIT);
        EXPECT_EQ(dev().descriptions[i].stride, expected[i].stride);
    }
    EXPECT_EQ(mainCalls("bindVertexBuffers"), calls{"bindVertexBuffers(1, vertices)"});
    // Making the buffers is not the same as filling them: without a draw there is no upload, and
    // the tracker hears nothing.
    EXPECT_EQ(trackerCalls(true), calls{});

    // Two draws of one state: the second applies nothing. Back to back, the two primitives are one draw;
    // with a tracker call between them, two.
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    triangle();
    triangle(2);
    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);
    // The log is kept in a variable because reading it empties it, and two of its entries are
    // needed. Looking at the end alone leaves the state calls before the draw out of this check.
    const calls joined = trackerCalls();
    ASSERT_GE(joined.size(), 2u);
    EXPECT_EQ(joined[joined.size() - 2], "useVertexBinding(commonBinding)");
    EXPECT_EQ(joined.back(), "drawArrays(6, 1, 0, 0)");
    EXPECT_EQ(dev().descriptions.size(), expected.size()) << "the buffers are big enough already";

    // From here on the viewport call stands between the two triangles. It has to take effect
    // between them, so they may not be joined, and the second one starts at vertex 3.
    log.calls.clear();
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    triangle();
    ASSERT_EQ(r().setViewport(0, 0, 8, 8), KAVO_SUCCESS);
    triangle(2);
    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);
    const calls frame = trackerCalls();
    ASSERT_GE(frame.size(), 3u);
    // Counting from the end, the three entries are adjacent. That is the point of the check:
    // between the draws stands the viewport call alone, with no shader, resource or vertex input
    // applied a second time.
    EXPECT_EQ(frame[frame.size() - 3], "drawArrays(3, 1, 0, 0)");
    EXPECT_EQ(frame[frame.size() - 2], "setViewport(0, 0, 8, 8)");
    EXPECT_EQ(frame.back(), "drawArrays(3, 1, 3, 0)");
}

TEST_F(ImmediateRenderer, TexturesAreBoundThroughPooledBindingsWhenTexturingIsOn)
{
    const kavo::ref<kavo::texture> t1 = texture("t1");
    const kavo::ref<kavo::texture> t2 = texture("t2");
    // These prefixes leave out the primitive type and the vertex input, which do not change in
    // this frame, and keep the calls that a texture switch can cause.
    const std::initializer_list<const char*> binds = {"setVertexStage", "setFragmentStage", "useShaderResources",
                                                      "draw"};
    // Five triangles walk through the cases: untextured, t1, t2, untextured again, t1. The
    // switches between them prevent joining, so the draws start at vertices 0, 3, 6, 9 and 12.
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    triangle();
    ASSERT_EQ(r().setTextureEnabled(1), KAVO_SUCCESS);
    ASSERT_EQ(r().bindTexture(t1), KAVO_SUCCESS);
    triangle();
    ASSERT_EQ(r().bindTexture(t2), KAVO_SUCCESS);
    triangle();
    // Texturing off: t1 is bound meanwhile, but not given to the tracker...
    ASSERT_EQ(r().setTextureEnabled(0), KAVO_SUCCESS);
    ASSERT_EQ(r().bindTexture(t1), KAVO_SUCCESS);
    triangle();
    // ... so switching it on binds t1, although the state applied last already named it.
    ASSERT_EQ(r().setTextureEnabled(1), KAVO_SUCCESS);
    // The t1 binding from the second triangle serves this one too: the log expects "texture"
    // without a new binding being made.
    triangle();
    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);
    EXPECT_EQ(trackerCalls(binds), (calls{
                                       "setVertexStage(vs, \"main\")",
                                       "setFragmentStage(fs, \"main\")",
                                       "useShaderResources(lighting)",
                                       "useShaderResources(extra)",
                                       "useShaderResources(material)",
                                       "useShaderResources(transformation)",
                                       "useShaderResources(skinning)",
                                       "drawArrays(3, 1, 0, 0)",
                                       "setVertexStage(vs.tex, \"main\")",
                                       "setFragmentStage(fs.tex, \"main\")",
                                       "useShaderResources(sampler)",
                                       "useShaderResources(texture)",
                                       "drawArrays(3, 1, 3, 0)",
                                       "useShaderResources(texture#1)",
                                       "drawArrays(3, 1, 6, 0)",
                                       "setVertexStage(vs, \"main\")",
                                       "setFragmentStage(fs, \"main\")",
                                       "drawArrays(3, 1, 9, 0)",
                                       "setVertexStage(vs.tex, \"main\")",
                                       "setFragmentStage(fs.tex, \"main\")",
                                       "useShaderResources(sampler)",
                                       "useShaderResources(texture)",
                                       "drawArrays(3, 1, 12, 0)",
                                   }));
    // Two entries for three textured draws. Each texture has its view bound once in the frame, and
    // returning to t1 costs a useShaderResources call but no further bind.
    EXPECT_EQ(mainCalls("bindSampledTextureView"),
              (calls{"bindSampledTextureView(texture, 0, view.t1)", "bindSampledTextureView(texture#1, 0, view.t2)"}));

    // The next frame hands the pooled bindings out again, first to whichever texture comes first.
    log.calls.clear();
    // t2 comes first this time and gets the binding that t1 held in the previous frame. Its view
    // therefore has to be bound again; keeping the old contents would draw with t1.
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    ASSERT_EQ(r().setTextureEnabled(1), KAVO_SUCCESS);
    ASSERT_EQ(r().bindTexture(t2), KAVO_SUCCESS);
    triangle();
    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);
    EXPECT_EQ(mainCalls("bindSampledTextureView"), calls{"bindSampledTextureView(texture, 0, view.t2)"});
    // The open parenthesis without a closing one makes the prefix match "texture#1" as well, so a
    // second binding taken from the pool would show up here.
    const calls frame = trackerCalls({"useShaderResources(texture"});
    EXPECT_EQ(frame, calls{"useShaderResources(texture)"});
}

// --- Primitive emulation ----------------------------------------------------------------------------------

TEST_F(ImmediateRenderer, QuadsAndFansBecomeTriangleLists)
{
    // One row of the table: a primitive type, the elements it is built from, and the triangle
    // indices they must turn into.
    struct conversion {
        kavo_primitive_type type;
        std::vector<uint32_t> elements;   // empty: 0 .. count - 1
        std::size_t count;
        std::vector<uint32_t> indices;
    };
    // A fan or polygon of n elements gives n - 2 triangles around its first element: 5 elements
    // give 9 indices. Quads give two triangles for each complete four, sharing the edge from
    // corner 2 to corner 0, so 6 elements still give 6 indices. Types that need no conversion, and
    // unknown ones, append nothing.
    const std::vector<conversion> table = {
        {KAVO_TRIANGLE_FAN, {}, 2, {}},
        {KAVO_TRIANGLE_FAN, {}, 3, {0, 1, 2}},
        {KAVO_TRIANGLE_FAN, {}, 5, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        {KAVO_POLYGON, {}, 4, {0, 1, 2, 0, 2, 3}},
        {KAVO_QUADS, {}, 3, {}},
        {KAVO_QUADS, {}, 4, {0, 1, 2, 2, 3, 0}},
        {KAVO_QUADS, {}, 6, {0, 1, 2, 2, 3, 0}},
        {KAVO_QUADS, {}, 8, {0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}},
        {KAVO_TRIANGLE_FAN, {7, 8, 9, 10}, 4, {7, 8, 9, 7, 9, 10}},
        {KAVO_QUADS, {7, 8, 9, 10, 11}, 5, {7, 8, 9, 9, 10, 7}},
        {103, {}, 5, {}},
        {KAVO_TRIANGLES, {}, 3, {}},
    };
    for (const conversion& c : table) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.count << " elements");
        std::vector<uint32_t> out = {42};   // appended after what is there
        // A null pointer stands for the elements 0 to count - 1. With a list given, the positions
        // are looked up in it: the quad over {7, 8, 9, 10, 11} becomes 7, 8, 9, 9, 10, 7, and the
        // fifth element is left over.
        const std::size_t appended = KavoCommon::appendEmulatedPrimitiveIndices(
            c.type, c.elements.empty() ? nullptr : c.elements.data(), c.count, out);
        std::vector<uint32_t> expected = {42};
        expected.insert(expected.end(), c.indices.begin(), c.indices.end());
        EXPECT_EQ(out, expected);
        // The return value counts the appended indices and not the size of the vector, so the 42
        // already there must not be included.
        EXPECT_EQ(appended, c.indices.size());
        // The count worked out in advance has to agree with what the conversion really appends,
        // for the incomplete shapes as well.
        EXPECT_EQ(KavoCommon::emulatedPrimitiveIndexCount(c.type, c.count), c.indices.size());
    }
}

TEST_F(ImmediateRenderer, ConvertedPrimitivesDrawFromTheirOwnVerticesAndIndices)
{
    // Vertices that are not drawn still take their places in the vertex buffer: the polygon
    // occupies 14 and 15 and the unknown type 16 to 19, which is why the mesh starts at 20.
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    primitive(KAVO_TRIANGLES, 3);      // vertices 0 .. 2
    primitive(KAVO_QUADS, 6);          // 3 .. 8: one quad, two vertices left over
    primitive(KAVO_TRIANGLE_FAN, 5);   // 9 .. 13
    primitive(KAVO_POLYGON, 2);        // too few: applied, not drawn
    primitive(103, 4);                 // no such type: applied as triangles, not drawn
    // In a mesh, the caller's indices are converted the same way and drawn from the mesh's vertices.
    const std::vector<float> corners = positions({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 3, 0, 0});
    ASSERT_EQ(r().beginImmediateRendererMeshWithVertices(6, 12, 3, corners.data()), KAVO_SUCCESS);   // 20 .. 25
    // The two nines lie before the first index used, which is 2. They are past the mesh's six
    // vertices, so reading the array from its start would be noticed.
    const uint32_t quad[] = {9, 9, 0, 1, 2, 3};
    EXPECT_EQ(r().drawElementsWithIndices(KAVO_QUADS, quad, 4, 2, 2, 0, 1), KAVO_SUCCESS);
    // Three indices from position 2 on, with a base vertex of 1. The largest, 4 + 1 = 5, is the
    // last vertex of the mesh, so the call is just inside the range.
    const uint32_t strip[] = {9, 9, 2, 3, 4};
    EXPECT_EQ(r().drawElementsWithIndices(KAVO_LINE_STRIP_ADJACENCY, strip, 3, 1, 2, 1, 0), KAVO_SUCCESS);
    // Too few elements are not an error: the call succeeds and the frame simply contains no draw
    // for it.
    EXPECT_EQ(r().drawElementsWithIndices(KAVO_TRIANGLE_FAN, quad, 2, 1, 2, 0, 0), KAVO_SUCCESS);   // too few
    EXPECT_EQ(r().drawElementsWithIndices(50, quad, 4, 1, 2, 0, 0), KAVO_SUCCESS);                  // no type
    EXPECT_EQ(r().endImmediateRendererMesh(), KAVO_SUCCESS);
    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);

    const test_buffer* indices = lastBuffer("indices");
    ASSERT_NE(indices, nullptr);
    // The indices count from the first vertex of their own primitive or mesh, and the base vertex
    // of the draw moves them into place. The lengths give the draws their starting points: 6 for
    // the quad, 6 + 9 = 15 for the mesh's quad, and 15 + 6 = 21 for the strip.
    EXPECT_EQ(indices->as<uint32_t>(), (std::vector<uint32_t>{0, 1, 2, 2, 3, 0,            // the quad
                                                              0, 1, 2, 0, 2, 3, 0, 3, 4,   // the fan
                                                              0, 1, 2, 2, 3, 0,            // the mesh's quad
                                                              2, 3, 4}));                  // copied as they are
    EXPECT_EQ(indices->description.stride, 4u);
    // The base vertices are 3 and 9 for the converted primitives and 20 for the mesh, to which the
    // strip adds its own 1. The instance count 2 and base instance 1 of the mesh's quad pass
    // through the conversion unchanged. The index buffer is given once and serves all indexed
    // draws.
    EXPECT_EQ(trackerCalls({"setPrimitiveType", "useIndexBuffer", "draw"}),
              (calls{
                  "setPrimitiveType(5)",
                  "drawArrays(3, 1, 0, 0)",
                  "useIndexBuffer(indices)",
                  "drawElements(6, 1, 0, 3, 0)",
                  "drawElements(9, 1, 6, 9, 0)",
                  "drawElements(6, 2, 15, 20, 1)",
                  "setPrimitiveType(4)",
                  "drawElements(3, 1, 21, 21, 0)",
              }));
}

// --- Lifecycle and refusals ---------------------------------------------------------------------------------

// Where a refusal table row starts from.
enum class setup { idle, rendering, copiedMesh, bindingMesh, meshWithIndexBuffer, texturingWithoutTexture };

// The name appears in the trace of a failure, `from` selects the calls made beforehand, and `call`
// receives the renderer made for that row. Its answer is compared with `code`.
struct refusal {
    const char* name;
    setup from;
    std::function<kavo_error_code(kavo::immediate_renderer&)> call;
    kavo_error_code code;
};

TEST_F(ImmediateRenderer, RefusedCallsAnswerTheirCodeAndRecordNothing)
{
    // All four indices are valid for a mesh of four vertices, so a row using them is refused for
    // the reason it names and not for its indices.
    const uint32_t indices[] = {0, 1, 2, 3};
    const std::vector<float> four = positions({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    // Default-constructed references hold no object and serve as the null handles of the table.
    const kavo::ref<kavo::buffer> noBuffer;
    const kavo::ref<kavo::vertex_layout> noLayout;
    const kavo::ref<kavo::vertex_binding> noBinding;
    kavo::ref<kavo::state_tracker> noTracker;
    // The lambdas capture by reference, so the arrays and handles above have to live as long as
    // the table. For the ranges: vertices 2 to 4 pass a mesh of four, indices 3 to 6 pass a buffer
    // of six, and offset 14 passes its 12 bytes. The wrapping row adds 2 to 0xFFFFFFFF, which is 1
    // in 32 bits and would look like a valid end.
    const std::vector<refusal> table = {
        // Lifecycle.
        {"begin without a tracker", setup::idle, [&](auto& ir) { return ir.beginImmediateRendering(noTracker); }, KAVO_NULL_ARGUMENT},
        {"begin while rendering", setup::rendering, [&](auto& ir) { return ir.beginImmediateRendering(tracker); }, KAVO_INVALID_STATE},
        {"end while idle", setup::idle, [](auto& ir) { return ir.endImmediateRendering(); }, KAVO_INVALID_STATE},
        // Outside rendering.
        {"a pipeline setter", setup::idle, [](auto& ir) { return ir.setBlendState(1, 1); }, KAVO_INVALID_STATE},
        {"the scissor", setup::idle, [](auto& ir) { return ir.setScissor(0, 0, 1, 1); }, KAVO_INVALID_STATE},
        {"a primitive begin", setup::idle, [](auto& ir) { return ir.beginImmediateRendererPrimitives(KAVO_TRIANGLES); }, KAVO_INVALID_STATE},
        {"a primitive end", setup::idle, [](auto& ir) { return ir.endImmediateRendererPrimitives(); }, KAVO_INVALID_STATE},
        {"a vertex", setup::idle, [](auto& ir) { return ir.addImmediateRendererVertex(0, 0, 0); }, KAVO_INVALID_STATE},
        {"a colour", setup::idle, [](auto& ir) { return ir.setImmediateRendererColor(1, 0, 0, 1); }, KAVO_INVALID_STATE},
        {"a mesh", setup::idle, [&](auto& ir) { return ir.beginImmediateRendererMeshWithVertices(4, 12, 3, four.data()); }, KAVO_INVALID_STATE},
        {"a matrix operation before any begin", setup::idle, [](auto& ir) { ir.modelViewMatrixMode(); return ir.translate(1, 0, 0); }, KAVO_INVALID_STATE},
        {"a light's position before any begin", setup::idle,
         [](auto& ir) { kavo_immediate_renderer_light light{}; return ir.setLight(0, 1, &light); }, KAVO_INVALID_STATE},
        {"a clip plane before any begin", setup::idle, [](auto& ir) { return ir.setClipPlane(0, 1, 1, 0, 0, 0); }, KAVO_INVALID_STATE},
        // Geometry outside a mesh, or in the wrong kind of mesh.
        {"drawArrays outside a mesh", setup::rendering, [](auto& ir) { return ir.drawArrays(3, 1, 0, 0); }, KAVO_INVALID_STATE},
        {"drawElements outside a mesh", setup::rendering, [](auto& ir) { return ir.drawElements(3, 1, 0, 0, 0); }, KAVO_INVALID_STATE},
        {"caller's indices outside a mesh", setup::rendering, [&](auto& ir) { return ir.drawElementsWithIndices(KAVO_TRIANGLES, indices, 3, 1, 0, 0, 0); }, KAVO_INVALID_STATE},
        {"an index buffer outside a mesh", setup::rendering, [&](auto& ir) { return ir.useIndexBufferAt(meshIndices, 0, 2); }, KAVO_INVALID_STATE},
        {"mesh colours outside a mesh", setup::rendering, [](auto& ir) { const float c[4] = {}; return ir.setImmediateRendererCurrentMeshColors(16, 4, c); }, KAVO_INVALID_STATE},
        {"a mesh end outside a mesh", setup::rendering, [](auto& ir) { return ir.endImmediateRendererMesh(); }, KAVO_INVALID_STATE},
        {"a mesh in a mesh", setup::copiedMesh, [&](auto& ir) { return ir.beginImmediateRendererMeshWithVertexBinding(meshLayout, meshBinding); }, KAVO_INVALID_STATE},
        {"drawElements without an index buffer", setup::copiedMesh, [](auto& ir) { return ir.drawElements(3, 1, 0, 0, 0); }, KAVO_INVALID_STATE},
        {"caller's indices after an index buffer", setup::meshWithIndexBuffer, [&](auto& ir) { return ir.drawElementsWithIndices(KAVO_TRIANGLES, indices, 3, 1, 0, 0, 0); }, KAVO_INVALID_STATE},
        {"mesh normals with a vertex binding", setup::bindingMesh, [](auto& ir) { const float n[3] = {}; return ir.setImmediateRendererCurrentMeshNormals(12, 3, n); }, KAVO_INVALID_STATE},
        // Texturing with nothing to sample.
        {"a primitive with texturing and no texture", setup::texturingWithoutTexture, [](auto& ir) { return ir.beginImmediateRendererPrimitives(KAVO_TRIANGLES); }, KAVO_INVALID_STATE},
        {"a mesh draw with texturing and no texture", setup::texturingWithoutTexture,
         [&](auto& ir) { ir.beginImmediateRendererMeshWithVertices(4, 12, 3, four.data()); return ir.drawArrays(3, 1, 0, 0); }, KAVO_INVALID_STATE},
        // Null arrays and records.
        {"null positions", setup::rendering, [](auto& ir) { return ir.beginImmediateRendererMeshWithVertices(3, 12, 3, nullptr); }, KAVO_NULL_ARGUMENT},
        {"positions of no component", setup::rendering, [&](auto& ir) { return ir.beginImmediateRendererMeshWithVertices(3, 12, 0, four.data()); }, KAVO_INVALID_ARGUMENT},
        {"null colours", setup::copiedMesh, [](auto& ir) { return ir.setImmediateRendererCurrentMeshColors(16, 4, nullptr); }, KAVO_NULL_ARGUMENT},
        {"null normals", setup::copiedMesh, [](auto& ir) { return ir.setImmediateRendererCurrentMeshNormals(12, 3, nullptr); }, KAVO_NULL_ARGUMENT},
        {"null texture coordinates", setup::copiedMesh, [](auto& ir) { return ir.setImmediateRendererCurrentMeshTexCoords(8, 2, nullptr); }, KAVO_NULL_ARGUMENT},
        {"null indices", setup::copiedMesh, [](auto& ir) { return ir.drawElementsWithIndices(KAVO_TRIANGLES, nullptr, 3, 1, 0, 0, 0); }, KAVO_NULL_ARGUMENT},
        {"null bones", setup::rendering, [](auto& ir) { return ir.setSkinBones(2, nullptr, 0); }, KAVO_NULL_ARGUMENT},
        {"a null material", setup::rendering, [](auto& ir) { return ir.setMaterial(nullptr); }, KAVO_NULL_ARGUMENT},
        {"a null vertex layout", setup::rendering, [&](auto& ir) { return ir.beginImmediateRendererMeshWithVertexBinding(noLayout, meshBinding); }, KAVO_NULL_ARGUMENT},
        {"a null vertex binding", setup::rendering, [&](auto& ir) { return ir.beginImmediateRendererMeshWithVertexBinding(meshLayout, noBinding); }, KAVO_NULL_ARGUMENT},
        {"a null index buffer", setup::copiedMesh, [&](auto& ir) { return ir.useIndexBuffer(noBuffer); }, KAVO_NULL_ARGUMENT},
        // Ranges past the data (the mesh has four vertices; its index buffer six 16-bit indices).
        {"vertices past the mesh", setup::copiedMesh, [](auto& ir) { return ir.drawArrays(3, 1, 2, 0); }, KAVO_INDEX_OUT_OF_RANGE},
        {"a vertex range that wraps", setup::copiedMesh, [](auto& ir) { return ir.drawArrays(0xFFFFFFFFu, 1, 2, 0); }, KAVO_INDEX_OUT_OF_RANGE},
        {"an index past the mesh", setup::copiedMesh, [](auto& ir) { const uint32_t i[] = {0, 1, 4}; return ir.drawElementsWithIndices(KAVO_TRIANGLES, i, 3, 1, 0, 0, 0); }, KAVO_INDEX_OUT_OF_RANGE},
        {"a base vertex before the mesh", setup::copiedMesh, [&](auto& ir) { return ir.drawElementsWithIndices(KAVO_TRIANGLES, indices, 3, 1, 0, -1, 0); }, KAVO_INDEX_OUT_OF_RANGE},
        {"indices past the index buffer", setup::meshWithIndexBuffer, [](auto& ir) { return ir.drawElements(4, 1, 3, 0, 0); }, KAVO_INDEX_OUT_OF_RANGE},
        {"an offset past the index buffer", setup::copiedMesh, [&](auto& ir) { return ir.useIndexBufferAt(meshIndices, 14, 2); }, KAVO_INDEX_OUT_OF_RANGE},
        {"an index size of 0", setup::copiedMesh, [&](auto& ir) { return ir.useIndexBufferAt(meshIndices, 0, 0); }, KAVO_INVALID_ARGUMENT},
    };
    for (const refusal& row : table) {
        SCOPED_TRACE(row.name);
        // Each row gets a new renderer, so nothing set by an earlier row can change its answer.
        // The rows that speak of "before any begin" need one that has never begun a frame.
        renderer = kavo::adoptHandle<kavo::immediate_renderer>(cache->createImmediateRenderer());
        ASSERT_TRUE(renderer);
        if (row.from != setup::idle) {
            ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
            // Each case adds to a frame already begun. Plain rendering needs nothing more and
            // takes the default.
            switch (row.from) {
            case setup::copiedMesh:
                ASSERT_EQ(r().beginImmediateRendererMeshWithVertices(4, 12, 3, four.data()), KAVO_SUCCESS);
                break;
            case setup::bindingMesh:
                ASSERT_EQ(r().beginImmediateRendererMeshWithVertexBinding(meshLayout, meshBinding), KAVO_SUCCESS);
                break;
            case setup::meshWithIndexBuffer:
                ASSERT_EQ(r().beginImmediateRendererMeshWithVertices(4, 12, 3, four.data()), KAVO_SUCCESS);
                ASSERT_EQ(r().useIndexBuffer(meshIndices), KAVO_SUCCESS);
                break;
            case setup::texturingWithoutTexture:
                // No texture is bound after this, and that absence is the situation the rows test.
                ASSERT_EQ(r().setTextureEnabled(1), KAVO_SUCCESS);
                break;
            default:
                break;
            }
        }
        EXPECT_EQ(row.call(r()), row.code);
        // Emptied right before the end, so what follows is the replay of this row's frame alone.
        trackerLog.calls.clear();
        // The answer is not checked, because it differs between rows: a renderer that was never
        // begun refuses the end as well.
        r().endImmediateRendering();
        // Looks for draws and nothing else, since the setup of a row may have recorded state calls
        // that are rightly replayed. Both "drawArrays" and "drawElements" begin with the four
        // letters compared.
        for (const std::string& call : trackerCalls())
            EXPECT_NE(call.compare(0, 4, "draw"), 0) << "a refused call drew: " << call;
    }
}

TEST_F(ImmediateRenderer, AVariantThatDoesNotCompileRefusesTheDrawAndTheRendererGoesOn)
{
    // Fails the variants whose source switches texturing on. The plain variant does not contain
    // the line and still compiles, which the second half of the test needs.
    dev().failingSource = "#define TEXTURING_ENABLED";
    const kavo::ref<kavo::texture> t = texture("t");
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    ASSERT_EQ(r().setTextureEnabled(1), KAVO_SUCCESS);
    ASSERT_EQ(r().bindTexture(t), KAVO_SUCCESS);
    // The capture encloses just the failing call, and it has to be ended by GetCapturedStderr()
    // before the checks so that their own output is not swallowed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(r().beginImmediateRendererPrimitives(KAVO_TRIANGLES), KAVO_SHADER_COMPILE_FAILED);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("Failed to compile immediate renderer shader:\n"), std::string::npos);
    EXPECT_NE(message.find("Compilation error:\n"), std::string::npos);

    // The same frame continues after the refusal. Switching texturing off selects the variant that
    // compiles, and the refused primitive must have left no vertices: the draw starts at 0.
    ASSERT_EQ(r().setTextureEnabled(0), KAVO_SUCCESS);
    triangle();
    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);
    EXPECT_EQ(trackerCalls({"setVertexStage", "draw"}), (calls{"setVertexStage(vs, \"main\")", "drawArrays(3, 1, 0, 0)"}));
}

TEST_F(ImmediateRenderer, AFailedUploadKeepsTheFrameForTheNextEnd)
{
    // Set before the first end, while the renderer has no buffers yet, so the end has to ask for
    // some and is turned down.
    dev().refuseBuffers = true;
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    triangle();
    EXPECT_EQ(r().endImmediateRendering(), KAVO_ALLOCATION_FAILED);
    EXPECT_EQ(trackerCalls(), calls{}) << "nothing replayed";
    EXPECT_EQ(r().beginImmediateRendering(tracker), KAVO_INVALID_STATE) << "still rendering";
    // The frame is still open, so a call made after the failed end is added to it and must be
    // replayed behind the triangle recorded earlier.
    EXPECT_EQ(r().setScissor(0, 0, 8, 8), KAVO_SUCCESS);

    dev().refuseBuffers = false;
    // The second end tries again with what was kept. Once it has succeeded the frame is over, and
    // the third end below is refused like one without a begin.
    EXPECT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);
    EXPECT_EQ(trackerCalls({"draw", "setScissor"}), (calls{"drawArrays(3, 1, 0, 0)", "setScissor(0, 0, 8, 8)"}));
    EXPECT_EQ(r().endImmediateRendering(), KAVO_INVALID_STATE);
}

TEST_F(ImmediateRenderer, CreationAnswersNullWithoutTheCommonState)
{
    // Has to be set before the second cache is created, so that it finds no builder whenever it
    // asks for one. The fixture's own renderer was made earlier and is not affected.
    dev().noSignatureBuilder = true;
    auto other = StateTrackerCache::create(device);
    EXPECT_EQ(other->createImmediateRenderer(), nullptr);
    // The renderer holds its cache: the cache outlives the last reference the application drops.
    const uint32_t references = cache.record()->strongReferences();
    // One reference is the fixture's handle, the other the renderer's. Dropping the renderer must
    // give back its own and leave the first.
    EXPECT_EQ(references, 2u);
    renderer.reset();
    EXPECT_EQ(cache.record()->strongReferences(), 1u);
}

// --- Immediate primitives in eye space ----------------------------------------------------------------------

TEST_F(ImmediateRenderer, PrimitivesUnderDifferentModelViewsAreOneDrawOfEyeSpaceVertices)
{
    // Each quad has its own model-view, which would normally need its own draw. With the vertices
    // moved to eye space while they are recorded, all three can share one identity matrix and be
    // joined.
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    ASSERT_EQ(r().modelViewMatrixMode(), KAVO_SUCCESS);
    ASSERT_EQ(r().setImmediateRendererNormal(1, 0, 0), KAVO_SUCCESS);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(r().pushMatrix(), KAVO_SUCCESS);
        ASSERT_EQ(r().translate(float(10 * i), 0, 0), KAVO_SUCCESS);
        ASSERT_EQ(r().rotate(90, 0, 0, 1), KAVO_SUCCESS);
        primitive(KAVO_QUADS, 4);
        ASSERT_EQ(r().popMatrix(), KAVO_SUCCESS);
    }
    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);

    // Three quads of six indices make the 18, and the single useShaderResources call shows that no
    // quad brought a transformation of its own.
    EXPECT_EQ(trackerCalls({"draw", "useShaderResources(transformation"}),
              (calls{"useShaderResources(transformation)", "drawElements(18, 1, 0, 0, 0)"}));
    const auto transformation = uploadedState<TransformationState>(4);
    EXPECT_EQ(transformation.modelViewMatrix, Matrix4F::identity()) << "the vertices carry the model-view";
    const std::vector<ImmediateRendererVertex> vertices = lastBuffer("vertices")->as<ImmediateRendererVertex>();
    ASSERT_GE(vertices.size(), 12u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Vertex 1 of each quad is (1, 0, 0): rotated to (0, 1, 0), then moved by 10 i.
        const ImmediateRendererVertex& v = vertices[4 * i + 1];
        // Compared with a tolerance, because the cosine of 90 degrees computed in floating point
        // is not exactly 0.
        EXPECT_NEAR(v.position.x, float(10 * i), 1e-6f);
        EXPECT_NEAR(v.position.y, 1.0f, 1e-6f);
        // The normal (1, 0, 0) turns with the rotation into (0, 1, 0) but ignores the translation,
        // so the expected value is the same for all three quads.
        EXPECT_NEAR(v.normal.x, 0.0f, 1e-6f);
        EXPECT_NEAR(v.normal.y, 1.0f, 1e-6f);
    }
}

TEST_F(ImmediateRenderer, SkinnedAndProjectiveModelViewsStayInModelSpace)
{
    // Stored by columns. The third column is (0, 0, 1, 0.5), which makes w depend on z, and the
    // last one moves x by 2. The skinned row translates by 2 as well, so both can be checked
    // against the same matrix element.
    const float projective[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.5f, 2, 0, 0, 1};   // w = 1 + z / 2
    struct row {
        const char* name;
        bool skinned;
    };
    for (const row& c : {row{"skinned", true}, row{"projective", false}}) {
        SCOPED_TRACE(c.name);
        log.calls.clear();
        ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
        ASSERT_EQ(r().modelViewMatrixMode(), KAVO_SUCCESS);
        if (c.skinned) {
            ASSERT_EQ(r().setSkinningEnabled(1), KAVO_SUCCESS);
            ASSERT_EQ(r().translate(2, 0, 0), KAVO_SUCCESS);
        } else {
            ASSERT_EQ(r().loadMatrix(projective), KAVO_SUCCESS);
        }
        // Two equal triangles in a row, which would be joined if their vertices went to eye space.
        // Here they are expected as two draws, the second from vertex 3.
        triangle();
        triangle();
        ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);
        EXPECT_EQ(trackerCalls({"draw"}), (calls{"drawArrays(3, 1, 0, 0)", "drawArrays(3, 1, 3, 0)"}));
        EXPECT_EQ(uploadedState<TransformationState>(4).modelViewMatrix(0, 3), 2.0f);
        // Corner 1 still has the x it was given. In eye space the translation would have made it
        // 3.
        EXPECT_EQ(lastBuffer("vertices")->as<ImmediateRendererVertex>()[1].position.x, 1.0f);
    }
}

TEST_F(ImmediateRenderer, AMeshBegunAfterAPrimitivePutsItBackIntoModelSpace)
{
    // A primitive whose draw joined the previous one's, ended again after a mesh began: everything it
    // drew, and draws, comes from model-space vertices with its own model-view matrix.
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    // The second triangle is first joined to the first one, with its corners moved by 5. Beginning
    // the mesh has to undo both, since a mesh keeps model-space vertices and draws with its own
    // matrix.
    ASSERT_EQ(r().modelViewMatrixMode(), KAVO_SUCCESS);
    triangle();
    ASSERT_EQ(r().translate(5, 0, 0), KAVO_SUCCESS);
    triangle();
    const std::vector<float> corners = positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
    ASSERT_EQ(r().beginImmediateRendererMeshWithVertices(3, 12, 3, corners.data()), KAVO_SUCCESS);
    // Ended without a new begin, so it reaches from the start of the last primitive to the latest
    // vertex: 3 to 8, six vertices covering the second triangle and the mesh.
    ASSERT_EQ(r().endImmediateRendererPrimitives(), KAVO_SUCCESS);   // the second triangle and the mesh
    ASSERT_EQ(r().endImmediateRendererMesh(), KAVO_SUCCESS);
    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);

    // The first triangle keeps the identity transformation. The second gets the translated one and
    // its own draw again, and the repeated end adds the draw of six vertices from 3 under that
    // same matrix.
    EXPECT_EQ(trackerCalls({"draw", "useShaderResources(transformation"}),
              (calls{"useShaderResources(transformation)", "drawArrays(3, 1, 0, 0)",
                     "useShaderResources(transformation#1)", "drawArrays(3, 1, 3, 0)", "drawArrays(6, 1, 3, 0)"}));
    EXPECT_EQ(uploadedState<TransformationState>(4, 1).modelViewMatrix(0, 3), 5.0f);
    const std::vector<ImmediateRendererVertex> vertices = lastBuffer("vertices")->as<ImmediateRendererVertex>();
    ASSERT_GE(vertices.size(), 9u);
    // Vertex 4 is corner 1 of the second triangle, and would have x = 6 if it had stayed in eye
    // space. Vertex 7 is the mesh's corner 1, after three vertices for each triangle.
    EXPECT_EQ(vertices[4].position.x, 1.0f) << "the second triangle in model space again";
    EXPECT_EQ(vertices[7].position.x, 1.0f) << "the mesh as it was given";
}

// --- Meshes and their input ---------------------------------------------------------------------------------

TEST_F(ImmediateRenderer, APrimitiveInsideAMeshPutsTheMeshInputBack)
{
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    ASSERT_EQ(r().beginImmediateRendererMeshWithVertexBinding(meshLayout, meshBinding), KAVO_SUCCESS);
    // From byte 4 on, the 12 bytes hold four 16-bit indices. The last draw of the test uses three
    // of them starting at 1, which just fits.
    ASSERT_EQ(r().useIndexBufferAt(meshIndices, 4, 2), KAVO_SUCCESS);
    ASSERT_EQ(r().drawElements(3, 1, 0, 0, 0), KAVO_SUCCESS);
    primitive(KAVO_TRIANGLE_FAN, 4);
    primitive(KAVO_POINTS, 2);
    ASSERT_EQ(r().drawElements(3, 1, 1, 0, 0), KAVO_SUCCESS);
    ASSERT_EQ(r().endImmediateRendererMesh(), KAVO_SUCCESS);
    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);
    // The fan replaces layout, binding and index buffer, so all three are put back for the mesh.
    // The points draw without indices, so afterwards the layout and binding return but the index
    // buffer, still the mesh's, is not given again. The points start at vertex 4, behind the fan's
    // four.
    EXPECT_EQ(trackerCalls({"setVertexLayout", "useVertexBinding", "useIndexBuffer", "draw"}),
              (calls{
                  "setVertexLayout(meshLayout)",
                  "useVertexBinding(meshBinding)",
                  "useIndexBuffer(indices)",
                  "useIndexBufferAt(meshIndices, 4, 2)",
                  "drawElements(3, 1, 0, 0, 0)",
                  "setVertexLayout(commonLayout)",   // the fan
                  "useVertexBinding(commonBinding)",
                  "useIndexBuffer(indices)",
                  "drawElements(6, 1, 0, 0, 0)",
                  "setVertexLayout(meshLayout)",     // back to the mesh
                  "useVertexBinding(meshBinding)",
                  "useIndexBufferAt(meshIndices, 4, 2)",
                  "setVertexLayout(commonLayout)",   // the points
                  "useVertexBinding(commonBinding)",
                  "drawArrays(2, 1, 4, 0)",
                  "setVertexLayout(meshLayout)",
                  "useVertexBinding(meshBinding)",
                  "drawElements(3, 1, 1, 0, 0)",
              }));
}

TEST_F(ImmediateRenderer, MeshVerticesTakeTheCurrentVertexThenTheMeshArrays)
{
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    // Takes vertices 0 and 1 before the colour is set, so the mesh starts at vertex 2 and the
    // default colour can be checked beside it.
    primitive(KAVO_POINTS, 2);
    ASSERT_EQ(r().setImmediateRendererColor(0.25f, 0.5f, 0.75f, 1), KAVO_SUCCESS);
    ASSERT_EQ(r().setImmediateRendererNormal(1, 0, 0), KAVO_SUCCESS);
    // Two components at a stride of three floats: z is 0.
    const std::vector<float> xy = positions({1, 2, 99, 3, 4, 99, 5, 6, 99});
    ASSERT_EQ(r().beginImmediateRendererMeshWithVertices(3, 12, 2, xy.data()), KAVO_SUCCESS);
    const float colours[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};   // three components: alpha 0
    // Replaces the current colour set above in the mesh's vertices. The missing fourth component
    // becomes 0 rather than keeping the current alpha of 1.
    ASSERT_EQ(r().setImmediateRendererCurrentMeshColors(12, 3, colours), KAVO_SUCCESS);
    const float uv[] = {0.5f, 0.25f, 0.75f};   // one component at a stride of one float: v is 0
    ASSERT_EQ(r().setImmediateRendererCurrentMeshTexCoords(4, 1, uv), KAVO_SUCCESS);
    ASSERT_EQ(r().setPrimitiveType(KAVO_TRIANGLES), KAVO_SUCCESS);
    ASSERT_EQ(r().drawArrays(3, 1, 0, 0), KAVO_SUCCESS);
    // One vertex, four instances, the mesh's vertex 2 and base instance 3. In the shared vertex
    // buffer that is vertex 2 + 2 = 4.
    ASSERT_EQ(r().drawArrays(1, 4, 2, 3), KAVO_SUCCESS);
    ASSERT_EQ(r().endImmediateRendererMesh(), KAVO_SUCCESS);
    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);

    EXPECT_EQ(trackerCalls({"draw"}), (calls{"drawArrays(2, 1, 0, 0)", "drawArrays(3, 1, 2, 0)", "drawArrays(1, 4, 4, 3)"}));
    const std::vector<ImmediateRendererVertex> vertices = lastBuffer("vertices")->as<ImmediateRendererVertex>();
    // Two points and three mesh vertices. Drawing vertex 2 of the mesh a second time must not add
    // a copy.
    ASSERT_EQ(vertices.size(), 5u);
    EXPECT_EQ(vertices[0].color, (Vector4F{1, 1, 1, 1})) << "the current vertex starts white";
    struct expected_vertex {
        float x, y;
        Vector4F colour;
        float u, v;
    };
    const expected_vertex expected[] = {
        {1, 2, {0.1f, 0.2f, 0.3f, 0}, 0.5f, 0},
        {3, 4, {0.4f, 0.5f, 0.6f, 0}, 0.25f, 0},
        {5, 6, {0.7f, 0.8f, 0.9f, 0}, 0.75f, 0},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ImmediateRendererVertex& v = vertices[2 + i];
        EXPECT_EQ(v.position.x, expected[i].x);
        EXPECT_EQ(v.position.y, expected[i].y);
        EXPECT_EQ(v.position.z, 0.0f);
        EXPECT_EQ(v.color, expected[i].colour);
        EXPECT_EQ(v.texcoord[0], expected[i].u);
        EXPECT_EQ(v.texcoord[1], expected[i].v);
        EXPECT_EQ(v.normal.x, 1.0f) << "from the current vertex";
    }
}

TEST_F(ImmediateRenderer, TheRenderersBuffersAreReadAtTheReplayAfterTheUpload)
{
    // The first frame with indices makes the index buffer at its end: its draws name that buffer.
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    // Four vertices of 48 bytes give the 192 of the upload, and six 32-bit indices the 24.
    primitive(KAVO_QUADS, 4);
    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);
    const calls first = trackerCalls(true);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), "uploadBufferData(vertices, 0, 192)");
    EXPECT_EQ(first[1], "uploadBufferData(indices, 0, 24)") << "indices are uploaded before the replay";
    // One call for the frame: the buffer is named when the draw is replayed, after the end has
    // created it, and not again.
    EXPECT_EQ(std::count(first.begin(), first.end(), "useIndexBuffer(indices)"), 1);

    // A frame that outgrows both buffers replaces them, and its draws use the new ones.
    log.calls.clear();
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    // 40 vertices no longer fit the 32 of the first buffer, and the fan's 38 triangles need 114
    // indices. The capacities expected below are 64 and 128.
    primitive(KAVO_TRIANGLE_FAN, 40);
    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);
    EXPECT_EQ(trackerCalls({"useIndexBuffer", "useVertexBinding", "draw"}),
              (calls{"useVertexBinding(commonBinding)", "useIndexBuffer(indices#1)", "drawElements(114, 1, 0, 0, 0)"}));
    // The common vertex binding stays the same object, so the new vertex buffer has to be bound to
    // it. Otherwise its draws would go on reading the old buffer.
    EXPECT_EQ(mainCalls("bindVertexBuffers"), calls{"bindVertexBuffers(1, vertices#1)"});
    EXPECT_EQ(lastBuffer("vertices")->description.size, 64u * 48);
    EXPECT_EQ(lastBuffer("indices")->description.size, 128u * 4);
}

// --- Immediate state ----------------------------------------------------------------------------------------

TEST_F(ImmediateRenderer, LightsAndTheClipPlaneAreKeptInEyeSpace)
{
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    ASSERT_EQ(r().modelViewMatrixMode(), KAVO_SUCCESS);
    // The spot light at the origin of the model thereby lies at (1, 2, 3) in eye space. Its
    // direction is not moved by a translation and stays (0, 0, -1).
    ASSERT_EQ(r().translate(1, 2, 3), KAVO_SUCCESS);
    kavo_immediate_renderer_light spot{};
    spot.ambient = {0.1f, 0.2f, 0.3f, 1};
    spot.diffuse = {1, 0.5f, 0.25f, 1};
    spot.position = {0, 0, 0, 1};
    spot.spot_direction = {0, 0, -1};
    spot.spot_exponent = 2;
    spot.spot_cutoff = 60;
    spot.constant_attenuation = 1;
    spot.quadratic_attenuation = 0.5f;
    EXPECT_EQ(r().setLight(2, 1, &spot), KAVO_SUCCESS);
    EXPECT_EQ(r().setLight(3, 1, nullptr), KAVO_SUCCESS);   // only its bit
    EXPECT_EQ(r().setLight(3, 0, &spot), KAVO_SUCCESS);     // clears the bit, keeps the light
    EXPECT_EQ(r().setLight(8, 1, &spot), KAVO_SUCCESS);     // no such light
    EXPECT_EQ(r().setClipPlane(1, 1, 0, 1, 0, 0), KAVO_SUCCESS);   // no such plane
    EXPECT_EQ(r().setClipPlane(0, 1, 1, 0, 0, 0), KAVO_SUCCESS);   // x = 0 where the model is
    // Comes after the light and the plane were given. Both were converted at that moment, so this
    // second translation must not show in the uploaded state.
    ASSERT_EQ(r().translate(5, 5, 5), KAVO_SUCCESS);               // moves neither
    // A singular model-view has no inverse to carry the plane: refused, the plane stays.
    ASSERT_EQ(r().pushMatrix(), KAVO_SUCCESS);
    // Flattens x, which makes the matrix singular. The push and pop around it keep the triangle's
    // own model-view out of this.
    ASSERT_EQ(r().scale(0, 1, 1), KAVO_SUCCESS);
    EXPECT_EQ(r().setClipPlane(0, 1, 0, 1, 0, 0), KAVO_INVALID_ARGUMENT);
    ASSERT_EQ(r().popMatrix(), KAVO_SUCCESS);
    triangle();
    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);

    const LightingState lighting = uploadedState<LightingState>(1);
    // Bits 0 and 2: light 0 is on from the start and light 2 was switched on here. Bit 3 was set
    // and cleared again, and light 8 left no bit.
    EXPECT_EQ(lighting.enabledLightMask, 0x5u);
    const LightState& light = lighting.lights[2];
    EXPECT_EQ(light.position, (Vector4F{1, 2, 3, 1}));
    EXPECT_EQ(light.spotDirection.z, -1.0f);
    // The cutoff is given in degrees and uploaded as its cosine: 60 degrees become 0.5.
    EXPECT_NEAR(light.spotCosCutoff, 0.5f, 1e-6f);
    EXPECT_EQ(light.diffuseColor, (Vector4F{1, 0.5f, 0.25f, 1}));
    EXPECT_EQ(light.specularColor, (Vector4F{0, 0, 0, 0}));
    EXPECT_EQ(light.quadraticAttenuation, 0.5f);
    // The call that switched light 3 off was given a light too, and it must not be stored.
    EXPECT_TRUE(lighting.lights[3] == LightState{});
    const ExtraRenderingState extra = uploadedState<ExtraRenderingState>(2);
    EXPECT_EQ(extra.userClipPlane, (Vector4F{1, 0, 0, -1})) << "x = 0 of the model is x = 1 of the eye";

    // Clearing the lights brings back light 0's white and leaves every light off; the zero plane
    // clips nothing.
    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    // Light 0 is overwritten on purpose, so that the white found after clearLights() can come from
    // the reset alone.
    ASSERT_EQ(r().setLight(0, 1, &spot), KAVO_SUCCESS);
    ASSERT_EQ(r().clearLights(), KAVO_SUCCESS);
    ASSERT_EQ(r().setClipPlane(0, 0, 1, 2, 3, 4), KAVO_SUCCESS);
    ASSERT_EQ(r().setFogMode(KAVO_IMMEDIATE_RENDERER_FOG_MODE_LINEAR), KAVO_SUCCESS);
    // Start and end coincide, and both are expected to arrive exactly as given.
    ASSERT_EQ(r().setFogDistances(2, 2), KAVO_SUCCESS);
    triangle();
    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);
    const LightingState cleared = uploadedState<LightingState>(1);
    EXPECT_EQ(cleared.enabledLightMask, 0u);
    EXPECT_EQ(cleared.lights[0].diffuseColor, (Vector4F{1, 1, 1, 1}));
    const ExtraRenderingState fogged = uploadedState<ExtraRenderingState>(2);
    EXPECT_EQ(fogged.userClipPlane, (Vector4F{0, 0, 0, 0}));
    EXPECT_EQ(fogged.fogState.mode, 1u);
    EXPECT_EQ(fogged.fogState.startDistance, 2.0f);
    EXPECT_EQ(fogged.fogState.endDistance, 2.0f);
}

TEST_F(ImmediateRenderer, EachDrawSendsTheMatricesAndStatesOfItsTime)
{
    // Elements 12 to 14 hold the translation. The loop below gives bone i the translation (i, 8,
    // 9), so one element tells which bone a matrix came from. Afterwards the array keeps 199 as
    // its x and serves as the projection matrix.
    float bone[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1};   // a translation, column-major
    // More bones than the 128 a skinning state keeps, to show that the surplus is dropped and the
    // call still succeeds.
    std::vector<kavo_float4x4> bones(200);
    for (std::size_t i = 0; i < bones.size(); ++i) {
        bone[12] = float(i);
        std::memcpy(&bones[i], bone, sizeof(bone));
    }
    kavo_immediate_renderer_material shiny{};
    shiny.diffuse = {0, 1, 0, 1};
    shiny.shininess = 32;

    ASSERT_EQ(r().beginImmediateRendering(tracker), KAVO_SUCCESS);
    ASSERT_EQ(r().setSkinBones(200, bones.data(), 0), KAVO_SUCCESS);
    ASSERT_EQ(r().projectionMatrixMode(), KAVO_SUCCESS);
    ASSERT_EQ(r().loadMatrix(bone), KAVO_SUCCESS);
    triangle();
    ASSERT_EQ(r().setSkinBones(2, bones.data(), 1), KAVO_SUCCESS);   // transposed; the rest identity
    ASSERT_EQ(r().setMaterial(&shiny), KAVO_SUCCESS);
    ASSERT_EQ(r().identity(), KAVO_SUCCESS);
    triangle();
    // The third triangle returns to exactly the bones and projection of the first. The material
    // set in between stays, so the states are compared kind by kind and not as a whole.
    ASSERT_EQ(r().setSkinBones(200, bones.data(), 0), KAVO_SUCCESS);   // the first frame's bones again
    ASSERT_EQ(r().loadMatrix(bone), KAVO_SUCCESS);
    triangle();
    ASSERT_EQ(r().endImmediateRendering(), KAVO_SUCCESS);

    // Equal states share an element: two skinning states, two transformations.
    const std::vector<std::string> bound = trackerCalls({"useShaderResources(skinning", "useShaderResources(transformation"});
    // The third triangle goes back to the first bindings of both kinds instead of opening a "#2".
    // Elements are therefore found again by their contents, even when another one was used in
    // between.
    EXPECT_EQ(bound, (calls{"useShaderResources(transformation)", "useShaderResources(skinning)",
                            "useShaderResources(transformation#1)", "useShaderResources(skinning#1)",
                            "useShaderResources(transformation)", "useShaderResources(skinning)"}));
    const SkinningState many = uploadedState<SkinningState>(5, 0);
    EXPECT_EQ(many.boneMatrices[127](0, 3), 127.0f) << "the first 128 bones are kept";
    EXPECT_EQ(many.boneMatrices[5](1, 3), 8.0f);
    const SkinningState two = uploadedState<SkinningState>(5, 1);
    // Transposing moves the translation from the last column to the last row, so bone 1 has its 1
    // at (3, 0) and its 8 at (3, 1).
    EXPECT_EQ(two.boneMatrices[1](3, 0), 1.0f) << "transposed";
    EXPECT_EQ(two.boneMatrices[1](3, 1), 8.0f);
    EXPECT_EQ(two.boneMatrices[2], Matrix4F::identity()) << "bones past the count are identity";
    const auto transformation = uploadedState<KavoCommon::TransformationState>(4, 0);
    EXPECT_EQ(transformation.projectionMatrix, Matrix4F::fromColumnMajor(bone));
    EXPECT_EQ(uploadedState<KavoCommon::TransformationState>(4, 1).projectionMatrix, Matrix4F::identity());
    // Element 0 is the default material of the first triangle. The shiny one set before the second
    // triangle is element 1, and the third triangle goes on using it.
    EXPECT_EQ(uploadedState<KavoCommon::MaterialState>(3, 1).shininess, 32.0f);
}

} // namespace
