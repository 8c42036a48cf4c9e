// Parsers of the extended query replies.
#include "protocol/ExtendedRecords.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "protocol/ReplyLines.h"

namespace tespview::protocol {

namespace {

// FindLine leaves the line terminated and LineLength stops at that end, so the word is looked for
// in this line alone and a following line cannot supply it.
int32_t flagValue(char* body, int32_t length, const char* key) {
    const char* line = FindLine(body, length, key);
    if (line == nullptr)
        return 0;
    return std::string_view(line, LineLength(line)).find("available") != std::string_view::npos ? 1
                                                                                                : 0;
}

// IntValue clamps to 32 bits, and the casts then keep the low 16 bits without clamping again:
// 65535 is stored as -1 and 70000 as 4464.
int16_t shortValue(char* body, int32_t length, const char* key) {
    return static_cast<int16_t>(static_cast<uint16_t>(IntValue(body, length, key)));
}

// N is deduced from the array, so the size handed to CopyValue matches the field; a plain pointer
// does not compile here. A value of N or more ASCII characters leaves no NUL, so readers must
// bound their access by the field's size.
template <std::size_t N>
void textValue(char* body, int32_t length, const char* key, char (&field)[N]) {
    CopyValue(body, length, key, field, N, 1);
}

}  // namespace

// Each key is searched from the start of the body, so the order of the reply's lines does not
// matter. Every field is assigned, with 0 for a missing line, so the record needs no clearing
// first. Without its '=', "digital_zoom" would also match a "digital_zoom_boundary=" line.
void ParseCameraInfoEx(char* body, int32_t length, CameraInfoEx& info) {
    info.farFixedFocus = flagValue(body, length, "far_fixed_focus=");
    info.domeFocus = flagValue(body, length, "dome_focus=");
    info.oneShotFocus = flagValue(body, length, "one_shot_focus=");
    info.shutterEx = flagValue(body, length, "shutter_ex=");
    info.apertureEx = flagValue(body, length, "aperture_ex=");
    info.gainEx = flagValue(body, length, "gain_ex=");
    info.manualEx = flagValue(body, length, "manual_ex=");
    info.autoSlowShutterEx = flagValue(body, length, "auto_slow_shutter_ex=");
    info.nightMode = flagValue(body, length, "night_mode=");
    info.digitalZoom = IntValue(body, length, "digital_zoom=");
    info.irisMin = IntValue(body, length, "iris_min=");
    info.irisMax = IntValue(body, length, "iris_max=");
    info.irisRes = IntValue(body, length, "iris_res=");
    info.gainMin = IntValue(body, length, "gain_min=");
    info.gainMax = IntValue(body, length, "gain_max=");
    info.gainRes = IntValue(body, length, "gain_res=");
    info.digitalZoomBoundary = IntValue(body, length, "digital_zoom_boundary=");
    // The reply counts from 1 and the array from 0: "shutter_speed_15=" goes to shutterSpeed[14].
    // That longest key takes 17 characters and a NUL, which fits the buffer.
    for (int k = 0; k < 15; ++k) {
        char key[24];
        std::snprintf(key, sizeof key, "shutter_speed_%d=", k + 1);
        info.shutterSpeed[k] = IntValue(body, length, key);
    }
    info.slowShutterBoundary = IntValue(body, length, "slow_shutter_boundary=");
}

void ParsePtzSpeedTable(char* body, int32_t length, PtzSpeedTable& table) {
    // Each row ties a reply key to the member it fills. A field added to the record needs a row
    // here, or it keeps whatever the caller's record held.
    static const struct {
        const char* key;
        int32_t PtzSpeedTable::*field;
    } fields[] = {
        {"point_p=", &PtzSpeedTable::pointP},
        {"point_p_min=", &PtzSpeedTable::pointPMin},
        {"point_p_max=", &PtzSpeedTable::pointPMax},
        {"direction_p=", &PtzSpeedTable::directionP},
        {"direction_p_min=", &PtzSpeedTable::directionPMin},
        {"direction_p_max=", &PtzSpeedTable::directionPMax},
        {"point_t=", &PtzSpeedTable::pointT},
        {"point_t_min=", &PtzSpeedTable::pointTMin},
        {"point_t_max=", &PtzSpeedTable::pointTMax},
        {"direction_t=", &PtzSpeedTable::directionT},
        {"direction_t_min=", &PtzSpeedTable::directionTMin},
        {"direction_t_max=", &PtzSpeedTable::directionTMax},
        {"point_z=", &PtzSpeedTable::pointZ},
        {"point_z_min=", &PtzSpeedTable::pointZMin},
        {"point_z_max=", &PtzSpeedTable::pointZMax},
        {"direction_z=", &PtzSpeedTable::directionZ},
        {"direction_z_min=", &PtzSpeedTable::directionZMin},
        {"direction_z_max=", &PtzSpeedTable::directionZMax},
        {"allow_diagonal_move=", &PtzSpeedTable::allowDiagonalMove},
    };
    for (const auto& f : fields)
        table.*(f.field) = IntValue(body, length, f.key);
}

// The date text and the separate fields from year to second come from different lines and are not
// checked against each other.
void ParsePanoramaInfoEx(char* body, int32_t length, PanoramaInfoEx& info) {
    info.panoLeft = IntValue(body, length, "pano_left=");
    info.panoTop = IntValue(body, length, "pano_top=");
    info.panoWidth = IntValue(body, length, "pano_width=");
    info.panoHeight = IntValue(body, length, "pano_height=");
    info.imageWidth = IntValue(body, length, "image_width=");
    info.imageHeight = IntValue(body, length, "image_height=");
    info.imageQuality = IntValue(body, length, "image_quality=");
    info.imageSize = IntValue(body, length, "image_size=");
    textValue(body, length, "date_and_time=", info.dateAndTime);
    info.year = IntValue(body, length, "year=");
    info.month = shortValue(body, length, "month=");
    info.dayOfWeek = shortValue(body, length, "day_of_week=");
    info.day = shortValue(body, length, "day=");
    info.hour = shortValue(body, length, "hour=");
    info.minute = shortValue(body, length, "minute=");
    info.second = shortValue(body, length, "second=");
    info.timeZone = IntValue(body, length, "time_zone=");
}

void ParseExternalIoValues(char* body, int32_t length, ExternalIoValues& values) {
    // groups and letters are paired by index, so their order must agree: with g = 2 and k = 7 the
    // key is "o8=" and the value goes to outputs[7].
    int16_t* groups[3] = {values.motion, values.inputs, values.outputs};
    const char letters[3] = {'d', 'i', 'o'};
    for (int g = 0; g < 3; ++g) {
        for (int k = 0; k < 8; ++k) {
            char key[8];
            std::snprintf(key, sizeof key, "%c%d=", letters[g], k + 1);
            groups[g][k] = shortValue(body, length, key);
        }
    }
}

void ParseIoConfig(char* body, int32_t length, IoConfigRecord& config) {
    // Both counts come from this line: "io=4/2" gives 4 inputs, since parsing stops at the '/',
    // then 2 outputs. A missing line makes io null, which ValueAfter turns into 0 for both. Once
    // the outputs are read the line no longer matches "io=", so a second parse of the same body
    // would not find it.
    char* io = FindLine(body, length, "io=");
    config.inputCount = ValueAfter(io, '=');
    // Second: reading after the '/' cuts the key off the line.
    config.outputCount = ValueAfter(io, '/');
    config.motionDetection = IntValue(body, length, "md=");
    ParseExternalIoValues(body, length, config.values);
}

void ParseVideoInfo(char* body, int32_t length, VideoInfo& info) {
    info.imageWidth = IntValue(body, length, "image_width=");
    info.imageHeight = IntValue(body, length, "image_height=");
    info.imageQuality = IntValue(body, length, "image_quality=");
    textValue(body, length, "compression_type=", info.compressionType);
    info.videoInput = shortValue(body, length, "video_input=");
    // Read as an integer, so a fraction is dropped: "29.97" gives 29. ParseClientList keeps the
    // key of the same name as text.
    info.frameRate = shortValue(body, length, "frame_rate=");
}

// Texts longer than their fields are cut without any report, at 16 bytes for downloadRoot and 64
// for version, for example.
void ParseSystemInfo(char* body, int32_t length, SystemInfo& info) {
    textValue(body, length, "version=", info.version);
    textValue(body, length, "applet_downloading=", info.appletDownloading);
    textValue(body, length, "download_root=", info.downloadRoot);
    textValue(body, length, "applet_location=", info.appletLocation);
    textValue(body, length, "client_session_mode=", info.clientSessionMode);
    info.connectionTimeLimit = IntValue(body, length, "connection_time_limit=");
    info.numberOfActiveClients = IntValue(body, length, "number_of_active_clients=");
    info.numberOfActiveCameraServers = IntValue(body, length, "number_of_active_camera_servers=");
    info.totalNumberOfClients = IntValue(body, length, "total_number_of_clients=");
    textValue(body, length, "camera_control_scheduling=", info.cameraControlScheduling);
    textValue(body, length, "start_time=", info.startTime);
    textValue(body, length, "pnhttp_server_status=", info.serverStatusText);
}

void ParseCameraServerInfo(char* body, int32_t length, CameraServerInfo& info) {
    textValue(body, length, "date_and_time=", info.dateAndTime);
    textValue(body, length, "vc_host=", info.vcHost);
    info.vcPort = IntValue(body, length, "vc_port=");
    textValue(body, length, "cc_host=", info.ccHost);
    info.ccPort = IntValue(body, length, "cc_port=");
    textValue(body, length, "modelNumber=", info.modelNumber);
    textValue(body, length, "firmVersion=", info.firmVersion);
    info.numberOfAvailableCameras = IntValue(body, length, "number_of_available_cameras=");
    info.videoSources = IntValue(body, length, "video_sources=");
    // This is the count the reply states; ParseImageSizeEntry searches for the lines themselves
    // and does not consult it.
    info.numberOfImageSizes = IntValue(body, length, "number_of_image_sizes=");
}

// Pairs the n-th "image_size=" line with the n-th "image_quality=" line, counting each key on its
// own. The entry is untouched when the size line is missing or n is below 1; a missing quality
// line still succeeds, with quality 0.
ProtocolResult ParseImageSizeEntry(char* body, int32_t length, int32_t n, ImageSizeEntry& entry) {
    char* size = FindNthLine(body, length, "image_size=", n);
    if (size == nullptr)
        return kResultSetting;
    // Width must be read before height. From "image_size=640x480" the first call takes 640 and
    // stops at the 'x'; the second takes 480 and overwrites the '=' with NUL. A later search of
    // the same body then skips this line, so the sizes after it are numbered one lower.
    entry.width = ValueAfter(size, '=');
    entry.height = ValueAfter(size, 'x');
    entry.quality = ValueAfter(FindNthLine(body, length, "image_quality=", n), '=');
    return kResultOk;
}

ProtocolResult ParseClientList(char* body, int32_t length, int32_t* count, int32_t n,
                               ClientInfo* client) {
    const int32_t active = IntValue(body, length, "number_of_active_clients=");
    // Written before the client is looked up, so the caller has the count even when the result is
    // -5.
    if (count != nullptr)
        *count = active;
    if (client == nullptr)
        return kResultOk;
    // The stated count limits n: with 2 active clients, n = 3 is refused even if the body holds a
    // third block. Without a count line, active is 0 and every n from 1 up is refused.
    if (active < n)
        return kResultSetting;
    char* start = FindNthLine(body, length, "protocol=", n);
    if (start == nullptr)
        return kResultSetting;
    // Bytes from the block's first line to the end of the body: 380 when the line starts at offset
    // 120 of 500.
    const int32_t rest = length - static_cast<int32_t>(start - body);
    // Starting one byte further on keeps the search from finding this client's own line again. The
    // last client's block runs to the end of the body.
    const char* next = FindLine(start + 1, rest - 1, "protocol=");
    const int32_t blockLength = next == nullptr ? rest : static_cast<int32_t>(next - start);
    client->activeClients = active;
    // Searching only the block keeps clients apart: a key this client lacks gives an empty text or
    // 0, not the next client's value.
    textValue(start, blockLength, "protocol=", client->protocol);
    textValue(start, blockLength, "connection_id=", client->connectionId);
    textValue(start, blockLength, "client_address=", client->clientAddress);
    client->elapsedTime = IntValue(start, blockLength, "elapsed_time=");
    textValue(start, blockLength, "frame_rate=", client->frameRate);
    client->videoInput = IntValue(start, blockLength, "video_input=");
    return kResultOk;
}

}  // namespace tespview::protocol
