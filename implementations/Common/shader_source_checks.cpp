#include "shader_source_checks.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace KavoCommon {

namespace {

// Whether a comment opens at `at`: "//" for a second character '/', "/*" for '*'. (Cheaper than
// comparing strings at every character.)
bool startsComment(const std::string& text, std::size_t at, char second)
{
    return text[at] == '/' && at + 1 < text.size() && text[at + 1] == second;
}

// The first character from `at` on that the scanner reads as code: past white space, NUL bytes,
// comments and preprocessor lines (with their continuations). `lineStart` tells whether `at` begins
// a line, and is kept so.
std::size_t skipNonCode(const std::string& text, std::size_t at, bool& lineStart)
{
    while (at < text.size()) {
        const char c = text[at];
        if (c == '\n') {
            lineStart = true;
            ++at;
        } else if (std::isspace(static_cast<unsigned char>(c)) || c == '\0') {
            ++at;
        } else if (lineStart && c == '#') { // to the end of the line
            while (at < text.size() && !(text[at] == '\n' && text[at - 1] != '\\'))
                ++at;
        } else if (startsComment(text, at, '/')) {
            at = std::min(text.find('\n', at), text.size());
        } else if (startsComment(text, at, '*')) {
            const std::size_t end = text.find("*/", at + 2);
            at = end == std::string::npos ? text.size() : end + 2;
        } else {
            lineStart = false;
            return at;
        }
    }
    return at;
}

} // namespace

int deepestInitializer(const std::string& text)
{
    int deepest = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '=' || (at + 1 < text.size() && text[at + 1] == '=') ||
            (at > 0 && text[at - 1] != '\0' && std::strchr("=!<>+-*/%&|^", text[at - 1])))
            continue;
        std::size_t next = at + 1;
        while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next])))
            ++next;
        int depth = 0;
        for (; next < text.size(); ++next) {
            if (text[next] == '{') {
                deepest = std::max(deepest, ++depth);
            } else if (text[next] == '}') {
                if (--depth <= 0)
                    break;
            } else if (depth == 0) {
                break;
            }
        }
        at = next;
    }
    return deepest;
}

bool hasParsableHlslShape(const std::string& text, std::string& log)
{
    static const char openers[] = "([{";
    static const char closers[] = ")]}";
    // The brackets not yet closed, innermost last; 'd' stands for the "[" of a parameter's dimension.
    std::string open;
    const auto opener = [&open] { return open.empty() ? ' ' : open.back() == 'd' ? '[' : open.back(); };
    // Inside a dimension, operands and operators alternate: true where an operand must come next.
    bool operandNext = false;
    bool afterOpening = false;     // the token before opened a bracket
    bool dimensionMayOpen = false; // the token before was a name or a dimension's "]"
    bool afterNumber = false;      // the token before was a number, which nothing indexes
    const auto refuseDimension = [&log] {
        log = "An array dimension of a function parameter or global variable is not one expression closed by \"]\".\n";
        return false;
    };
    bool lineStart = true;
    for (std::size_t at = skipNonCode(text, 0, lineStart); at < text.size();
         at = skipNonCode(text, at + 1, lineStart)) {
        const char c = text[at];
        const bool inDimension = open.find('d') != std::string::npos;
        const bool opening = afterOpening;
        const bool mayOpenDimension = dimensionMayOpen;
        const bool indexesNumber = afterNumber;
        afterOpening = dimensionMayOpen = afterNumber = false;

        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            // A name, or a number as the scanner reads it ("3e" is 3 and then the name e).
            std::size_t end = at + 1;
            const bool number = std::isdigit(static_cast<unsigned char>(c));
            if (!number) {
                while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                    ++end;
            } else if (c == '0' && end < text.size() && (text[end] == 'x' || text[end] == 'X')) {
                for (++end; end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]));)
                    ++end;
            } else {
                while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
                    ++end;
                std::size_t exponent = end + 1;
                if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-'))
                    ++exponent;
                if (end < text.size() && (text[end] == 'e' || text[end] == 'E') && exponent < text.size() &&
                    std::isdigit(static_cast<unsigned char>(text[exponent])))
                    for (end = exponent; end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]));)
                        ++end;
            }
            while (number && end < text.size() && text[end] != '\0' && std::strchr("fFhHlLuU", text[end]))
                ++end;
            const std::string word = text.substr(at, end - at);
            at = end - 1;
            if (inDimension && !operandNext)
                return refuseDimension();
            operandNext = false;
            dimensionMayOpen = !number;
            afterNumber = number;
            if (open.empty() && (word == "in" || word == "out" || word == "inout")) {
                log =
                    "\"" + word + "\" qualifies a declaration outside any function; it is only valid on parameters.\n";
                return false;
            }
        } else if (c == '"') {
            for (++at; at < text.size() && text[at] != '"' && text[at] != '\n'; ++at)
                at += text[at] == '\\';
            if (inDimension)
                return refuseDimension();
        } else if (c == '[' && (open == "(" || open.empty()) && mayOpenDimension) {
            open += 'd';
            operandNext = afterOpening = true;
        } else if (std::strchr(openers, c)) {
            // Inside a dimension, "(" groups or calls, "[" indexes (after an operand that is no
            // number: "x[3[numthreads(1, 1, 1)]]" crashed the parser); no "{".
            if (inDimension && (c == '{' || (c == '[' && (operandNext || indexesNumber))))
                return refuseDimension();
            open += c;
            operandNext = afterOpening = true;
        } else if (const char* closer = std::strchr(closers, c)) {
            if (opener() != openers[closer - closers]) {
                log = std::string("The source's brackets do not pair up: a \"") + c + "\" closes " +
                    (open.empty() ? std::string("nothing") : std::string("a \"") + opener() + "\"") + ".\n";
                return false;
            }
            // An empty call or an empty dimension is whole; "(3 +)" is not.
            if (inDimension && operandNext && !opening)
                return refuseDimension();
            dimensionMayOpen = open.back() == 'd';
            open.pop_back();
            operandNext = false;
        } else if (inDimension) {
            // An operator. "+", "-", "!" and "~" may come where an operand is due; "++" and "--" on
            // either side of one. Others need an operand before them. A "," ends the expression.
            const bool twice = at + 1 < text.size() && text[at + 1] == c && (c == '+' || c == '-');
            if (twice) {
                ++at;
                continue;
            }
            if ((c == ',' && open.back() == 'd') || std::strchr(";#'$@`\\", c) ||
                (operandNext && !std::strchr("+-!~", c)))
                return refuseDimension();
            while (at + 1 < text.size() && text[at + 1] != '\0' && std::strchr("=<>&|", text[at + 1]))
                ++at; // the rest of "<<", "<=", "!=", "&&", "+=" and the like
            operandNext = true;
        }
    }
    if (open.empty())
        return true;
    log = std::string("The source ends inside a \"") + opener() + "\" that is never closed.\n";
    return false;
}

namespace {

// --- tokens -------------------------------------------------------------------------------------------

// A token of the text as glslang's scanner splits it: a name (keywords included), a number, a string
// literal, or one character of punctuation.
struct Token {
    std::string_view text;
    bool name = false;

    bool is(const char* punctuation) const { return !name && text == punctuation; }
};

bool isNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The tokens of the text, without comments, preprocessor lines, white space and NUL bytes.
std::vector<Token> tokensOf(const std::string& text)
{
    std::vector<Token> tokens;
    const std::string_view view(text);
    bool lineStart = true;
    for (std::size_t at = skipNonCode(text, 0, lineStart); at < text.size();
         at = skipNonCode(text, at + 1, lineStart)) {
        const char c = text[at];
        std::size_t end = at + 1;
        if (isNameCharacter(c)) {
            // Names and numbers alike run to the first other character: "3e" is one token here, which
            // is all the name checks need.
            while (end < text.size() &&
                   (isNameCharacter(text[end]) || (text[end] == '.' && std::isdigit(static_cast<unsigned char>(c)))))
                ++end;
        } else if (c == '"') {
            while (end < text.size() && text[end] != '"' && text[end] != '\n')
                end += text[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, text.size());
        }
        Token token;
        token.text = view.substr(at, end - at);
        token.name = std::isalpha(static_cast<unsigned char>(c)) || c == '_';
        tokens.push_back(token);
        at = end - 1;
    }
    return tokens;
}

// --- global names of HLSL -----------------------------------------------------------------------------

// Qualifiers that may come before a parameter's type; every other name before its name, its
// semantic or its dimensions is the type or the name.
bool isParameterModifier(std::string_view word)
{
    static const char* const modifiers[] = {
        "in",
        "out",
        "inout",
        "uniform",
        "const",
        "precise",
        "nointerpolation",
        "noperspective",
        "linear",
        "centroid",
        "sample",
        "point",
        "line",
        "triangle",
        "lineadj",
        "triangleadj",
        "row_major",
        "column_major",
        "snorm",
        "unorm",
        "globallycoherent",
        "unsigned",
        "volatile",
        "static",
        "vertices",
        "indices",
        "primitives",
        "payload",
    };
    return std::any_of(std::begin(modifiers), std::end(modifiers),
                       [word](const char* modifier) { return word == modifier; });
}

// Reads the global declarations of a text one after the other, keeping the names they declare, and
// refuses the first one glslang would crash on.
class GlobalDeclarationReader {
public:
    GlobalDeclarationReader(const std::vector<Token>& tokens, const char* entryPoint, std::string& log)
        : tokens_(tokens), entryPoint_(entryPoint), log_(log)
    {
    }

    bool readAll()
    {
        while (at_ < tokens_.size())
            if (!readDeclaration())
                return false;
        return true;
    }

private:
    enum class Kind { type, variable, function };

    bool is(std::size_t index, const char* text) const { return index < tokens_.size() && tokens_[index].text == text; }

    bool isName(std::size_t index) const { return index < tokens_.size() && tokens_[index].name; }

    // The index after the bracket that closes the one at `open`; the text's brackets pair up.
    std::size_t afterClosing(std::size_t open) const
    {
        int depth = 0;
        for (std::size_t index = open; index < tokens_.size(); ++index) {
            const Token& token = tokens_[index];
            if (token.is("(") || token.is("[") || token.is("{"))
                ++depth;
            else if ((token.is(")") || token.is("]") || token.is("}")) && --depth == 0)
                return index + 1;
        }
        return tokens_.size();
    }

    std::size_t afterAttributes(std::size_t index) const
    {
        while (is(index, "["))
            index = afterClosing(index);
        return index;
    }

    // The first ";" at the outer level from `index` on, or the end.
    std::size_t statementEnd(std::size_t index) const
    {
        while (index < tokens_.size() && !tokens_[index].is(";"))
            index = (tokens_[index].is("(") || tokens_[index].is("[") || tokens_[index].is("{")) ? afterClosing(index)
                                                                                                 : index + 1;
        return index;
    }

    bool readDeclaration()
    {
        at_ = afterAttributes(at_);
        if (at_ >= tokens_.size())
            return true;
        if (tokens_[at_].is(";")) {
            ++at_;
            return true;
        }
        if ((is(at_, "struct") || is(at_, "class")) && isName(at_ + 1) && (is(at_ + 2, "{") || is(at_ + 2, ";"))) {
            names_.emplace(tokens_[at_ + 1].text, Kind::type);
            if (is(at_ + 2, ";")) {
                at_ += 3;
                return true;
            }
            if (!hasNoStaticMembers(at_ + 2))
                return false;
            // Declarators may follow the body: "struct S { ... } s;".
            std::size_t after = 0;
            const bool read =
                readDeclarators(afterClosing(at_ + 2), tokens_.size(), tokens_[at_ + 1].text, false, after);
            at_ = after;
            return read;
        }
        if (is(at_, "typedef")) {
            const std::size_t end = statementEnd(at_);
            std::string_view name;
            for (std::size_t index = at_ + 1; index < end && !tokens_[index].is("["); ++index)
                if (tokens_[index].name)
                    name = tokens_[index].text;
            names_.emplace(name, Kind::type);
            at_ = end + 1;
            return true;
        }
        if (is(at_, "cbuffer") || is(at_, "tbuffer"))
            return readConstantBuffer();
        return readFunctionOrVariables();
    }

    // A structure's members at `open` ("{"): none is static without an initializer ("struct P { static
    // const float edges[3] : SV_TessFactor; };" crashed glslang when a member was read).
    bool hasNoStaticMembers(std::size_t open)
    {
        const std::size_t close = afterClosing(open) - 1;
        for (std::size_t member = open + 1; member < close;) {
            const std::size_t end = std::min(statementEnd(member), close);
            bool isStatic = false;
            bool initialized = false;
            for (std::size_t index = afterAttributes(member); index < end; ++index) {
                isStatic = isStatic || is(index, "static");
                initialized = initialized || is(index, "=");
            }
            if (isStatic && !initialized) {
                log_ = "A structure member is static but has no initializer.\n";
                return false;
            }
            member = end + 1;
        }
        return true;
    }

    // "cbuffer Name : register(b0) { members } ;": the members are global names.
    bool readConstantBuffer()
    {
        std::size_t open = at_;
        while (open < tokens_.size() && !tokens_[open].is("{") && !tokens_[open].is(";"))
            ++open;
        if (!is(open, "{")) {
            at_ = open + 1;
            return true;
        }
        const std::size_t close = afterClosing(open) - 1;
        for (std::size_t member = open + 1; member < close;) {
            const std::size_t end = std::min(statementEnd(member), close);
            if (!readVariables(afterAttributes(member), end))
                return false;
            member = end + 1;
        }
        at_ = close + 1;
        return true;
    }

    // Past the qualifiers, the one type (with its template arguments) and so to the first declarator,
    // as glslang reads a declaration: "static const float2 VertexOut main(...)" declares a variable
    // VertexOut of type float2, whatever follows it. `type` gets the type's name.
    std::size_t afterType(std::size_t index, std::size_t end, std::string_view& type) const
    {
        static const char* const qualifiers[] = {
            "static",   "const",         "uniform",      "extern", "volatile", "shared",           "groupshared",
            "precise",  "row_major",     "column_major", "snorm",  "unorm",    "nointerpolation",  "linear",
            "centroid", "noperspective", "sample",       "inline", "export",   "globallycoherent", "unsigned",
            "struct",   "class",
        };
        while (index < end && tokens_[index].name &&
               std::any_of(std::begin(qualifiers), std::end(qualifiers),
                           [&](const char* qualifier) { return tokens_[index].text == qualifier; }))
            ++index;
        if (index >= end || !tokens_[index].name)
            return index;
        type = tokens_[index++].text;
        if (is(index, "<")) {
            for (int angles = 0; index < end; ++index) {
                angles += tokens_[index].is("<") ? 1 : tokens_[index].is(">") ? -1 : 0;
                if (angles == 0)
                    return index + 1;
            }
        }
        return index;
    }

    bool opens(std::size_t index) const { return is(index, "(") || is(index, "[") || is(index, "{"); }

    bool readFunctionOrVariables()
    {
        std::string_view type;
        const std::size_t first = afterType(at_, tokens_.size(), type);
        return readDeclarators(first, tokens_.size(), type, true, at_);
    }

    // The declarators after a declaration's type, up to its ";" (or `end`), as glslang takes them: names
    // one after another (glslang needs no comma between them), each with dimensions, a semantic or
    // register, an initializer, or (where `functions`) parameters: a function, whose body ends the
    // declaration. `after` gets the index after the declaration.
    bool readDeclarators(std::size_t index, std::size_t end, std::string_view type, bool functions, std::size_t& after)
    {
        bool function = false;
        while (index < end && !tokens_[index].is(";")) {
            const Token& token = tokens_[index];
            if (token.is(":")) { // a semantic, register(...) or packoffset(...)
                index += 2;
                if (is(index, "("))
                    index = afterClosing(index);
            } else if (token.is("=")) {
                index = afterInitializer(index + 1, end);
            } else if (token.is("{") && function) { // a function's body
                after = afterClosing(index);
                return true;
            } else if (opens(index)) {
                index = afterClosing(index);
            } else if (token.name && functions && is(index + 1, "(")) {
                const std::size_t close = afterClosing(index + 1);
                std::size_t next = close;
                while (is(next, ":")) {
                    next += 2;
                    if (is(next, "("))
                        next = afterClosing(next);
                }
                if (!readFunction(index + 1, is(next, "{")))
                    return false;
                function = true;
                index = close;
            } else {
                if (token.name &&
                    (!declareVariable(token.text, type) ||
                     (is(index + 1, "[") && !hasDeclaredNames(index + 1, token.text, "variable"))))
                    return false;
                ++index;
            }
        }
        after = index + 1;
        return true;
    }

    bool readFunction(std::size_t open, bool definition)
    {
        const std::string_view name = tokens_[open - 1].text;
        const auto earlier = names_.find(name);
        if (earlier != names_.end() && earlier->second == Kind::variable) {
            log_ = "The function \"" + std::string(name) + "\" has the name of a global variable declared before it.\n";
            return false;
        }
        names_.emplace(name, Kind::function);
        const bool entry = definition && name == entryPoint_;
        // The parameters, split at the commas outside brackets and template arguments.
        const std::size_t close = afterClosing(open) - 1;
        std::size_t start = open + 1;
        int angles = 0;
        bool inType = true;
        for (std::size_t index = start; index <= close; ++index) {
            const Token& token = tokens_[index];
            if (index < close && (token.is("(") || token.is("[") || token.is("{"))) {
                index = afterClosing(index) - 1;
                continue;
            }
            if (inType && token.is("<"))
                ++angles;
            else if (inType && token.is(">") && angles > 0)
                --angles;
            else if (token.is(":") || token.is("="))
                inType = false;
            if (index == close || (token.is(",") && angles == 0)) {
                if (index > start && !readParameter(start, index, entry))
                    return false;
                start = index + 1;
                inType = true;
                angles = 0;
            }
        }
        return true;
    }

    bool readParameter(std::size_t begin, std::size_t end, bool entry)
    {
        std::size_t index = afterAttributes(begin);
        int typeAndName = 0;
        std::string_view name;
        for (; index < end; ++index) {
            const Token& token = tokens_[index];
            if (token.is("<")) { // template arguments belong to the type
                for (int angles = 0; index < end; ++index) {
                    angles += tokens_[index].is("<") ? 1 : tokens_[index].is(">") ? -1 : 0;
                    if (angles == 0)
                        break;
                }
                continue;
            }
            if (token.is(":") || token.is("=") || token.is("["))
                break;
            if (token.name && !isParameterModifier(token.text)) {
                ++typeAndName;
                name = token.text;
            }
        }
        if (entry && typeAndName < 2 && !(typeAndName == 1 && name == "void")) {
            log_ = "A parameter of the entry function \"" + std::string(entryPoint_) + "\" has no name.\n";
            return false;
        }
        return !is(index, "[") || hasDeclaredNames(index, name, "parameter");
    }

    // The first dimension of a parameter or global variable, at `open`: every name in it is a
    // constant declared before, or a member, a call or a constructor.
    bool hasDeclaredNames(std::size_t open, std::string_view name, const char* kind)
    {
        const std::size_t close = afterClosing(open) - 1;
        for (std::size_t inside = open + 1; inside < close; ++inside) {
            const Token& token = tokens_[inside];
            if (!token.name || tokens_[inside - 1].is(".") || is(inside + 1, "(") || token.text == "true" ||
                token.text == "false")
                continue;
            const auto declared = names_.find(token.text);
            if (declared == names_.end() || declared->second != Kind::variable) {
                log_ = std::string("The first array dimension of ") + kind + " \"" + std::string(name) + "\" names \"" +
                    std::string(token.text) + "\", which is no global variable declared before it.\n";
                return false;
            }
        }
        return true;
    }

    // Past an initializer's expression, as glslang reads it: to a "," or ";", or to a name or number
    // right after an operand, where glslang's expression ends and its next declarator begins
    // ("float2 shift = constants.offset VertexOut ..."). A parenthesised type is a cast.
    std::size_t afterInitializer(std::size_t index, std::size_t end) const
    {
        bool operand = false;
        while (index < end && !tokens_[index].is(",") && !tokens_[index].is(";")) {
            const Token& token = tokens_[index];
            const bool value = token.name || std::isdigit(static_cast<unsigned char>(token.text[0]));
            if (operand && value)
                break;
            if (opens(index)) {
                const bool cast = token.is("(") && isName(index + 1) && is(index + 2, ")");
                index = afterClosing(index);
                operand = !cast;
                continue;
            }
            operand = value;
            ++index;
        }
        return index;
    }

    // A variable declaration in [begin, end): "static const float4 a[2] = {...}, b;".
    bool readVariables(std::size_t begin, std::size_t end)
    {
        std::string_view type; // "S S;" may name a variable like its type
        std::size_t after = 0;
        return readDeclarators(afterType(begin, end, type), end, type, false, after);
    }

    bool declareVariable(std::string_view name, std::string_view type)
    {
        if (name.empty())
            return true;
        const auto earlier = names_.find(name);
        if (earlier == names_.end()) {
            names_.emplace(name, Kind::variable);
            return true;
        }
        if (name == type)
            return true;
        log_ = "The global variable \"" + std::string(name) + "\" has the name of a global " +
            (earlier->second == Kind::type           ? "type"
                 : earlier->second == Kind::variable ? "variable"
                                                     : "function") +
            " declared before it.\n";
        return false;
    }

    const std::vector<Token>& tokens_;
    const std::string_view entryPoint_;
    std::string& log_;
    std::size_t at_ = 0;
    std::unordered_map<std::string_view, Kind> names_;
};

// The value of an integer literal as the scanner reads it (decimal, hexadecimal or octal, an unsigned
// suffix); false for a token that is none.
bool literalValue(std::string_view text, uint64_t& value)
{
    if (!text.empty() && (text.back() == 'u' || text.back() == 'U'))
        text.remove_suffix(1);
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
    }
    value = 0;
    for (const char c : text) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                                           : base;
        if (digit >= base)
            return false;
        value = std::min<uint64_t>(value * base + static_cast<uint64_t>(digit), uint64_t(1) << 40);
    }
    return true;
}

// --- macro expansion ----------------------------------------------------------------------------------

// A preprocessing token: a name, a number, "##" or one other character. Pasted tokens point into the
// expansion's own storage.
struct PpToken {
    std::string_view text;
    bool name = false;
};

struct MacroDefinition {
    bool function = false;
    std::vector<std::string_view> parameters;
    std::vector<PpToken> body;
};

// The source split as the preprocessor reads it: its logical lines (continuations joined, comments
// gone), and of each line whether it is a directive.
class PpSource {
public:
    explicit PpSource(const std::string& source)
    {
        // Joined lines and comments as spaces, into one text the tokens point into.
        text_.reserve(source.size());
        for (std::size_t at = 0; at < source.size(); ++at) {
            if (source[at] == '\\' && at + 1 < source.size() && (source[at + 1] == '\n' || source[at + 1] == '\r')) {
                at += (source[at + 1] == '\r' && at + 2 < source.size() && source[at + 2] == '\n') ? 2 : 1;
            } else if (startsComment(source, at, '/')) {
                while (at < source.size() && source[at] != '\n')
                    ++at;
                --at;
            } else if (startsComment(source, at, '*')) {
                const std::size_t end = source.find("*/", at + 2);
                for (std::size_t inside = at; inside < std::min(end, source.size()); ++inside)
                    if (source[inside] == '\n')
                        text_ += '\n';
                text_ += ' ';
                at = end == std::string::npos ? source.size() : end + 1;
            } else {
                text_ += source[at];
            }
        }
    }

    // Calls line(tokens, directive, spaceAfterFirstName) for each logical line with tokens.
    template <typename Line> void forEachLine(Line&& line) const
    {
        const std::string_view view(text_);
        std::vector<PpToken> tokens;
        std::vector<bool> spaced; // whether white space comes before each token
        for (std::size_t begin = 0; begin < text_.size();) {
            const std::size_t end = std::min(text_.find('\n', begin), text_.size());
            tokens.clear();
            spaced.clear();
            bool space = true;
            for (std::size_t at = begin; at < end;) {
                const char c = text_[at];
                if (std::isspace(static_cast<unsigned char>(c)) || c == '\0') {
                    space = true;
                    ++at;
                    continue;
                }
                std::size_t next = at + 1;
                if (isNameCharacter(c) ||
                    (c == '.' && next < end && std::isdigit(static_cast<unsigned char>(text_[next]))))
                    while (next < end && (isNameCharacter(text_[next]) || text_[next] == '.'))
                        ++next;
                else if (c == '#' && next < end && text_[next] == '#')
                    ++next;
                PpToken token;
                token.text = view.substr(at, next - at);
                token.name = std::isalpha(static_cast<unsigned char>(c)) || c == '_';
                tokens.push_back(token);
                spaced.push_back(space);
                space = false;
                at = next;
            }
            const bool directive = !tokens.empty() && tokens[0].text == "#";
            if (!tokens.empty())
                line(tokens, directive, spaced);
            begin = end + 1;
        }
    }

private:
    std::string text_;
};

// Counts the steps of expanding the source's macros as glslang's preprocessor expands them, and stops
// once they pass the budget.
class MacroExpansionCount {
public:
    explicit MacroExpansionCount(const std::string& source) : source_(source)
    {
        source_.forEachLine(
            [this](const std::vector<PpToken>& tokens, bool directive, const std::vector<bool>& spaced) {
                if (!directive) {
                    text_.insert(text_.end(), tokens.begin(), tokens.end());
                    return;
                }
                if (tokens.size() >= 3 && tokens[1].text == "define" && tokens[2].name)
                    define(tokens, spaced);
                else if (tokens.size() >= 2 &&
                         (tokens[1].text == "if" || tokens[1].text == "elif" || tokens[1].text == "line"))
                    expressions_.emplace_back(tokens.begin() + 2, tokens.end());
            });
    }

    // False when the expansion passes the budget.
    bool withinBudget()
    {
        if (macros_.empty() || boundedWithoutExpanding())
            return true;
        if (!expandToEnd(text_))
            return false;
        for (const std::vector<PpToken>& expression : expressions_)
            if (!expandToEnd(expression))
                return false;
        return true;
    }

private:
    // The common case, bounded without expanding anything: no "##", no function-like body that names
    // a macro or a parameter twice, no object-like body that names a function-like macro, no macro
    // that reaches itself. Then every token of the text comes out once, with at most the largest
    // expanded body for each name it stands for, and is read again once for each invocation it is
    // nested in; four times that bounds the steps.
    bool boundedWithoutExpanding()
    {
        uint64_t largest = 0;
        for (auto& entry : macros_) {
            uint64_t size = 0;
            if (!expandedSize(entry.first, size))
                return false;
            largest = std::max(largest, size);
        }
        uint64_t tokens = text_.size();
        int deepest = deepestParentheses(text_);
        for (const std::vector<PpToken>& expression : expressions_) {
            tokens += expression.size();
            deepest = std::max(deepest, deepestParentheses(expression));
        }
        const uint64_t limit = maximumMacroExpansionSteps;
        const uint64_t perToken = 4 * (largest + 1) * static_cast<uint64_t>(deepest + 2);
        return largest <= limit && deepest <= static_cast<int>(limit) && tokens <= limit / perToken;
    }

    static int deepestParentheses(const std::vector<PpToken>& tokens)
    {
        int depth = 0;
        int deepest = 0;
        for (const PpToken& token : tokens)
            if (token.text == "(")
                deepest = std::max(deepest, ++depth);
            else if (token.text == ")")
                --depth;
        return deepest;
    }

    // The tokens a macro's definitions expand to together, at most just past the budget; false for a
    // macro outside the common case. Every macro is sized once.
    bool expandedSize(std::string_view name, uint64_t& size)
    {
        const auto known = sizes_.find(name);
        if (known != sizes_.end()) {
            size = known->second;
            return size != sizing;
        }
        sizes_[name] = sizing;
        uint64_t total = 0;
        for (const MacroDefinition& definition : macros_[name].definitions) {
            std::vector<bool> used(definition.parameters.size(), false);
            for (const PpToken& token : definition.body) {
                if (token.text == "##")
                    return false;
                const auto macro = token.name ? macros_.find(token.text) : macros_.end();
                uint64_t tokenSize = 1;
                if (macro != macros_.end()) {
                    const bool functionLike =
                        std::any_of(macro->second.definitions.begin(), macro->second.definitions.end(),
                                    [](const MacroDefinition& d) { return d.function; });
                    if (definition.function || functionLike || !expandedSize(token.text, tokenSize))
                        return false;
                } else if (token.name) {
                    const std::size_t parameter = static_cast<std::size_t>(
                        std::find(definition.parameters.begin(), definition.parameters.end(), token.text) -
                        definition.parameters.begin());
                    if (parameter < used.size() && used[parameter])
                        return false; // a parameter used twice
                    if (parameter < used.size())
                        used[parameter] = true;
                }
                total = std::min(total + tokenSize, uint64_t(maximumMacroExpansionSteps) + 1);
            }
        }
        sizes_[name] = size = total;
        return true;
    }

    // A macro's definitions, and whether it is being expanded (and so not expanded again).
    struct Macro {
        std::vector<MacroDefinition> definitions;
        bool busy = false;
    };

    // Tokens being read: text, an argument, or a macro's expansion (its body itself, or tokens made
    // for it).
    struct Frame {
        Frame(const PpToken* first, const PpToken* last, Macro* expanded = nullptr)
            : at(first), end(last), macro(expanded)
        {
        }
        explicit Frame(std::vector<PpToken>&& tokens, Macro* expanded)
            : owned(std::move(tokens)), at(owned.data()), end(owned.data() + owned.size()), macro(expanded)
        {
        }

        std::vector<PpToken> owned; // moving a frame keeps its tokens where they are
        const PpToken* at;
        const PpToken* end;
        Macro* macro;
    };

    void define(const std::vector<PpToken>& tokens, const std::vector<bool>& spaced)
    {
        MacroDefinition definition;
        std::size_t body = 3;
        // Function-like when "(" follows the name with no space between.
        if (tokens.size() > 3 && tokens[3].text == "(" && !spaced[3]) {
            definition.function = true;
            for (body = 4; body < tokens.size() && tokens[body].text != ")"; ++body)
                if (tokens[body].name || tokens[body].text == ".")
                    definition.parameters.push_back(tokens[body].text);
            ++body;
        }
        if (body < tokens.size())
            definition.body.assign(tokens.begin() + static_cast<std::ptrdiff_t>(body), tokens.end());
        macros_[tokens[2].text].definitions.push_back(std::move(definition));
    }

    // Expands the tokens; every token that comes out, and every token an expansion or an argument
    // makes, is a step.
    bool expandToEnd(const std::vector<PpToken>& tokens)
    {
        const std::size_t floor = frames_.size();
        frames_.emplace_back(tokens.data(), tokens.data() + tokens.size());
        bool within = true;
        for (PpToken token; within && next(floor, token);) {
            if (token.name && startExpansion(token, floor, within))
                continue;
            within = ++steps_ <= maximumMacroExpansionSteps;
        }
        unwind(floor);
        return within;
    }

    // The next token of the frames above `floor`, leaving the frames that end (and ending their
    // macros' expansions); false at the end.
    bool next(std::size_t floor, PpToken& token)
    {
        while (frames_.size() > floor) {
            Frame& frame = frames_.back();
            if (frame.at != frame.end) {
                token = *frame.at++;
                return true;
            }
            if (frame.macro)
                frame.macro->busy = false;
            frames_.pop_back();
        }
        return false;
    }

    const PpToken* peek(std::size_t floor) const
    {
        for (std::size_t frame = frames_.size(); frame > floor; --frame) {
            const Frame& f = frames_[frame - 1];
            if (f.at != f.end)
                return f.at;
        }
        return nullptr;
    }

    void unwind(std::size_t floor)
    {
        while (frames_.size() > floor) {
            if (frames_.back().macro)
                frames_.back().macro->busy = false;
            frames_.pop_back();
        }
    }

    // For a name that is a macro not being expanded: pushes its expansion and answers true. `within`
    // turns false when the work passes the budget.
    bool startExpansion(const PpToken& token, std::size_t floor, bool& within)
    {
        const auto found = macros_.find(token.text);
        if (found == macros_.end() || found->second.busy)
            return false;
        Macro& macro = found->second;
        const std::vector<MacroDefinition>& definitions = macro.definitions;
        const PpToken* following = peek(floor);
        const bool invoked = following && following->text == "(" &&
            std::any_of(definitions.begin(), definitions.end(), [](const MacroDefinition& d) { return d.function; });
        std::vector<std::vector<PpToken>> arguments;
        if (invoked) {
            PpToken skipped;
            next(floor, skipped);
            if (!readArguments(floor, arguments))
                return true; // no ")": the preprocessor reports it
        } else if (std::none_of(definitions.begin(), definitions.end(),
                                [](const MacroDefinition& d) { return !d.function; })) {
            return false; // a function-like macro's name alone
        }
        // The plain case, a macro of one definition without "##", reads its body where it is.
        const std::vector<PpToken>& only = definitions[0].body;
        if (!invoked && definitions.size() == 1 &&
            std::none_of(only.begin(), only.end(), [](const PpToken& t) { return t.text == "##"; })) {
            steps_ += only.size();
            within = steps_ <= maximumMacroExpansionSteps;
            if (within) {
                macro.busy = true;
                frames_.emplace_back(only.data(), only.data() + only.size(), &macro);
            }
            return true;
        }
        std::vector<PpToken> expansion;
        std::vector<std::vector<PpToken>> expanded(arguments.size());
        std::vector<bool> isExpanded(arguments.size(), false);
        for (const MacroDefinition& definition : definitions) {
            if (definition.function != invoked)
                continue;
            const std::vector<PpToken>& body = definition.body;
            for (std::size_t at = 0; at < body.size() && within; ++at) {
                const bool pasted =
                    (at > 0 && body[at - 1].text == "##") || (at + 1 < body.size() && body[at + 1].text == "##");
                const auto parameter =
                    std::find(definition.parameters.begin(), definition.parameters.end(), body[at].text);
                const std::size_t index = static_cast<std::size_t>(parameter - definition.parameters.begin());
                if (body[at].text == "##")
                    continue;
                const std::size_t before = expansion.size();
                if (!body[at].name || parameter == definition.parameters.end() || index >= arguments.size()) {
                    expansion.push_back(body[at]);
                } else if (pasted) {
                    expansion.insert(expansion.end(), arguments[index].begin(), arguments[index].end());
                } else {
                    if (!isExpanded[index]) {
                        within = prescan(arguments[index], expanded[index]);
                        isExpanded[index] = true;
                    }
                    expansion.insert(expansion.end(), expanded[index].begin(), expanded[index].end());
                }
                if (at > 0 && body[at - 1].text == "##")
                    paste(expansion, before);
            }
        }
        steps_ += expansion.size();
        within = within && steps_ <= maximumMacroExpansionSteps;
        if (within) {
            macro.busy = true;
            frames_.emplace_back(std::move(expansion), &macro);
        }
        return true;
    }

    // The arguments of an invocation whose "(" was read, split at the commas outside parentheses.
    bool readArguments(std::size_t floor, std::vector<std::vector<PpToken>>& arguments)
    {
        arguments.emplace_back();
        int depth = 0;
        for (PpToken token; next(floor, token);) {
            ++steps_;
            if (token.text == "(") {
                ++depth;
            } else if (token.text == ")" && depth-- == 0) {
                return true;
            } else if (token.text == "," && depth == 0) {
                arguments.emplace_back();
                continue;
            }
            arguments.back().push_back(token);
        }
        return false;
    }

    // An argument expanded on its own, before it is substituted.
    bool prescan(const std::vector<PpToken>& argument, std::vector<PpToken>& expanded)
    {
        const std::size_t floor = frames_.size();
        frames_.emplace_back(argument.data(), argument.data() + argument.size());
        bool within = true;
        for (PpToken token; within && next(floor, token);) {
            if (token.name && startExpansion(token, floor, within))
                continue;
            expanded.push_back(token);
            within = ++steps_ <= maximumMacroExpansionSteps;
        }
        unwind(floor);
        return within;
    }

    // Joins the token before `at` and the one at it into one (the name "A" and "1" into the macro
    // "A1", say).
    void paste(std::vector<PpToken>& tokens, std::size_t at)
    {
        if (at == 0 || at >= tokens.size())
            return;
        pasted_.push_back(std::string(tokens[at - 1].text) + std::string(tokens[at].text));
        tokens[at - 1].text = pasted_.back();
        tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(at));
    }

    const PpSource source_; // the text every token points into
    std::unordered_map<std::string_view, Macro> macros_;
    static constexpr uint64_t sizing = ~uint64_t(0); // a size being worked out: a macro reaching itself
    std::unordered_map<std::string_view, uint64_t> sizes_;
    std::vector<PpToken> text_;
    std::vector<std::vector<PpToken>> expressions_;
    std::deque<std::string> pasted_; // stable: tokens point into it
    std::vector<Frame> frames_;
    uint64_t steps_ = 0;
};

} // namespace

bool hasBoundedMacroExpansion(const std::string& source, std::string& log)
{
    // Without "define" there is no macro (a directive's name cannot be spliced from lines without "\").
    if (source.find("define") == std::string::npos && source.find('\\') == std::string::npos)
        return true;
    if (MacroExpansionCount(source).withinBudget())
        return true;
    log = "Expanding the source's macros takes more than " + std::to_string(maximumMacroExpansionSteps) +
        " steps (tokens made or read), the most the offline compiler takes.\n";
    return false;
}

bool hasLiteralLocationsBelow(const std::string& text, uint64_t locations, std::string& message)
{
    const std::vector<Token> tokens = tokensOf(text);
    for (std::size_t index = 0; index + 2 < tokens.size(); ++index) {
        const std::string_view qualifier = tokens[index].text;
        uint64_t value = 0;
        if (!tokens[index].name || (qualifier != "location" && qualifier != "component") ||
            !tokens[index + 1].is("=") || !literalValue(tokens[index + 2].text, value))
            continue;
        const uint64_t bound = qualifier == "location" ? locations : 4;
        if (value >= bound) {
            message = "A layout qualifier gives " + std::string(qualifier) + " " + std::to_string(value) +
                (qualifier == "location" ? "; no device has so many." : "; a location has four.");
            return false;
        }
    }
    return true;
}

namespace {

// A matrix type of HLSL: "float4x4", "half2x3", "matrix" and the like.
bool isMatrixType(std::string_view word)
{
    if (word == "matrix")
        return true;
    const std::size_t size = word.size();
    return size > 3 && word[size - 2] == 'x' && word[size - 1] >= '1' && word[size - 1] <= '4' &&
        word[size - 3] >= '1' && word[size - 3] <= '4' && std::isalpha(static_cast<unsigned char>(word[0]));
}

// A swizzle of a matrix's elements: "_m00_m11" (from 0) or "_11_22" (from 1).
bool isMatrixSwizzle(std::string_view member)
{
    while (!member.empty()) {
        const bool zeroBased = member.size() >= 4 && member.compare(0, 2, "_m") == 0;
        const std::size_t digits = zeroBased ? 2 : 1;
        if (member.size() < digits + 2 || member[0] != '_')
            return false;
        const char first = zeroBased ? '0' : '1';
        for (std::size_t at = digits; at < digits + 2; ++at)
            if (member[at] < first || member[at] > first + 3)
                return false;
        member.remove_prefix(digits + 2);
    }
    return true;
}

// Whether the tokens at `at` assign: "=", or an operator and "=" ("+=", "<<="), but not "==", "<=", ">=".
bool assignsAt(const std::vector<Token>& tokens, std::size_t at)
{
    const auto is = [&](std::size_t index, const char* text) {
        return index < tokens.size() && tokens[index].is(text);
    };
    if (is(at, "="))
        return !is(at + 1, "=");
    if (is(at, "<") || is(at, ">"))
        return is(at + 1, is(at, "<") ? "<" : ">") && is(at + 2, "=");
    for (const char* op : {"+", "-", "*", "/", "%", "&", "|", "^"})
        if (is(at, op) && is(at + 1, "="))
            return true;
    return false;
}

// glslang's HLSL front end crashes on two kinds of assignment: to a member of a matrix that is no
// swizzle of its elements ("float4x4 m; m.p = v;"), and to a number incremented or decremented
// ("i < 3 ++i"). Matrices are known by their declarations, in the function (or structure) they are
// declared in, or globally.
bool hasAssignableTargets(const std::vector<Token>& tokens, std::string& log)
{
    struct Matrix {
        bool global;
        int dimensions; // of an array of matrices: indexed as often, an element is a matrix again
    };
    std::unordered_map<std::string_view, Matrix> matrices;
    // Past the "[...]" groups from `index`, counting them.
    const auto afterIndices = [&tokens](std::size_t index, int& count) {
        for (count = 0; index < tokens.size() && tokens[index].is("["); ++count) {
            for (int depth = 0; index < tokens.size(); ++index) {
                depth += tokens[index].is("[") ? 1 : tokens[index].is("]") ? -1 : 0;
                if (depth == 0)
                    break;
            }
            ++index;
        }
        return index;
    };
    int braces = 0;
    for (std::size_t at = 0; at < tokens.size(); ++at) {
        const Token& token = tokens[at];
        if (token.is("{"))
            ++braces;
        else if (token.is("}") && --braces == 0)
            for (auto entry = matrices.begin(); entry != matrices.end();)
                entry = entry->second.global ? std::next(entry) : matrices.erase(entry);
        const bool number =
            !token.name && !token.text.empty() && std::isdigit(static_cast<unsigned char>(token.text[0]));
        // "++" or "--": two signs side by side ("3 + +i" adds).
        if (number && at + 2 < tokens.size() && tokens[at + 1].text == tokens[at + 2].text &&
            (tokens[at + 1].is("+") || tokens[at + 1].is("-")) &&
            tokens[at + 1].text.data() + 1 == tokens[at + 2].text.data()) {
            log = "The number " + std::string(token.text) + " is incremented or decremented.\n";
            return false;
        }
        if (!token.name)
            continue;
        if (isMatrixType(token.text)) {
            // The names after the type (and its template arguments), to the end of its declarator list.
            std::size_t index = at + 1;
            for (int angles = 0; index < tokens.size() && (angles > 0 || tokens[index].is("<")); ++index)
                angles += tokens[index].is("<") ? 1 : tokens[index].is(">") ? -1 : 0;
            const bool parameter = at > 0 && (tokens[at - 1].is("(") || tokens[at - 1].is(","));
            while (index < tokens.size() && tokens[index].name) {
                const std::string_view name = tokens[index].text;
                int dimensions = 0;
                index = afterIndices(index + 1, dimensions);
                matrices[name] = Matrix{braces == 0 && !parameter, dimensions};
            }
            continue;
        }
        const auto matrix = matrices.find(token.text);
        if (matrix == matrices.end())
            continue;
        int indices = 0;
        const std::size_t index = afterIndices(at + 1, indices);
        // A row ("m[0]") has the swizzles of a vector.
        if (indices == matrix->second.dimensions && index + 2 < tokens.size() && tokens[index].is(".") &&
            tokens[index + 1].name && !isMatrixSwizzle(tokens[index + 1].text) && assignsAt(tokens, index + 2)) {
            log = "\"" + std::string(tokens[index + 1].text) + "\" of the matrix \"" + std::string(token.text) +
                "\" is assigned, but it is no swizzle of the matrix's elements (\"_m00\", \"_11\").\n";
            return false;
        }
    }
    return true;
}

// glslang's HLSL front end crashes when a stream's Append is given a value of another type than the
// stream's vertices ("stream.Append(v.position)" for a TriangleStream<VertexOut>). Where the text
// tells the value's type, it must be the stream's: a number is of none, a name (indexed as often as
// it was declared with dimensions) has the type it was declared with in its function or globally, a
// member of a name of a structure the type of that member. Values of other forms (calls, casts) are
// left to glslang.
class StreamAppends {
public:
    StreamAppends(const std::vector<Token>& tokens, std::string& log) : tokens_(tokens), log_(log) {}

    bool check()
    {
        int braces = 0;
        for (std::size_t at = 0; at < tokens_.size(); ++at) {
            const Token& token = tokens_[at];
            if (token.is("{")) {
                ++braces;
            } else if (token.is("}") && --braces == 0) {
                locals_.clear();
                streams_.clear();
            }
            if (!token.name)
                continue;
            if ((token.text == "TriangleStream" || token.text == "LineStream" || token.text == "PointStream") &&
                is(at + 1, "<") && isName(at + 2) && is(at + 3, ">") && isName(at + 4))
                streams_[tokens_[at + 4].text] = tokens_[at + 2].text;
            else if (braces == 0 && is(at + 1, "{") && at > 0 && (isWord(at - 1, "struct") || isWord(at - 1, "class")))
                readMembers(token.text, at + 1);
            else if (isName(at + 1) && !isKeyword(token.text))
                declare(braces == 0 && !(at > 0 && (is(at - 1, "(") || is(at - 1, ","))) ? globals_ : locals_, at);
            const auto stream = streams_.find(token.text);
            if (stream != streams_.end() && is(at + 1, ".") && isWord(at + 2, "Append") && is(at + 3, "(") &&
                !appendsItsVertex(stream->second, at + 4))
                return false;
        }
        return true;
    }

private:
    struct Declared {
        std::string_view type;
        int dimensions = 0;
    };
    using Scope = std::unordered_map<std::string_view, Declared>;

    bool is(std::size_t index, const char* text) const { return index < tokens_.size() && tokens_[index].is(text); }
    bool isName(std::size_t index) const { return index < tokens_.size() && tokens_[index].name; }
    bool isWord(std::size_t index, const char* word) const { return isName(index) && tokens_[index].text == word; }

    static bool isKeyword(std::string_view word)
    {
        static const char* const keywords[] = {
            "return",   "else",     "case",          "in",      "out",         "inout",        "const",
            "static",   "uniform",  "struct",        "class",   "typedef",     "cbuffer",      "tbuffer",
            "triangle", "line",     "point",         "lineadj", "triangleadj", "precise",      "nointerpolation",
            "linear",   "centroid", "noperspective", "sample",  "row_major",   "column_major", "groupshared",
            "extern",   "volatile"};
        return std::any_of(std::begin(keywords), std::end(keywords), [word](const char* k) { return word == k; });
    }

    // "TYPE NAME[...]": the first such declaration of a name holds.
    void declare(Scope& scope, std::size_t type)
    {
        Declared declared{tokens_[type].text, 0};
        for (std::size_t index = type + 2; is(index, "["); ++declared.dimensions)
            index = afterBracket(index);
        scope.emplace(tokens_[type + 1].text, declared);
    }

    std::size_t afterBracket(std::size_t open) const
    {
        int depth = 0;
        for (std::size_t index = open; index < tokens_.size(); ++index) {
            depth += (is(index, "[") || is(index, "(")) ? 1 : (is(index, "]") || is(index, ")")) ? -1 : 0;
            if (depth == 0)
                return index + 1;
        }
        return tokens_.size();
    }

    void readMembers(std::string_view structure, std::size_t open)
    {
        Scope& members = structures_[structure];
        int depth = 0;
        for (std::size_t index = open; index < tokens_.size(); ++index) {
            depth += is(index, "{") ? 1 : is(index, "}") ? -1 : 0;
            if (depth == 0)
                return;
            if (depth == 1 && isName(index) && isName(index + 1) && !isKeyword(tokens_[index].text))
                declare(members, index);
        }
    }

    const Declared* lookUp(std::string_view name) const
    {
        const auto local = locals_.find(name);
        if (local != locals_.end())
            return &local->second;
        const auto global = globals_.find(name);
        return global != globals_.end() ? &global->second : nullptr;
    }

    // The value given to Append at `value`, up to its ")".
    bool appendsItsVertex(std::string_view vertex, std::size_t value)
    {
        const Token& first = tokens_[std::min(value, tokens_.size() - 1)];
        std::string_view type;
        bool known = false;
        if (!first.name && !first.text.empty() && std::isdigit(static_cast<unsigned char>(first.text[0]))) {
            type = "a number";
            known = true;
        } else if (first.name) {
            const Declared* declared = lookUp(first.text);
            std::size_t index = value + 1;
            int indices = 0;
            for (; is(index, "["); ++indices)
                index = afterBracket(index);
            if (declared && indices == declared->dimensions) {
                if (is(index, ")")) {
                    type = declared->type;
                    known = true;
                } else if (is(index, ".") && isName(index + 1) && is(index + 2, ")")) {
                    const auto structure = structures_.find(declared->type);
                    const auto member = structure == structures_.end()
                        ? Scope::const_iterator()
                        : structure->second.find(tokens_[index + 1].text);
                    if (structure != structures_.end() && member != structure->second.end() &&
                        member->second.dimensions == 0) {
                        type = member->second.type;
                        known = true;
                    }
                }
            }
        }
        if (!known || type == vertex)
            return true;
        log_ = "A stream of " + std::string(vertex) + " is given " +
            (type == "a number" ? std::string(type) : "a " + std::string(type)) + " to append.\n";
        return false;
    }

    const std::vector<Token>& tokens_;
    std::string& log_;
    Scope globals_;
    Scope locals_;
    std::unordered_map<std::string_view, Scope> structures_;
    std::unordered_map<std::string_view, std::string_view> streams_; // name: vertex type
};

// The index after the bracket (of any kind) that closes the one at `open`, or the end.
std::size_t afterBracketAt(const std::vector<Token>& tokens, std::size_t open)
{
    int depth = 0;
    for (std::size_t index = open; index < tokens.size(); ++index) {
        const Token& token = tokens[index];
        depth += (token.is("(") || token.is("[") || token.is("{")) ? 1
            : (token.is(")") || token.is("]") || token.is("}"))    ? -1
                                                                   : 0;
        if (depth == 0)
            return index + 1;
    }
    return tokens.size();
}

// The parts of a list in (open, close) split at the commas outside brackets and template arguments:
// each part as [first, end).
std::vector<std::pair<std::size_t, std::size_t>> listParts(const std::vector<Token>& tokens, std::size_t open,
                                                           std::size_t close)
{
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    std::size_t start = open + 1;
    int angles = 0;
    for (std::size_t index = start; index < close; ++index) {
        const Token& token = tokens[index];
        if (token.is("(") || token.is("[") || token.is("{")) {
            index = afterBracketAt(tokens, index) - 1;
        } else if (token.is("<")) {
            ++angles;
        } else if (token.is(">") && angles > 0) {
            --angles;
        } else if (token.is(",") && angles == 0) {
            parts.emplace_back(start, index);
            start = index + 1;
        }
    }
    if (close > start)
        parts.emplace_back(start, close);
    return parts;
}

// glslang's HLSL front end, or the optimizer after it, crashes on two misuses of parameters: an
// argument for an "out" or "inout" parameter that is no variable ("weighted(both, 0)" for an inout
// index), and an InputPatch or OutputPatch declared in a function's body, where only parameters may
// be patches. A variable is a name with indices and members.
bool hasParameterUses(const std::vector<Token>& tokens, std::string& log)
{
    const auto isWord = [&tokens](std::size_t index, const char* word) {
        return index < tokens.size() && tokens[index].name && tokens[index].text == word;
    };
    // Which parameters of each function (of any overload) are out or inout.
    std::unordered_map<std::string_view, std::vector<bool>> outputs;
    int braces = 0;
    for (std::size_t at = 0; at + 1 < tokens.size(); ++at) {
        braces += tokens[at].is("{") ? 1 : tokens[at].is("}") ? -1 : 0;
        if (braces == 0 && tokens[at].name && tokens[at + 1].is("(")) {
            std::vector<bool>& out = outputs[tokens[at].text];
            const auto parts = listParts(tokens, at + 1, afterBracketAt(tokens, at + 1) - 1);
            out.resize(std::max(out.size(), parts.size()), false);
            for (std::size_t part = 0; part < parts.size(); ++part)
                for (std::size_t index = parts[part].first; index < parts[part].second; ++index)
                    out[part] = out[part] || isWord(index, "out") || isWord(index, "inout");
        }
        if (braces > 0 && (isWord(at, "InputPatch") || isWord(at, "OutputPatch")) &&
            !(at > 0 && (tokens[at - 1].is("(") || tokens[at - 1].is(",")))) {
            log = "\"" + std::string(tokens[at].text) +
                "\" is declared in a function's body; only parameters are patches.\n";
            return false;
        }
    }
    braces = 0;
    for (std::size_t at = 0; at + 1 < tokens.size(); ++at) {
        braces += tokens[at].is("{") ? 1 : tokens[at].is("}") ? -1 : 0;
        const auto function =
            tokens[at].name && braces > 0 && tokens[at + 1].is("(") ? outputs.find(tokens[at].text) : outputs.end();
        if (function == outputs.end())
            continue;
        const auto parts = listParts(tokens, at + 1, afterBracketAt(tokens, at + 1) - 1);
        for (std::size_t part = 0; part < parts.size() && part < function->second.size(); ++part) {
            if (!function->second[part])
                continue;
            std::size_t index = parts[part].first;
            bool variable = index < parts[part].second && tokens[index].name;
            for (++index; variable && index < parts[part].second;)
                if (tokens[index].is("["))
                    index = afterBracketAt(tokens, index);
                else if (tokens[index].is(".") && index + 1 < parts[part].second && tokens[index + 1].name)
                    index += 2;
                else
                    variable = false;
            if (!variable) {
                log = "Argument " + std::to_string(part + 1) + " of \"" + std::string(tokens[at].text) +
                    "\" is no variable, but its parameter is out or inout.\n";
                return false;
            }
        }
    }
    return true;
}

// glslang's HLSL front end crashes on a local variable declared again as an array in its block
// ("float b; float b[2];", "float b b[2];"). A name is declared once per block in any HLSL, so every
// second declaration in one block is refused. Declarations are statements that begin with a type and a
// name (as glslang reads them, names may follow without commas); those inside parentheses (a for
// loop's) belong to their statement and are not followed.
bool hasDistinctLocals(const std::vector<Token>& tokens, std::string& log)
{
    static const char* const notTypes[] = {"return", "else", "case", "do",    "break",   "continue", "discard",
                                           "goto",   "in",   "out",  "inout", "typedef", "struct",   "class"};
    static const char* const qualifiers[] = {"static",       "const",   "precise",  "row_major",
                                             "column_major", "uniform", "volatile", "groupshared",
                                             "unsigned",     "snorm",   "unorm"};
    const auto isAny = [](std::string_view word, const auto& words) {
        return std::any_of(std::begin(words), std::end(words), [word](const char* w) { return word == w; });
    };
    std::vector<std::vector<std::string_view>> blocks; // the names declared in each open block
    int parentheses = 0;
    for (std::size_t at = 0; at < tokens.size(); ++at) {
        const Token& token = tokens[at];
        if (token.is("{")) {
            blocks.emplace_back();
            continue;
        }
        if (token.is("}")) {
            if (!blocks.empty())
                blocks.pop_back();
            continue;
        }
        parentheses += token.is("(") ? 1 : token.is(")") ? -1 : 0;
        const bool statementStart =
            at > 0 && (tokens[at - 1].is(";") || tokens[at - 1].is("{") || tokens[at - 1].is("}"));
        if (blocks.empty() || parentheses != 0 || !statementStart || !token.name || isAny(token.text, notTypes))
            continue;
        std::size_t index = at;
        while (index < tokens.size() && tokens[index].name && isAny(tokens[index].text, qualifiers))
            ++index;
        if (++index < tokens.size() && tokens[index].is("<")) { // template arguments
            for (int angles = 0; index < tokens.size(); ++index) {
                angles += tokens[index].is("<") ? 1 : tokens[index].is(">") ? -1 : 0;
                if (angles == 0)
                    break;
            }
            ++index;
        }
        std::vector<std::string_view>& block = blocks.back();
        while (index < tokens.size() && tokens[index].name) {
            const std::string_view name = tokens[index].text;
            if (std::find(block.begin(), block.end(), name) != block.end()) {
                log = "The local variable \"" + std::string(name) + "\" is declared twice in one block.\n";
                return false;
            }
            block.push_back(name);
            // Past its dimensions, semantic and initializer, to the next declarator.
            for (++index; index < tokens.size() && tokens[index].is("[");)
                index = afterBracketAt(tokens, index);
            if (index < tokens.size() && (tokens[index].is("=") || tokens[index].is(":"))) {
                bool operand = false;
                for (++index; index < tokens.size() && !tokens[index].is(",") && !tokens[index].is(";");) {
                    const Token& part = tokens[index];
                    const bool value = part.name || std::isdigit(static_cast<unsigned char>(part.text[0]));
                    if (operand && value)
                        break; // glslang's expression ends: another declarator
                    const bool group = part.is("(") || part.is("[") || part.is("{");
                    const bool cast = part.is("(") && index + 2 < tokens.size() && tokens[index + 1].name &&
                        tokens[index + 2].is(")");
                    operand = value || (group && !cast);
                    index = group ? afterBracketAt(tokens, index) : index + 1;
                }
            }
            if (index < tokens.size() && tokens[index].is(","))
                ++index;
        }
    }
    return true;
}

} // namespace

bool hasResolvableHlslNames(const std::string& text, const char* entryPoint, std::string& log)
{
    const std::vector<Token> tokens = tokensOf(text);
    return GlobalDeclarationReader(tokens, entryPoint, log).readAll() && hasAssignableTargets(tokens, log) &&
        StreamAppends(tokens, log).check() && hasParameterUses(tokens, log) && hasDistinctLocals(tokens, log);
}

} // namespace KavoCommon
