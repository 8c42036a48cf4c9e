// Decoders on several threads at once, the first of them choosing the process's tier.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/jpeg/JpegFixtures.h"

namespace tespview::jpegtest {
namespace {

// Decodes one JPEG from four threads, ten times each, and compares every bitmap with a portable
// decode. The threads start before this test decodes anything itself. Each fills its own ten slots
// of a presized vector, so no lock is needed, and the joins come before the results are read.
TEST(ThreadedDecode, ConcurrentHandlesGiveIdenticalBitmaps) {
    std::vector<uint8_t> jpeg =
        encode(makePicture(64, 48, 3, Content::Mixed), {.h0 = 2, .v0 = 2, .restartInterval = 2});
    constexpr int kThreads = 4;
    std::vector<Decoded> results(kThreads * 10);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i)
                results[t * 10 + i] = decodeOurs(jpeg);
        });
    }
    for (std::thread& t : threads)
        t.join();
    Decoded portable = decodeOurs(jpeg, JPG_OPTION_TIER_PORTABLE);
    ASSERT_EQ(portable.status, JPG_OK);
    for (const Decoded& r : results) {
        ASSERT_EQ(r.status, JPG_OK);
        EXPECT_EQ(r.dib, portable.dib);
    }
}

}  // namespace
}  // namespace tespview::jpegtest
