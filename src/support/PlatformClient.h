#pragma once

#include "DeployTypes.h"
#include "PlatformConfig.h"
#include "PlatformError.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <expected>
#include <optional>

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
    // Nothing is cached: every call reads the environment and the file anew, so changes made by the
    // companion tool take effect at the next call. All of these are safe to call from any thread.

    // OV_HOST if non-empty, else the file's non-empty "host", as stored (not normalised).
    static std::optional<QString> resolveHost();
    // OV_TOKEN if non-empty (for every origin), else the non-empty stored token for the origin text.
    static std::optional<QString> token(const PlatformConfig &config);
    // The file's "tokens" (origin text -> token); empty when absent or when any member is not a string.
    static QMap<QString, QString> storedTokens();
    // The file's "folders" (site name -> absolute folder path); empty when absent or not all strings.
    static QMap<QString, QString> folderMap();
    // The file's non-empty "localRepo".
    static std::optional<QString> localRepoPath();

    // Sets the origin's token (an empty one is stored and reads as signed out), or removes it when
    // nothing is given, and rewrites the whole "tokens" map.
    [[nodiscard]] static std::expected<void, PlatformError> saveToken(const std::optional<QString> &token,
                                                                      const PlatformConfig &config);
    // Links a folder to a site; write errors are ignored.
    static void saveFolder(const QString &site, const QString &path);
    // Replaces the given top-level keys whole, keeps every other key, and writes the file atomically
    // (sorted keys, owner-only permissions). A failed write leaves the old file as it was.
    [[nodiscard]] static std::expected<void, PlatformError> saveConfig(const QJsonObject &updates);

    static QUrl configFileURL();
    static QString configFilePath();
    // "OVConfigDir" as written in the app information (not expanded). Its mere presence marks a
    // development build, even when empty.
    static std::optional<QString> configDirOverride();
    // The first scheme of the first URL type, else "orrinvale".
    static QString urlScheme();

    // Removes the origin's stored token, always rewriting the file; write errors are ignored.
    void signOut(const PlatformConfig &config);
    // {"Authorization": "Bearer <token>"}, or nothing when there is no token.
    QMap<QString, QString> authHeaders(const PlatformConfig &config) const;

    // ---- Requests and endpoints ----

    // ---- Folder scan and deploy ----

    // The deployable files of a folder. Blocking: runs the whole walk on the calling thread.
    [[nodiscard]] static std::expected<FolderScan, PlatformError> scan(const QString &folder);
    // The same walk on a worker thread, awaited without blocking the caller's event loop.
    static QCoro::Task<std::expected<FolderScan, PlatformError>> scanInBackground(QString folder);
    // The upload fraction for one progress notification; nothing while the total is unknown.
    static std::optional<double> uploadFraction(qint64 sent, qint64 expected);

    // ---- Browser sign-in ----

private:
    // ---- Requests and endpoints (private) ----

    // ---- Folder scan and deploy (private) ----

    // ---- Browser sign-in (private) ----
};
