// The part of a control that the framework keeps: modified flag, extent and stock properties.
#pragma once

#include <cstdint>

#include "platform/PropertyExchange.h"

namespace tespview::platform {

class ControlBase {
  public:
    ControlBase() = default;
    ControlBase(const ControlBase&) = delete;
    ControlBase& operator=(const ControlBase&) = delete;
    virtual ~ControlBase() = default;

    // Set by setters of persistent values, cleared by the container after it saved.
    bool isModified() const { return modified_; }
    void setModifiedFlag(bool modified = true) { modified_ = modified; }

    // The control's size in its container, in pixels.
    int32_t extentWidth() const { return extentWidth_; }
    int32_t extentHeight() const { return extentHeight_; }
    void setExtent(int32_t width, int32_t height) {
        extentWidth_ = width;
        extentHeight_ = height;
    }

  protected:
    // Exchanges the format version (major << 16 | minor) and the framework's own properties;
    // a control calls this before exchanging its own. Returns the version read or written.
    uint32_t exchangeStockProps(PropertyExchange& px, uint32_t version) {
        uint32_t v = version;
        px.exchange("_version", v);
        px.exchange("_extentX", extentWidth_);
        px.exchange("_extentY", extentHeight_);
        return v;
    }

  private:
    bool modified_ = false;
    int32_t extentWidth_ = 200;
    int32_t extentHeight_ = 40;
};

}  // namespace tespview::platform
