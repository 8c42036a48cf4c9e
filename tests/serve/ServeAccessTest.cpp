// The web viewer's access rules on their own: listening addresses, tokens, Host and Origin.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "ServeAccess.h"
#include "ServeHub.h"
#include "ServeJson.h"
#include "platform/MessageLoop.h"

namespace tespview::tool::serve {
namespace {

// Checks the rules that decide who may reach the web viewer, and the queues and number conversion
// behind it. The address, token, Host, Origin and content type checks are plain functions, run
// over tables of accepted and refused inputs. The hub tests publish first and then read with a
// sequence number, which tells a reader what is new and what it missed. The queue test needs two
// threads, because a call blocks its caller until the thread that owns the queue pumps its message
// loop. The JSON cases sit on the edges of the 32-bit ranges.
TEST(ServeAccess, ListenAddresses) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1:8090", true, "127.0.0.1", 8090, true},
        {"127.8.9.10:0", true, "127.8.9.10", 0, true},
        {"localhost:80", true, "localhost", 80, true},
        {":8090", true, "127.0.0.1", 8090, true},
        {"[::1]:8090", true, "::1", 8090, true},
        {"0.0.0.0:8090", true, "0.0.0.0", 8090, false},
        {"[::]:8090", true, "::", 8090, false},
        {"192.168.1.5:8090", true, "192.168.1.5", 8090, false},
        {"128.0.0.1:8090", true, "128.0.0.1", 8090, false},
        {"camera.local:8090", true, "camera.local", 8090, false},
        {"127.0.0.1", false, "", 0, false},
        {"127.0.0.1:", false, "", 0, false},
        {"127.0.0.1:65536", false, "", 0, false},
        {"127.0.0.1:-1", false, "", 0, false},
        {"127.0.0.1:80x", false, "", 0, false},
        {"::1:8090", false, "", 0, false},
        {"[::1]8090", false, "", 0, false},
        {"[::1", false, "", 0, false},
    };
    for (const Case& c : cases) {
        ListenAddress a;
        std::string error;
        // The assertion ends the test on a mismatch, so the fields below are read only from an
        // address that was parsed as expected.
        ASSERT_EQ(parseListenAddress(c.text, a, error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(a.host, c.host) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
        EXPECT_EQ(a.loopback, c.loopback) << c.text;
    }
    // The parsed host has lost its brackets, so they must be put back for IPv6. The port is
    // written even when it is 80.
    EXPECT_EQ(pageAddress("::1", 8090), "http://[::1]:8090/");
    EXPECT_EQ(pageAddress("127.0.0.1", 80), "http://127.0.0.1:80/");
    // Every address is reached here through loopback.
    EXPECT_EQ(pageAddress("0.0.0.0", 8090), "http://127.0.0.1:8090/");
    EXPECT_EQ(pageAddress("::", 8090), "http://[::1]:8090/");
    EXPECT_EQ(pageAddress("192.168.1.5", 8090), "http://192.168.1.5:8090/");
}

TEST(ServeAccess, Tokens) {
    std::string error;
    EXPECT_TRUE(validToken("abcdefgh", error));
    EXPECT_TRUE(validToken(std::string(256, 'x'), error));
    // The separators refused here would end or split a token inside a cookie or header. The last
    // entry is eight DEL characters, long enough to pass on length, so it must fail on its
    // characters.
    for (const char* bad : {"", "short", "has space", "semi;colon", "quo\"te", "back\\slash",
                            "comma,here", "tab\there", "\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f"}) {
        EXPECT_FALSE(validToken(bad, error)) << bad;
    }
    EXPECT_FALSE(validToken(std::string(257, 'x'), error));

    EXPECT_TRUE(tokensEqual("abcdefgh", "abcdefgh"));
    // The near misses differ by length in both directions, by letter case, and at the first or
    // last character, so comparing just a prefix would not pass.
    for (const char* other : {"", "abcdefg", "abcdefghi", "abcdefgH", "Abcdefgh", "bbcdefgh"})
        EXPECT_FALSE(tokensEqual(other, "abcdefgh")) << other;
    EXPECT_FALSE(tokensEqual("", ""));  // no token set matches nothing

    struct Case {
        const char* authorization;
        const char* cookie;
        const char* token;
    };
    // The scheme name is matched without regard to case and the spaces around the token are
    // dropped. A cookie counts only if its whole name matches, wherever it stands in the list, and
    // the header wins when both carry a token.
    const Case cases[] = {
        {"Bearer abcdefgh", "", "abcdefgh"},
        {"bearer   abcdefgh  ", "", "abcdefgh"},
        {"Basic dTpw", "", ""},
        {"", "tespview_token=abcdefgh", "abcdefgh"},
        {"", "a=1; tespview_token=abcdefgh; b=2", "abcdefgh"},
        {"", "xtespview_token=abcdefgh", ""},
        {"", "tespview_token_other=abcdefgh", ""},
        {"Bearer fromheader", "tespview_token=fromcookie", "fromheader"},
        {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(requestToken(c.authorization, c.cookie), c.token) << c.authorization << c.cookie;
}

TEST(ServeAccess, HostAndOrigin) {
    // The empty string is the one entry expected to be refused: a request without a Host gets no
    // benefit of the doubt. The others are loopback names, with or without a port.
    for (const char* h :
         {"127.0.0.1:8090", "localhost:8090", "LOCALHOST", "[::1]:8090", "[::1]", "127.1.2.3", ""})
        EXPECT_EQ(hostAllowed(h, false), std::string(h) != "") << h;
    // The flag in the second argument lifts the restriction to loopback names. Without it, a name
    // that merely begins with a loopback name is still foreign.
    for (const char* h : {"evil.example", "evil.example:8090", "192.168.0.2:8090",
                          "localhost.evil.example", "127.0.0.1.evil.example"}) {
        EXPECT_FALSE(hostAllowed(h, false)) << h;
        EXPECT_TRUE(hostAllowed(h, true)) << h;
    }

    struct Case {
        const char* origin;
        const char* host;
        bool allowed;
    };
    const Case cases[] = {
        {"", "127.0.0.1:8090", true},
        {"http://127.0.0.1:8090", "127.0.0.1:8090", true},
        {"HTTP://LOCALHOST:8090", "localhost:8090", true},
        {"http://localhost:8090", "127.0.0.1:8090", false},
        {"http://127.0.0.1:8091", "127.0.0.1:8090", false},
        {"https://127.0.0.1:8090", "127.0.0.1:8090", false},
        {"null", "127.0.0.1:8090", false},
        {"http://evil.example", "127.0.0.1:8090", false},
        {"http://127.0.0.1:8090.evil.example", "127.0.0.1:8090", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(originAllowed(c.origin, c.host), c.allowed) << c.origin << " " << c.host;

    // Case and parameters after the semicolon are ignored, but the type itself must match in full:
    // "application/jsonp" shares the prefix and is refused below.
    for (const char* t :
         {"application/json", "Application/JSON", "application/json; charset=utf-8"})
        EXPECT_TRUE(isJsonContentType(t)) << t;
    for (const char* t :
         {"", "text/plain", "application/jsonp", "application/x-www-form-urlencoded",
          "multipart/form-data; boundary=x", "text/json"})
        EXPECT_FALSE(isJsonContentType(t)) << t;
}

TEST(ServeHub, EventsSkipWhatASlowReaderMissed) {
    EventHub hub;
    for (int i = 1; i <= 3; i++)
        hub.publish("e" + std::to_string(i));
    // The position belongs to the reader, not the hub. Each call to after moves it past the events
    // returned, so it has to be passed on unchanged to the next call.
    uint64_t seq = 0, skipped = 0;
    auto got = hub.after(seq, std::chrono::milliseconds(0), skipped);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(*got[0], "e1");
    EXPECT_EQ(seq, 3u);
    EXPECT_EQ(skipped, 0u);
    EXPECT_TRUE(hub.after(seq, std::chrono::milliseconds(0), skipped).empty());

    // Ten more events than the hub keeps push out f0 to f9. The reader then starts at f10, is told
    // that 10 were skipped, and its position still counts them: 3 + more.
    const std::size_t more = EventHub::kKept + 10;
    for (std::size_t i = 0; i < more; i++)
        hub.publish("f" + std::to_string(i));
    got = hub.after(seq, std::chrono::milliseconds(0), skipped);
    EXPECT_EQ(got.size(), EventHub::kKept);
    EXPECT_EQ(skipped, 10u);
    EXPECT_EQ(*got.front(), "f10");
    EXPECT_EQ(*got.back(), "f" + std::to_string(more - 1));
    EXPECT_EQ(seq, 3 + more);
    hub.close();
    EXPECT_TRUE(hub.after(seq, std::chrono::milliseconds(1000), skipped).empty());
}

TEST(ServeHub, PicturesKeepOnlyTheNewest) {
    PictureHub hub;
    EXPECT_FALSE(hub.newest().jpeg);
    hub.publish("one");
    hub.publish("two");
    // Asking for anything newer than 0 gives the second picture, as the first was replaced before
    // it was read. Its number is 2, so a reader can tell that it missed one.
    const PictureHub::Picture p = hub.waitNewer(0, std::chrono::milliseconds(0));
    ASSERT_TRUE(p.jpeg);
    EXPECT_EQ(*p.jpeg, "two");
    EXPECT_EQ(p.sequence, 2u);
    EXPECT_FALSE(hub.waitNewer(2, std::chrono::milliseconds(10)).jpeg);
    hub.close();
    // Picture 2 is newer than 0 and would have been returned before, so closing must take
    // precedence over a picture still held.
    EXPECT_FALSE(hub.waitNewer(0, std::chrono::milliseconds(1000)).jpeg);
}

TEST(ServeHub, ACallThatRanOutOfTimeBeforeItBeganNeverRuns) {
    MainQueue queue;  // this thread is the control's
    platform::MessageLoop loop;
    std::atomic<bool> ran{false};
    // Starts with a value, so that finding it empty afterwards proves the call reported failure.
    std::optional<int> late = 1;
    // Nothing pumps while the call waits, so it runs out of time ...
    std::thread([&] {
        late = queue.call<int>(
            [&] {
                ran = true;
                return 2;
            },
            std::chrono::milliseconds(50));
    }).join();
    EXPECT_FALSE(late);
    // ... and its task, handled afterwards, does nothing: its caller was told it failed.
    loop.pump(std::chrono::milliseconds(0));
    EXPECT_FALSE(ran);

    // A call answered in time gives its result.
    std::atomic<int> answered{0};
    // The call must come from another thread: made here, it would block the very thread that has
    // to pump the loop to run the task.
    std::thread caller([&] {
        answered = queue
                       .call<int>(
                           [&] {
                               ran = true;
                               return 7;
                           },
                           std::chrono::seconds(10))
                       .value_or(-1);
    });
    // The flag is still false from the check above, so it turns true only through this task. It is
    // set before the result reaches the caller, hence the join before the answer is read.
    EXPECT_TRUE(loop.runUntil([&] { return ran.load(); }, std::chrono::seconds(10)));
    caller.join();
    EXPECT_EQ(answered, 7);
}

TEST(ServeJson, NumbersKeepTheirValueOrAreRefused) {
    using platform::VarType;
    struct Case {
        const char* json;
        bool ok;
        VarType type;
        int64_t value;
    };
    // Int32 is preferred and UInt32 takes what lies above it, up to 4294967295. One more would
    // wrap to 0 in 32 bits, so it is refused instead, as are fractions. The value 2147483658.0 is
    // 10 above the start of the unsigned range.
    const Case cases[] = {
        {"5", true, VarType::Int32, 5},
        {"-2147483648", true, VarType::Int32, -2147483648LL},
        {"2147483647", true, VarType::Int32, 2147483647},
        {"2147483648", true, VarType::UInt32, 2147483648LL},
        {"4294967295", true, VarType::UInt32, 4294967295LL},
        {"4294967296", false, VarType::Empty, 0},
        {"-2147483649", false, VarType::Empty, 0},
        // Whole numbers written as floats take the same ways as the integers.
        {"5.0", true, VarType::Int32, 5},
        {"-3.0", true, VarType::Int32, -3},
        {"2147483658.0", true, VarType::UInt32, 2147483658LL},
        {"4294967295.0", true, VarType::UInt32, 4294967295LL},
        {"4294967296.0", false, VarType::Empty, 0},
        {"1.5", false, VarType::Empty, 0},
    };
    for (const Case& c : cases) {
        platform::Variant v;
        std::string error;
        ASSERT_EQ(fromJson(parse(c.json), v, error), c.ok) << c.json;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.json;
            continue;
        }
        EXPECT_EQ(v.type(), c.type) << c.json;
        EXPECT_EQ(integerOf(v), c.value) << c.json;
    }
}

}  // namespace
}  // namespace tespview::tool::serve
