/*
 * Checks that EventSource hands each event to its connected sinks before fire() returns, and that
 * connections may change meanwhile. Recorder keeps what it receives and then runs an optional
 * hook, through which a test can act in the middle of a fire().
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/EventSource.h"

using namespace tespview::platform;

namespace {
struct Recorder : EventSink {
    std::vector<std::pair<DispId, std::vector<Variant>>> seen;
    std::function<void()> onCall;
    void onEvent(DispId id, std::span<const Variant> args) override {
        // The span only refers to the caller's array, so the arguments are copied to outlast the
        // call.
        seen.emplace_back(id, std::vector<Variant>(args.begin(), args.end()));
        if (onCall)
            onCall();
    }
};
}  // namespace

TEST(EventSource, FiresSynchronouslyToEveryConnectedSink) {
    EventSource source(nullptr);
    auto a = std::make_shared<Recorder>();
    auto b = std::make_shared<Recorder>();
    uint32_t ca = source.connect(a);
    uint32_t cb = source.connect(b);
    EXPECT_NE(ca, 0u);
    EXPECT_NE(ca, cb);
    Variant args[] = {Variant::fromInt32(10), Variant::fromInt32(0)};
    source.fire(1, args);
    ASSERT_EQ(a->seen.size(), 1u);
    ASSERT_EQ(b->seen.size(), 1u);
    EXPECT_EQ(a->seen[0].first, 1);
    EXPECT_EQ(a->seen[0].second[0], Variant::fromInt32(10));

    EXPECT_TRUE(source.disconnect(ca));
    // A connection number works once; a second disconnect reports failure.
    EXPECT_FALSE(source.disconnect(ca));
    source.fire(6, {});
    EXPECT_EQ(a->seen.size(), 1u);
    EXPECT_EQ(b->seen.size(), 2u);
}

TEST(EventSource, ASinkMayDisconnectAnotherWhileFiring) {
    EventSource source(nullptr);
    auto a = std::make_shared<Recorder>();
    auto b = std::make_shared<Recorder>();
    source.connect(a);
    uint32_t cb = source.connect(b);
    // `a` was connected first and is called first, so `b` is removed while its turn is still to
    // come and must be skipped in the same pass.
    a->onCall = [&] { source.disconnect(cb); };
    source.fire(2, {});
    EXPECT_EQ(a->seen.size(), 1u);
    EXPECT_TRUE(b->seen.empty());
    EXPECT_EQ(source.sinkCount(), 1u);
}
