/*
 * Opens an OpenGL device on Windows, owns its context and hands out the objects made from it.
 * Opening starts the GL thread first and then creates the context there, because a context is
 * current per thread and later GL work runs as jobs on that same thread. A temporary context
 * supplies the functions needed to make the real one; after that the version, extensions, function
 * pointers and limits are read, and the default queue is created. The creators pass a reference to
 * the device to each factory, and destruction runs the context's teardown on the GL thread before
 * joining it.
 */
#include "device.hpp"

#include "messages.hpp"
#include "swap_chain.hpp"
#include "command_list.hpp"
#include "command_queue.hpp"
#include "fence.hpp"
#include "compute_pipeline_builder.hpp"
#include "pipeline_builder.hpp"
#include "shader.hpp"
#include "framebuffer.hpp"
#include "renderpass.hpp"
#include "texture.hpp"
#include "offline_shader_compiler.hpp"
#include "state_tracker_cache.hpp"
#include "buffer.hpp"
#include "sampler.hpp"
#include "vertex_binding.hpp"
#include "vertex_layout.hpp"
#include "shader_signature_builder.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace KavoGL {

namespace {

using namespace KavoPlatform;

// Kept per thread, as WGL's own notion of the current context is: makeCurrent sets it after WGL
// has agreed, and destroy clears it. Another thread therefore reads null here even while the GL
// thread has a context.
thread_local OpenGLContext* currentContext = nullptr;

const wchar_t* const windowClassName = L"kavoDummyOGLWindow";

// The context versions tried, newest first.
const int contextVersions[] = {43, 42, 41, 40, 33, 32, 31, 30, 21, 20};

// The pixel format every window of the device asks for.
const int pixelFormatAttributes[] = {
    WGL_DRAW_TO_WINDOW_ARB, 1,
    WGL_SUPPORT_OPENGL_ARB, 1,
    WGL_PIXEL_TYPE_ARB, WGL_TYPE_RGBA_ARB,
    WGL_RED_BITS_ARB, 8,
    WGL_GREEN_BITS_ARB, 8,
    WGL_BLUE_BITS_ARB, 8,
    WGL_ALPHA_BITS_ARB, 8,
    WGL_DEPTH_BITS_ARB, 0,
    0,
};

std::intptr_t passMessageOn(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// The class of the hidden windows, registered once per process (a class registered by an earlier
// device is used as it is).
bool registerWindowClass()
{
    WindowClass windowClass;
    // With CS_OWNDC a window keeps one private device context for its whole life, so the handle
    // from GetDC can be stored in the OpenGLContext and keeps its pixel format.
    windowClass.style = CS_OWNDC;
    windowClass.procedure = passMessageOn;
    windowClass.instance = GetModuleHandleA(nullptr);
    windowClass.className = windowClassName;
    // A class that already exists counts as success, so a second device in the process can open
    // too.
    return RegisterClassW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// A hidden window that is destroyed with its owner unless it is released.
class HiddenWindow {
public:
    explicit HiddenWindow(const wchar_t* title)
        : handle_(CreateWindowExW(0, windowClassName, title, WS_OVERLAPPEDWINDOW, 0, 0, 16, 16, 0, nullptr,
                                  GetModuleHandleA(nullptr), nullptr))
    {
    }
    ~HiddenWindow()
    {
        // Windows lets only the creating thread destroy a window, so the owner must end on the
        // thread that made it.
        if (handle_)
            DestroyWindow(handle_);
    }
    HiddenWindow(const HiddenWindow&) = delete;
    HiddenWindow& operator=(const HiddenWindow&) = delete;

    WindowHandle get() const { return handle_; }
    // Leaves 0 behind, which makes the destructor skip the window; the caller must destroy it from
    // now on.
    WindowHandle release() { return std::exchange(handle_, 0); }

private:
    WindowHandle handle_;
};

// A context that is deleted with its owner unless it is released.
class OwnedContext {
public:
    OwnedContext() = default;
    explicit OwnedContext(ContextHandle context) : context_(context) {}
    ~OwnedContext() { reset(); }
    OwnedContext(const OwnedContext&) = delete;
    OwnedContext& operator=(const OwnedContext&) = delete;

    // The old context is deleted before the new one is stored. Passing the context already held
    // would delete it and keep a dead handle.
    void reset(ContextHandle context = nullptr)
    {
        if (context_)
            wglDeleteContext(context_);
        context_ = context;
    }
    ContextHandle get() const { return context_; }
    ContextHandle release() { return std::exchange(context_, nullptr); }

private:
    ContextHandle context_ = nullptr;
};

PixelFormatDescriptor windowPixelFormatDescriptor(std::uint8_t depthBits, std::uint8_t stencilBits)
{
    PixelFormatDescriptor descriptor;
    // Windows expects the structure's size, 40 bytes, and version 1 in these fields.
    descriptor.size = 40;
    descriptor.version = 1;
    descriptor.flags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    descriptor.pixelType = PFD_TYPE_RGBA;
    descriptor.colorBits = 32;
    descriptor.depthBits = depthBits;
    descriptor.stencilBits = stencilBits;
    descriptor.layerType = PFD_MAIN_PLANE;
    return descriptor;
}

void printPixelFormatFailure()
{
    // The general message is printed only when printLastError answers false, so a failure gives
    // one report, not two.
    if (!printLastError())
        printError("Failed to set window pixel format.\n");
}

// The version lines of an opening device, through their own printer.
void printVersionLine(const char* format, const GLubyte* text)
{
    printError(format, text ? reinterpret_cast<const char*>(text) : "");
}

} // namespace

// --- OpenGLContext ------------------------------------------------------------------------------------

OpenGLContext::~OpenGLContext() { destroy(); }

bool OpenGLContext::makeCurrent()
{
    if (!wglMakeCurrent(deviceContext, context)) {
        printError("Failed to use context.\n");
        return false;
    }
    // Recorded only after WGL succeeded, so a failed switch leaves the earlier entry in place.
    currentContext = this;
    return true;
}

bool OpenGLContext::makeCurrentWithWindow(WindowHandle targetWindow)
{
    // The context stays the same and just draws to another window. WGL requires that window to
    // have a pixel format compatible with the context's, which is why setWindowPixelFormat asks
    // for the same attributes.
    if (!wglMakeCurrent(GetDC(targetWindow), context)) {
        if (!printLastError())
            printError("Failed to set context with window.\n");
        return false;
    }
    currentContext = this;
    return true;
}

void OpenGLContext::swapBuffersOfWindow(WindowHandle targetWindow)
{
    glFlush();
    DeviceContextHandle windowContext = GetDC(targetWindow);
    SwapBuffers(windowContext);
    ReleaseDC(targetWindow, windowContext);
}

void OpenGLContext::finish()
{
    kavo::ref<kavo::device> owner = device.lock();
    GLDevice* glDevice = owner ? owner.as<GLDevice>() : nullptr;
    // Sync objects are not present in every context this device accepts, and the device may
    // already be going away, in which case the weak reference is empty. Both cases fall back to
    // glFinish, which needs no loaded function.
    if (!glDevice || !glDevice->gl().glFenceSync || !glDevice->gl().glClientWaitSync || !glDevice->gl().glDeleteSync) {
        glFinish();
        return;
    }
    const GLExtensionFunctions& gl = glDevice->gl();
    GLsync sync = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Pushes the fence to the GPU, which otherwise might sit in the command buffer while the loop
    // below waits for it.
    glFlush();
    GLenum status = GL_UNSIGNALED;
    while (status != GL_ALREADY_SIGNALED && status != GL_CONDITION_SATISFIED) {
        // Each wait lasts at most 1000000 nanoseconds, that is 1 ms. A timeout is neither of the
        // two finished states, so the loop waits again: work of 3.5 ms takes about four rounds.
        status = gl.glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000);
        if (status == GL_WAIT_FAILED) {
            // The sync object cannot be waited on: wait for everything instead of spinning.
            glFinish();
            break;
        }
    }
    gl.glDeleteSync(sync);
}

void OpenGLContext::destroy()
{
    // A second call finds no context and returns, so the destructor may follow an explicit
    // destroy.
    if (!context)
        return;
    // The context is released from this thread before it is deleted, and the thread's pointer is
    // cleared so that getCurrent does not return a destroyed object.
    if (currentContext == this) {
        wglMakeCurrent(wglGetCurrentDC(), nullptr);
        currentContext = nullptr;
    }
    wglDeleteContext(context);
    context = nullptr;
    // The window goes after the context that was made on its device context. That handle belongs
    // to the window, so it is dropped with it.
    if (window) {
        DestroyWindow(window);
        window = 0;
        deviceContext = nullptr;
    }
}

OpenGLContext* OpenGLContext::getCurrent() { return currentContext; }

// --- GLDevice -----------------------------------------------------------------------------------------

GLDevice::GLDevice() = default;

// The stop sequence. On an application's thread (the usual case: releasing a device through the C
// interface first waits for the work queued on it, so the lists in flight have dropped their
// references): the context is destroyed by a job queued after everything queued before, then the GL
// thread is told to quit and joined here. On the GL thread itself (a job dropped the last reference)
// the context is destroyed at once and the thread, which cannot join itself, ends after that job.
GLDevice::~GLDevice()
{
    if (mainContext_ && jobQueue_.isRunning()) {
        // Blocking keeps this object alive while the job uses it; the job captures a plain pointer
        // because the last reference is already gone.
        onMainContextBlocking([this] { mainContext_->destroy(); });
    }
    // After the job the context is empty and this frees just the object; if the job did not run,
    // the destructor does the teardown here.
    mainContext_.reset();
    if (jobQueue_.isRunning())
        jobQueue_.shutdown();
    defaultCommandQueue_.reset();
}

kavo::ref<kavo::device> GLDevice::open()
{
    kavo::ref<kavo::device> device = kavo::newObject<GLDevice>();
    GLDevice* self = device.as<GLDevice>();
    self->programCache_ = std::make_shared<GLProgramCache>();
    // The thread must exist before the context: createContext makes the context current on the
    // thread it runs on, and the jobs rely on finding it there.
    if (!self->jobQueue_.start())
        return {};
    bool opened = false;
    // The call blocks, so the job can write to the local flag by reference. The flag is checked as
    // well because a job that ran may still have failed to create the context. On failure the
    // returned empty reference lets the device go, and its destructor stops the thread.
    if (!self->onMainContextBlocking([self, &opened] { opened = self->createContext(); }) || !opened)
        return {};
    return device;
}

bool GLDevice::createContext()
{
    // Built up locally and moved into the device only when complete. Every early return below
    // unwinds through the owners, so a failed attempt leaves no window or context behind.
    auto context = std::make_unique<OpenGLContext>();
    if (!registerWindowClass())
        return false;

    // WGL finds extension functions only while a context is current, yet the pixel format chooser
    // is itself such a function. A window's pixel format can be set just once, so this first
    // window gets a plain format and a second one gets the chosen format.
    HiddenWindow bootstrapWindow(windowClassName);
    if (!bootstrapWindow.get())
        return false;
    DeviceContextHandle bootstrapDC = GetDC(bootstrapWindow.get());
    const PixelFormatDescriptor legacyFormat = windowPixelFormatDescriptor(24, 8);
    // A failure is only reported at this point; wglCreateContext needs a pixel format on the
    // device context and ends the attempt if there is none.
    if (!SetPixelFormat(bootstrapDC, ChoosePixelFormat(bootstrapDC, &legacyFormat), &legacyFormat))
        printPixelFormatFailure();

    // Declared after its window, so it is destroyed before that window on every way out.
    OwnedContext bootstrapContext(wglCreateContext(bootstrapDC));
    if (!bootstrapContext.get())
        return false;
    if (!wglMakeCurrent(bootstrapDC, bootstrapContext.get()))
        return false;
    // The bootstrap context is current from here on; deleting it (on every way out) releases it.

    HiddenWindow contextWindow(L"kavoOGLWindow");
    if (!contextWindow.get())
        return false;
    DeviceContextHandle contextDC = GetDC(contextWindow.get());

    context->wglChoosePixelFormatARB =
        reinterpret_cast<ChoosePixelFormatARBFunction>(wglGetProcAddress("wglChoosePixelFormatARB"));
    if (!context->wglChoosePixelFormatARB) {
        printError("Missing a required extension.\n");
        return false;
    }
    int format = 0;
    unsigned formatCount = 0;
    // The chooser can succeed and still match nothing, hence the test of the count: without it
    // format would be 0, which is no valid pixel format index.
    if (!context->wglChoosePixelFormatARB(contextDC, pixelFormatAttributes, nullptr, 1, &format, &formatCount) ||
        formatCount == 0 || !SetPixelFormat(contextDC, format, &legacyFormat)) {
        printError("Failed to set the pixel format.\n");
        return false;
    }

    // This holds a rendering context; the window's device context is contextDC.
    OwnedContext deviceContext;
    context->wglCreateContextAttribsARB =
        reinterpret_cast<CreateContextAttribsARBFunction>(wglGetProcAddress("wglCreateContextAttribsARB"));
    if (context->wglCreateContextAttribsARB) {
        for (int version : contextVersions) {
            // The version is split into its digits: 43 asks for major 43 / 10 = 4 and minor 43 %
            // 10 = 3.
            const int attributes[] = {WGL_CONTEXT_MAJOR_VERSION_ARB, version / 10, WGL_CONTEXT_MINOR_VERSION_ARB,
                                      version % 10, 0};
            // A refused version yields null, so the next turn has nothing to delete. The first
            // version that is granted ends the loop.
            deviceContext.reset(context->wglCreateContextAttribsARB(contextDC, nullptr, attributes));
            if (deviceContext.get()) {
                context->versionNumber = version;
                break;
            }
        }
    } else {
        // Without the attribute function WGL chooses the version itself, so versionNumber is not
        // set here; initialize asks the context for its version in either case.
        deviceContext.reset(wglCreateContext(contextDC));
    }

    // The bootstrap context has to stay current until the last function was looked up. It is
    // released from the thread and deleted before the real context takes its place.
    wglMakeCurrent(bootstrapDC, nullptr);
    bootstrapContext.reset();

    if (!deviceContext.get() || !wglMakeCurrent(contextDC, deviceContext.get()))
        return false;

    // Ownership of the context and its window passes to the OpenGLContext from here, so a failure
    // of makeCurrent below is cleaned up by its destructor.
    context->context = deviceContext.release();
    context->deviceContext = contextDC;
    context->window = contextWindow.release();
    // The context is already current for WGL; this call also records it in the thread's pointer,
    // which getCurrent returns.
    if (!context->makeCurrent())
        return false;
    // Weak, because the device owns the context and a strong reference would form a cycle.
    context->device = kavo::weak_reference<kavo::device>(selfReference<kavo::device>());
    mainContext_ = std::move(context);
    initialize();
    return true;
}

int GLDevice::parseVersionNumber(const char* versionText)
{
    int major = 0;
    int minor = 0;
    // Reads the leading numbers and ignores the rest: "2.1.0 text" gives 2 * 10 + 1 = 21. Null, or
    // text without two numbers, gives 0.
    if (!versionText || std::sscanf(versionText, "%d.%d", &major, &minor) != 2)
        return 0;
    return major * 10 + minor;
}

void GLDevice::initialize()
{
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // Contexts before 3.0 do not know the two queries and leave the zeros in place, which selects
    // the other branch.
    if (major >= 3) {
        versionNumber_ = major * 10 + minor;
        // Loaded ahead of the other functions, because loadExtensions tests the extension list
        // that is being built with it.
        gl_.glGetStringi = reinterpret_cast<PFNGLGETSTRINGIPROC>(wglGetProcAddress("glGetStringi"));
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        extensions_.clear();
        for (GLint i = 0; gl_.glGetStringi && i < count; ++i) {
            const GLubyte* name = gl_.glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
            if (!name)
                continue;
            // Names are joined by single spaces, the layout older contexts return as one string,
            // so extensionListContains can search either.
            if (!extensions_.empty())
                extensions_ += ' ';
            extensions_ += reinterpret_cast<const char*>(name);
        }
    } else {
        // Contexts older than 3.0 have no version queries: the version string tells.
        versionNumber_ = parseVersionNumber(reinterpret_cast<const char*>(glGetString(GL_VERSION)));
        const GLubyte* names = glGetString(GL_EXTENSIONS);
        extensions_ = names ? reinterpret_cast<const char*>(names) : "";
    }

    printVersionLine("OpenGL version %s\n", glGetString(GL_VERSION));
    printVersionLine("OpenGL vendor %s\n", glGetString(GL_VENDOR));
    const GLubyte* glslVersion = glGetString(GL_SHADING_LANGUAGE_VERSION);
    printVersionLine("GLSL version %s\n", glslVersion);
    int glslMajor = 0;
    int glslMinor = 0;
    // GLSL minor versions have two digits, hence the factor of 100: "4.60" gives 4 * 100 + 60 =
    // 460, where the OpenGL version 4.6 gives 46.
    if (glslVersion && std::sscanf(reinterpret_cast<const char*>(glslVersion), "%d.%d", &glslMajor, &glslMinor) == 2)
        glslVersionNumber_ = glslMajor * 100 + glslMinor;

    dumpShaders_ = getBooleanEnvironmentVariable("DUMP_SHADERS", false);
    dumpShadersOnError_ = getBooleanEnvironmentVariable("DUMP_SHADERS_ON_ERROR", false);

    // Needs the extension list from above; the function pointers alone do not settle what is
    // supported.
    loadExtensions();
    readStageInterfaceLimits();
    defaultCommandQueue_ = GLCommandQueue::create(selfReference<kavo::device>());
}

void GLDevice::readStageInterfaceLimits()
{
    const auto integer = [](GLenum name) {
        GLint value = 0;
        glGetIntegerv(name, &value);   // unknown to older contexts: stays 0
        return static_cast<uint32_t>(std::max(value, 0));
    };
    // A location holds four components, so a limit of 128 components gives 32 locations.
    const auto locations = [](uint32_t components) { return components / 4; };
    // Contexts before 3.2 have only the one limit for everything between vertex and fragment shader.
    const uint32_t varyings = locations(integer(GL_MAX_VARYING_COMPONENTS));
    const auto varyingLocations = [&](GLenum name) {
        const uint32_t value = locations(integer(name));
        // A limit of 0 means the context does not know the query. With 60 varying components, for
        // example, the stage then gets 60 / 4 = 15 locations.
        return value != 0 ? value : varyings;
    };

    // Vertex attributes, like the fragment shader's draw buffers below, are already counted in
    // whole locations and are not divided by four. The zero in the last place stands where the
    // tessellation stages have their patch limit.
    stageInterfaceLimits_[KAVO_VERTEX_SHADER] = {integer(GL_MAX_VERTEX_ATTRIBS),
                                                 varyingLocations(GL_MAX_VERTEX_OUTPUT_COMPONENTS), 0};
    stageInterfaceLimits_[KAVO_FRAGMENT_SHADER] = {varyingLocations(GL_MAX_FRAGMENT_INPUT_COMPONENTS),
                                                   integer(GL_MAX_DRAW_BUFFERS), 0};
    stageInterfaceLimits_[KAVO_GEOMETRY_SHADER] = {locations(integer(GL_MAX_GEOMETRY_INPUT_COMPONENTS)),
                                                   locations(integer(GL_MAX_GEOMETRY_OUTPUT_COMPONENTS)), 0};
    stageInterfaceLimits_[KAVO_COMPUTE_SHADER] = {};
    stageInterfaceLimits_[KAVO_TESSELLATION_CONTROL_SHADER] = {
        locations(integer(GL_MAX_TESS_CONTROL_INPUT_COMPONENTS)),
        locations(integer(GL_MAX_TESS_CONTROL_OUTPUT_COMPONENTS)), locations(integer(GL_MAX_TESS_PATCH_COMPONENTS))};
    stageInterfaceLimits_[KAVO_TESSELLATION_EVALUATION_SHADER] = {
        locations(integer(GL_MAX_TESS_EVALUATION_INPUT_COMPONENTS)),
        locations(integer(GL_MAX_TESS_EVALUATION_OUTPUT_COMPONENTS)), locations(integer(GL_MAX_TESS_PATCH_COMPONENTS))};
}

const KavoCommon::StageInterfaceLimits& GLDevice::stageInterfaceLimits(kavo_shader_stage stage) const
{
    static const KavoCommon::StageInterfaceLimits none;
    // A stage outside the table gets an object that is static, so that the returned reference
    // stays valid after the call.
    return stage >= 0 && stage < KAVO_SHADER_STAGE_COUNT ? stageInterfaceLimits_[stage] : none;
}

void GLDevice::loadExtensions()
{
    // Cleared first, then set again only from what is found below.
    persistentMappingSupported_ = false;
    coherentMappingSupported_ = false;
    PFNGLGETSTRINGIPROC getStringi = gl_.glGetStringi;
#define KAVO_GL_LOAD(type, name) gl_.name = reinterpret_cast<type>(wglGetProcAddress(#name));
    // Looks up each listed function by its own name; this needs the context to be current.
    // Functions the driver lacks come back null, so optional ones must be tested before use, as
    // OpenGLContext::finish does.
    KAVO_GL_EXTENSION_FUNCTIONS(KAVO_GL_LOAD)
    KAVO_GL_ADDITIONAL_FUNCTIONS(KAVO_GL_LOAD)
#undef KAVO_GL_LOAD
    // glGetStringi was loaded with the version (only on 3.0 and later); keep that answer.
    gl_.glGetStringi = getStringi;

    // Both tests are needed: a driver may return a pointer for a function whose extension the
    // current context does not offer, and a listed extension is of no use without its function.
    persistentMappingSupported_ = gl_.glBufferStorage && isExtensionSupported("GL_ARB_buffer_storage");
    coherentMappingSupported_ = persistentMappingSupported_;
    hasNVDepthBufferFloat_ = gl_.glDepthRangedNV && isExtensionSupported("GL_NV_depth_buffer_float");
    hasClipControl_ = gl_.glClipControl && isExtensionSupported("GL_ARB_clip_control");
}

bool GLDevice::extensionListContains(const std::string& list, const char* name)
{
    // An empty name would be found at every position, and a name with a space could match across
    // two neighbouring entries.
    if (!name || !*name || std::strchr(name, ' '))
        return false;
    const size_t length = std::strlen(name);
    // Only whole names count. Searching "GL_ABC" in "GL_ABC_depth GL_ABC", the hit at 0 is
    // followed by '_' and rejected; the search goes on from 1 and finds the hit at 13, which ends
    // at 19, the end of the list.
    for (size_t at = list.find(name); at != std::string::npos; at = list.find(name, at + 1)) {
        const bool startsName = at == 0 || list[at - 1] == ' ';
        const bool endsName = at + length == list.size() || list[at + length] == ' ';
        if (startsName && endsName)
            return true;
    }
    return false;
}

bool GLDevice::isExtensionSupported(const char* name) const { return extensionListContains(extensions_, name); }

void GLDevice::setWindowPixelFormat(WindowHandle targetWindow)
{
    DeviceContextHandle windowContext = GetDC(targetWindow);
    int format = 0;
    unsigned formatCount = 0;
    // When the chooser is absent or finds no match, format stays 0; SetPixelFormat then refuses it
    // and the failure is printed.
    if (mainContext_ && mainContext_->wglChoosePixelFormatARB)
        mainContext_->wglChoosePixelFormatARB(windowContext, pixelFormatAttributes, nullptr, 1, &format, &formatCount);
    // SetPixelFormat goes by the index in format; the descriptor does not influence which format
    // is set.
    const PixelFormatDescriptor descriptor = windowPixelFormatDescriptor(0, 0);
    if (!SetPixelFormat(windowContext, format, &descriptor))
        printPixelFormatFailure();
}

// --- device operations --------------------------------------------------------------------------------
// Each creator hands the new object out with the reference its factory gave it; null on failure.

kavo_command_queue* GLDevice::getDefaultCommandQueue() { return defaultCommandQueue_.newReference(); }

kavo_swap_chain* GLDevice::createSwapChain(const kavo::ref<kavo::command_queue>& commandQueue,
                                           kavo_swap_chain_settings* settings)
{
    return GLSwapChain::create(selfReference<kavo::device>(), commandQueue, settings).detach();
}

kavo_buffer* GLDevice::createBuffer(const kavo_buffer_description* description, const void* initialData)
{
    // Null descriptions are turned away here, before GLBuffer::create is reached.
    return description ? GLBuffer::create(selfReference<kavo::device>(), description, initialData).detach() : nullptr;
}
kavo_vertex_layout* GLDevice::createVertexLayout() { return GLVertexLayout::create(selfReference<kavo::device>()).detach(); }
kavo_vertex_binding* GLDevice::createVertexBinding(const kavo::ref<kavo::vertex_layout>& layout)
{
    return GLVertexBinding::create(selfReference<kavo::device>(), layout).detach();
}
kavo_shader* GLDevice::createShader(kavo_shader_stage type)
{
    return GLShader::create(selfReference<kavo::device>(), type).detach();
}
kavo_shader_signature_builder* GLDevice::createShaderSignatureBuilder()
{
    return GLShaderSignatureBuilder::create(selfReference<kavo::device>()).detach();
}
kavo_pipeline_builder* GLDevice::createPipelineBuilder()
{
    return GLGraphicsPipelineBuilder::create(selfReference<kavo::device>()).detach();
}
kavo_compute_pipeline_builder* GLDevice::createComputePipelineBuilder()
{
    return GLComputePipelineBuilder::create(selfReference<kavo::device>()).detach();
}

kavo_command_allocator* GLDevice::createCommandAllocator(kavo_command_list_kind type, const kavo::ref<kavo::command_queue>&)
{
    // The queue argument is ignored: the device has a single queue, so an allocator needs no link
    // to one.
    return GLCommandAllocator::create(selfReference<kavo::device>(), type).detach();
}

kavo_command_list* GLDevice::createCommandList(kavo_command_list_kind type, const kavo::ref<kavo::command_allocator>&,
                                               const kavo::ref<kavo::pipeline_state>& initialPipelineState)
{
    // The allocator is not passed on, since a list keeps its recorded commands in vectors of its
    // own.
    return GLCommandList::create(selfReference<kavo::device>(), type, initialPipelineState).detach();
}

kavo_shader_language GLDevice::getPreferredShaderLanguage() { return KAVO_SHADER_LANGUAGE_GLSL; }
kavo_shader_language GLDevice::getPreferredIntermediateShaderLanguage() { return KAVO_SHADER_LANGUAGE_SPIRV; }
kavo_shader_language GLDevice::getPreferredHighLevelShaderLanguage() { return KAVO_SHADER_LANGUAGE_NONE; }

kavo_framebuffer* GLDevice::createFrameBuffer(uint32_t width, uint32_t height, uint32_t colorCount,
                                              kavo_texture_view* const* colorViews,
                                              const kavo::ref<kavo::texture_view>& depthStencilView)
{
    return GLFramebuffer::create(selfReference<kavo::device>(), width, height, colorCount, colorViews,
                                 depthStencilView)
        .detach();
}

kavo_renderpass* GLDevice::createRenderPass(const kavo_renderpass_description* description)
{
    return GLRenderPass::create(selfReference<kavo::device>(), description).detach();
}
kavo_texture* GLDevice::createTexture(const kavo_texture_description* description)
{
    return GLTexture::create(selfReference<kavo::device>(), description).detach();
}
kavo_sampler* GLDevice::createSampler(const kavo_sampler_description* description)
{
    return GLSampler::create(selfReference<kavo::device>(), description).detach();
}
kavo_fence* GLDevice::createFence() { return GLFence::create(selfReference<kavo::device>()).detach(); }

uint32_t GLDevice::getMultiSampleQualityLevels(kavo_texture_format, uint32_t) { return 1; }
// OpenGL's normalized device coordinates have their origin at the bottom left by default, and its
// texture coordinates start there too; hence 0 here and 1 in the next function.
kavo_bool GLDevice::hasTopLeftNdcOrigin() { return 0; }
kavo_bool GLDevice::hasBottomLeftTextureCoordinates() { return 1; }

kavo_bool GLDevice::isFeatureSupportedOnDevice(kavo_feature feature)
{
    // The mapping answers come from loadExtensions and are both false until it has run. Features
    // without a case of their own count as unsupported.
    switch (feature) {
    case KAVO_FEATURE_PERSISTENT_MEMORY_MAPPING:
        return persistentMappingSupported_;
    case KAVO_FEATURE_COHERENT_MEMORY_MAPPING:
        return coherentMappingSupported_;
    case KAVO_FEATURE_PERSISTENT_COHERENT_MEMORY_MAPPING:
        return persistentMappingSupported_ && coherentMappingSupported_;
    case KAVO_FEATURE_4:
        return 1;
    default:
        return 0;
    }
}

uint32_t GLDevice::getLimitValue(kavo_limit limit)
{
    // The test relies on the order of the enumeration: every limit from the first named to the
    // last, both included, answers 256, and the others answer 0.
    return limit >= KAVO_LIMIT_NON_COHERENT_ATOM_SIZE && limit <= KAVO_LIMIT_MIN_STORAGE_BUFFER_OFFSET_ALIGNMENT ? 256 : 0;
}

kavo_vr_system* GLDevice::getVRSystem() { return nullptr; }
kavo_offline_shader_compiler* GLDevice::createOfflineShaderCompilerForDevice()
{
    return KavoCommon::GLSLangOfflineShaderCompiler::createForDevice(selfReference<kavo::device>()).detach();
}
kavo_state_tracker_cache* GLDevice::createStateTrackerCache(const kavo::ref<kavo::command_queue>&)
{
    return KavoCommon::StateTrackerCache::create(selfReference<kavo::device>()).detach();
}

kavo_error_code GLDevice::finishDeviceExecution()
{
    // Finishing works on the context current on the calling thread, so it is sent to the GL
    // thread, and the caller blocks until it is done. The context is tested inside the job, where
    // it is also created and destroyed.
    onMainContextBlocking([this] {
        if (mainContext_)
            mainContext_->finish();
    });
    return KAVO_SUCCESS;
}

} // namespace KavoGL
