// Last-error codes and their message texts.
#include "internal/layer.hpp"
#include "common/process_lifetime.hpp"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace KavoPlatform {

namespace {

// Each thread has its own value, so a failure on one thread does not disturb another. Functions
// that succeed do not reset it, so it has a meaning only right after a call that reported failure.
thread_local ErrorCode lastError = ERROR_SUCCESS;

// Texts end in a line break, as callers of FormatMessageA expect of system messages.
const char* messageText(ErrorCode code)
{
    // The layer's Win32 codes and EGL's codes share one number space here, because failed EGL
    // calls store their code as the last error unchanged. A code without a text gives null, which
    // FormatMessageA turns into ERROR_MR_MID_NOT_FOUND.
    switch (code) {
    case ERROR_ACCESS_DENIED:
        return "The window was not made by this layer.\r\n";
    case ERROR_INVALID_HANDLE:
        return "The handle is not valid.\r\n";
    case ERROR_NOT_SUPPORTED:
        return "The request is not supported.\r\n";
    case ERROR_INVALID_PARAMETER:
        return "A parameter is not valid.\r\n";
    case ERROR_BUSY:
        return "The context or window is in use by another thread.\r\n";
    case ERROR_MR_MID_NOT_FOUND:
        return "There is no text for this message number.\r\n";
    case ERROR_INVALID_WINDOW_HANDLE:
        return "The window handle is not valid.\r\n";
    case ERROR_TLW_WITH_WSCHILD:
        return "A child window needs a parent window.\r\n";
    case ERROR_CANNOT_FIND_WND_CLASS:
        return "The window class is not registered.\r\n";
    case ERROR_CLASS_ALREADY_EXISTS:
        return "The window class is already registered.\r\n";
    case ERROR_INVALID_PIXEL_FORMAT:
        return "The pixel format is not valid.\r\n";
    case ERROR_INVALID_VERSION_ARB:
        return "The OpenGL version is not available.\r\n";
    case ERROR_INVALID_PROFILE_ARB:
        return "The OpenGL profile is not valid.\r\n";
    case EGL_NOT_INITIALIZED:
        return "EGL could not be initialised.\r\n";
    case EGL_BAD_ACCESS:
        return "EGL: the resource is in use.\r\n";
    case EGL_BAD_ALLOC:
        return "EGL ran out of resources.\r\n";
    case EGL_BAD_ATTRIBUTE:
        return "EGL: an attribute is not valid.\r\n";
    case EGL_BAD_CONFIG:
        return "EGL: the config is not valid.\r\n";
    case EGL_BAD_CONTEXT:
        return "EGL: the context is not valid.\r\n";
    case EGL_BAD_CURRENT_SURFACE:
        return "EGL: the current surface is no longer valid.\r\n";
    case EGL_BAD_DISPLAY:
        return "EGL: the display is not valid.\r\n";
    case EGL_BAD_MATCH:
        return "EGL: the arguments do not fit together.\r\n";
    case EGL_BAD_NATIVE_PIXMAP:
        return "EGL: the native pixmap is not valid.\r\n";
    case EGL_BAD_NATIVE_WINDOW:
        return "EGL: the native window is not valid.\r\n";
    case EGL_BAD_PARAMETER:
        return "EGL: a parameter is not valid.\r\n";
    case EGL_BAD_SURFACE:
        return "EGL: the surface is not valid.\r\n";
    case EGL_CONTEXT_LOST:
        return "EGL: the context was lost.\r\n";
    default:
        return nullptr;
    }
}

// Buffers handed out by FormatMessageA until LocalFree.
struct MessageBuffers {
    std::mutex mutex;
    // The key is the address the caller was given, and the value owns the memory behind it.
    std::map<void*, std::unique_ptr<char[]>> buffers;
};

MessageBuffers& messageBuffers() { return internal::untilProcessExit<MessageBuffers>(); }

} // namespace

void internal::setLastError(ErrorCode code) { lastError = code; }

ErrorCode GetLastError() { return lastError; }

// Supports system messages in a buffer that the function allocates, and nothing else. Returns the
// length without the closing zero, or 0 with the last error set. The caller gives the buffer back
// through LocalFree.
std::uint32_t FormatMessageA(std::uint32_t flags, const void*, std::uint32_t messageId, std::uint32_t, char* buffer,
                             std::uint32_t, std::va_list*)
{
    // Both flags must be present. With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is
    // really the address of a char pointer, which is why it is cast before the result is stored; a
    // caller passing a plain character array would have its first bytes overwritten with a
    // pointer.
    const std::uint32_t required = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER;
    if ((flags & required) != required || buffer == nullptr) {
        internal::setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* text = messageText(messageId);
    if (text == nullptr) {
        internal::setLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    // For ERROR_INVALID_HANDLE the text has 26 characters, line break included: 27 bytes are
    // allocated and copied, and 26 is returned.
    const std::size_t length = std::strlen(text);
    auto copy = std::make_unique<char[]>(length + 1);
    std::memcpy(copy.get(), text, length + 1);
    // Taken before the move below, which leaves copy null. The array itself does not move, so the
    // address stays valid until LocalFree.
    char* handedOut = copy.get();
    {
        MessageBuffers& buffers = messageBuffers();
        std::lock_guard<std::mutex> lock(buffers.mutex);
        buffers.buffers.emplace(handedOut, std::move(copy));
    }
    *reinterpret_cast<char**>(buffer) = handedOut;
    return static_cast<std::uint32_t>(length);
}

// Follows the Win32 convention: null means success, and getting the same pointer back means
// failure. Freeing null succeeds.
void* LocalFree(void* memory)
{
    if (memory == nullptr)
        return nullptr;
    MessageBuffers& buffers = messageBuffers();
    std::lock_guard<std::mutex> lock(buffers.mutex);
    // Erasing the entry frees the buffer. The pointer is only compared with the known addresses
    // and never followed, so a foreign pointer, or one already freed, finds no entry and gives
    // ERROR_INVALID_HANDLE.
    if (buffers.buffers.erase(memory) == 0) {
        internal::setLastError(ERROR_INVALID_HANDLE);
        return memory;
    }
    return nullptr;
}

} // namespace KavoPlatform
