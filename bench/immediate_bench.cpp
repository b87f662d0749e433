// The cost of a frame of 1,000 quads through the immediate renderer (each one pushed, translated, drawn
// and popped on the model-view stack, the lit material changed every 10 quads) against two baselines
// measured in the same run: the driver's own fixed-function immediate mode drawing the same quads with
// the same state changes into a target of the same size (glBegin/glEnd, glPushMatrix/glTranslatef/
// glPopMatrix, glMaterialfv, in a compatibility context of the benchmark's own), and the same quads
// drawn through a state tracker from prepared vertex and index buffers, one draw per quad. Prints the
// times and the ratios.
#include "allocator_settings.hpp"
#include "draw_scene.hpp"
#include "own_context.hpp"
#include "ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

namespace {

using namespace KavoBench;

// At 32 quads per row this fills 31 rows and 8 places of a 32nd. The last row starts at y = 62 and
// ends at 63.5, so everything stays inside the 64 × 64 projection.
constexpr uint32_t quadsPerFrame = 1000;
// Quads 0 to 9 take material 0, quads 10 to 19 material 1, and so on alternately: 100 changes per
// frame.
constexpr uint32_t materialEvery = 10;
constexpr uint32_t quadsPerRow = 32;
// Less than the grid step of 2, so neighbouring quads are 0.5 apart and never overlap.
constexpr float quadSize = 1.5f;   // in the 64 × 64 units of the projection

// Where quad i sits, in the units of the projection (0 .. 64 on both axes).
std::array<float, 2> quadOrigin(uint32_t i)
{
    // Both operators work on integers before the conversion to float. Quad 33 is in column 1 of
    // row 1 and sits at (2, 2); quad 999 is in column 7 of row 31 and sits at (14, 62).
    return {float(i % quadsPerRow) * 2.0f, float(i / quadsPerRow) * 2.0f};
}

// The benchmark scene's device, framebuffer and shaders, plus a state tracker, an immediate renderer and
// the prepared buffers of the baseline: the 4,000 corners already placed, in normalised device
// coordinates, and six indices per quad.
struct immediate_scene {
    // Calling theScene() here completes the shared scene first, so at exit it is destroyed after
    // this object. If it is not ready, the constructor leaves early with empty references and
    // `ready` still false.
    immediate_scene() : base(theScene())
    {
        if (!base.ready)
            return;
        // The tracker and the immediate renderer are both created from this one cache.
        cache = kavo::adoptHandle<kavo::state_tracker_cache>(kavoCreateStateTrackerCache(base.device.handle(), base.queue.handle()));
        tracker = kavo::adoptHandle<kavo::state_tracker>(
            kavoCreateStateTracker(cache.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT, base.queue.handle()));
        renderer = kavo::adoptHandle<kavo::immediate_renderer>(kavoCreateImmediateRenderer(cache.handle()));

        std::vector<float> corners;
        std::vector<uint32_t> indices;
        // Maps the projection's 0 .. 64 to -1 .. 1: 0 gives -1, 32 gives 0 and 64 gives 1. The
        // placement is done here once, because the shared vertex shader applies no matrix.
        const auto ndc = [](float v) { return v / 32.0f - 1.0f; };
        for (uint32_t i = 0; i < quadsPerFrame; ++i) {
            const auto [x, y] = quadOrigin(i);
            // Only the first element names its type; the others are converted to it. The order
            // runs counter-clockwise from the lower left corner, as in the vertex calls of the
            // other two benchmarks.
            for (const auto& [cx, cy] : {std::array<float, 2>{0, 0}, {quadSize, 0}, {quadSize, quadSize}, {0, quadSize}}) {
                corners.push_back(ndc(x + cx));
                corners.push_back(ndc(y + cy));
            }
            // Two triangles, 0 1 2 and 2 3 0, sharing the diagonal. The numbers are relative to
            // the quad, so the draw has to supply the base vertex.
            for (uint32_t corner : {0u, 1u, 2u, 2u, 3u, 0u})
                indices.push_back(corner);   // drawn with base vertex 4 i
        }
        // One description serves both buffers, so size, usage and stride are all set again before
        // the second. The sizes are 8,000 floats, 32,000 bytes, and 6,000 indices, 24,000 bytes.
        kavo_buffer_description description{};
        description.size = uint32_t(corners.size() * sizeof(float));
        description.usage_modes = description.main_usage_mode = KAVO_VERTEX_BUFFER;
        description.stride = 8;
        vertices = kavo::adoptHandle<kavo::buffer>(kavoCreateBuffer(base.device.handle(), &description, corners.data()));
        description.size = uint32_t(indices.size() * sizeof(uint32_t));
        description.usage_modes = description.main_usage_mode = KAVO_INDEX_BUFFER;
        description.stride = 4;
        indexBuffer = kavo::adoptHandle<kavo::buffer>(kavoCreateBuffer(base.device.handle(), &description, indices.data()));
        binding = kavo::adoptHandle<kavo::vertex_binding>(kavoCreateVertexBinding(base.device.handle(), base.layout.handle()));
        kavo_buffer* bound = vertices.handle();
        // The test of `binding` comes first, so nothing is bound to a binding that could not be
        // made.
        const bool bindingMade = binding && kavoBindVertexBuffers(binding.handle(), 1, &bound) == KAVO_SUCCESS;
        ready = tracker && renderer && vertices && indexBuffer && bindingMade;
    }

    scene& base;
    bool ready = false;
    kavo::ref<kavo::state_tracker_cache> cache;
    kavo::ref<kavo::state_tracker> tracker;
    kavo::ref<kavo::immediate_renderer> renderer;
    kavo::ref<kavo::buffer> vertices;
    kavo::ref<kavo::buffer> indexBuffer;
    kavo::ref<kavo::vertex_binding> binding;
};

// Shared by the two benchmarks that go through the library, and built by whichever runs first.
// Both fetch it before their loop, so its setup is not timed.
immediate_scene& theImmediateScene()
{
    static immediate_scene instance;
    return instance;
}

// Uses the shared scene's shaders, which write one fixed colour: there is no lighting, material
// change or matrix work in this baseline, only one indexed draw per quad.
void BaselinePreparedBuffersFrame(benchmark::State& state)
{
    immediate_scene& s = theImmediateScene();
    if (!s.ready) {
        state.SkipWithError("the scene cannot be set up");
        return;
    }
    kavo_state_tracker* t = s.tracker.handle();
    for (auto _ : state) {
        kavoStateTrackerBeginRecordingCommands(t);
        kavoStateTrackerBeginRenderPass(t, s.base.renderpass.handle(), s.base.framebuffer.handle(), 0);
        kavoStateTrackerSetShaderSignature(t, s.base.signature.handle());
        kavoStateTrackerSetVertexStage(t, s.base.vertexShader.handle(), "main");
        kavoStateTrackerSetFragmentStage(t, s.base.fragmentShader.handle(), "main");
        kavoStateTrackerSetVertexLayout(t, s.base.layout.handle());
        kavoStateTrackerSetPrimitiveType(t, KAVO_TRIANGLES);
        kavoStateTrackerUseVertexBinding(t, s.binding.handle());
        kavoStateTrackerUseIndexBuffer(t, s.indexBuffer.handle());
        // Each draw reads its own six indices and shifts them by its base vertex. Quad 2 starts at
        // index 12 with base vertex 8 and so uses vertices 8 to 11.
        for (uint32_t i = 0; i < quadsPerFrame; ++i)
            kavoStateTrackerDrawElements(t, 6, 1, 6 * i, int32_t(4 * i), 0);
        kavoStateTrackerEndRenderPass(t);
        kavoStateTrackerEndRecordingAndFlushCommands(t);
        // Waits for the frame inside the timed loop, as glFinish does in the fixed-function
        // baseline, so that each iteration covers a whole frame.
        kavoFinishQueueExecution(s.base.queue.handle());
    }
    state.SetItemsProcessed(state.iterations() * quadsPerFrame);
}
// UseRealTime makes wall-clock time the measure, which includes waiting for work done on other
// threads. It also appends "/real_time" to the name, and main has to look the result up under that
// name.
BENCHMARK(BaselinePreparedBuffersFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The renderer's material record as the fixed-function lighting takes it.
void setLegacyMaterial(const kavo_immediate_renderer_material& m)
{
    // glMaterialfv reads four consecutive floats, so the components are copied into arrays instead
    // of relying on the record's layout. Emission and shininess are not set and keep GL's
    // defaults.
    const GLfloat ambient[] = {m.ambient.r, m.ambient.g, m.ambient.b, m.ambient.a};
    const GLfloat diffuse[] = {m.diffuse.r, m.diffuse.g, m.diffuse.b, m.diffuse.a};
    const GLfloat specular[] = {m.specular.r, m.specular.g, m.specular.b, m.specular.a};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
}

// Fills the pair that both lit benchmarks use, so their state changes are the same. The parameter
// is a reference to an array of exactly two; an array of another size does not compile.
void twoMaterials(kavo_immediate_renderer_material (&materials)[2])
{
    for (kavo_immediate_renderer_material& m : materials) {
        // Clears the whole record first, so fields not named here are zero. The two materials
        // differ only in their diffuse colour, and the black specular colour leaves no highlight.
        m = kavo_immediate_renderer_material{};
        m.ambient = {0.2f, 0.2f, 0.2f, 1};
        m.specular = {0, 0, 0, 1};
    }
    materials[0].diffuse = {1, 0.5f, 0, 1};
    materials[1].diffuse = {0, 0.5f, 1, 1};
}

void BaselineLegacyImmediateModeFrame(benchmark::State& state)
{
    // Created before the loop and destroyed when the function returns, so neither is part of the
    // timed frames.
    own_context context;
    if (!context.ready()) {
        state.SkipWithError("no compatibility context of the benchmark's own");
        return;
    }
    kavo_immediate_renderer_material materials[2];
    twoMaterials(materials);
    for (auto _ : state) {
        glMatrixMode(GL_PROJECTION);
        // glOrtho multiplies the current matrix, so without this reset each frame would stack its
        // projection on that of the frame before.
        glLoadIdentity();
        glOrtho(0, 64, 0, 64, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_LIGHTING);   // light 0 at its defaults, as the renderer's
        glEnable(GL_LIGHT0);
        // The normal is current state: set once, it applies to all vertices of the frame.
        glNormal3f(0, 0, 1);
        for (uint32_t i = 0; i < quadsPerFrame; ++i) {
            if (i % materialEvery == 0)
                setLegacyMaterial(materials[(i / materialEvery) % 2]);
            const auto [x, y] = quadOrigin(i);
            // glTranslatef also multiplies the current matrix. Without the push and pop around
            // each quad, the offsets would add up from one quad to the next.
            glPushMatrix();
            glTranslatef(x, y, 0);
            glBegin(GL_QUADS);
            glVertex3f(0, 0, 0);
            glVertex3f(quadSize, 0, 0);
            glVertex3f(quadSize, quadSize, 0);
            glVertex3f(0, quadSize, 0);
            glEnd();
            glPopMatrix();
        }
        // Blocks until the quads are drawn; otherwise an iteration could end with only the calls
        // issued.
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * quadsPerFrame);
}
BENCHMARK(BaselineLegacyImmediateModeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Issues the same quads, materials and matrix steps as the fixed-function frame, but through the
// renderer and into the shared scene's framebuffer. Keep the two loops alike, or their ratio no
// longer compares equal work.
void ImmediateRendererFrame(benchmark::State& state)
{
    immediate_scene& s = theImmediateScene();
    if (!s.ready) {
        state.SkipWithError("the scene cannot be set up");
        return;
    }
    kavo_state_tracker* t = s.tracker.handle();
    kavo_immediate_renderer* ir = s.renderer.handle();
    kavo_immediate_renderer_material materials[2];
    twoMaterials(materials);
    // Gathers failures from beginning the rendering, from ending each quad and from ending the
    // rendering. It is only looked at after the loop, so no error handling interrupts the timed
    // frames.
    bool failed = false;
    // Read after the scene is built, so that the GL thread's share of the setup does not count
    // towards the frames.
    const double glStart = glThreadCpuMilliseconds(s.base.device.as<KavoGL::GLDevice>());
    for (auto _ : state) {
        kavoStateTrackerBeginRecordingCommands(t);
        kavoStateTrackerBeginRenderPass(t, s.base.renderpass.handle(), s.base.framebuffer.handle(), 0);
        // The immediate rendering is nested in the render pass: it begins after the pass has begun
        // on the same tracker and ends before the pass does.
        failed |= kavoBeginImmediateRendering(ir, t) != KAVO_SUCCESS;
        kavoImmediateRendererProjectionMatrixMode(ir);
        kavoImmediateRendererOrtho(ir, 0, 64, 0, 64, -1, 1);
        kavoImmediateRendererModelViewMatrixMode(ir);
        kavoImmediateRendererSetLightingEnabled(ir, 1);
        kavoSetImmediateRendererNormal(ir, 0, 0, 1);
        for (uint32_t i = 0; i < quadsPerFrame; ++i) {
            if (i % materialEvery == 0)
                kavoImmediateRendererSetMaterial(ir, &materials[(i / materialEvery) % 2]);
            const auto [x, y] = quadOrigin(i);
            kavoImmediateRendererPushMatrix(ir);
            kavoImmediateRendererTranslate(ir, x, y, 0);
            // The corners are given relative to the quad; the translation above moves them into
            // place.
            kavoBeginImmediateRendererPrimitives(ir, KAVO_QUADS);
            kavoAddImmediateRendererVertex(ir, 0, 0, 0);
            kavoAddImmediateRendererVertex(ir, quadSize, 0, 0);
            kavoAddImmediateRendererVertex(ir, quadSize, quadSize, 0);
            kavoAddImmediateRendererVertex(ir, 0, quadSize, 0);
            failed |= kavoEndImmediateRendererPrimitives(ir) != KAVO_SUCCESS;
            kavoImmediateRendererPopMatrix(ir);
        }
        failed |= kavoEndImmediateRendering(ir) != KAVO_SUCCESS;
        kavoStateTrackerEndRenderPass(t);
        kavoStateTrackerEndRecordingAndFlushCommands(t);
        kavoFinishQueueExecution(s.base.queue.handle());
    }
    reportGLThreadTime(state, s.base.device.as<KavoGL::GLDevice>(), glStart);
    if (failed)
        state.SkipWithError("the immediate renderer refused a call");
    state.SetItemsProcessed(state.iterations() * quadsPerFrame);
}
BENCHMARK(ImmediateRendererFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Comes first so that the settings hold before the benchmarks allocate their buffers and
    // contexts.
    KavoBench::keepFreedMemory();
    benchmark::Initialize(&argc, argv);
    KavoBench::ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string note = "ms for " + std::to_string(quadsPerFrame) + " quads";
    // Both ratios divide the same measurement, once by the driver's immediate mode and once by the
    // prepared buffers. They can only be printed after the run above has passed its results to the
    // reporter.
    reporter.printRatio("ImmediateRendererFrame/real_time", "BaselineLegacyImmediateModeFrame/real_time", note);
    reporter.printRatio("ImmediateRendererFrame/real_time", "BaselinePreparedBuffersFrame/real_time", note);
    benchmark::Shutdown();
    return 0;
}
