// Fuzz target: any bytes through jpgOpenMemory and jpgDecodeToDib end with a status, and every
// tier writes the portable tier's bitmap (a tier the processor lacks runs as the best it has).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tespview/jpeg.h"

namespace {

// Decodes up to maxLines lines, 16 at a time into one reused buffer, and returns the status
// and a running hash of every row written.
uint32_t decode(const uint8_t* data, size_t size, uint32_t options, uint64_t* hash) {
    JpgDecoder* h = nullptr;
    uint32_t status = jpgOpenMemory(data, static_cast<int32_t>(size), options, &h);
    if (status != JPG_OK) {
        if (h != nullptr)
            std::abort();
        return status;
    }
    alignas(8) uint8_t room[sizeof(BITMAPINFOHEADER) + 1024] = {};
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(room);
    status = jpgDecodeToDib(h, 0, nullptr, header);
    if (status == JPG_OK && header->biWidth > 0 && header->biHeight > 0) {
        size_t stride = ((header->biBitCount / 8) * static_cast<size_t>(header->biWidth) + 3) & ~3u;
        const int chunk = 16;
        std::vector<uint8_t> rows(stride * chunk);
        int64_t limit = header->biWidth <= 4096 ? 1024 : 32;  // lines, keeping inputs cheap
        header->biHeight = -header->biHeight;                 // top-down, so chunks stack simply
        for (int64_t done = 0; status == JPG_OK && done < limit; done += chunk) {
            std::memset(rows.data(), 0, rows.size());
            status = jpgDecodeToDib(h, chunk, rows.data(), header);
            for (uint8_t b : rows)
                *hash = (*hash ^ b) * 1099511628211ull;
        }
    }
    if (jpgClose(h) != JPG_OK)
        std::abort();
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20))
        return 0;
    uint64_t a = 14695981039346656037ull;
    uint32_t sa = decode(data, size, JPG_OPTION_TIER_PORTABLE, &a);
    for (uint32_t tier : {JPG_OPTION_TIER_SSE2, JPG_OPTION_TIER_AVX2, JPG_OPTION_TIER_AVX512}) {
        uint64_t b = 14695981039346656037ull;
        uint32_t sb = decode(data, size, tier, &b);
        if (sa != sb || a != b)
            std::abort();  // tiers must agree bit for bit
    }
    return 0;
}
