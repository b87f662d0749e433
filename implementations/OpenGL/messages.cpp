/*
 * Formats diagnostics into a fixed stack buffer for the Windows debugger output; the last-error
 * printer goes through the same formatter, while environment flags are read separately through
 * getenv.
 */
#include "messages.hpp"

#include "wgl/win32.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace KavoGL {

void printError(const char* format, ...)
{
    char buffer[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    KavoPlatform::OutputDebugStringA(buffer);
}

bool printLastError()
{
    using namespace KavoPlatform;
    // Read before anything else, since a later system call can replace the thread's error value.
    const ErrorCode error = GetLastError();
    char* text = nullptr;
    const std::uint32_t length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr, error, 0,
        reinterpret_cast<char*>(&text), 0, nullptr);
    if (length == 0 || !text)
        return false;
    // System messages end in a line break; the message is printed without it.
    const size_t textLength = std::strlen(text);
    if (textLength >= 2)
        text[textLength - 2] = '\0';
    // Passed as an argument, because the system's text may itself contain percent signs.
    printError("%s", text);
    // FormatMessageA allocated this buffer, so it is released here, after its last use.
    LocalFree(text);
    return true;
}

bool getBooleanEnvironmentVariable(const char* name, bool defaultValue)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return defaultValue;
    return std::strcmp(value, "0") != 0 && std::strcmp(value, "n") != 0;
}

} // namespace KavoGL
