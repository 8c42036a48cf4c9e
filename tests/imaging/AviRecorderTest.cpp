// The AVI recorder, read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>

#include "TestBitmaps.h"
#include "imaging/AviRecorder.h"
#include "imaging/BitmapHeader.h"
#include "imaging/DibResult.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Font.h"

namespace tespview::imaging {
namespace {

using test::Bgr;
using test::makeDib;

// The tests steer the recorder through these two values. SetUp installs the functions that return
// them, and a test stores a new tick or free-space figure just before it hands over a frame. The
// outcome is then read from the return code, from the recorder's counters and, after close(), from
// the finished file.
std::atomic<uint32_t> g_tick{0};
std::atomic<int64_t> g_free{0};
// A plain function that reads a global, because setTickSource is given a bare function name and a
// test must still be able to change the tick between two frames.
uint32_t fakeTick() {
    return g_tick.load();
}
int64_t fakeFree(const std::string&) {
    return g_free.load();
}

// 1000000 is 5000 periods of 200 ms, 10000 of 100 ms and 25000 of 40 ms, so the first frame of a
// test sits exactly on a period boundary whichever of these rates it uses.
constexpr uint32_t kStartTick = 1000000;  // a multiple of every frame period used below

Bgr gradient(int x, int y) {
    return Bgr{static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5),
               static_cast<uint8_t>((x + y) * 3)};
}

// Red top half, blue bottom half: shows whether a player sees the picture upright.
Bgr redOverBlue(int, int y) {
    // The edge at row 60 is the middle of a picture 120 rows high, so this pattern suits bitmaps
    // of that height. The bytes are in the order blue, green, red, which makes {0, 0, 255} red.
    return y < 60 ? Bgr{0, 0, 255} : Bgr{255, 0, 0};
}

// Gives the part of the packed bitmap in front of its rows: the header and, for 8 bits, the colour
// table. The span points into dib and owns nothing, so the vector must stay alive and keep its
// size while the span is in use.
std::span<const uint8_t> formatOf(const std::vector<uint8_t>& dib) {
    BitmapHeader h;
    BitmapHeader::read(dib.data(), dib.size(), &h);
    return {dib.data(), h.rowsOffset()};
}

// As the converter hands it over: the packed bitmap and a device bitmap of its size.
DibResult resultOf(std::vector<uint8_t>& dib) {
    // The result borrows dib's memory, so whatever is drawn into frame.bits shows up in the
    // vector. The time stamp tests depend on this when they inspect dib after timeOverlay(). The
    // device bitmap takes its size from the header, not from the number of bytes present, so a
    // truncated dib still gets one of full size.
    BitmapHeader h;
    BitmapHeader::read(dib.data(), dib.size(), &h);
    return DibResult{dib.data(), static_cast<uint32_t>(dib.size()), 0,
                     platform::DeviceBitmap::create(h.width, h.height)};
}

// Fixture for tests that write real files. Each test gets a temporary directory of its own, a tick
// that stands still until the test moves it, and plenty of free disk space.
class AviRecorderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::makeTempDir();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to
        // write to paths built from an empty directory name.
        ASSERT_FALSE(dir_.empty());
        g_tick = kStartTick;
        // 2^40 bytes, far above the minimum the recorder asks for, so the disk check passes until
        // a test lowers the figure. The cast comes before the shift because a 32-bit int can't be
        // shifted by 40.
        g_free = int64_t{1} << 40;
        platform::setTickSource(fakeTick);
        platform::setFreeSpaceFunction(fakeFree);
    }
    // The three hooks belong to the process, not to the fixture, so they are cleared for whatever
    // runs next. SetUp does not install a local time source, but one test does; clearing it here
    // covers the case where a failed assertion leaves that test early.
    void TearDown() override {
        platform::setTickSource(nullptr);
        platform::setFreeSpaceFunction(nullptr);
        platform::setLocalTimeSource(nullptr);
        test::removeTree(dir_);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Opens a recorder for dib's format; every frame then goes in at the given ticks.
    std::vector<int> record(AviRecorder& rec, std::vector<uint8_t>& dib, int rate,
                            const std::vector<uint32_t>& ticks, int quality = 5000) {
        // Keeps one return code per tick, in order, so that a caller can compare the whole run at
        // once. The same picture goes in at each tick; a test tells the frames apart by their
        // position in the file.
        std::vector<int> results;
        // EXPECT rather than ASSERT: the fatal macros return without a value and so can't be used
        // in a function that returns a vector.
        EXPECT_EQ(rec.open(formatOf(dib), rate, quality), 0);
        DibResult frame = resultOf(dib);
        for (uint32_t t : ticks) {
            g_tick = t;
            results.push_back(rec.addFrame(&frame));
        }
        // Closing here lets the caller probe the file while its recorder object is still in scope.
        rec.close();
        return results;
    }

    // Ticks that start at kStartTick, a fixed step apart. everyMs(200, 5) gives 1000000, 1000200
    // and so on up to 1000800.
    static std::vector<uint32_t> everyMs(uint32_t step, int count) {
        std::vector<uint32_t> ticks;
        for (int i = 0; i < count; ++i) {
            ticks.push_back(kStartTick + step * static_cast<uint32_t>(i));
        }
        return ticks;
    }

    std::string dir_;
};

TEST_F(AviRecorderTest, EachTypeWritesItsCodecAndKeyFramesAtTheFrameRate) {
    struct Case {
        int32_t type;
        const char* codec;
        const char* fourcc;
    };
    // What each type writes is fixed by this table, not by the name of its constant: tespvAviIndeo
    // produces Motion JPEG. ffprobe prints a byte of the tag that is not a printable character as
    // its number in brackets, so a tag of four zero bytes reads [0][0][0][0].
    const Case cases[] = {
        {tespvAviNone, "rawvideo", "[0][0][0][0]"},
        {tespvAviIndeo, "mjpeg", "MJPG"},
        {tespvAviMpeg4, "msmpeg4v2", "MP42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        std::vector<uint8_t> dib = makeDib(160, 120, 24, gradient);
        std::string file = path(std::string(c.codec) + ".avi");
        AviRecorder rec(file, c.type, 0);
        // Five pictures 200 ms apart at 5 frames a second put exactly one picture in each period,
        // hence the positions 0 to 4 below.
        std::vector<int> results = record(rec, dib, 5, everyMs(200, 5));
        // The parentheses matter: (5, 0) is five zeros, while braces would make a vector of the
        // two values 5 and 0.
        EXPECT_EQ(results, std::vector<int>(5, 0));

        test::Probe probe = test::probeFile(file);
        ASSERT_TRUE(probe.ok);
        EXPECT_EQ(probe.stream("codec_name"), c.codec);
        EXPECT_EQ(probe.stream("codec_tag_string"), c.fourcc);
        EXPECT_EQ(probe.stream("width"), "160");
        EXPECT_EQ(probe.stream("height"), "120");
        EXPECT_EQ(probe.stream("r_frame_rate"), "5/1");
        EXPECT_EQ(probe.stream("tags.title"), kStreamName);
        EXPECT_EQ(probe.dataPacketPts(), (std::vector<int64_t>{0, 1, 2, 3, 4}));
        // With each frame a key frame, a player can start at any position without decoding the
        // frames before it.
        EXPECT_TRUE(probe.allDataPacketsKey());
        EXPECT_EQ(test::decodeFrames(file, 160, 120).size(), 5u);
    }
}

TEST_F(AviRecorderTest, FramesArePlacedByTheWallClock) {
    std::vector<uint8_t> dib = makeDib(160, 120, 24, gradient);
    {
        // Twenty pictures a second at 5 frames a second: one frame per 200 ms period.
        AviRecorder rec(path("fast.avi"), tespvAviMpeg4, 0);
        // The ticks run from 0 to 950 ms after the start, four to each 200 ms period. The pictures
        // that find their period already filled still return 0: being left out for the sake of the
        // rate is not an error.
        std::vector<int> results = record(rec, dib, 5, everyMs(50, 20));
        EXPECT_EQ(results, std::vector<int>(20, 0));
        test::Probe probe = test::probeFile(path("fast.avi"));
        EXPECT_EQ(probe.dataPacketPts(), (std::vector<int64_t>{0, 1, 2, 3, 4}));
    }
    {
        // One picture a second: every fifth position holds a frame, the others stay empty.
        AviRecorder rec(path("slow.avi"), tespvAviNone, 0);
        std::vector<int> results = record(rec, dib, 5, everyMs(1000, 4));
        EXPECT_EQ(results, std::vector<int>(4, 0));
        test::Probe probe = test::probeFile(path("slow.avi"));
        EXPECT_EQ(probe.dataPacketPts(), (std::vector<int64_t>{0, 5, 10, 15}));
        // The stream length counts empty positions too: the last frame is at 3000 / 200 = 15,
        // which makes 16 positions, while the decoder below returns just the 4 pictures that were
        // stored.
        EXPECT_EQ(probe.stream("nb_frames"), "16");
        EXPECT_EQ(test::decodeFrames(path("slow.avi"), 160, 120).size(), 4u);
    }
}

TEST_F(AviRecorderTest, TickWrapKeepsPositionsInStep) {
    // The millisecond tick wraps at 2^32 between the third and the fourth frame.
    std::vector<uint8_t> dib = makeDib(160, 120, 24, gradient);
    // The ticks are 4294966845, 4294967045, 4294967245 and then, past 2^32, 149 and 349. A 32-bit
    // unsigned subtraction from the first tick still yields 0, 200, 400, 600 and 800, so the
    // positions are 0 to 4. Dividing the raw ticks by the period would send the fourth frame back
    // to the beginning.
    const uint32_t start = 0xFFFFFFFFu - 450;
    std::vector<uint32_t> ticks;
    for (uint32_t i = 0; i < 5; ++i) {
        ticks.push_back(start + 200 * i);
    }
    AviRecorder rec(path("wrap.avi"), tespvAviNone, 0);
    // record() opens the recorder before it sets the first tick, so the clock is moved here to
    // keep the opening and the first frame at the same time.
    g_tick = start;
    EXPECT_EQ(record(rec, dib, 5, ticks), std::vector<int>(5, 0));
    EXPECT_EQ(test::probeFile(path("wrap.avi")).dataPacketPts(),
              (std::vector<int64_t>{0, 1, 2, 3, 4}));
    // Five uncompressed frames take 288000 bytes. The bound of 1 MiB leaves room for headers and
    // index, but not for the millions of empty positions that a wrap mistaken for a long pause
    // would add.
    EXPECT_LT(std::filesystem::file_size(path("wrap.avi")), 1u << 20);
}

TEST_F(AviRecorderTest, CountsWrittenBytesAndSamples) {
    std::vector<uint8_t> dib = makeDib(160, 120, 24, gradient);
    AviRecorder rec(path("count.avi"), tespvAviNone, 0);
    ASSERT_EQ(rec.open(formatOf(dib), 10, 5000), 0);
    // The count starts at 2048 as soon as the file is open, before any frame. The size limit is
    // estimated from this count, so the start value matters there too.
    EXPECT_EQ(rec.bytesWritten(), 2048);
    DibResult frame = resultOf(dib);
    // At 10 frames a second the periods are 100 ms long, so these ticks fall on positions 0, 1, 1
    // and 3. The picture at 150 ms shares position 1 with the one before it and is not stored.
    for (uint32_t t : {kStartTick, kStartTick + 100, kStartTick + 150, kStartTick + 300}) {
        g_tick = t;
        ASSERT_EQ(rec.addFrame(&frame), 0);
    }
    EXPECT_EQ(rec.samplesWritten(), 3);
    // 2048 + 3 * 57600 = 174848. The empty position 2 adds nothing to this count.
    EXPECT_EQ(rec.bytesWritten(), 2048 + 3 * 160 * 120 * 3);
    // The last position, not the number of frames. Both are 3 here, but for different reasons:
    // samples 0, 1 and 3 were stored, and 3 is the highest index.
    EXPECT_EQ(rec.lastIndex(), 3);
}

TEST_F(AviRecorderTest, UncompressedRowsPlayUpright) {
    // Odd widths make padded rows; a grey picture is widened through its colour table.
    struct Case {
        int width;
        int bitCount;
    };
    // Rows are padded to a multiple of four bytes. 160 colour pixels take 480 bytes and need none,
    // 162 take 486 and are padded to 488, and 161 grey pixels are 161 bytes stored as 164, then
    // 483 stored as 484 once widened to three bytes each.
    for (Case c : {Case{160, 24}, Case{162, 24}, Case{161, 8}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.bitCount));
        std::vector<uint8_t> dib = makeDib(c.width, 120, c.bitCount, gradient);
        std::string file = path("raw" + std::to_string(c.width) + ".avi");
        AviRecorder rec(file, tespvAviNone, 0);
        record(rec, dib, 5, {kStartTick});
        auto frames = test::decodeFrames(file, c.width, 120);
        ASSERT_EQ(frames.size(), 1u);
        // Mismatches are counted and checked once per picture; a check per pixel could print some
        // twenty thousand failures for a single wrong row order.
        int wrong = 0;
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < c.width; ++x) {
                Bgr want = gradient(x, y);
                if (c.bitCount == 8) {
                    // A grey bitmap keeps a single value per pixel, the gradient's green, and its
                    // table turns that into three equal channels.
                    want = Bgr{want.g, want.g, want.g};
                }
                // Decoded frames are top-down, three bytes a pixel and without row padding, unlike
                // the bitmap that went in. The index therefore uses the width itself and no
                // stride.
                const uint8_t* got = &frames[0][(static_cast<size_t>(y) * c.width + x) * 3];
                wrong += got[0] != want.b || got[1] != want.g || got[2] != want.r;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(AviRecorderTest, CompressedFramesPlayUpright) {
    for (int32_t type : {tespvAviIndeo, tespvAviMpeg4}) {
        SCOPED_TRACE(type);
        std::vector<uint8_t> dib = makeDib(160, 120, 24, redOverBlue);
        std::string file = path("upright" + std::to_string(type) + ".avi");
        AviRecorder rec(file, type, 0);
        // The high quality keeps compression losses small enough for the fixed colour limits
        // below.
        record(rec, dib, 5, {kStartTick}, 9900);
        auto frames = test::decodeFrames(file, 160, 120);
        ASSERT_EQ(frames.size(), 1u);
        // Rows 20 and 100 lie well inside the two halves, which meet at row 60. Lossy coding
        // blends colours near that edge, so a sample taken there would prove nothing. In a picture
        // stored upside down the red and blue limits would fail at both points.
        const uint8_t* top = &frames[0][(20 * 160 + 80) * 3];
        const uint8_t* bottom = &frames[0][(100 * 160 + 80) * 3];
        EXPECT_GT(top[2], 200);
        EXPECT_LT(top[0], 50);
        EXPECT_GT(bottom[0], 200);
        EXPECT_LT(bottom[2], 50);
    }
}

TEST_F(AviRecorderTest, GreyPicturesGoThroughTheirColourTable) {
    // Light top half over a dark bottom half, as 8-bit indices into a grey table.
    auto lightOverDark = [](int, int y) {
        uint8_t v = y < 60 ? 230 : 20;
        return Bgr{v, v, v};
    };
    for (int32_t type : {tespvAviIndeo, tespvAviMpeg4}) {
        SCOPED_TRACE(type);
        std::vector<uint8_t> dib = makeDib(160, 120, 8, lightOverDark);
        std::string file = path("grey" + std::to_string(type) + ".avi");
        AviRecorder rec(file, type, 0);
        record(rec, dib, 5, {kStartTick}, 9900);
        auto frames = test::decodeFrames(file, 160, 120);
        ASSERT_EQ(frames.size(), 1u);
        // All three channels are compared, so a colour cast fails as surely as wrong brightness.
        // Upside-down rows would swap 230 and 20, far outside the tolerance of 8.
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_NEAR(frames[0][(20 * 160 + 80) * 3 + channel], 230, 8);
            EXPECT_NEAR(frames[0][(100 * 160 + 80) * 3 + channel], 20, 8);
        }
    }
}

TEST_F(AviRecorderTest, HigherQualityGivesLargerFrames) {
    for (int32_t type : {tespvAviIndeo, tespvAviMpeg4}) {
        SCOPED_TRACE(type);
        std::vector<uint8_t> dib = makeDib(160, 120, 24, gradient);
        int64_t sizes[2];
        const int qualities[2] = {100, 9900};
        for (int i = 0; i < 2; ++i) {
            // Both passes write the same path, which works because the first recorder is closed
            // before the second one opens.
            AviRecorder rec(path("q.avi"), type, 0);
            ASSERT_EQ(rec.open(formatOf(dib), 5, qualities[i]), 0);
            DibResult frame = resultOf(dib);
            ASSERT_EQ(rec.addFrame(&frame), 0);
            // Read after exactly one frame, so the two figures differ by the frame sizes alone.
            // They also include what was counted at opening, which makes the factor of two below a
            // stricter demand on the frames themselves.
            sizes[i] = rec.bytesWritten();
            rec.close();
        }
        EXPECT_GT(sizes[1], sizes[0] * 2);
    }
}

TEST_F(AviRecorderTest, LowDiskRefusesTheFrameAndKeepsTheFile) {
    struct Case {
        int64_t free;
        int result;
    };
    // The free space must be greater than kMinFreeBytes; a figure equal to it is already refused
    // with -2. A negative figure means that the free space could not be found out, and gives -1
    // instead.
    const Case cases[] = {
        {kMinFreeBytes + 1, 0},
        {kMinFreeBytes, -2},
        {0, -2},
        {-1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free);
        // SetUp runs once per test, not once per case, so the loop puts the clock back itself.
        g_tick = kStartTick;
        std::vector<uint8_t> dib = makeDib(160, 120, 24, gradient);
        std::string file = path("disk.avi");
        AviRecorder rec(file, tespvAviMpeg4, 0);
        ASSERT_EQ(rec.open(formatOf(dib), 5, 5000), 0);
        // The directory part of the recording's path, with its trailing slash, is what free space
        // is asked for.
        EXPECT_EQ(rec.diskCheckDir(), dir_ + "/");
        DibResult frame = resultOf(dib);
        ASSERT_EQ(rec.addFrame(&frame), 0);
        g_free = c.free;
        // Moves on by one period of 200 ms, so the second picture has a position of its own and
        // would be stored if the disk allowed it.
        g_tick = kStartTick + 200;
        EXPECT_EQ(rec.addFrame(&frame), c.result);
        // Plenty of space again before closing, and for the first frame of the next case.
        g_free = int64_t{1} << 40;
        rec.close();
        test::Probe probe = test::probeFile(file);
        ASSERT_TRUE(probe.ok);
        // A refusal costs just the refused frame: the file can still be closed and read, and it
        // holds the first one.
        EXPECT_EQ(probe.dataPacketPts().size(), c.result == 0 ? 2u : 1u);
    }
    EXPECT_EQ(frameErrorCode(-1), tespvErrorFile);
    EXPECT_EQ(frameErrorCode(-2), tespvErrorDiskFull);
    EXPECT_EQ(frameErrorCode(-3), tespvErrorOver2GB);
    // Any code other than the three above is expected to fall through to the codec error; -22 is
    // one example.
    EXPECT_EQ(frameErrorCode(-22), tespvErrorCodec);
}

TEST(AviSizeLimitTest, EstimateReachesTheLimit) {
    // The estimate: bytes written + 24 per frame period + 512, plus one largest frame when
    // the safe check is on; the limit is reached at 2147483647.
    const int64_t base = kAviSizeLimit - 512 - 24 * 1000;
    struct Case {
        int64_t bytes;
        uint64_t spanned;
        bool safe;
        bool reached;
    };
    // The last two rows guard the arithmetic. The low 32 bits of 2^40 are all zero, so a span cut
    // to 32 bits would look like 0. And 24 times UINT64_MAX wraps to 2^64 - 24; adding 2048 and
    // 512 would then come round to 2536, far below the limit.
    const Case cases[] = {
        {base - 1, 1000, false, false},
        {base, 1000, false, true},
        {base - kLargestFrameBytes - 1, 1000, true, false},
        {base - kLargestFrameBytes, 1000, true, true},
        {2048, 1000, false, false},
        {2048, uint64_t{1} << 40, false, true},  // a span too large for 32 bits
        {2048, UINT64_MAX, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(aviSizeLimitReached(c.bytes, c.spanned, c.safe), c.reached)
            << c.bytes << " " << c.spanned << " " << c.safe;
    }
}

TEST_F(AviRecorderTest, TwoGigabyteEstimateEndsTheRecording) {
    // At 25 frames a second a period is 40 ms; a jump of N periods adds 24 N to the estimate.
    const uint32_t period = 40;
    const int64_t frameBytes = 160 * 120 * 3;
    // 2048 + 57600 = 59648 bytes counted once the first frame is in.
    const int64_t afterFirst = 2048 + frameBytes;
    // The smallest span at which the estimate alone reaches the limit, counting from the
    // first frame's span of 0.
    const uint64_t plain = static_cast<uint64_t>((kAviSizeLimit - 512 - afterFirst + 23) / 24);
    const uint64_t safe =
        static_cast<uint64_t>((kAviSizeLimit - 512 - kLargestFrameBytes - afterFirst + 23) / 24);
    struct Case {
        uint32_t option;
        uint64_t span;
    };
    for (Case c : {Case{tespvAviOptionSafe2GBCheck, safe}, Case{0, plain}}) {
        SCOPED_TRACE(c.option);
        g_tick = kStartTick;
        std::vector<uint8_t> dib = makeDib(160, 120, 24, gradient);
        std::string file = path("big.avi");
        AviRecorder rec(file, tespvAviNone, c.option);
        ASSERT_EQ(rec.open(formatOf(dib), 25, 5000), 0);
        DibResult frame = resultOf(dib);
        ASSERT_EQ(rec.addFrame(&frame), 0);
        // The narrowing cast loses nothing: even the larger span times 40 is below 2^32, and so is
        // the sum with the start tick.
        g_tick = kStartTick + static_cast<uint32_t>(c.span * period);
        EXPECT_EQ(rec.addFrame(&frame), -3);
        rec.close();
        // The limit is checked before the gap is filled. The file holds one frame of 57600 bytes
        // and none of the empty positions that the jump would have needed.
        EXPECT_LT(std::filesystem::file_size(file), 1u << 20);
        EXPECT_EQ(test::probeFile(file).dataPacketPts(), std::vector<int64_t>{0});
    }
    {
        // Below the threshold frames are still written with the safe check on.
        g_tick = kStartTick;
        std::vector<uint8_t> dib = makeDib(160, 120, 24, gradient);
        AviRecorder rec(path("big.avi"), tespvAviNone, tespvAviOptionSafe2GBCheck);
        ASSERT_EQ(rec.open(formatOf(dib), 25, 5000), 0);
        DibResult frame = resultOf(dib);
        ASSERT_EQ(rec.addFrame(&frame), 0);
        g_tick = kStartTick + 5 * period;
        ASSERT_EQ(rec.addFrame(&frame), 0);
        // Now only a span that pushes the estimate past the margin is refused.
        g_tick = kStartTick + static_cast<uint32_t>(safe * period);
        // Two frames are counted by now, 57600 bytes more than the span was computed for, so the
        // estimate is past the limit and not merely at it.
        EXPECT_EQ(rec.addFrame(&frame), -3);
        rec.close();
    }
}

TEST_F(AviRecorderTest, RefusesFramesThatDoNotMatchTheStream) {
    std::vector<uint8_t> dib = makeDib(160, 120, 24, gradient);
    std::vector<uint8_t> wider = makeDib(176, 120, 24, gradient);
    std::vector<uint8_t> grey = makeDib(160, 120, 8, gradient);
    std::vector<uint8_t> truncated = dib;
    // One byte short: the header still promises all 120 rows, so only a comparison with the size
    // handed over can tell.
    truncated.resize(truncated.size() - 1);
    AviRecorder rec(path("size.avi"), tespvAviMpeg4, 0);
    ASSERT_EQ(rec.open(formatOf(dib), 5, 5000), 0);
    // The three differ from the stream in width, in bit count and in size. Their result must not
    // be one of -1 to -3, since frameErrorCode() gives those other meanings.
    for (std::vector<uint8_t>* bad : {&wider, &grey, &truncated}) {
        DibResult frame = resultOf(*bad);
        int result = rec.addFrame(&frame);
        EXPECT_NE(result, 0);
        EXPECT_EQ(frameErrorCode(result), tespvErrorCodec);
    }
    EXPECT_EQ(rec.addFrame(nullptr), -1);
    DibResult frame = resultOf(dib);
    // The tick has not moved since the start, so this frame takes position 0. The refused ones
    // before it used up no position and did not end the recording.
    EXPECT_EQ(rec.addFrame(&frame), 0);
    rec.close();
    EXPECT_EQ(rec.addFrame(&frame), -1);  // not ready any more
    EXPECT_EQ(test::probeFile(path("size.avi")).dataPacketPts(), std::vector<int64_t>{0});
}

TEST_F(AviRecorderTest, RecordPictureReportsTheErrorThatEndsTheRecording) {
    std::vector<uint8_t> dib = makeDib(320, 240, 24, gradient);
    std::vector<uint8_t> larger = makeDib(640, 480, 24, gradient);
    AviRecorder rec(path("step.avi"), tespvAviIndeo, 0);
    ASSERT_EQ(rec.open(formatOf(dib), 5, 5000), 0);
    EXPECT_EQ(rec.expectedWidth(), 320);
    EXPECT_EQ(rec.expectedHeight(), 240);
    DibResult frame = resultOf(dib);
    DibResult other = resultOf(larger);
    EXPECT_EQ(rec.recordPicture(frame), tespvErrorOK);
    // Still the same tick, so the period already has its frame. A picture of the wrong size is
    // reported all the same and not silently passed over as surplus.
    EXPECT_EQ(rec.recordPicture(other), tespvErrorCodec);
    g_tick = kStartTick + 200;
    // Exactly the minimum, which is already too little. The tick has moved to the next period, so
    // the frame would otherwise be stored.
    g_free = kMinFreeBytes;
    EXPECT_EQ(rec.recordPicture(frame), tespvErrorDiskFull);
    rec.close();
    EXPECT_EQ(test::probeFile(path("step.avi")).dataPacketPts(), std::vector<int64_t>{0});
}

TEST_F(AviRecorderTest, OpenRefusals) {
    std::vector<uint8_t> dib = makeDib(160, 120, 24, gradient);
    std::vector<uint8_t> sixteen = dib;
    // The bit count is a little-endian 16-bit field at offset 14 of the header; its high byte is 0
    // already, so one assignment turns 24 into 16.
    sixteen[14] = 16;  // bit count
    struct Case {
        const char* what;
        std::string file;
        std::span<const uint8_t> format;
        int rate;
        bool fileError;  // -1, which the control reports as a file error
    };
    // The directory, a slash and kMaxRecordPath minus the directory's length add up to one
    // character over the maximum. Dropping the last character further down gives the longest path
    // that is accepted.
    std::string longName = dir_ + "/" + std::string(kMaxRecordPath - dir_.size(), 'a');
    const Case cases[] = {
        {"empty path", "", formatOf(dib), 5, true},
        {"path of 260 characters", longName, formatOf(dib), 5, true},
        {"two missing directory levels", dir_ + "/x/y/a.avi", formatOf(dib), 5, true},
        {"frame rate 31", path("r31.avi"), formatOf(dib), 31, true},
        {"frame rate 0", path("r0.avi"), formatOf(dib), 0, true},
        {"16-bit format", path("b16.avi"), formatOf(sixteen), 5, false},
        {"short format", path("short.avi"), std::span<const uint8_t>(dib.data(), 20), 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AviRecorder rec(c.file, tespvAviMpeg4, 0);
        int result = rec.open(c.format, c.rate, 5000);
        EXPECT_NE(result, 0);
        // Only -1 stands for a file error here; the two bad formats must return some other nonzero
        // code, which is reported as a codec error.
        EXPECT_EQ(openErrorCode(result), c.fileError ? tespvErrorFile : tespvErrorCodec);
        EXPECT_FALSE(rec.ready());
        // A refused open must leave no file behind, not even an empty one.
        EXPECT_FALSE(!c.file.empty() && std::filesystem::exists(c.file));
    }
    // One missing level is made, and a path of 259 characters is accepted.
    AviRecorder made(dir_ + "/new/a.avi", tespvAviNone, 0);
    EXPECT_EQ(made.open(formatOf(dib), 5, 5000), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/new"));
    longName.pop_back();
    AviRecorder longest(longName, tespvAviNone, 0);
    EXPECT_EQ(longest.open(formatOf(dib), 5, 5000), 0);
}

// A fixed moment with single-digit fields, so missing zero padding would show. The 678
// milliseconds do not appear in the stamp's text.
platform::LocalTime fixedTime() {
    return platform::LocalTime{2026, 1, 2, 3, 4, 5, 678};
}

// Neither white nor dark by the measure of changedBox(), so both the background and the text of a
// stamp stand out against it.
Bgr midGrey(int, int) {
    return Bgr{128, 128, 128};
}

// The start values describe an empty box: the first changed pixel replaces all four edges. If
// nothing changed, right stays at -1, which is how tests check for an untouched picture.
struct Box {
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;  // inclusive
    int white = 0, dark = 0;
};

// Where top-down rows of width x 3 bytes differ from mid grey.
Box changedBox(const uint8_t* rows, size_t stride, int width, int height) {
    Box box;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = rows + static_cast<size_t>(y) * stride + 3 * x;
            // An exact comparison, which suits uncompressed pictures; lossy coding could shift the
            // grey by one and mark the whole picture as changed.
            if (p[0] == 128 && p[1] == 128 && p[2] == 128) {
                continue;
            }
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
            // Pixels between the two limits, such as smoothed edges of letters, widen the box but
            // count as neither white nor dark.
            box.white += p[0] == 255 && p[1] == 255 && p[2] == 255;
            box.dark += p[0] < 64 && p[1] < 64 && p[2] < 64;
        }
    }
    return box;
}

TEST(TimeStampTest, TextOfTheLocalTime) {
    EXPECT_EQ(timeStampText(fixedTime()), "2026-01-02 03:04:05");
    EXPECT_EQ(timeStampText(platform::LocalTime{999, 12, 31, 23, 59, 59, 0}),
              "0999-12-31 23:59:59");
}

TEST_F(AviRecorderTest, TimeStampSitsBottomRightInTheFontOfTheWidth) {
    int lineHeights[2] = {};
    // One width for each font size. A point is 1/72 inch, so 12 points are 12 * 96 / 72 = 16
    // pixels and 8 points are 10.67, rounded to 11.
    const int widths[2] = {640, 320};
    for (int i = 0; i < 2; ++i) {
        const int width = widths[i];
        SCOPED_TRACE(width);
        std::vector<uint8_t> dib = makeDib(width, 240, 24, midGrey);
        AviRecorder rec(path("stamp.avi"), tespvAviNone, tespvAviOptionShowTime);
        ASSERT_EQ(rec.open(formatOf(dib), 5, 5000), 0);
        // 12 points at 640 pixels of width, 8 otherwise, at 96 dots per inch.
        EXPECT_EQ(rec.timeFontHeight(), width == 640 ? -16 : -11);
        ASSERT_NE(rec.timeFont(), nullptr);
        const platform::TextMetrics m = rec.timeFont()->metrics();
        lineHeights[i] = m.height;

        DibResult frame = resultOf(dib);
        ASSERT_EQ(rec.timeOverlay(frame.frameBitmap.get(), frame.bits, frame.size,
                                  timeStampText(fixedTime()), kTimeStampCount),
                  0);
        // Bottom-up rows: read them from the last one to see the picture top-down.
        const size_t stride = static_cast<size_t>(width) * 3;
        std::vector<uint8_t> topDown;
        for (int y = 239; y >= 0; --y) {
            topDown.insert(topDown.end(), dib.begin() + 40 + y * stride,
                           dib.begin() + 40 + (y + 1) * stride);
        }
        Box box = changedBox(topDown.data(), stride, width, 240);
        // The stamp starts one average character further left than its character count needs,
        // which leaves a margin on the right.
        EXPECT_EQ(box.left, width - (kTimeStampCount + 1) * m.averageCharWidth);
        // The white cell behind the text is as wide as the text.
        EXPECT_EQ(box.right + 1 - box.left, rec.timeFont()->lineWidth(U"2026-01-02 03:04:05"));
        // The box edges are inclusive, so 237 as the last row leaves rows 238 and 239 free. With
        // the top at 238 minus the line height, the cell is exactly one text line high.
        EXPECT_EQ(box.bottom, 240 - 3);
        EXPECT_EQ(box.top, 240 - 2 - m.height);
        EXPECT_GT(box.white, 0);  // the opaque background
        EXPECT_GT(box.dark, 0);   // the black text
    }
    EXPECT_GT(lineHeights[0], lineHeights[1]);
}

TEST_F(AviRecorderTest, RecordedTimeStampPlaysAtTheBottom) {
    // recordPicture() takes the time of the stamp from the platform, so the clock is fixed to keep
    // the drawn text the same on each run.
    platform::setLocalTimeSource(fixedTime);
    std::vector<uint8_t> dib = makeDib(320, 240, 24, midGrey);
    std::string file = path("stamped.avi");
    {
        AviRecorder rec(file, tespvAviNone, tespvAviOptionShowTime);
        ASSERT_EQ(rec.open(formatOf(dib), 5, 5000), 0);
        // The font is asked for its height while the recorder is still open.
        const int lineHeight = rec.timeFont()->metrics().height;
        DibResult frame = resultOf(dib);
        EXPECT_EQ(rec.recordPicture(frame), tespvErrorOK);
        rec.close();
        auto frames = test::decodeFrames(file, 320, 240);
        ASSERT_EQ(frames.size(), 1u);
        Box box = changedBox(frames[0].data(), 320 * 3, 320, 240);
        EXPECT_EQ(box.top, 240 - 2 - lineHeight);
        EXPECT_EQ(box.bottom, 240 - 3);
        EXPECT_GT(box.dark, 0);
    }
    platform::setLocalTimeSource(nullptr);
    // Without the option the picture goes in untouched.
    std::vector<uint8_t> plain = makeDib(320, 240, 24, midGrey);
    AviRecorder rec(path("plain.avi"), tespvAviNone, 0);
    ASSERT_EQ(rec.open(formatOf(plain), 5, 5000), 0);
    DibResult frame = resultOf(plain);
    EXPECT_EQ(rec.recordPicture(frame), tespvErrorOK);
    rec.close();
    auto frames = test::decodeFrames(path("plain.avi"), 320, 240);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(changedBox(frames[0].data(), 320 * 3, 320, 240).right, -1);
}

TEST_F(AviRecorderTest, TimeOverlayRefusals) {
    std::vector<uint8_t> dib = makeDib(320, 240, 24, midGrey);
    AviRecorder rec(path("refuse.avi"), tespvAviNone, tespvAviOptionShowTime);
    ASSERT_EQ(rec.open(formatOf(dib), 5, 5000), 0);
    // A quarter of the stream's area: the overlay insists on a device bitmap of the picture's own
    // size.
    auto other = platform::DeviceBitmap::create(160, 120);
    EXPECT_EQ(rec.timeOverlay(nullptr, dib.data(), dib.size(), "x", 1), -1);
    EXPECT_EQ(rec.timeOverlay(other.get(), dib.data(), dib.size(), "x", 1), -2);
    rec.close();
    DibResult frame = resultOf(dib);
    // The bitmap fits this time; the call is refused because the recorder has been closed.
    EXPECT_EQ(rec.timeOverlay(frame.frameBitmap.get(), frame.bits, frame.size, "x", 1), -2);
    // None of the three refused calls has drawn anything into the rows, which begin 40 bytes into
    // dib.
    EXPECT_EQ(changedBox(dib.data() + 40, 320 * 3, 320, 240).right, -1);
}

}  // namespace
}  // namespace tespview::imaging
