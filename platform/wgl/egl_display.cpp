/*
 * Opens the process's EGL display, on the X server if DISPLAY names a usable one and on Mesa's
 * surfaceless platform otherwise, and lists the configs that can serve as pixel formats. The
 * constructor does all of this once, through ProcessDisplay::get(), and leaves an error code
 * behind if neither platform works. X errors arrive through a process-wide handler, which stores
 * those of the layer's connection in an atomic; a trap clears that value, lets requests run, waits
 * for the server and then reads it.
 */
#include "internal/egl_display.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace KavoPlatform::internal {

namespace {

// Xlib has one error handler per process. Errors on the layer's connection are recorded for the trap that
// waits for them; every other connection's errors go to the handler that was there before.
std::atomic<::Display*> layerConnection{nullptr};
// Holds the latest error only: when several requests in one trap fail, the last code replaces the
// earlier ones. Zero means none.
std::atomic<int> trappedXError{0};
XErrorHandler previousXErrorHandler = nullptr;

int handleXError(::Display* display, XErrorEvent* event)
{
    if (display == layerConnection.load()) {
        trappedXError.store(event->error_code);
        return 0;
    }
    return previousXErrorHandler != nullptr ? previousXErrorHandler(display, event) : 0;
}

bool hasExtension(const char* extensions, const char* name)
{
    if (extensions == nullptr)
        return false;
    const std::size_t length = std::strlen(name);
    // strstr also finds a name inside a longer one, so a hit counts only between spaces or the
    // ends of the string. Looking for "EGL_KHR_image" in "EGL_KHR_image_base EGL_KHR_image", the
    // first hit is followed by '_' and is passed over, and the second matches.
    for (const char* at = std::strstr(extensions, name); at != nullptr; at = std::strstr(at + length, name)) {
        const bool starts = at == extensions || at[-1] == ' ';
        const bool ends = at[length] == '\0' || at[length] == ' ';
        if (starts && ends)
            return true;
    }
    return false;
}

// The fallback also covers attributes that the EGL implementation does not know, for which the
// query fails.
int configAttribute(EGLDisplay display, EGLConfig config, EGLint attribute, EGLint fallback = 0)
{
    EGLint value = fallback;
    return eglGetConfigAttrib(display, config, attribute, &value) ? value : fallback;
}

} // namespace

ProcessDisplay& ProcessDisplay::get()
{
    // Never destroyed, on purpose (see the header).
    static ProcessDisplay& instance = *std::make_unique<ProcessDisplay>(Key{}).release();
    return instance;
}

ProcessDisplay::ProcessDisplay(Key)
{
    const char* displayName = std::getenv("DISPLAY");
    if (displayName != nullptr && displayName[0] != '\0') {
        // Must come before the other Xlib calls, as several threads use the connection.
        XInitThreads();
        x11_.reset(XOpenDisplay(nullptr));
        if (x11_) {
            // Stored before the handler is installed, so that the handler recognises this
            // connection from its first error on.
            layerConnection.store(x11_.get());
            previousXErrorHandler = XSetErrorHandler(handleXError);
            if (!initialize(EGL_PLATFORM_X11_KHR, x11_.get())) {
                // EGL cannot use this server: render without it.
                layerConnection.store(nullptr);
                x11_.reset();
            }
        }
    }
    // Also the second attempt after EGL failed on the X server; its outcome then replaces the
    // error_ of the first.
    if (!x11_)
        initialize(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY);
    if (ready())
        loadFormats();
}

bool ProcessDisplay::initialize(EGLenum platform, void* nativeDisplay)
{
    EGLDisplay display = eglGetPlatformDisplay(platform, nativeDisplay, nullptr);
    if (display == EGL_NO_DISPLAY) {
        error_ = eglGetError();
        return false;
    }
    EGLint major = 0;
    EGLint minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        error_ = eglGetError();
        return false;
    }
    // One context is made current on every window of a device, whatever its config, and on none.
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    if (!hasExtension(extensions, "EGL_KHR_no_config_context") ||
        !hasExtension(extensions, "EGL_KHR_surfaceless_context") || !eglBindAPI(EGL_OPENGL_API)) {
        // The display was initialised above, so it is shut down again before being given up. egl_
        // is still unset, and ready() stays false.
        eglTerminate(display);
        error_ = EGL_BAD_MATCH;
        return false;
    }
    egl_ = display;
    error_ = EGL_SUCCESS;
    return true;
}

void ProcessDisplay::loadFormats()
{
    EGLint count = 0;
    if (!eglGetConfigs(egl_, nullptr, 0, &count) || count <= 0)
        return;
    std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
    // The second call writes the number of configs it really returned into count, and the resize
    // below drops any unused entries.
    if (!eglGetConfigs(egl_, configs.data(), count, &count))
        return;
    configs.resize(static_cast<std::size_t>(count));
    for (EGLConfig config : configs) {
        const bool openGL = (configAttribute(egl_, config, EGL_RENDERABLE_TYPE) & EGL_OPENGL_BIT) != 0;
        const bool rgb = configAttribute(egl_, config, EGL_COLOR_BUFFER_TYPE) == EGL_RGB_BUFFER;
        // Where the component type cannot be queried, the config counts as fixed point.
        const bool fixedPoint =
            configAttribute(egl_, config, EGL_COLOR_COMPONENT_TYPE_EXT, EGL_COLOR_COMPONENT_TYPE_FIXED_EXT) ==
            EGL_COLOR_COMPONENT_TYPE_FIXED_EXT;
        if (!openGL || !rgb || !fixedPoint)
            continue;
        FormatInfo format;
        format.config = config;
        format.red = configAttribute(egl_, config, EGL_RED_SIZE);
        format.green = configAttribute(egl_, config, EGL_GREEN_SIZE);
        format.blue = configAttribute(egl_, config, EGL_BLUE_SIZE);
        format.alpha = configAttribute(egl_, config, EGL_ALPHA_SIZE);
        format.depth = configAttribute(egl_, config, EGL_DEPTH_SIZE);
        format.stencil = configAttribute(egl_, config, EGL_STENCIL_SIZE);
        format.windowSurfaces = x11_ && (configAttribute(egl_, config, EGL_SURFACE_TYPE) & EGL_WINDOW_BIT) != 0;
        format.visual = static_cast<VisualID>(configAttribute(egl_, config, EGL_NATIVE_VISUAL_ID));
        // The position in this list gives the pixel format number, starting at 1, so the list must
        // not be reordered or filtered later.
        formats_.push_back(format);
    }
}

void ProcessDisplay::beginXErrorTrap() { trappedXError.store(0); }

int ProcessDisplay::endXErrorTrap()
{
    // Requests are buffered and errors arrive later. XSync waits until the server has handled
    // everything sent so far, so that the handler has run before the value is read. It needs a
    // connection, so traps must not be used on the surfaceless platform.
    XSync(x11_.get(), False);
    return trappedXError.exchange(0);
}

} // namespace KavoPlatform::internal
