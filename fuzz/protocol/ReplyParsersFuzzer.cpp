// Every reply parser over arbitrary bodies: each gets a fresh copy followed by the NUL the
// exchange adds, so an over-read past the body shows up under AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "protocol/CameraQueries.h"
#include "protocol/CameraRecords.h"
#include "protocol/ExtendedRecords.h"
#include "protocol/ReplyLines.h"
#include "protocol/SessionContext.h"

using namespace tespview::protocol;

namespace {

class Body {
  public:
    Body(const uint8_t* data, std::size_t size)
        : bytes_(std::make_unique<char[]>(size + 1)), size_(static_cast<int32_t>(size)) {
        std::memcpy(bytes_.get(), data, size);
        bytes_[size] = '\0';
    }
    char* text() { return bytes_.get(); }
    int32_t length() const { return size_; }

  private:
    std::unique_ptr<char[]> bytes_;
    int32_t size_;
};

template <typename Parse>
void onCopy(const uint8_t* data, std::size_t size, Parse parse) {
    Body body(data, size);
    parse(body.text(), body.length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > (1u << 16))
        return 0;
    const int32_t n = size > 0 ? data[0] % 5 : 1;

    onCopy(data, size, [&](char* b, int32_t len) {
        char field[16];
        CopyValue(b, len, "a=", field, sizeof field, n);
        ValueAfter(FindNthLine(b, len, "a", n), '-');
        IntValue(b, len, "b=");
        ValueAfter(FindLine(b, len, "a"), '=');
    });
    onCopy(data, size, [](char* b, int32_t len) {
        CameraInfo info{};
        ParseCameraInfo(b, len, info);
        ParseCameraPosition(b, len, info);
        IoStatusSet contacts{};
        ParseIoStatus(b, len, contacts);
        PanoramaInfo pano{};
        ParsePanoramaInfo(b, len, pano);
        PtzSpeedInfo speed{};
        ParsePtzSpeedInfo(b, len, speed);
        ExposureValues exposure{};
        ParseExposureValues(b, len, exposure);
        TotalValues totals{};
        ParseTotalValues(b, len, totals);
        ParseFocusMode(b, len);
        ParseWhiteBalance(b, len);
        ParseDayNight(b, len);
    });
    onCopy(data, size, [](char* b, int32_t len) {
        static SessionContext ctx;
        ParseCameraList(b, len, ctx);
        ParsePresetList(b, len, ctx);
    });
    onCopy(data, size, [](char* b, int32_t len) {
        static SessionContext ctx;
        ParsePresetList(b, len, ctx);
    });
    onCopy(data, size, [](char* b, int32_t len) {
        CameraInfoEx ex{};
        ParseCameraInfoEx(b, len, ex);
        PtzSpeedTable table{};
        ParsePtzSpeedTable(b, len, table);
        PanoramaInfoEx pano{};
        ParsePanoramaInfoEx(b, len, pano);
        IoConfigRecord config{};
        ParseIoConfig(b, len, config);
        VideoInfo video{};
        ParseVideoInfo(b, len, video);
        SystemInfo system{};
        ParseSystemInfo(b, len, system);
        CameraServerInfo server{};
        ParseCameraServerInfo(b, len, server);
    });
    onCopy(data, size, [&](char* b, int32_t len) {
        ImageSizeEntry entry{};
        ParseImageSizeEntry(b, len, n, entry);
        ClientInfo client{};
        int32_t count = 0;
        ParseClientList(b, len, &count, n, &client);
    });
    onCopy(data, size, [](char* b, int32_t) { ServerTypeOfVersion(b); });
    return 0;
}
