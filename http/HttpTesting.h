// Seams for tests and fuzzers: run the exchange over a socket made elsewhere.
#pragma once

#include "http/Http.h"

namespace tespview {

// Makes fd (an open stream socket, for example one end of a socketpair) the record's socket,
// closing an open one first. The record owns fd afterwards. 0, or -1 for a missing record or
// a negative fd.
int httpAttachSocket(HttpConnection* conn, int fd);

}  // namespace tespview
