// The identities under which the control, its interfaces and its property page are known.
#pragma once

namespace tespview::identity {

inline constexpr const char kControlClsid[] = "{3C9E41A7-0D52-4B86-A1F3-7E20C64B95D8}";
inline constexpr const char kCoclassName[] = "TespSDKView";
inline constexpr const char kProgId[] = "Tamsk.TespSdkViewer.1";
inline constexpr const char kVersionIndependentProgId[] = "Tamsk.TespSdkViewer";

inline constexpr const char kTypeLibName[] = "TespSDKViewLib";
inline constexpr const char kTypeLibId[] = "{A7D05E13-62BC-4F09-8E41-1B93C2F7D066}";
inline constexpr const char kTypeLibVersion[] = "1.0";
inline constexpr const char kTypeLibLocale[] = "409";

inline constexpr const char kDispatchName[] = "_DTespSDKView";
inline constexpr const char kDispatchIid[] = "{E14B7A90-5C26-4D3F-B8A5-09F6D21C3E7A}";
inline constexpr const char kEventsName[] = "_DTespSDKViewEvents";
inline constexpr const char kEventsIid[] = "{0F6D2C84-9A31-4E5B-87C0-D4A9B1E5F213}";

inline constexpr const char kPropPageClsid[] = "{B58A3F0C-7E14-4A92-9D67-2C01E8F4A5B9}";

// Set client site first, invisible at run time, activate when visible, inside-out, cannot
// link inside, recompose on resize.
inline constexpr unsigned kMiscStatus = 0x20591;

}  // namespace tespview::identity
