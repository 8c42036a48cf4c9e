// The control's dispatch table: every member of _DTespSDKView bound to CPLCtrlCtrl.
#pragma once

#include <optional>
#include <string>

#include "platform/Dispatch.h"

namespace tespview {

class CPLCtrlCtrl;
using ControlTable = platform::DispatchTable<CPLCtrlCtrl>;

// A text for a result or property value: nullopt becomes a null text.
inline platform::Variant textVariant(const std::optional<std::string>& t) {
    return t ? platform::Variant::fromText(*t) : platform::Variant::nullText();
}

// Adds a read-only property; get(CPLCtrlCtrl&) returns its Variant.
template <class Get>
void addReadOnlyProperty(ControlTable& t, platform::DispId id, const char* name,
                         platform::VarType type, Get get, const char* typeName = "") {
    t.addProperty(platform::MemberInfo::property(id, name, type, typeName),
                  [get](CPLCtrlCtrl& c) { return get(c); });
}

// The table, built once on first use from the member groups listed in buildControlDispatch.
const ControlTable& controlDispatch();

// The type library as text: the library, the coclass and both interfaces with every member's
// DISPID, name and types.
std::string typeLibraryDescription();

// Member groups. A subsystem that adds members to the interface writes one such function
// and adds its call to buildControlDispatch (ControlDispatch.cpp).
void addPropertyMembers(ControlTable& table);
void addTextMembers(ControlTable& table);
void addSessionMembers(ControlTable& table);
void addImageMembers(ControlTable& table);
void addExtendedMembers(ControlTable& table);
void addRecordMembers(ControlTable& table);

}  // namespace tespview
