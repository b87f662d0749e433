// The OpenGL backend's diagnostics, written to the debugger output.
#pragma once

namespace KavoGL {

// printf-style, into 1,024 bytes (longer text is cut).
void printError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints the system's text for the calling thread's last error; answers whether there was any.
bool printLastError();

// An environment flag: unset or empty gives the default, exactly "0" or "n" false, anything else true.
bool getBooleanEnvironmentVariable(const char* name, bool defaultValue);

} // namespace KavoGL
