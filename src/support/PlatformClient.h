#pragma once

#include "PlatformError.h"

#include <QObject>

// The client of the platform host. Its members are grouped by concern, each group implemented in its
// own source file: configuration (PlatformClientConfig.cpp), requests and endpoints (PlatformClient.cpp),
// folder scan and deploy (PlatformClientDeploy.cpp), browser sign-in (PlatformClientSignIn.cpp).
class PlatformClient : public QObject
{
    Q_OBJECT

public:
    explicit PlatformClient(QObject *parent = nullptr);
    ~PlatformClient() override;

    // ---- Configuration: host and token resolution, the shared configuration file ----

    // ---- Requests and endpoints ----

    // ---- Folder scan and deploy ----

    // ---- Browser sign-in ----

private:
    // ---- Requests and endpoints (private) ----

    // ---- Folder scan and deploy (private) ----

    // ---- Browser sign-in (private) ----
};
