// Why talking to a server failed, in words and as the tool's exit status.
//
// The control reports most network failures as one code (error 10, connection failed). After
// such a failure the tool looks for itself, the way a person would: it resolves the name,
// tries the connect, and sends one plain request through the project's transport to see
// whether the peer answers as a camera server (the "tessaline-status:" header).
#pragma once

#include <string>

#include "ViewerOptions.h"
#include "tespview/types.h"

namespace tespview::tool {

struct Verdict {
    int status;           // an exit status of ExitStatus.h
    std::string message;  // what went wrong, naming the address that failed
};

// The verdict on a failure the control reported with error (its text controlText). Errors
// that say it all are judged at once; connection failures, and any failure when lostServer
// (the session was aborted), are looked into as above.
Verdict judgeFailure(const ViewerOptions& o, TespvError_t error, const std::string& controlText,
                     bool lostServer = false);

// Only the looking into: kExitOk when the server answers as a camera server.
Verdict probeServer(const ViewerOptions& o);

// Before a session: kExitOk unless a proxy is asked for whose name does not resolve (the
// control would then go to the camera directly).
Verdict checkProxyName(const ViewerOptions& o);

}  // namespace tespview::tool
