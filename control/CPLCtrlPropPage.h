// CPLCtrlPropPage: the control's one property page, a caption and a placeholder text.
#pragma once

#include <string>

#include "control/ControlIdentity.h"
#include "resources/StringTable.h"

namespace tespview {

class CPLCtrlPropPage {
  public:
    static constexpr const char* kClsid = identity::kPropPageClsid;
    static constexpr int kDialogId = 200;
    // The dialog's size in dialog units.
    static constexpr int kDialogWidth = 250;
    static constexpr int kDialogHeight = 62;

    std::string caption() const {
        const char* t =
            resources::loadString(resources::Language::English, resources::kPropPageCaptionId);
        return t != nullptr ? t : "";
    }
    // The page offers no fields, so it exchanges no properties.
    int fieldCount() const { return 0; }
};

// The property pages the control lists: this one only.
inline constexpr const char* kControlPropertyPages[] = {CPLCtrlPropPage::kClsid};

}  // namespace tespview
