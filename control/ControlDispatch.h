// The control's dispatch table: every member of _DTespSDKView bound to CPLCtrlCtrl.
#pragma once

#include <string>

#include "platform/Dispatch.h"

namespace tespview {

class CPLCtrlCtrl;
using ControlTable = platform::DispatchTable<CPLCtrlCtrl>;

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
