/*
 * Runs SPIR-V modules through the SPIRV-Tools validator and measures whether a stage's input and
 * output variables fit the locations a device offers. Validation and the interface check each
 * bring the words into host byte order first and turn an exception into a false result with a
 * message. The interface check makes one pass over the words, filing names, types, constants,
 * variables and decorations by id, and then looks these up for each variable that the matching
 * entry points list. It relies on a module that has already passed validation, so
 * validateSpirvModule has to come first.
 */
#include "spirv_validation.hpp"

#include <spirv-tools/libspirv.hpp>

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

namespace KavoCommon {

namespace {

// --- validation ---------------------------------------------------------------------------------------

constexpr uint32_t spirvMagicNumber = 0x07230203;

// A module stored in the other byte order, in the host's; empty for one in the host's already. The
// validator misreads the strings of a swapped module, and the interface reader reads host words only.
std::vector<uint32_t> swappedToHostOrder(const std::vector<uint32_t>& words)
{
    std::vector<uint32_t> swapped;
    // The first word tells the byte order: a module in the other order starts with 0x03022307
    // here, and then each word is swapped, the header included. An empty result stands for "use
    // the original", so callers keep both vectors and choose by empty().
    if (!words.empty() && words[0] == __builtin_bswap32(spirvMagicNumber)) {
        swapped.reserve(words.size());
        for (uint32_t word : words)
            swapped.push_back(__builtin_bswap32(word));
    }
    return swapped;
}

// The universal environment of the version in the module's header; the newest one for a header the
// validator will refuse anyway, so that it explains why.
spv_target_env universalEnvironmentOf(const std::vector<uint32_t>& words)
{
    // Indexed by the minor version, so the entries must stay in ascending order without gaps.
    static constexpr spv_target_env environments[] = {
        SPV_ENV_UNIVERSAL_1_0, SPV_ENV_UNIVERSAL_1_1, SPV_ENV_UNIVERSAL_1_2, SPV_ENV_UNIVERSAL_1_3,
        SPV_ENV_UNIVERSAL_1_4, SPV_ENV_UNIVERSAL_1_5, SPV_ENV_UNIVERSAL_1_6,
    };
    constexpr spv_target_env newest = SPV_ENV_UNIVERSAL_1_6;
    // The version is the second header word; a shorter module has none to read.
    if (words.size() < 2)
        return newest;
    const uint32_t version = words[1];
    if (words[0] != spirvMagicNumber)
        return newest;
    // The major number sits in bits 16 to 23 and the minor in bits 8 to 15: 0x00010300 gives 1 and
    // 3, and so SPV_ENV_UNIVERSAL_1_3. A minor of 7 or more, or another major, falls back to the
    // newest.
    const uint32_t major = (version >> 16) & 0xFF;
    const uint32_t minor = (version >> 8) & 0xFF;
    return major == 1 && minor < std::size(environments) ? environments[minor] : newest;
}

// --- stage interface ----------------------------------------------------------------------------------

// The few SPIR-V numbers the interface check reads.
namespace op {
constexpr uint32_t name = 5;
constexpr uint32_t entryPoint = 15;
constexpr uint32_t typeInt = 21;
constexpr uint32_t typeFloat = 22;
constexpr uint32_t typeVector = 23;
constexpr uint32_t typeMatrix = 24;
constexpr uint32_t typeArray = 28;
constexpr uint32_t typeStruct = 30;
constexpr uint32_t typePointer = 32;
constexpr uint32_t constant = 43;
constexpr uint32_t specConstant = 50;
constexpr uint32_t variable = 59;
constexpr uint32_t decorate = 71;
constexpr uint32_t memberDecorate = 72;
} // namespace op

namespace decoration {
constexpr uint32_t builtIn = 11;
constexpr uint32_t patch = 15;
constexpr uint32_t location = 30;
constexpr uint32_t component = 31;
} // namespace decoration

constexpr uint32_t storageInput = 1;
constexpr uint32_t storageOutput = 3;

// Execution models, indexed by kavo_shader_stage.
constexpr uint32_t executionModels[KAVO_SHADER_STAGE_COUNT] = {0 /* Vertex */,   4 /* Fragment */,
                                                               3 /* Geometry */, 5 /* GLCompute */,
                                                               1 /* TessellationControl */,
                                                               2 /* TessellationEvaluation */};

// Large enough that no sum of sizes below it wraps, small enough to compare with any limit.
constexpr uint64_t tooManyLocations = uint64_t(1) << 40;

// The decorations of one variable or struct member that matter for its placement. The two has
// flags are needed because 0 is a valid explicit location and component.
struct Decorations {
    bool builtIn = false;
    bool patch = false;
    bool hasLocation = false;
    bool hasComponent = false;
    uint32_t location = 0;
    uint32_t component = 0;
};

// One pass over a validated module: the instructions the check needs, by result id.
class InterfaceReader {
public:
    // Walks the instructions after the five-word header. The first word of an instruction holds
    // its length in words, itself included, above the opcode: 0x0004003B is four words long with
    // opcode 59, a variable with three operands. What read() keeps is copied, so the reader does
    // not depend on the words afterwards.
    InterfaceReader(const std::vector<uint32_t>& words, uint32_t executionModel)
    {
        for (size_t at = 5; at < words.size();) {
            const uint32_t count = words[at] >> 16;
            const uint32_t opcode = words[at] & 0xFFFF;
            // A length of zero would keep the loop on the same word for ever, and one past the end
            // would make read() run outside the vector.
            if (count == 0 || at + count > words.size())
                break;   // the validator refuses such a module; nothing more to read
            const uint32_t* operands = &words[at + 1];
            const uint32_t operandCount = count - 1;
            read(opcode, operands, operandCount, executionModel);
            at += count;
        }
    }

    // Checks one interface variable; false with the message when it does not fit.
    bool check(uint32_t variableId, kavo_shader_stage stage, const StageInterfaceLimits& limits,
               std::string* message) const
    {
        const auto variable = variables_.find(variableId);
        if (variable == variables_.end())
            return true;
        // From SPIR-V 1.4 on an entry point lists its global variables of every storage class, so
        // uniforms and the like turn up here and are let through.
        const uint32_t storage = variable->second.storage;
        if (storage != storageInput && storage != storageOutput)
            return true;
        const Decorations decorations = decorationsOf(variableId);
        if (decorations.builtIn)
            return true;

        const bool input = storage == storageInput;
        uint32_t type = pointee(variable->second.type);
        // Per-vertex interfaces are arrays over the vertices; a location counts once for all of them.
        if (!decorations.patch && isPerVertexArray(stage, input)) {
            // Only the outermost array level is dropped: a vec4 array over 32 vertices at location
            // 15 counts as one vec4 and ends at 16, not at 47.
            const auto array = types_.find(type);
            if (array != types_.end() && array->second.opcode == op::typeArray && !array->second.operands.empty())
                type = array->second.operands[0];
        }
        const uint32_t limit = locationLimitOf(limits, input, decorations.patch);
        const char* const kind = interfaceKindOf(input, decorations.patch);
        Placement placement{variableId, kind, limit, message};
        // Member decorations are filed under the struct's id and not the array's, so they are
        // looked up after the array has been dropped.
        return place(placement, type, decorations, memberDecorationsOf(type));
    }

    // Collected from every entry point of the wanted execution model; a variable that two of them
    // list appears twice.
    const std::vector<uint32_t>& interfaceIds() const { return interface_; }

private:
    // Tessellation control has per-vertex arrays on both sides; geometry and tessellation
    // evaluation have them on their inputs only.
    static bool isPerVertexArray(kavo_shader_stage stage, bool input)
    {
        if (stage == KAVO_TESSELLATION_CONTROL_SHADER)
            return true;
        return input && (stage == KAVO_GEOMETRY_SHADER || stage == KAVO_TESSELLATION_EVALUATION_SHADER);
    }

    struct Instruction {
        uint32_t opcode = 0;
        std::vector<uint32_t> operands;   // after the result id
    };
    struct Variable {
        uint32_t type = 0;
        uint32_t storage = 0;
    };
    struct Placement {
        uint32_t variable;
        const char* kind;
        uint32_t limit;
        std::string* message;
    };

    // Files one instruction under the id it defines or targets. Each case checks the operand count
    // before reading. As everything goes into maps, it does not matter that names and decorations
    // stand before the types and variables they refer to.
    void read(uint32_t opcode, const uint32_t* operands, uint32_t count, uint32_t executionModel)
    {
        switch (opcode) {
        case op::name:
            if (count >= 2)
                names_[operands[0]] = literalString(operands + 1, count - 1);
            break;
        case op::entryPoint:
            if (count >= 3 && operands[0] == executionModel) {
                // Model, function, name (a zero-terminated string in whole words), interface ids.
                uint32_t at = 2;
                // "main" fills one word exactly and needs a second, all-zero word for its
                // terminator, so its interface ids start at operands[4].
                while (at < count && !endsString(operands[at]))
                    ++at;
                for (++at; at < count; ++at)
                    interface_.push_back(operands[at]);
            }
            break;
        case op::typeInt:
        case op::typeFloat:
        case op::typeVector:
        case op::typeMatrix:
        case op::typeArray:
        case op::typeStruct:
        case op::typePointer:
            if (count >= 1)
                types_[operands[0]] = Instruction{opcode, std::vector<uint32_t>(operands + 1, operands + count)};
            break;
        // Only the low word is kept, enough for array lengths below 2^32. A specialization
        // constant enters with the default value written in the module.
        case op::constant:
        case op::specConstant:
            // Result type, result id, value (low word first).
            if (count >= 3)
                constants_[operands[1]] = operands[2];
            break;
        case op::variable:
            if (count >= 3)
                variables_[operands[1]] = Variable{operands[0], operands[2]};
            break;
        case op::decorate:
            // With exactly two operands the value list is empty; decorate() checks its count
            // before it reads a value.
            if (count >= 2)
                decorate(decorations_[operands[0]], operands[1], operands + 2, count - 2);
            break;
        case op::memberDecorate:
            if (count >= 3)
                decorate(memberDecorations_[operands[0]][operands[1]], operands[2], operands + 3, count - 3);
            break;
        default:
            break;
        }
    }

    static void decorate(Decorations& decorations, uint32_t kind, const uint32_t* values, uint32_t count)
    {
        switch (kind) {
        case decoration::builtIn:
            decorations.builtIn = true;
            break;
        case decoration::patch:
            decorations.patch = true;
            break;
        case decoration::location:
            if (count >= 1) {
                decorations.hasLocation = true;
                decorations.location = values[0];
            }
            break;
        case decoration::component:
            if (count >= 1) {
                decorations.hasComponent = true;
                decorations.component = values[0];
            }
            break;
        default:
            break;
        }
    }

    // Characters are packed from the low byte up, so the word with the terminator has zero in its
    // top byte, and a full word of text does not.
    static bool endsString(uint32_t word) { return (word >> 24) == 0; }

    // Stops at the first zero byte or after count words, so a string without a terminator cannot
    // run past its instruction.
    static std::string literalString(const uint32_t* words, uint32_t count)
    {
        std::string text;
        for (uint32_t i = 0; i < count; ++i) {
            for (int byte = 0; byte < 4; ++byte) {
                const char c = static_cast<char>((words[i] >> (8 * byte)) & 0xFF);
                if (c == '\0')
                    return text;
                text += c;
            }
        }
        return text;
    }

    Decorations decorationsOf(uint32_t id) const
    {
        const auto found = decorations_.find(id);
        return found == decorations_.end() ? Decorations{} : found->second;
    }

    // Null when no member of the struct is decorated; place() then treats the struct like any
    // other type. The pointer stays valid as long as the reader, whose maps do not change after
    // construction.
    const std::unordered_map<uint32_t, Decorations>* memberDecorationsOf(uint32_t structType) const
    {
        const auto found = memberDecorations_.find(structType);
        return found == memberDecorations_.end() ? nullptr : &found->second;
    }

    // A pointer type stores its storage class first and the type it points to second. The fallback
    // 0 is never a valid SPIR-V id, so later lookups of it find nothing.
    uint32_t pointee(uint32_t pointerType) const
    {
        const auto pointer = types_.find(pointerType);
        if (pointer == types_.end() || pointer->second.opcode != op::typePointer || pointer->second.operands.size() < 2)
            return 0;
        return pointer->second.operands[1];
    }

    // Locations the type takes, at most tooManyLocations.
    uint64_t locationsOf(uint32_t type, std::unordered_set<uint32_t>& visiting) const
    {
        // visiting holds the types on the current path down. Meeting one of them again ends the
        // recursion with 1, and an unknown type counts as 1 too.
        const auto found = types_.find(type);
        if (found == types_.end() || !visiting.insert(type).second)
            return 1;
        const Instruction& instruction = found->second;
        uint64_t locations = 1;
        const bool composite = instruction.opcode == op::typeVector || instruction.opcode == op::typeMatrix ||
                               instruction.opcode == op::typeArray;
        if (composite && instruction.operands.size() < 2)
            return 1;
        switch (instruction.opcode) {
        case op::typeVector: {
            // Three or four 64-bit components need more than the four 32-bit ones of a location,
            // so a dvec3 takes 2 locations and a dvec2 takes 1.
            const uint32_t width = scalarWidth(instruction.operands[0]);
            locations = (width == 64 && instruction.operands[1] > 2) ? 2 : 1;
            break;
        }
        // Columns times the locations of one column: a mat4 takes 4, a dmat4 takes 8.
        case op::typeMatrix:
            locations = product(instruction.operands[1], locationsOf(instruction.operands[0], visiting));
            break;
        case op::typeArray: {
            // The length operand is the id of a constant, not the number itself. An id that is not
            // among the recorded constants counts as one element.
            const auto length = constants_.find(instruction.operands[1]);
            const uint64_t elements = length == constants_.end() ? 1 : length->second;
            locations = product(elements, locationsOf(instruction.operands[0], visiting));
            break;
        }
        case op::typeStruct:
            // A member adds at most 2^40 and an instruction has fewer than 2^16 words, so the sum
            // stays below 2^56 and cannot wrap before it is capped.
            locations = 0;
            for (uint32_t member : instruction.operands)
                locations += locationsOf(member, visiting);
            break;
        default:
            break;
        }
        // Leaving the path again lets the same type be counted in full when a second member has
        // it.
        visiting.erase(type);
        return std::min(locations, tooManyLocations);
    }

    // Dividing first detects an excess without multiplying, so the product cannot wrap: 2^32 - 1
    // elements of 1024 locations give the cap of 2^40. The zero test keeps an empty struct from
    // causing a division by zero.
    static uint64_t product(uint64_t count, uint64_t locations)
    {
        return locations != 0 && count > tooManyLocations / locations ? tooManyLocations : count * locations;
    }

    uint32_t scalarWidth(uint32_t type) const
    {
        const auto found = types_.find(type);
        if (found == types_.end() || found->second.operands.empty())
            return 32;
        if (found->second.opcode == op::typeVector)
            return scalarWidth(found->second.operands[0]);
        return (found->second.opcode == op::typeInt || found->second.opcode == op::typeFloat) ? found->second.operands[0]
                                                                                              : 32;
    }

    // 32-bit components a scalar or vector takes; 0 for other types (no Component check for them).
    uint32_t componentsOf(uint32_t type) const
    {
        const auto found = types_.find(type);
        if (found == types_.end())
            return 0;
        // A 64-bit scalar fills two components: a double counts 2 and a dvec2 counts 4.
        const uint32_t perScalar = scalarWidth(type) == 64 ? 2 : 1;
        switch (found->second.opcode) {
        case op::typeInt:
        case op::typeFloat:
            return perScalar;
        case op::typeVector:
            return found->second.operands.size() < 2 ? 0 : perScalar * found->second.operands[1];
        default:
            return 0;
        }
    }

    // Checks a variable (or a block member) placed with its own decorations; a block's members follow
    // the block's location unless they carry their own.
    bool place(const Placement& placement, uint32_t type, const Decorations& decorations,
               const std::unordered_map<uint32_t, Decorations>* members) const
    {
        const auto found = types_.find(type);
        if (found != types_.end() && found->second.opcode == op::typeStruct && members) {
            // Kept in 64 bits because a location near 2^32 plus a member's size would wrap in 32.
            // For a block at location 2 with a mat4 and a vec4, the mat4 takes 2 to 5 and the vec4
            // lands on 6.
            uint64_t next = decorations.location;
            bool placed = decorations.hasLocation;
            const std::vector<uint32_t>& memberTypes = found->second.operands;
            for (uint32_t i = 0; i < memberTypes.size(); ++i) {
                const auto member = members->find(i);
                const Decorations memberDecorations = member == members->end() ? Decorations{} : member->second;
                // Skipped before next is touched, so a built-in member takes no location from
                // those after it.
                if (memberDecorations.builtIn)
                    continue;
                // A member's own location also moves the members that follow it, until another one
                // carries its own.
                if (memberDecorations.hasLocation) {
                    next = memberDecorations.location;
                    placed = true;
                }
                if (!placed)
                    continue;   // no location to check: the linker assigns one
                Decorations at = memberDecorations;
                at.hasLocation = true;
                // The cap concerns only the copy in the decorations; fits() judges by the full
                // 64-bit value in its last argument.
                at.location = static_cast<uint32_t>(std::min<uint64_t>(next, UINT32_MAX));
                if (!fits(placement, memberTypes[i], at, next))
                    return false;
                std::unordered_set<uint32_t> visiting;
                next += locationsOf(memberTypes[i], visiting);
            }
            return true;
        }
        // Without a location there is nothing to measure, and a Component decoration alone is not
        // looked at either.
        if (!decorations.hasLocation)
            return true;
        return fits(placement, type, decorations, decorations.location);
    }

    // Compares the first location after the variable with the limit, which is a count: with 16
    // locations a vec4 at 15 ends at 16 and passes, while a mat4 at 14 ends at 18 and fails.
    bool fits(const Placement& placement, uint32_t type, const Decorations& decorations, uint64_t location) const
    {
        std::unordered_set<uint32_t> visiting;
        const uint64_t end = location + locationsOf(type, visiting);
        if (end > placement.limit) {
            *placement.message =
                locationBeyondLimitMessage(placement.kind, nameOf(placement.variable), location, end, placement.limit);
            return false;
        }
        if (decorations.hasComponent) {
            const uint32_t components = componentsOf(type);
            // The first test also keeps the sum from wrapping. A vec3 at component 1 ends at 4 and
            // fits; at component 2 it ends at 5 and does not. For arrays and matrices components
            // is 0, so only the first test applies.
            if (decorations.component >= 4 || (components != 0 && decorations.component + components > 4)) {
                *placement.message =
                    componentBeyondLocationMessage(placement.kind, nameOf(placement.variable), decorations.component);
                return false;
            }
        }
        return true;
    }

    // Names are optional in SPIR-V, so an unnamed variable appears by its id, as in %12.
    std::string nameOf(uint32_t id) const
    {
        const auto found = names_.find(id);
        if (found != names_.end() && !found->second.empty())
            return "\"" + found->second + "\"";
        return "%" + std::to_string(id);
    }

    std::unordered_map<uint32_t, std::string> names_;
    std::unordered_map<uint32_t, Instruction> types_;
    std::unordered_map<uint32_t, uint32_t> constants_;
    std::unordered_map<uint32_t, Variable> variables_;
    std::unordered_map<uint32_t, Decorations> decorations_;
    std::unordered_map<uint32_t, std::unordered_map<uint32_t, Decorations>> memberDecorations_;
    std::vector<uint32_t> interface_;
};

} // namespace

// Patch is decided before the direction: per-patch inputs and outputs share one limit.
uint32_t locationLimitOf(const StageInterfaceLimits& limits, bool input, bool patch)
{
    return patch ? limits.patchLocations : (input ? limits.inputLocations : limits.outputLocations);
}

const char* interfaceKindOf(bool input, bool patch)
{
    return patch ? (input ? "per-patch input" : "per-patch output") : (input ? "input" : "output");
}

// end counts the locations needed from 0 on, so a mat4 at location 14 "needs 18 locations".
std::string locationBeyondLimitMessage(const char* kind, const std::string& name, uint64_t location, uint64_t end,
                                       uint32_t limit)
{
    return "Stage " + std::string(kind) + " " + name + " at location " + std::to_string(location) + " needs " +
           std::to_string(end) + " locations; the device has " + std::to_string(limit) + ".";
}

std::string componentBeyondLocationMessage(const char* kind, const std::string& name, uint32_t component)
{
    return "Stage " + std::string(kind) + " " + name + " at component " + std::to_string(component) +
           " does not fit in its location's four components.";
}

bool validateSpirvModule(const std::vector<uint32_t>& module, SpirvClient client, std::string* message) noexcept
{
    try {
        // swapped has to live as long as words, which may refer to it.
        const std::vector<uint32_t> swapped = swappedToHostOrder(module);
        const std::vector<uint32_t>& words = swapped.empty() ? module : swapped;
        const spv_target_env environment =
            client == SpirvClient::OpenGL ? universalEnvironmentOf(words) : SPV_ENV_VULKAN_1_0;
        spvtools::SpirvTools tools(environment);
        std::string firstError;
        // SPIRV-Tools gives the more severe levels the lower numbers, so the comparison takes
        // errors and fatal messages and leaves warnings out. firstError is held by reference, so
        // both passes write to the same string.
        tools.SetMessageConsumer([&firstError](spv_message_level_t level, const char*, const spv_position_t&,
                                               const char* text) {
            if (level <= SPV_MSG_ERROR && firstError.empty())
                firstError = text ? text : "";
        });
        // Names in messages cost a third of the validation; only a refused module needs them, so it is
        // validated a second time for its message.
        spvtools::ValidatorOptions options;
        options.SetFriendlyNames(false);
        if (tools.Validate(words.data(), words.size(), options)) {
            message->clear();
            return true;
        }
        // The text of the first pass would otherwise count as the first error and hide the one
        // with names.
        firstError.clear();
        options.SetFriendlyNames(true);
        tools.Validate(words.data(), words.size(), options);
        *message = firstError.empty() ? "The SPIR-V validator refused the module." : firstError;
        return false;
    } catch (...) {
        *message = "The SPIR-V module could not be validated.";
        return false;
    }
}

bool spirvExecutionModelOf(kavo_shader_stage stage, uint32_t* model) noexcept
{
    // The stage is used as an index below, so it is checked first; model stays untouched when it
    // is refused.
    if (stage < 0 || stage >= KAVO_SHADER_STAGE_COUNT)
        return false;
    *model = executionModels[stage];
    return true;
}

bool checkStageInterfaceLocations(const std::vector<uint32_t>& words, kavo_shader_stage stage,
                                  const StageInterfaceLimits& limits, std::string* message) noexcept
{
    // Returns before message is touched, while the pass at the end clears it.
    if (stage < 0 || stage >= KAVO_SHADER_STAGE_COUNT)
        return true;
    try {
        const std::vector<uint32_t> swapped = swappedToHostOrder(words);
        const InterfaceReader reader(swapped.empty() ? words : swapped, executionModels[stage]);
        // Stops at the first variable that does not fit, so the message names one even when
        // several are too high.
        for (uint32_t id : reader.interfaceIds()) {
            if (!reader.check(id, stage, limits, message))
                return false;
        }
        message->clear();
        return true;
    } catch (...) {
        *message = "The stage interface of the SPIR-V module could not be read.";
        return false;
    }
}

} // namespace KavoCommon
