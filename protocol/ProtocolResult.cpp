// Mapping of server results, HTTP statuses and protocol results.
#include "protocol/ProtocolResult.h"

namespace tespview::protocol {

// A code without a case counts as success, so a further failure code goes unnoticed until it is
// listed here. These numbers do not map as HTTP statuses do: 401 is kResultServer here but
// kResultNeedAuth in MapHttpStatus.
ProtocolResult MapServerStatus(int32_t serverStatus) {
    switch (serverStatus) {
        case 301:
            return kResultNoControlRight;
        case 302:
        case 303:
        case 402:
        case 403:
        case 406:
            return kResultSetting;
        case 401:
        case 407:
        case 500:
            return kResultServer;
        case 501:
            return kResultSessionClosed;
        case 503:
            return kResultTooManyClients;
        case 504:
            return kResultRestrictedHost;
        case 507:
        case 508:
            return kResultServiceTime;
        // The added bit keeps two meanings of 403 apart: plain 403 is kResultSetting, while
        // 0x10000000 + 403 is kResultInvalidPriority.
        case kPriorityResultBit + 403:
            return kResultInvalidPriority;
        case kPriorityResultBit + 408:
            return kResultConflictPriority;
        default:
            return kResultOk;
    }
}

ProtocolResult MapHttpStatus(int32_t httpStatus) {
    switch (httpStatus) {
        case 401:
            return kResultNeedAuth;
        case 403:
            return kResultRestrictedHost;
        case 404:
            return kResultNotFound;
        default:
            return kResultOk;
    }
}

TespvError_t ToErrorCode(ProtocolResult result) {
    switch (result) {
        case kResultOk:
            return tespvErrorOK;
        case kResultNeedAuth:
            return tespvErrorNeedAuth;
        case kResultSessionClosed:
            return tespvErrorSessionClosed;
        case kResultTooManyClients:
            return tespvErrorTooManyClients;
        case kResultSetting:
            return tespvErrorSetting;
        case kResultRestrictedHost:
            return tespvErrorRestrictedHost;
        case kResultServiceTime:
            return tespvErrorServiceTime;
        case kResultServer:
            return tespvErrorServer;
        case kResultNoControlRight:
            return tespvErrorNoControlRight;
        case kResultInvalidPriority:
            return tespvErrorInvalidPriority;
        case kResultConflictPriority:
            return tespvErrorConflictPriority;
        // kResultFailed and kResultNotFound have no case and end here, as does any positive value.
        // A query that returns a count must therefore have its success told apart before the value
        // is passed in.
        default:
            return tespvErrorConnect;
    }
}

}  // namespace tespview::protocol
