// Every reply parser over arbitrary bodies: each gets a fresh copy followed by the NUL the
// exchange adds, so an over-read past the body shows up under AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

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

// Every parser gets the same shape: body, length, and a small number taken from the input.
using Parser = void (*)(char* body, int32_t length, int32_t n);

template <typename Record, typename Result>
Record recordOf(Result (*)(char*, int32_t, Record&));

// Reads the body into a fresh record of the type the parser fills.
template <auto Parse>
void intoRecord(char* body, int32_t length, int32_t) {
    decltype(recordOf(Parse)) record{};
    Parse(body, length, record);
}

template <auto Parse>
void value(char* body, int32_t length, int32_t) {
    Parse(body, length);
}

const Parser kParsers[] = {
    [](char* b, int32_t len, int32_t n) {
        char field[16];
        CopyValue(b, len, "a=", field, sizeof field, n);
        ValueAfter(FindNthLine(b, len, "a", n), '-');
        IntValue(b, len, "b=");
        ValueAfter(FindLine(b, len, "a"), '=');
    },
    intoRecord<ParseCameraInfo>,
    intoRecord<ParseCameraPosition>,
    intoRecord<ParseIoStatus>,
    intoRecord<ParsePanoramaInfo>,
    intoRecord<ParsePtzSpeedInfo>,
    intoRecord<ParseExposureValues>,
    intoRecord<ParseTotalValues>,
    value<ParseFocusMode>,
    value<ParseWhiteBalance>,
    value<ParseDayNight>,
    // The session's lists, also one after the other on the same body.
    [](char* b, int32_t len, int32_t) {
        static SessionContext ctx;
        ParseCameraList(b, len, ctx);
        ParsePresetList(b, len, ctx);
    },
    [](char* b, int32_t len, int32_t) {
        static SessionContext ctx;
        ParsePresetList(b, len, ctx);
    },
    intoRecord<ParseCameraInfoEx>,
    intoRecord<ParsePtzSpeedTable>,
    intoRecord<ParsePanoramaInfoEx>,
    intoRecord<ParseExternalIoValues>,
    intoRecord<ParseIoConfig>,
    intoRecord<ParseVideoInfo>,
    intoRecord<ParseSystemInfo>,
    intoRecord<ParseCameraServerInfo>,
    [](char* b, int32_t len, int32_t n) {
        ImageSizeEntry entry{};
        ParseImageSizeEntry(b, len, n, entry);
        ClientInfo client{};
        int32_t count = 0;
        ParseClientList(b, len, &count, n, &client);
    },
    [](char* b, int32_t, int32_t) { ServerTypeOfVersion(b); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > (1u << 16))
        return 0;
    const int32_t n = size > 0 ? data[0] % 5 : 1;
    for (const Parser parse : kParsers) {
        Body body(data, size);
        parse(body.text(), body.length(), n);
    }
    return 0;
}
