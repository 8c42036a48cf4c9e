// The process's tier: TESPVIEW_JPEG_TIER forces one, lowered to what the processor runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "jpeg/jpgRClr.h"

namespace tespview::jpegtest {
namespace {

// Runs in a child process only: reports the tier this process chose.
TEST(TierChild, Report) {
    // childTier() sets this variable, so an ordinary run of the test binary skips this test.
    if (std::getenv("TESPVIEW_TIER_CHILD") == nullptr)
        GTEST_SKIP() << "child only";
    // The prefix lets the parent pick this line out of the test framework's own output.
    std::printf("tier=%s\n", jpeg::jpgTierName(jpeg::jpgProcessTier()));
}

// Starts this same binary again with a chosen environment, because the tier belongs to the
// process. A null value removes the variable, so a setting inherited from the outer run cannot
// leak in. The value enters a shell command unquoted and must be a plain word. The result is empty
// if the pipe fails or no tier line appears.
std::string childTier(const char* value) {
    // The parent's pid is spelled out because /proc/self would name whichever program in the child
    // opened it.
    std::string command = std::string("TESPVIEW_TIER_CHILD=1 ") +
                          (value != nullptr ? std::string("TESPVIEW_JPEG_TIER=") + value + " "
                                            : std::string("env -u TESPVIEW_JPEG_TIER ")) +
                          "/proc/" + std::to_string(getpid()) +
                          "/exe --gtest_filter=TierChild.Report 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "";
    std::string out;
    char line[256];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string l(line);
        // Position 0 makes rfind test only the start of the line. For "tier=sse2" the newline is
        // at 9, so 9 - 5 = 4 characters are kept.
        if (l.rfind("tier=", 0) == 0)
            out = l.substr(5, l.find('\n') - 5);
    }
    pclose(pipe);
    return out;
}

TEST(TierTest, EnvironmentForcesTheProcessTier) {
    int best = jpeg::jpgBestTier();
    // A tier above the processor's best is lowered to the best one, so these expectations hold on
    // any machine.
    auto lowered = [best](int t) { return jpeg::jpgTierName(t < best ? t : best); };
    EXPECT_EQ(childTier("portable"), "portable");
    EXPECT_EQ(childTier("sse2"), lowered(jpeg::kTierSse2));
    EXPECT_EQ(childTier("avx2"), lowered(jpeg::kTierAvx2));
    EXPECT_EQ(childTier("avx512"), lowered(jpeg::kTierAvx512));
    // An unknown name is ignored, with the same result as no variable.
    EXPECT_EQ(childTier("fastest-please"), jpeg::jpgTierName(best));
    EXPECT_EQ(childTier(nullptr), jpeg::jpgTierName(best));
}

TEST(TierTest, OptionsChooseTheHandleTier) {
    int best = jpeg::jpgBestTier();
    EXPECT_EQ(jpeg::jpgTierFor(JPG_OPTION_TIER_PORTABLE), jpeg::kTierPortable);
    EXPECT_EQ(jpeg::jpgTierFor(JPG_OPTION_TIER_SSE2), std::min<int>(jpeg::kTierSse2, best));
    EXPECT_EQ(jpeg::jpgTierFor(JPG_OPTION_TIER_AVX2), std::min<int>(jpeg::kTierAvx2, best));
    EXPECT_EQ(jpeg::jpgTierFor(JPG_OPTION_TIER_AVX512), best);
    // The lowest tier asked for wins.
    EXPECT_EQ(jpeg::jpgTierFor(JPG_OPTION_TIER_AVX512 | JPG_OPTION_TIER_PORTABLE),
              jpeg::kTierPortable);
    // Without a tier option the handle follows the process's tier.
    EXPECT_EQ(jpeg::jpgTierFor(0), jpeg::jpgProcessTier());
}

}  // namespace
}  // namespace tespview::jpegtest
