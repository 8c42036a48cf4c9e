"""The control's public enumerations, by the names of its interface description."""

# TespvOpPT_t
tespvOpPTStop = 0
tespvOpPTLeft = 1
tespvOpPTRight = 2
tespvOpPTUp = 3
tespvOpPTDown = 4
tespvOpPTUpLeft = 5
tespvOpPTUpRight = 6
tespvOpPTDownLeft = 7
tespvOpPTDownRight = 8

# TespvOpZoom_t
tespvOpZoomStop = 0
tespvOpZoomIn = 1
tespvOpZoomOut = 2

# TespvFocusMode_t
tespvFocusAuto = 0
tespvFocusManual = 1
tespvFocusFarFix = 2
tespvFocusDome = 3
tespvFocusOneShot = 4

# TespvOpFocus_t
tespvOpFocusStop = 0
tespvOpFocusNear = 1
tespvOpFocusFar = 2

# TespvError_t
tespvErrorOK = 0
tespvErrorServer = 1
tespvErrorSetting = 2
tespvErrorMode = 3
tespvErrorConnect = 10
tespvErrorNeedAuth = 11
tespvErrorSessionClosed = 12
tespvErrorTooManyClients = 13
tespvErrorNoControlRight = 14
tespvErrorRestrictedHost = 15
tespvErrorServiceTime = 16
tespvErrorLowPriority = 17
tespvErrorInvalidProperty = 20
tespvErrorInvalidHost = 21
tespvErrorInvalidUser = 22
tespvErrorInvalidPasswd = 23
tespvErrorInvalidPriority = 24
tespvErrorInvalidAcceptPort = 29
tespvErrorConflictPriority = 30
tespvErrorFile = 50
tespvErrorDiskFull = 51
tespvErrorOver2GB = 52
tespvErrorCodec = 60
tespvErrorCodecBusy = 61
tespvErrorError = -1

# TespvSessionStat_t
tespvSessionOpen = 10
tespvSessionControlOK = 11
tespvSessionControlWait = 12
tespvSessionClose = 13

# TespvNoticeSession_t
tespvNoticeSessionOpen = 10
tespvNoticeControlOK = 11
tespvNoticeControlWait = 12
tespvNoticeControlLost = 13
tespvNoticeSessionClose = 14
tespvNoticeSessionAbort = 15
tespvNoticeSessionFail = 16
tespvNoticeControlReject = 101

# TespvNoticeCamera_t
tespvNoticeCamSelect = 20
tespvNoticeCamChange = 21
tespvNoticePTZBChange = 22

# TespvNoticeIO_t
tespvNoticeIOInputChange = 30
tespvNoticeIOMotionDetectChange = 31
tespvNoticeIOOutputChange = 32

# TespvAviSupport_t
tespvAviNone = 0
tespvAviIndeo = 1
tespvAviMpeg4 = 2

# TespvOpCam_t
tespvNoop = 2147483647

# TespvPTSpeed_t
tespvPTDefault = 0
tespvPTSlow = 1
tespvPTNormal = 2
tespvPTFast = 3

# TespvZoomSpeed_t
tespvZoomDefault = 0
tespvZoomSlow = 1
tespvZoomFast = 2

# TespvImageSize_t
tespvImageSizeDefault = 0
tespvImageSizeSmall = 1
tespvImageSizeMedium = 2
tespvImageSizeLarge = 3

# TespvAESet_t
tespvAENone = 0
tespvAELow = 1
tespvAEMedium = 2
tespvAEHigh = 3

# TespvAviOption_t
tespvAviOptionNone = 0
tespvAviOptionExpand640 = 1
tespvAviOptionShowTime = 2
tespvAviOptionSafe2GBCheck = 4

# TespvMode_t
tespvModeNone = 0
tespvModeNoVideo = 1

# TespvWBSet_t
tespvWBAuto = 0
tespvWBLock = 1
tespvWBFluorescent_l = 2
tespvWBFluorescent_h = 3
tespvWBMercury = 4
tespvWBSodium = 5
tespvWBHalogen = 6
tespvWBOneShot = 7
tespvWBManual = 8
tespvWBHighSpeedAdjust = 9

# TespvShutSpd_t
tespvSSAuto = 0
tespvSS_60 = 1
tespvSS_100 = 2
