#pragma once

class QNetworkRequest;

namespace LoopbackRouting {
// RFC 6761: every name under "localhost" is loopback. The system resolver here does not know that, so
// such requests go to 127.0.0.1 with the original name kept in the Host header and for TLS checks.
void route(QNetworkRequest &request);
} // namespace LoopbackRouting
