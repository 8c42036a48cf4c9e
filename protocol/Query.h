// The frame shared by the queries: the session's connection line, the exchange, the body read
// into the caller's record.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "protocol/Exchange.h"
#include "protocol/SessionContext.h"

namespace tespview::protocol {

// Non-owning reference to a callable that reads a reply body; what it returns is the query's
// result. It must outlive the call it is passed to, as a lambda written in the call does.
class BodyReader {
  public:
    template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, BodyReader>)
        BodyReader(F&& read)  // implicit, so a lambda is passed as it is
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(read)))),
          call_([](void* object, ReplyBody& body) -> ProtocolResult {
              return (*static_cast<std::remove_reference_t<F>*>(object))(body);
          }) {}

    ProtocolResult operator()(ReplyBody& body) const { return call_(object_, body); }

  private:
    void* object_;
    ProtocolResult (*call_)(void*, ReplyBody&);
};

// A reader that fills *record with Parse(text, length, record) when the caller asked for one.
template <auto Parse, typename Record>
auto ReadInto(Record* record) {
    return [record](ReplyBody& body) {
        if (record != nullptr)
            Parse(body.text(), body.length, *record);
        return kResultOk;
    };
}

// A reader for replies whose body is read in full and not used.
inline constexpr auto kIgnoreBody = [](ReplyBody&) { return kResultOk; };

// The session's connection line; none when ctx is null or the session has none.
std::optional<std::string> SessionLine(const SessionContext* ctx);

// CommandWithBody, then read: the reader's result, or the exchange's failure.
ProtocolResult QueryBody(HttpConnection* conn, BodyReader read, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Session query "/-pnhttp-01-/COMMAND?LINE" followed by the formatted parameters, through
// SessionExchange on the command connection, then read. -1 without a connection line.
ProtocolResult SessionQuery(SessionContext* ctx, const char* command, BodyReader read);
ProtocolResult SessionQuery(SessionContext* ctx, const char* command, BodyReader read,
                            const char* format, ...) __attribute__((format(printf, 4, 5)));

// Camera query that may run outside a session: "/-pnhttp-01-/COMMAND?[TEXT&]camera_id=N"
// through QueryBody.
ProtocolResult CameraQuery(HttpConnection* conn, const char* connectionText, const char* command,
                           int32_t cameraId, BodyReader read);

}  // namespace tespview::protocol
