// The web viewer's page, embedded at build time from tools/tespview/web/.
#pragma once

#include <cstddef>

namespace tespview::tool::serve {

struct WebAsset {
    const char* name;  // file name in web/, e.g. "app.js"
    const char* contentType;
    const unsigned char* data;
    std::size_t size;
};

extern const WebAsset kWebAssets[];
extern const std::size_t kWebAssetCount;

}  // namespace tespview::tool::serve
