// Dispatch: members described by DISPID, name and types, invoked by id with Variant arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Variant.h"

namespace tespview::platform {

using DispId = int32_t;

enum class InvokeKind { Method, PropertyGet, PropertyPut };

// Outcome of a dispatch call. The values are the status words a container sees at the C
// boundary; every failure except Exception is detected before the object is reached.
enum class DispStatus : uint32_t {
    Ok = 0,
    UnknownName = 0x80020006,      // no member has this name
    MemberNotFound = 0x80020003,   // no member with this id and kind
    BadParamCount = 0x8002000E,    // wrong number of arguments
    TypeMismatch = 0x80020005,     // an argument cannot be coerced to its parameter's type
    Overflow = 0x8002000A,         // an argument does not fit its parameter's type
    SetNotSupported = 0x800A017C,  // a write to a read-only property
    InvalidArgument = 0x80070057,  // the object refused the value
};

const char* dispStatusText(DispStatus status);

struct ParamInfo {
    std::string name;
    VarType type = VarType::Int32;
    std::string typeName;  // shown in the interface description; empty: the type's own name
    bool out = false;      // passed by reference, written by the callee
};

enum class MemberKind { Method, Property };

struct MemberInfo {
    DispId id = 0;
    std::string name;
    // A second name the object's own table knows the member by (found by look-up too).
    std::string alias;
    MemberKind kind = MemberKind::Method;
    VarType type = VarType::Empty;  // property type or method result; Empty: no result
    std::string typeName;
    std::vector<ParamInfo> params;
    bool readOnly = false;
    // The value is a secret (a password): tools that print values do not show it.
    bool secret = false;

    static MemberInfo property(DispId id, std::string name, VarType type, std::string typeName = {},
                               std::string alias = {}) {
        MemberInfo m;
        m.id = id, m.name = std::move(name), m.alias = std::move(alias);
        m.kind = MemberKind::Property, m.type = type, m.typeName = std::move(typeName);
        return m;
    }
    static MemberInfo method(DispId id, std::string name, VarType result,
                             std::vector<ParamInfo> params, std::string typeName = {}) {
        MemberInfo m;
        m.id = id, m.name = std::move(name), m.kind = MemberKind::Method, m.type = result;
        m.typeName = std::move(typeName), m.params = std::move(params);
        return m;
    }
};

// A named interface: its members in the order they were added. Name look-up ignores case.
class InterfaceInfo {
  public:
    InterfaceInfo(std::string name, std::string iid)
        : name_(std::move(name)), iid_(std::move(iid)) {}

    const std::string& name() const { return name_; }
    const std::string& iid() const { return iid_; }
    const std::vector<MemberInfo>& members() const { return members_; }

    // Adds a member; false (and nothing added) when its id or a name is already taken.
    bool add(MemberInfo member);
    const MemberInfo* find(DispId id) const;
    std::optional<DispId> findName(std::string_view name) const;

    // The interface as text: one line per member with id, kind, types and names.
    std::string describe() const;

  private:
    std::string name_;
    std::string iid_;
    std::vector<MemberInfo> members_;
    std::map<DispId, std::size_t> byId_;
    std::map<std::string, DispId> byName_;  // lower-cased
};

// Coerces args to the member's parameters (out-parameters must be by-reference).
// On failure *argError (when given) is the index of the offending argument.
DispStatus coerceArguments(const MemberInfo& member, std::span<const Variant> args,
                           std::vector<Variant>& coerced, unsigned* argError);

// The members of one interface bound to the functions that implement them on a T.
template <class T>
class DispatchTable {
  public:
    using Getter = std::function<Variant(T&)>;
    // Receives the value already coerced to the property's type.
    using Putter = std::function<DispStatus(T&, const Variant&)>;
    // Receives the arguments coerced to the parameter types; out-arguments are ByRef.
    using Method = std::function<DispStatus(T&, std::vector<Variant>&, Variant&)>;

    DispatchTable(std::string name, std::string iid) : info_(std::move(name), std::move(iid)) {}

    // A property; without a putter it is read-only. False when the id or name is taken.
    bool addProperty(MemberInfo info, Getter get, Putter put = nullptr) {
        info.kind = MemberKind::Property;
        info.readOnly = !put;
        DispId id = info.id;
        if (!info_.add(std::move(info)))
            return false;
        entries_[id] = Entry{std::move(get), std::move(put), nullptr};
        return true;
    }

    bool addMethod(MemberInfo info, Method fn) {
        info.kind = MemberKind::Method;
        DispId id = info.id;
        if (!info_.add(std::move(info)))
            return false;
        entries_[id] = Entry{nullptr, nullptr, std::move(fn)};
        return true;
    }

    const InterfaceInfo& info() const { return info_; }
    std::optional<DispId> idOfName(std::string_view name) const { return info_.findName(name); }

    // Invokes a member. Every check is made before obj is touched.
    DispStatus invoke(T& obj, DispId id, InvokeKind kind, std::span<const Variant> args,
                      Variant* result, unsigned* argError = nullptr) const {
        const MemberInfo* m = info_.find(id);
        if (m == nullptr)
            return DispStatus::MemberNotFound;
        const Entry& e = entries_.at(id);
        Variant ignored;
        Variant& out = result != nullptr ? *result : ignored;
        if (m->kind == MemberKind::Method) {
            if (kind != InvokeKind::Method)
                return DispStatus::MemberNotFound;
            std::vector<Variant> coerced;
            DispStatus s = coerceArguments(*m, args, coerced, argError);
            if (s != DispStatus::Ok)
                return s;
            out = Variant();
            return e.method(obj, coerced, out);
        }
        if (kind == InvokeKind::PropertyGet) {
            if (!args.empty())
                return DispStatus::BadParamCount;
            out = e.get(obj);
            return DispStatus::Ok;
        }
        if (kind != InvokeKind::PropertyPut)
            return DispStatus::MemberNotFound;
        if (!e.put)
            return DispStatus::SetNotSupported;
        if (args.size() != 1)
            return DispStatus::BadParamCount;
        Variant value;
        CoerceStatus c = args[0].coerceTo(m->type, value);
        if (c != CoerceStatus::Ok) {
            if (argError != nullptr)
                *argError = 0;
            return c == CoerceStatus::Overflow ? DispStatus::Overflow : DispStatus::TypeMismatch;
        }
        return e.put(obj, value);
    }

  private:
    struct Entry {
        Getter get;
        Putter put;
        Method method;
    };
    InterfaceInfo info_;
    std::map<DispId, Entry> entries_;
};

}  // namespace tespview::platform
