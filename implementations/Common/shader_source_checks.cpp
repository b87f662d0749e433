#include "shader_source_checks.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace KavoCommon {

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
    bool afterOpening = false;      // the token before opened a bracket
    bool dimensionMayOpen = false;  // the token before was a name or a dimension's "]"
    bool afterNumber = false;       // the token before was a number, which nothing indexes
    const auto refuseDimension = [&log] {
        log = "An array dimension of a function parameter or global variable is not one expression closed by \"]\".\n";
        return false;
    };
    bool lineStart = true;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\n')
            lineStart = true;
        if (std::isspace(static_cast<unsigned char>(c)) || c == '\0')   // no bracket nor operator, for strchr
            continue;
        const bool directive = lineStart && c == '#';
        lineStart = false;
        if (directive) {   // to the end of the line, with its continuations
            while (at < text.size() && !(text[at] == '\n' && text[at - 1] != '\\'))
                ++at;
            lineStart = true;
            continue;
        }
        if (text.compare(at, 2, "//") == 0) {
            at = std::min(text.find('\n', at), text.size());
            lineStart = true;
            continue;
        }
        if (text.compare(at, 2, "/*") == 0) {
            at = std::min(text.find("*/", at + 2), text.size()) + 1;
            continue;
        }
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
                    std::isdigit(static_cast<unsigned char>(text[exponent]))) {
                    for (end = exponent; end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]));)
                        ++end;
                }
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
                log = "\"" + word + "\" qualifies a declaration outside any function; it is only valid on parameters.\n";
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
                ++at;   // the rest of "<<", "<=", "!=", "&&", "+=" and the like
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
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\n')
            lineStart = true;
        if (std::isspace(static_cast<unsigned char>(c)) || c == '\0')
            continue;
        const bool directive = lineStart && c == '#';
        lineStart = false;
        if (directive) {   // to the end of the line, with its continuations
            while (at < text.size() && !(text[at] == '\n' && text[at - 1] != '\\'))
                ++at;
            lineStart = true;
            continue;
        }
        if (text.compare(at, 2, "//") == 0) {
            at = std::min(text.find('\n', at), text.size());
            lineStart = true;
            continue;
        }
        if (text.compare(at, 2, "/*") == 0) {
            at = std::min(text.find("*/", at + 2), text.size()) + 1;
            continue;
        }
        std::size_t end = at + 1;
        if (isNameCharacter(c)) {
            // Names and numbers alike run to the first other character: "3e" is one token here, which
            // is all the name checks need.
            while (end < text.size() && (isNameCharacter(text[end]) || (text[end] == '.' && std::isdigit(static_cast<unsigned char>(c)))))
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
        "in", "out", "inout", "uniform", "const", "precise", "nointerpolation", "noperspective", "linear",
        "centroid", "sample", "point", "line", "triangle", "lineadj", "triangleadj", "row_major",
        "column_major", "snorm", "unorm", "globallycoherent", "unsigned", "volatile", "static", "vertices",
        "indices", "primitives", "payload",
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
        while (at_ < tokens_.size()) {
            if (!readDeclaration())
                return false;
        }
        return true;
    }

private:
    enum class Kind { type, variable, function };

    bool is(std::size_t index, const char* text) const
    {
        return index < tokens_.size() && tokens_[index].text == text;
    }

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
            const std::size_t end = statementEnd(at_ + 2);
            const bool read = readVariables(afterClosing(at_ + 2), end);
            at_ = end + 1;
            return read;
        }
        if (is(at_, "typedef")) {
            const std::size_t end = statementEnd(at_);
            std::string_view name;
            for (std::size_t index = at_ + 1; index < end && !tokens_[index].is("["); ++index) {
                if (tokens_[index].name)
                    name = tokens_[index].text;
            }
            names_.emplace(name, Kind::type);
            at_ = end + 1;
            return true;
        }
        if (is(at_, "cbuffer") || is(at_, "tbuffer"))
            return readConstantBuffer();
        return readFunctionOrVariables();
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
            "static", "const", "uniform", "extern", "volatile", "shared", "groupshared", "precise", "row_major",
            "column_major", "snorm", "unorm", "nointerpolation", "linear", "centroid", "noperspective", "sample",
            "inline", "export", "globallycoherent", "unsigned", "struct", "class",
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

    bool readFunctionOrVariables()
    {
        const std::size_t end = statementEnd(at_);
        std::string_view type;
        const std::size_t name = afterType(at_, end, type);
        if (!isName(name) || !is(name + 1, "(")) {
            const bool read = readVariables(at_, end);
            at_ = end + 1;
            return read;
        }
        // A function: its parameters, then a semantic, a body or the ";" of a declaration.
        std::size_t index = afterClosing(name + 1);
        while (index < tokens_.size() && !tokens_[index].is("{") && !tokens_[index].is(";"))
            index = (tokens_[index].is("(") || tokens_[index].is("[")) ? afterClosing(index) : index + 1;
        const bool definition = is(index, "{");
        const bool read = readFunction(name + 1, definition);
        at_ = definition ? afterClosing(index) : index + 1;
        return read;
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
            if (token.is("<")) {   // template arguments belong to the type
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

    // The declarators of a variable declaration in [begin, end): "static const float4 a[2] = {...}, b;".
    bool readVariables(std::size_t begin, std::size_t end)
    {
        std::string_view type;   // "S S;" may name a variable like its type
        std::size_t index = afterType(begin, end, type);
        while (index < end) {
            if (tokens_[index].name) {
                const std::string_view name = tokens_[index].text;
                if (!declareVariable(name, type) || (is(index + 1, "[") && !hasDeclaredNames(index + 1, name, "variable")))
                    return false;
            }
            // To the next declarator: past dimensions, semantics and initializers.
            while (index < end && !tokens_[index].is(","))
                index = (tokens_[index].is("(") || tokens_[index].is("[") || tokens_[index].is("{")) ? afterClosing(index)
                                                                                                   : index + 1;
            ++index;
        }
        return true;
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
               (earlier->second == Kind::type       ? "type"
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
                          : std::isxdigit(static_cast<unsigned char>(c))
                              ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                              : base;
        if (digit >= base)
            return false;
        value = std::min<uint64_t>(value * base + static_cast<uint64_t>(digit), uint64_t(1) << 40);
    }
    return true;
}

} // namespace

bool hasLiteralLocationsBelow(const std::string& text, uint64_t locations, std::string& message)
{
    const std::vector<Token> tokens = tokensOf(text);
    for (std::size_t index = 0; index + 2 < tokens.size(); ++index) {
        const std::string_view qualifier = tokens[index].text;
        uint64_t value = 0;
        if (!tokens[index].name || (qualifier != "location" && qualifier != "component") || !tokens[index + 1].is("=") ||
            !literalValue(tokens[index + 2].text, value))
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

bool hasResolvableHlslNames(const std::string& text, const char* entryPoint, std::string& log)
{
    const std::vector<Token> tokens = tokensOf(text);
    return GlobalDeclarationReader(tokens, entryPoint, log).readAll();
}

} // namespace KavoCommon
