// Inside the module: from a dispatch pointer handed out by the factory back to its control.
#pragma once

#include "tespview/ModuleApi.h"

namespace tespview {
class CPLCtrlCtrl;
}

namespace tespview::module {

// The control behind a dispatch pointer of this module, or null for any other pointer.
CPLCtrlCtrl* controlOf(TvDispatch* dispatch);

}  // namespace tespview::module
