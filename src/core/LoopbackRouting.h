#pragma once

#include <QCoro/QCoroTask>
#include <QNetworkRequest>

namespace LoopbackRouting {
// RFC 6761: every name under "localhost" is loopback. The system resolver here does not know that, so
// such a request goes to 127.0.0.1, or to ::1 when only that takes connections on the port (a server
// told to listen on "localhost" often binds ::1 alone). The original name stays in the Host header
// and for TLS checks. Any other request comes back unchanged, without waiting.
QCoro::Task<QNetworkRequest> routed(QNetworkRequest request);
} // namespace LoopbackRouting
