// Connection settings that an open or restart copies into the session context.
#pragma once

#include <cstdint>
#include <string>

namespace tespview::engine {

// Values as the control's properties hold them; the control applies its range rules before
// storing them here. Read when a session opens or restarts, never while it runs.
struct SessionSettings {
    std::string host;
    int32_t port = 80;
    std::string user;
    std::string passwd;
    bool enableAuth = true;
    std::string userAgent = "Tesp-SDKViewer/001";
    bool enableProxy = true;
    std::string proxyHost;
    int32_t proxyPort = 3128;
    int16_t connectTimeout = 30;  // seconds; negative leaves the transport's default
    int16_t recvTimeout = 30;     // seconds; also bounds the notice wait
    int32_t imageSize = 0;        // TespvImageSize_t
    int16_t httpVersion = 11;     // 10 or 11
    int16_t priority = 0;         // after an open, the priority the server granted
    int16_t videoChannel = 0;     // after an open with a channel, the server's answer
};

}  // namespace tespview::engine
