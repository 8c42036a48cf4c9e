// The plain libcurl peers' way into a session: collecting replies and opening the session.
#pragma once

#include <curl/curl.h>

#include <string>

namespace tespview::bench {

// The write callback: appends the reply's bytes to the std::string given as its data.
inline size_t appendBody(char* p, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

// Sets c up to collect each reply into body, with a time-out, and opens a session with
// OpenCameraServer plus query (such as "?image_size=640x480") on the server at base, the
// command prefix. The session's connection_id value; empty when the open failed.
inline std::string curlOpenSession(CURL* c, const std::string& base, const std::string& query,
                                   std::string& body, long timeoutSeconds) {
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_URL, (base + "OpenCameraServer" + query).c_str());
    body.clear();
    if (curl_easy_perform(c) != CURLE_OK) {
        return "";
    }
    const std::string key = "connection_id=";
    const auto at = body.find(key);
    if (at == std::string::npos) {
        return "";
    }
    const auto value = at + key.size();
    return body.substr(value, body.find_first_of("\r\n", value) - value);
}

}  // namespace tespview::bench
