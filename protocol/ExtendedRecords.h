// Records of the extended queries (abilities, speed tables, panorama, contacts, system,
// camera-server, video and client information) and their parsers.
#pragma once

#include <cstdint>

#include "protocol/ProtocolResult.h"

namespace tespview::protocol {

// Flags are 1 when the key's line says "available". Text fields are NUL-padded and left
// unterminated when the value fills them; they are cleared when their line is missing.
struct CameraInfoEx {
    int32_t farFixedFocus;
    int32_t domeFocus;
    int32_t oneShotFocus;
    int32_t shutterEx;
    int32_t apertureEx;
    int32_t gainEx;
    int32_t manualEx;
    int32_t autoSlowShutterEx;
    int32_t nightMode;
    int32_t digitalZoom;
    int32_t irisMin;
    int32_t irisMax;
    int32_t irisRes;
    int32_t gainMin;
    int32_t gainMax;
    int32_t gainRes;
    int32_t digitalZoomBoundary;
    int32_t shutterSpeed[15];  // shutter_speed_1 to shutter_speed_15
    int32_t slowShutterBoundary;
};

// Point speeds (moves to a position) and direction speeds (continuous moves) with ranges.
struct PtzSpeedTable {
    int32_t pointP;
    int32_t pointPMin;
    int32_t pointPMax;
    int32_t directionP;
    int32_t directionPMin;
    int32_t directionPMax;
    int32_t pointT;
    int32_t pointTMin;
    int32_t pointTMax;
    int32_t directionT;
    int32_t directionTMin;
    int32_t directionTMax;
    int32_t pointZ;
    int32_t pointZMin;
    int32_t pointZMax;
    int32_t directionZ;
    int32_t directionZMin;
    int32_t directionZMax;
    int32_t allowDiagonalMove;
};

struct PanoramaInfoEx {
    int32_t panoLeft;
    int32_t panoTop;
    int32_t panoWidth;
    int32_t panoHeight;
    int32_t imageWidth;
    int32_t imageHeight;
    int32_t imageQuality;
    int32_t imageSize;
    char dateAndTime[64];
    int32_t year;
    int16_t month;
    int16_t dayOfWeek;
    int16_t day;
    int16_t hour;
    int16_t minute;
    int16_t second;
    int32_t timeZone;
};

// Contacts keyed "d1=" ... "o8="; 0 when a line is missing.
struct ExternalIoValues {
    int16_t motion[8];   // d1 to d8
    int16_t inputs[8];   // i1 to i8
    int16_t outputs[8];  // o1 to o8
};

struct IoConfigRecord {
    int32_t inputCount;  // "io=" inputs/outputs
    int32_t outputCount;
    int32_t motionDetection;
    ExternalIoValues values;
};

struct VideoInfo {
    int32_t imageWidth;
    int32_t imageHeight;
    int32_t imageQuality;
    char compressionType[8];
    int16_t videoInput;
    int16_t frameRate;
};

struct SystemInfo {
    char version[64];
    char appletDownloading[16];
    char downloadRoot[16];
    char appletLocation[16];
    char clientSessionMode[64];
    int32_t connectionTimeLimit;
    int32_t numberOfActiveClients;
    int32_t numberOfActiveCameraServers;
    int32_t totalNumberOfClients;
    char cameraControlScheduling[16];
    char startTime[64];
    char serverStatusText[32];
};

struct CameraServerInfo {
    char dateAndTime[64];
    char vcHost[32];
    int32_t vcPort;
    char ccHost[32];
    int32_t ccPort;
    char modelNumber[64];
    char firmVersion[64];
    int32_t numberOfAvailableCameras;
    int32_t videoSources;
    int32_t numberOfImageSizes;
};

// One picture size the server offers.
struct ImageSizeEntry {
    int32_t width;
    int32_t height;
    int32_t quality;
};

// One connected client of the server.
struct ClientInfo {
    int32_t activeClients;
    char protocol[32];
    char connectionId[64];
    char clientAddress[32];
    int32_t elapsedTime;
    char frameRate[8];
    int32_t videoInput;
};

void ParseCameraInfoEx(char* body, int32_t length, CameraInfoEx& info);
void ParsePtzSpeedTable(char* body, int32_t length, PtzSpeedTable& table);
void ParsePanoramaInfoEx(char* body, int32_t length, PanoramaInfoEx& info);
void ParseExternalIoValues(char* body, int32_t length, ExternalIoValues& values);
void ParseIoConfig(char* body, int32_t length, IoConfigRecord& config);
void ParseVideoInfo(char* body, int32_t length, VideoInfo& info);
void ParseSystemInfo(char* body, int32_t length, SystemInfo& info);
void ParseCameraServerInfo(char* body, int32_t length, CameraServerInfo& info);

// The n-th picture size (n from 1): 0, or -5 when the reply has no n-th "image_size=" line.
ProtocolResult ParseImageSizeEntry(char* body, int32_t length, int32_t n, ImageSizeEntry& entry);

// Client list: writes the active-client count when asked; then, when a client record is given,
// the n-th client's block (from its "protocol=" line to the next): 0, or -5 when it is missing.
ProtocolResult ParseClientList(char* body, int32_t length, int32_t* count, int32_t n,
                               ClientInfo* client);

}  // namespace tespview::protocol
