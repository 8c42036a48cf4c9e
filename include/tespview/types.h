/**
 * @file types.h
 * @brief The enumerations and error codes of the control's interface. Names and values are
 * part of the published interface; at the dispatch interface they travel as 32-bit integers.
 */
#pragma once

#include <cstdint>

/// The control, its C++ face, its decoder and its simulator.
namespace tespview {

/// Pan and tilt directions (OperatePanTilt, OperateCameraEx).
enum TespvOpPT_t : int32_t {
    tespvOpPTStop = 0,       ///< Stop moving.
    tespvOpPTLeft = 1,       ///< Left.
    tespvOpPTRight = 2,      ///< Right.
    tespvOpPTUp = 3,         ///< Up.
    tespvOpPTDown = 4,       ///< Down.
    tespvOpPTUpLeft = 5,     ///< Up and left.
    tespvOpPTUpRight = 6,    ///< Up and right.
    tespvOpPTDownLeft = 7,   ///< Down and left.
    tespvOpPTDownRight = 8,  ///< Down and right.
};

/// Zoom directions (OperateZoom, OperateCameraEx).
enum TespvOpZoom_t : int32_t {
    tespvOpZoomStop = 0,  ///< Stop zooming.
    tespvOpZoomIn = 1,    ///< Zoom in (tele).
    tespvOpZoomOut = 2,   ///< Zoom out (wide).
};

/// Focus modes (SetFocusMode, OperateCamera21, OperateCameraEx).
enum TespvFocusMode_t : int32_t {
    tespvFocusAuto = 0,     ///< Automatic focus.
    tespvFocusManual = 1,   ///< Manual focus.
    tespvFocusFarFix = 2,   ///< Focus fixed far.
    tespvFocusDome = 3,     ///< Dome focus.
    tespvFocusOneShot = 4,  ///< Focus once, then hold.
};

/// Focus directions (OperateFocus, OperateCameraEx).
enum TespvOpFocus_t : int32_t {
    tespvOpFocusStop = 0,  ///< Stop focusing.
    tespvOpFocusNear = 1,  ///< Focus nearer.
    tespvOpFocusFar = 2,   ///< Focus farther.
};

/// Error codes: the `errorCode` property, GetErrorString and GetLiveImageEx. A method that fails
/// returns false, 0, no text or no object and records one of these; GetErrorString gives its text.
enum TespvError_t : int32_t {
    tespvErrorOK = 0,  ///< The last method succeeded, or has not failed yet.
    /// The server failed or was lost (the session is then aborted), or the camera cannot do what
    /// was asked.
    tespvErrorServer = 1,
    /// An argument is out of range or names nothing present, an out-argument is missing, a buffer
    /// is too short, or the server refused a setting.
    tespvErrorSetting = 2,
    /// The `mode` property forbids the method (StartPicture and SaveAsAvi without video).
    tespvErrorMode = 3,
    /// The connection or an exchange with the server failed.
    tespvErrorConnect = 10,
    tespvErrorNeedAuth = 11,  ///< The server asked for authentication.
    /// The method needs an open session and there is none, or the server closed it.
    tespvErrorSessionClosed = 12,
    tespvErrorTooManyClients = 13,  ///< The server has no room for another client.
    /// The method steers the camera and the control does not hold the control right.
    tespvErrorNoControlRight = 14,
    tespvErrorRestrictedHost = 15,  ///< The server refuses this client's host.
    tespvErrorServiceTime = 16,     ///< The server is outside its service hours.
    /// AutoExposure or ManualExposure with a granted priority below 1.
    tespvErrorLowPriority = 17,
    tespvErrorInvalidProperty = 20,  ///< Not produced; it has a text.
    /// OpenSession or RestartSession with an empty `host`.
    tespvErrorInvalidHost = 21,
    /// Authentication is enabled, `user` is empty and `passwd` is not.
    tespvErrorInvalidUser = 22,
    /// Authentication is enabled, `user` is set and `passwd` is empty.
    tespvErrorInvalidPasswd = 23,
    tespvErrorInvalidPriority = 24,    ///< The server refused the requested priority.
    tespvErrorInvalidAcceptPort = 29,  ///< Not produced; it has a text.
    /// The requested priority is in use by another client.
    tespvErrorConflictPriority = 30,
    tespvErrorFile = 50,      ///< The recording file could not be created or written.
    tespvErrorDiskFull = 51,  ///< The disk is almost full during a recording.
    tespvErrorOver2GB = 52,   ///< The recording file would pass 2 GB.
    /// The compressor failed, or a picture's size differs from the recording's.
    tespvErrorCodec = 60,
    tespvErrorCodecBusy = 61,  ///< SaveAsAvi while a recording is running.
    /// An internal failure: a thread, a conversion or the recorder could not be made.
    tespvErrorError = -1,
};

/// The `sessionStatus` property.
enum TespvSessionStat_t : int32_t {
    tespvSessionOpen = 10,         ///< Open, without the camera-control right.
    tespvSessionControlOK = 11,    ///< Open, holding the control right.
    tespvSessionControlWait = 12,  ///< Open, waiting for the control right.
    tespvSessionClose = 13,        ///< No session.
};

/// The first argument of NoticeSession (and of GetNoticeString). 13 here is a lost control right; a
/// closed session is 14.
enum TespvNoticeSession_t : int32_t {
    tespvNoticeSessionOpen = 10,   ///< The session opened.
    tespvNoticeControlOK = 11,     ///< The control right was granted.
    tespvNoticeControlWait = 12,   ///< The request for the control right is queued.
    tespvNoticeControlLost = 13,   ///< The control right was lost.
    tespvNoticeSessionClose = 14,  ///< The session was closed.
    tespvNoticeSessionAbort = 15,  ///< The server was lost; the session ended.
    /// The session could not be opened; `errorCode` says why.
    tespvNoticeSessionFail = 16,
    /// The request for the control right was refused.
    tespvNoticeControlReject = 101,
};

/// The first argument of NoticeCamera.
enum TespvNoticeCamera_t : int32_t {
    tespvNoticeCamSelect = 20,  ///< The camera is being switched.
    tespvNoticeCamChange = 21,  ///< The camera was switched.
    /// The camera was operated (pan, tilt, zoom, back light).
    tespvNoticePTZBChange = 22,
};

/// The first argument of NoticeIO and NoticeIO21.
enum TespvNoticeIO_t : int32_t {
    tespvNoticeIOInputChange = 30,         ///< An external input changed.
    tespvNoticeIOMotionDetectChange = 31,  ///< A motion-detection area changed.
    tespvNoticeIOOutputChange = 32,        ///< An external output changed.
};

/// Recording types of SaveAsAvi.
enum TespvAviSupport_t : int32_t {
    tespvAviNone = 0,   ///< Uncompressed 24-bit rows.
    tespvAviIndeo = 1,  ///< Motion JPEG ("MJPG") on this platform.
    tespvAviMpeg4 = 2,  ///< MPEG-4 version 2 ("MP42").
};

/// The value that leaves a numeric argument of OperateCamera, OperateCamera21 and OperateCameraEx
/// unchanged.
enum TespvOpCam_t : int32_t {
    tespvNoop = 2147483647,  ///< Leave this value as it is.
};

/// Pan and tilt speeds (SetOpPanTiltSpeed).
enum TespvPTSpeed_t : int32_t {
    tespvPTDefault = 0,  ///< The server's default speed.
    tespvPTSlow = 1,     ///< Slow.
    tespvPTNormal = 2,   ///< Normal.
    tespvPTFast = 3,     ///< Fast.
};

/// Zoom speeds (SetOpZoomSpeed).
enum TespvZoomSpeed_t : int32_t {
    tespvZoomDefault = 0,  ///< The server's default speed.
    tespvZoomSlow = 1,     ///< Slow.
    tespvZoomFast = 2,     ///< Fast.
};

/// Picture sizes asked of the server (the `imageSize` property).
enum TespvImageSize_t : int32_t {
    tespvImageSizeDefault = 0,  ///< The server's default size.
    tespvImageSizeSmall = 1,    ///< Small.
    tespvImageSizeMedium = 2,   ///< Medium.
    tespvImageSizeLarge = 3,    ///< Large.
};

/// Back-light compensation levels (BackLightEx).
enum TespvAESet_t : int32_t {
    tespvAENone = 0,    ///< No compensation.
    tespvAELow = 1,     ///< Low.
    tespvAEMedium = 2,  ///< Medium.
    tespvAEHigh = 3,    ///< High.
};

/// Recording options (the `aviOption` property), bit flags combined by OR.
enum TespvAviOption_t : int32_t {
    tespvAviOptionNone = 0,  ///< No option.
    /// Record 640 x 240 pictures stretched to 640 x 480.
    tespvAviOptionExpand640 = 1,
    tespvAviOptionShowTime = 2,  ///< Draw the local time into each frame.
    /// End the recording one largest frame before the file would pass 2 GB.
    tespvAviOptionSafe2GBCheck = 4,
};

/// Session modes (the `mode` property).
enum TespvMode_t : int32_t {
    tespvModeNone = 0,  ///< Live pictures and camera control.
    /// No picture stream: StartPicture and SaveAsAvi fail with tespvErrorMode.
    tespvModeNoVideo = 1,
};

/// White-balance settings (OperateCameraEx, the `white_balance` property).
enum TespvWBSet_t : int32_t {
    tespvWBAuto = 0,             ///< Automatic.
    tespvWBLock = 1,             ///< Locked at the current setting.
    tespvWBFluorescent_l = 2,    ///< Fluorescent light, low.
    tespvWBFluorescent_h = 3,    ///< Fluorescent light, high.
    tespvWBMercury = 4,          ///< Mercury lamp.
    tespvWBSodium = 5,           ///< Sodium lamp.
    tespvWBHalogen = 6,          ///< Halogen lamp.
    tespvWBOneShot = 7,          ///< Adjust once, then hold.
    tespvWBManual = 8,           ///< Manual (red and blue gains).
    tespvWBHighSpeedAdjust = 9,  ///< Fast automatic adjustment.
};

/// Shutter-speed settings (OperateCameraEx).
enum TespvShutSpd_t : int32_t {
    tespvSSAuto = 0,  ///< Automatic.
    tespvSS_60 = 1,   ///< 1/60 s.
    tespvSS_100 = 2,  ///< 1/100 s.
};

}  // namespace tespview
