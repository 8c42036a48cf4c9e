// Records read from camera replies (camera information, panorama, speeds, contacts) and their
// parsers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tespview::protocol {

// One camera's type, position, ranges and picture settings (GetCameraInfo, notices 41 to 43).
struct CameraInfo {
    char typeText[64];  // NUL-padded, unterminated when full
    int32_t powerOn;
    int32_t cameraId;
    int32_t pan;
    int32_t tilt;
    int32_t zoom;
    int32_t backLight;
    int32_t focusMode;
    int32_t focusValue;
    int16_t panLeftEnd;
    int16_t panRightEnd;
    int16_t tiltUpEnd;
    int16_t tiltDownEnd;
    int16_t zoomWideEnd;
    int16_t zoomTeleEnd;
    int16_t panLeftLimit;
    int16_t panRightLimit;
    int16_t tiltUpLimit;
    int16_t tiltDownLimit;
    int16_t zoomWideLimit;
    int16_t zoomTeleLimit;
    int32_t enabled;
    int32_t viewLeft;
    int32_t viewRight;
    int32_t viewUp;
    int32_t viewDown;
    int32_t viewTele;
    int32_t viewWide;
    int32_t whiteBalance;
    int32_t rGain;
    int32_t bGain;
};

// The 24 contacts: each the number after '=' of the line starting with its key ("i1" ...),
// 0 when that line has no '=', -1 when no line starts with the key.
struct IoStatusSet {
    int16_t inputs[8];   // i1 to i8
    int16_t outputs[8];  // o1 to o8
    int16_t motion[8];   // d1 to d8
};

struct PanoramaInfo {
    int32_t cameraId;
    int32_t panoramaId;
    int32_t imageWidth;
    int32_t imageHeight;
    int32_t imageQuality;
    int32_t left;
    int32_t right;  // left + pano_width, 0 without that line
    int32_t top;
    int32_t bottom;  // top - pano_height, 0 without that line
};

// Direction speeds and their ranges.
struct PtzSpeedInfo {
    int32_t directionP;
    int32_t directionPMin;
    int32_t directionPMax;
    int32_t directionT;
    int32_t directionTMin;
    int32_t directionTMax;
    int32_t directionZ;
    int32_t directionZMin;
    int32_t directionZMax;
};

// Exposure as the camera reports it: 0 for a missing line or an "auto" value.
struct ExposureValues {
    int32_t iris;
    int32_t shutter;
    int32_t gain;
};

// Maintenance counters of a camera.
struct TotalValues {
    int32_t cameraPdTime;
    int32_t platformPdTime;
    int32_t panCount;
    int32_t tiltCount;
};

// Server models recognised from the version text of GetSystemInfo.
enum ServerType : int32_t {
    kServerUnknown = 0,
    kServerQX310 = 1,
    kServerQX320 = 2,
    kServerQX320Ver3 = 3,
    kServerQX210 = 5,
    kServerQX210R = 6,
    kServerQX470 = 7,
    kServerQX550 = 8,
    kServerQX550R = 9,
    kServerOtherModel = 100,
};

// Focus mode of the "focus_mode=" line (0 to 4), 2147483647 when none is reported;
// 0 without a body.
int32_t ParseFocusMode(char* body, int32_t length);
// White balance of the "white_balance=" line (0 to 9), 0 for anything else.
int32_t ParseWhiteBalance(char* body, int32_t length);
// Day/night mode of the "auto_dn=" line: 1 manual, 2 auto1, 3 auto2, else 0.
int32_t ParseDayNight(char* body, int32_t length);

// Fills the record from a camera-information reply. With no body (null, 0) the record is
// reset to zeros. The type text keeps its old content when the reply has no "camera_type=".
int32_t ParseCameraInfo(char* body, int32_t length, CameraInfo& info);

// Only the position fields, as notices 41 and 42 carry them.
void ParseCameraPosition(char* body, int32_t length, CameraInfo& info);

// The 24 contact values by the rule of IoStatusSet.
void ParseIoStatus(char* body, int32_t length, IoStatusSet& contacts);

void ParsePanoramaInfo(char* body, int32_t length, PanoramaInfo& info);
void ParsePtzSpeedInfo(char* body, int32_t length, PtzSpeedInfo& info);

void ParseExposureValues(char* body, int32_t length, ExposureValues& values);
void ParseTotalValues(char* body, int32_t length, TotalValues& values);

// Server model named by a version text (substring tests, longest names first).
ServerType ServerTypeOfVersion(const char* version);

}  // namespace tespview::protocol
