// Parsers of camera information, contacts, panorama and speed replies.
#include "protocol/CameraRecords.h"

#include <cstring>
#include <string_view>

#include "protocol/ReplyLines.h"
#include "tespview/types.h"

namespace tespview::protocol {

namespace {

// A code chosen by which of the quoted line starts the body's line with `key` begins with.
struct Choice {
    // Compared as a prefix, so text after it on the line is ignored.
    const char* lineStart;
    int32_t code;
};

// The table is tried in order and the first entry that begins the line wins, so an entry that
// begins another one would have to come after it. The comparison covers only the entry's own
// length: "auto_dn=auto1" also accepts a line that goes on after the 1.
template <std::size_t N>
int32_t chooseByLine(char* body, int32_t length, const char* key, const Choice (&choices)[N],
                     int32_t otherwise) {
    const char* line = FindLine(body, length, key);
    // A missing line and a line with an unlisted value both end in `otherwise`; callers cannot
    // tell them apart.
    if (line == nullptr)
        return otherwise;
    for (const Choice& c : choices) {
        if (std::strncmp(line, c.lineStart, std::strlen(c.lineStart)) == 0)
            return c.code;
    }
    return otherwise;
}

// The prefix may include the value, as in "back_light=ON", which turns a line into a yes/no test:
// a missing line and any other value both give false.
bool hasLine(char* body, int32_t length, const char* prefix) {
    return FindLine(body, length, prefix) != nullptr;
}

// Keeps the low 16 bits and reads them as signed, so values outside the int16_t range wrap instead
// of saturating: 40000 becomes -25536 and 70000 becomes 4464.
int16_t lowBits(int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}

// Sums of server values wrap instead of overflowing.
int32_t wrappingAdd(int32_t a, int32_t b) {
    // The addition is done unsigned because signed overflow is undefined: 2147483647 + 1 gives
    // -2147483648 here.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrappingSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The view ends with the line, so a word that appears further down the body does not count.
bool lineContains(const char* line, std::string_view word) {
    return std::string_view(line, LineLength(line)).find(word) != std::string_view::npos;
}

}  // namespace

int32_t ParseFocusMode(char* body, int32_t length) {
    // No body counts as auto, while a body without a recognised focus line gives tespvNoop, which
    // no listed mode uses.
    if (body == nullptr || length <= 0)
        return tespvFocusAuto;
    static const Choice modes[] = {
        {"focus_mode=auto", tespvFocusAuto},        {"focus_mode=manual", tespvFocusManual},
        {"focus_mode=far_fix", tespvFocusFarFix},   {"focus_mode=dome", tespvFocusDome},
        {"focus_mode=one_shot", tespvFocusOneShot},
    };
    return chooseByLine(body, length, "focus_mode=", modes, tespvNoop);
}

int32_t ParseWhiteBalance(char* body, int32_t length) {
    if (body == nullptr || length <= 0)
        return tespvWBAuto;
    // No entry here begins another, so their order does not matter; the two fluorescent entries
    // differ only in their last letter.
    static const Choice modes[] = {
        {"white_balance=auto", tespvWBAuto},
        {"white_balance=lock", tespvWBLock},
        {"white_balance=fluorescent_l", tespvWBFluorescent_l},
        {"white_balance=fluorescent_h", tespvWBFluorescent_h},
        {"white_balance=mercury", tespvWBMercury},
        {"white_balance=sodium", tespvWBSodium},
        {"white_balance=halogen", tespvWBHalogen},
        {"white_balance=one_shot", tespvWBOneShot},
        {"white_balance=manual", tespvWBManual},
        {"white_balance=highspeed_adjust", tespvWBHighSpeedAdjust},
    };
    // Unlike the focus mode, an unknown or missing value is reported as auto, so the result does
    // not show whether the camera really said so.
    return chooseByLine(body, length, "white_balance=", modes, tespvWBAuto);
}

int32_t ParseDayNight(char* body, int32_t length) {
    static const Choice modes[] = {
        {"auto_dn=manual", 1},
        {"auto_dn=auto1", 2},
        {"auto_dn=auto2", 3},
    };
    // Without a body the result is the first entry's code, 1, not the 0 that a body with no
    // recognised line gives. Putting another entry first would change this result.
    if (body == nullptr || length <= 0)
        return modes[0].code;
    return chooseByLine(body, length, "auto_dn=", modes, 0);
}

// Each field looks up its own line, so the order of lines in the reply does not matter. The return
// value is 0 on both paths and says nothing about which lines were found.
int32_t ParseCameraInfo(char* body, int32_t length, CameraInfo& info) {
    if (body == nullptr || length <= 0) {
        // Clears typeText as well, which the path with a body may leave as it was.
        std::memset(&info, 0, sizeof info);
        return 0;
    }
    // Set before the search because only a camera_type line can turn it on; a record used again
    // must not keep the 1 of an earlier reply.
    info.powerOn = 0;
    if (const char* line = FindLine(body, length, "camera_type=")) {
        // The type line doubles as the power state: a camera whose type reads "(unknown)" counts
        // as off, any other type text as on.
        info.powerOn = lineContains(line, "(unknown)") ? 0 : 1;
        CopyValue(body, length, "camera_type=", info.typeText, sizeof info.typeText, 1);
    }
    info.cameraId = IntValue(body, length, "camera_id=");
    info.pan = IntValue(body, length, "pan_current_value=");
    info.tilt = IntValue(body, length, "tilt_current_value=");
    info.zoom = IntValue(body, length, "zoom_current_value=");
    info.backLight = hasLine(body, length, "back_light=ON") ? 1 : 0;
    info.focusMode = ParseFocusMode(body, length);
    info.focusValue = IntValue(body, length, "focus_value=");
    // The ends and limits are 16-bit fields, so each of these twelve values goes through lowBits;
    // the positions above keep their full 32 bits.
    info.panLeftEnd = lowBits(IntValue(body, length, "pan_left_end="));
    info.panRightEnd = lowBits(IntValue(body, length, "pan_right_end="));
    info.tiltUpEnd = lowBits(IntValue(body, length, "tilt_up_end="));
    info.tiltDownEnd = lowBits(IntValue(body, length, "tilt_down_end="));
    info.zoomWideEnd = lowBits(IntValue(body, length, "zoom_wide_end="));
    info.zoomTeleEnd = lowBits(IntValue(body, length, "zoom_tele_end="));
    info.panLeftLimit = lowBits(IntValue(body, length, "pan_left_limit="));
    info.panRightLimit = lowBits(IntValue(body, length, "pan_right_limit="));
    info.tiltUpLimit = lowBits(IntValue(body, length, "tilt_up_limit="));
    info.tiltDownLimit = lowBits(IntValue(body, length, "tilt_down_limit="));
    info.zoomWideLimit = lowBits(IntValue(body, length, "zoom_wide_limit="));
    info.zoomTeleLimit = lowBits(IntValue(body, length, "zoom_tele_limit="));
    info.enabled = hasLine(body, length, "camera_status=enabled") ? 1 : 0;
    info.viewLeft = IntValue(body, length, "view_left_boundary=");
    info.viewRight = IntValue(body, length, "view_right_boundary=");
    info.viewUp = IntValue(body, length, "view_up_boundary=");
    info.viewDown = IntValue(body, length, "view_down_boundary=");
    info.viewTele = IntValue(body, length, "view_tele_boundary=");
    info.viewWide = IntValue(body, length, "view_wide_boundary=");
    info.whiteBalance = ParseWhiteBalance(body, length);
    // One line carries both gains, as in "rb_gain=12-34", where bGain is the 34 after the '-'.
    // This read needs the key intact, so it must stay ahead of the next one. As the body is
    // altered, parsing the same body a second time would no longer find this line.
    info.rGain = IntValue(body, length, "rb_gain=");
    // Last: reading after the '-' cuts the key off the line.
    info.bGain = ValueAfter(FindLine(body, length, "rb_gain="), '-');
    return 0;
}

// The position keys are shorter than in a full reply ("pan=" instead of "pan_current_value="), so
// the two parsers are not interchangeable. Type, camera id, ends, limits and view boundaries are
// left alone, which lets a position update an already filled record.
void ParseCameraPosition(char* body, int32_t length, CameraInfo& info) {
    info.pan = IntValue(body, length, "pan=");
    info.tilt = IntValue(body, length, "tilt=");
    info.zoom = IntValue(body, length, "zoom=");
    info.backLight = hasLine(body, length, "back_light=ON") ? 1 : 0;
    info.focusMode = ParseFocusMode(body, length);
    info.focusValue = IntValue(body, length, "focus_value=");
}

void ParseIoStatus(char* body, int32_t length, IoStatusSet& contacts) {
    // Same order as `letters`: index g picks both the array to fill and the letter of its keys, so
    // the two lists must change together.
    int16_t* groups[3] = {contacts.inputs, contacts.outputs, contacts.motion};
    const char letters[3] = {'i', 'o', 'd'};
    for (int g = 0; g < 3; ++g) {
        for (int k = 0; k < 8; ++k) {
            // For g = 1 and k = 2 the key is "o3". One digit is enough because k stops at 7, which
            // gives '8'.
            const char key[3] = {letters[g], static_cast<char>('1' + k), '\0'};
            char* line = FindLine(body, length, key);
            // -1 marks a contact the reply does not mention, so it stays distinct from a contact
            // reported as 0.
            groups[g][k] = line == nullptr ? int16_t{-1} : lowBits(ValueAfter(line, '='));
        }
    }
}

// The record's cameraId is not touched here; it has to be set by whoever knows which camera was
// asked.
void ParsePanoramaInfo(char* body, int32_t length, PanoramaInfo& info) {
    info.panoramaId = IntValue(body, length, "panorama_id=");
    info.imageWidth = IntValue(body, length, "image_width=");
    info.imageHeight = IntValue(body, length, "image_height=");
    info.imageQuality = IntValue(body, length, "image_quality=");
    info.left = IntValue(body, length, "pano_left=");
    // Needs info.left from the line above: left 100 and width 360 give right 460. The extra line
    // test keeps a reply without a width from yielding right equal to left.
    info.right = hasLine(body, length, "pano_width=")
                     ? wrappingAdd(info.left, IntValue(body, length, "pano_width="))
                     : 0;
    info.top = IntValue(body, length, "pano_top=");
    // The height is subtracted because vertical values fall towards the bottom: top 45 and height
    // 90 give bottom -45.
    info.bottom = hasLine(body, length, "pano_height=")
                      ? wrappingSub(info.top, IntValue(body, length, "pano_height="))
                      : 0;
}

void ParsePtzSpeedInfo(char* body, int32_t length, PtzSpeedInfo& info) {
    // The '=' belongs to the key: without it "direction_p" would also match the direction_p_min
    // and direction_p_max lines.
    info.directionP = IntValue(body, length, "direction_p=");
    info.directionPMin = IntValue(body, length, "direction_p_min=");
    info.directionPMax = IntValue(body, length, "direction_p_max=");
    info.directionT = IntValue(body, length, "direction_t=");
    info.directionTMin = IntValue(body, length, "direction_t_min=");
    info.directionTMax = IntValue(body, length, "direction_t_max=");
    info.directionZ = IntValue(body, length, "direction_z=");
    info.directionZMin = IntValue(body, length, "direction_z_min=");
    info.directionZMax = IntValue(body, length, "direction_z_max=");
}

void ParseExposureValues(char* body, int32_t length, ExposureValues& values) {
    auto read = [&](const char* key) {
        char* line = FindLine(body, length, key);
        // "auto" anywhere in the line gives 0, even beside a number, so a 0 in the record can also
        // mean that the camera is choosing the value itself.
        if (line == nullptr || lineContains(line, "auto"))
            return 0;
        return ValueAfter(line, '=');
    };
    values.iris = read("iris=");
    values.shutter = read("shutter=");
    values.gain = read("gain=");
}

void ParseTotalValues(char* body, int32_t length, TotalValues& values) {
    values.cameraPdTime = IntValue(body, length, "camera_pd_time=");
    values.platformPdTime = IntValue(body, length, "platform_pd_time=");
    values.panCount = IntValue(body, length, "pan_count=");
    values.tiltCount = IntValue(body, length, "tilt_count=");
}

ServerType ServerTypeOfVersion(const char* version) {
    if (version == nullptr)
        return kServerUnknown;
    const std::string_view text(version);
    // Text without "QX" is not taken for a known family at all, which keeps kServerUnknown apart
    // from the kServerOtherModel returned at the end.
    if (text.find("QX") == std::string_view::npos)
        return kServerUnknown;
    // The first name found wins, so a name that contains another must come before it: "QX320 Ver.
    // 3" before "QX320", "QX-210R" before "QX-210", "QX-550R" before "QX-550". With the last pair
    // swapped, a QX-550R would be reported as type 8 instead of 9.
    static const struct {
        const char* name;
        ServerType type;
    } models[] = {
        {"QX320 Ver. 3", kServerQX320Ver3}, {"QX310", kServerQX310},  {"QX320", kServerQX320},
        {"QX-210R", kServerQX210R},         {"QX-210", kServerQX210}, {"QX470", kServerQX470},
        {"QX-550R", kServerQX550R},         {"QX-550", kServerQX550},
    };
    for (const auto& m : models) {
        if (text.find(m.name) != std::string_view::npos)
            return m.type;
    }
    // A QX model missing from the table: recognised as one of the family, but with no type of its
    // own.
    return kServerOtherModel;
}

}  // namespace tespview::protocol
