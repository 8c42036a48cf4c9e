/*
 * Keeps an interface's members in one vector, with two maps beside it: id to vector index, and
 * lower-cased name or alias to id. Adding a member fills them together, so a name resolves first
 * to an id and then to its description. That description drives both the text rendering of the
 * interface and the conversion of call arguments, which yields a new argument list or a status
 * saying why the call cannot proceed.
 */
#include "platform/Dispatch.h"

#include <cstdio>

#include "platform/TextConversion.h"

namespace tespview::platform {

const char* dispStatusText(DispStatus status) {
    switch (status) {
        case DispStatus::Ok:
            return "ok";
        case DispStatus::UnknownName:
            return "unknown name";
        case DispStatus::MemberNotFound:
            return "member not found";
        case DispStatus::BadParamCount:
            return "wrong number of arguments";
        case DispStatus::TypeMismatch:
            return "argument type mismatch";
        case DispStatus::Overflow:
            return "argument out of range";
        case DispStatus::SetNotSupported:
            return "property cannot be set";
        case DispStatus::InvalidArgument:
            return "invalid argument";
    }
    // Reached when status holds a number that matches no enumerator, such as one cast from an
    // integer.
    return "unknown status";
}

namespace {
std::string typeText(VarType type, const std::string& typeName) {
    if (!typeName.empty())
        return typeName;
    return type == VarType::Empty ? "void" : varTypeName(type);
}
}  // namespace

bool InterfaceInfo::add(MemberInfo member) {
    // The checks all run before the first write, so a refused member leaves the vector and both
    // maps unchanged.
    if (byId_.count(member.id) != 0 || member.name.empty())
        return false;
    std::string key = asciiLower(member.name);
    std::string aliasKey = asciiLower(member.alias);
    if (byName_.count(key) != 0)
        return false;
    // The alias shares the name map, so it must also differ from its own member's name: "Text"
    // with alias "TEXT" is refused.
    if (!aliasKey.empty() && (aliasKey == key || byName_.count(aliasKey) != 0))
        return false;
    byName_[key] = member.id;
    if (!aliasKey.empty())
        byName_[aliasKey] = member.id;
    // The size before push_back is the new member's index. Indexes stay right when the vector
    // grows, whereas a pointer from find can dangle after a later add.
    byId_[member.id] = members_.size();
    members_.push_back(std::move(member));
    return true;
}

const MemberInfo* InterfaceInfo::find(DispId id) const {
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &members_[it->second];
}

std::optional<DispId> InterfaceInfo::findName(std::string_view name) const {
    auto it = byName_.find(asciiLower(name));
    if (it == byName_.end())
        return std::nullopt;
    return it->second;
}

std::string InterfaceInfo::describe() const {
    std::string out = "dispinterface " + name_ + " " + iid_ + " {\n";
    char id[32];
    for (const MemberInfo& m : members_) {
        // The cast prints a negative id as 32-bit hex: -517 becomes 0xFFFFFDFB.
        std::snprintf(id, sizeof id, "0x%X", static_cast<unsigned>(m.id));
        out += "    [id(";
        out += id;
        out += ")";
        if (m.kind == MemberKind::Property) {
            out += m.readOnly ? ", property, readonly" : ", property";
        }
        if (!m.alias.empty())
            out += ", alias(" + m.alias + ")";
        out += "] " + typeText(m.type, m.typeName) + " " + m.name;
        if (m.kind == MemberKind::Method) {
            out += "(";
            for (std::size_t i = 0; i < m.params.size(); i++) {
                const ParamInfo& p = m.params[i];
                if (i != 0)
                    out += ", ";
                if (p.out)
                    out += "[out] ";
                out += typeText(p.type, p.typeName) + (p.out ? "* " : " ") + p.name;
            }
            out += ")";
        }
        out += ";\n";
    }
    out += "};\n";
    return out;
}

DispStatus coerceArguments(const MemberInfo& member, std::span<const Variant> args,
                           std::vector<Variant>& coerced, unsigned* argError) {
    // A count mismatch leaves coerced and *argError untouched, as no single argument is to blame.
    if (args.size() != member.params.size())
        return DispStatus::BadParamCount;
    coerced.clear();
    coerced.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); i++) {
        const ParamInfo& p = member.params[i];
        if (p.out) {
            if (args[i].type() != VarType::ByRef || args[i].refTarget() == nullptr) {
                if (argError != nullptr)
                    *argError = static_cast<unsigned>(i);
                return DispStatus::TypeMismatch;
            }
            // Passed on unconverted and still ByRef, so the callee can write its result through
            // it.
            coerced.push_back(args[i]);
            continue;
        }
        Variant v;
        CoerceStatus c = args[i].coerceTo(p.type, v);
        if (c != CoerceStatus::Ok) {
            if (argError != nullptr)
                *argError = static_cast<unsigned>(i);
            // Failures other than overflow become a type mismatch. By now coerced holds the
            // arguments before index i.
            return c == CoerceStatus::Overflow ? DispStatus::Overflow : DispStatus::TypeMismatch;
        }
        coerced.push_back(std::move(v));
    }
    return DispStatus::Ok;
}

}  // namespace tespview::platform
