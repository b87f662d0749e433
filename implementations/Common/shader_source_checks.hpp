// Checks of shader source text that run before glslang reads it. glslang trusts its input in places:
// some malformed HLSL crashes its front end, and some initializers and macros make it run for hours.
// Each check reads the text as glslang's scanner does (comments, string literals and preprocessor lines
// are skipped) and answers false, with the reason in the log, for a text it refuses. Every text they
// refuse is an error in any HLSL (or GLSL) anyway; none of them needs glslang.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace KavoCommon {

// glslang's HLSL front end takes time and memory that grow threefold with each level of nesting of an
// initializer list ("float4 v = {{{x}}};"): 13 levels take seconds, 20 do not end. Initializers of
// real shaders nest a few levels (a matrix in a structure in an array); deeper ones are refused.
constexpr int maximumHlslInitializerDepth = 8;

// The deepest nesting of braces that follows an assignment "=" in the text (after preprocessing, so
// that macros cannot hide braces).
int deepestInitializer(const std::string& text);

// glslang's HLSL parser dereferences null on some syntax errors instead of reporting them: the first
// array dimension of a function parameter or a global variable that is not one expression closed by
// "]" ("void f(float4 x[1) {}", "x[3e]", "x[|]", "static const float w[2:] = {...}", a number indexed
// as in "x[3[numthreads(1, 1, 1)]]"), and "in", "out" or "inout" on a declaration outside any function
// ("... } inout").
// Most such crashes among mutated sources also had brackets, parentheses and braces that do not pair
// up. Such text is refused.
bool hasParsableHlslShape(const std::string& text, std::string& log);

// glslang's HLSL front end also crashes on errors that need the names of the text's declarations to
// be seen. Declarations are read as glslang reads them: one type, then names one after another (it
// needs no comma between them, nor after a function's semantic or an initializer's expression).
// Refused:
// - a global variable named like an earlier global: a type ("struct S { float4 p; }; float4 S;"), a
//   variable or constant-buffer member of another type, or a function; and a function named like an
//   earlier global variable ("VertexOut main; VertexOut main(VertexIn input) ...");
// - a parameter of the entry function without a name ("float4 main(float4 : SV_Position)");
// - a name that is no global variable declared before, in the first array dimension of a function
//   parameter or a global variable ("void f(float4 x[N + 1]) {}" with no N);
// - a static structure member without an initializer;
// - an assignment to a member of a matrix that is no swizzle of its elements ("m.p = v" for a
//   float4x4 m), and a number incremented or decremented ("i < 3 ++i");
// - a geometry shader's stream given a value of another type than its vertices to append, where the
//   text tells the value's type ("stream.Append(v.position)");
// - an argument that is no variable for an out or inout parameter of a function of the text, and an
//   InputPatch or OutputPatch declared in a function's body;
// - a local variable declared twice in one block ("float b; float b[2];").
// The text must be one hasParsableHlslShape accepts. A variable named like its own type ("S S;")
// is allowed: glslang takes it. The entry function is the one named `entryPoint`.
bool hasResolvableHlslNames(const std::string& text, const char* entryPoint, std::string& log);

// glslang's preprocessor takes time and memory in proportion to what its macros expand to, and a few
// lines of macros that double each other thirty times expand to a billion tokens: hours of work. So
// the expansion is counted before glslang runs, by a model of it that does at least glslang's work:
// every definition of a name holds (conditional lines and #undef are not followed), arguments are
// expanded before they are substituted, and expanded text is scanned again. Each token an expansion
// makes, and each token of text or #if expression that comes out, is a step; a source that takes more
// than maximumMacroExpansionSteps steps is refused. A text that expands to that many tokens is several
// times longer than the compiler's size limit after preprocessing; glslang preprocesses the most that
// passes in well under a second.
constexpr uint64_t maximumMacroExpansionSteps = uint64_t(1) << 21;
bool hasBoundedMacroExpansion(const std::string& source, std::string& log);

// For GLSL that glslang cannot parse but a driver may: every "location = N" and "component = N" with
// a literal N has N below `locations` and below 4, as a layout qualifier needs. False with a message
// for the building log otherwise.
bool hasLiteralLocationsBelow(const std::string& text, uint64_t locations, std::string& message);

} // namespace KavoCommon
