// Test-only exports of the probe module: fire a control's events as the session engine will.
#include "control/CPLCtrlCtrl.h"
#include "control/ModuleObjects.h"

extern "C" {

TV_EXPORT uint32_t TvProbeFireNoticeSession(TvDispatch* d, int32_t eventId, int32_t info) {
    tespview::CPLCtrlCtrl* c = tespview::module::controlOf(d);
    if (c == nullptr)
        return TV_E_INVALIDARG;
    c->fireNoticeSession(eventId, info);
    return TV_S_OK;
}

TV_EXPORT uint32_t TvProbeFireNoticeAviFinished(TvDispatch* d, int16_t code, const char* path) {
    tespview::CPLCtrlCtrl* c = tespview::module::controlOf(d);
    if (c == nullptr)
        return TV_E_INVALIDARG;
    c->fireNoticeAviFinished(code, path != nullptr ? tespview::Text(path) : std::nullopt);
    return TV_S_OK;
}
}
