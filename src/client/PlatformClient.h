#pragma once

#include "CancelToken.h"
#include "DeployTypes.h"
#include "Models.h"
#include "PlatformConfig.h"
#include "PlatformError.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <type_traits>

class QNetworkAccessManager;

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
    // A token that cannot be sent counts as none: an unusable OV_TOKEN leaves the stored token to be used.
    static std::optional<QString> token(const PlatformConfig &config);
    // A token travels in a header line, so only visible ASCII (0x21–0x7E) can be sent: a CR or LF would
    // start a header of its own, other control characters, spaces and non-ASCII break the line.
    static bool isSendableToken(const QString &token);
    enum class TokenSource { environment, configFile };
    // Where token() met a token it could not send, in the order it looks: OV_TOKEN, then the file's
    // token for the origin (looked at only when OV_TOKEN gives none to send).
    static QList<TokenSource> unusableTokenSources(const PlatformConfig &config);
    // The file's "tokens" (origin text -> token); empty when absent or when any member is not a string.
    static QMap<QString, QString> storedTokens();
    // The file's "folders" (site name -> absolute folder path); empty when absent or not all strings.
    // Links this process could not write into the file are laid over it, so they hold for the session.
    static QMap<QString, QString> folderMap();
    // The file's non-empty "localRepo".
    static std::optional<QString> localRepoPath();

    // Sets the origin's token (an empty one is stored and reads as signed out), or removes it when
    // nothing is given, and rewrites the whole "tokens" map.
    [[nodiscard]] static std::expected<void, PlatformError> saveToken(const std::optional<QString> &token,
                                                                      const PlatformConfig &config);
    // Links a folder to a site. When the file cannot be written the link still holds for the rest of
    // the session (see folderMap()) and the write's error is returned, for the caller to say.
    static std::expected<void, PlatformError> saveFolder(const QString &site, const QString &path);
    // Replaces the given top-level keys whole, keeps every other key, and writes the file atomically
    // (sorted keys, owner-only permissions). A failed write leaves the old file as it was.
    [[nodiscard]] static std::expected<void, PlatformError> saveConfig(const QJsonObject &updates);

    // Tests act as another writer of the file: called once the new content is written aside, just
    // before it replaces the file.
    static void setBeforeReplaceForTesting(std::function<void()> hook);

    static QUrl configFileURL();
    static QString configFilePath();
    // "OVConfigDir" as written in the app information (not expanded). Its mere presence marks a
    // development build, even when empty.
    static std::optional<QString> configDirOverride();
    // The first scheme of the first URL type, else "orrinvale".
    static QString urlScheme();

    // Removes the origin's stored token, always rewriting the file; a failed write leaves the token
    // stored and is returned.
    std::expected<void, PlatformError> signOut(const PlatformConfig &config);
    // {"Authorization": "Bearer <token>"}, or nothing when there is no token.
    QMap<QString, QString> authHeaders(const PlatformConfig &config) const;

    // ---- Requests and endpoints ----
    // Every call goes through request<T>(): one attempt, the token read anew, the answer decoded as T
    // or turned into a PlatformError (a cancellation included, which callers drop silently).

    // The body of a request: bytes in memory, or a file streamed from disk (never read in whole).
    struct Body
    {
        enum class Kind { data, file };
        Kind kind = Kind::data;
        QByteArray bytes;
        QString filePath;

        static Body data(QByteArray bytes) { return {Kind::data, std::move(bytes), {}}; }
        static Body file(QString path) { return {Kind::file, {}, std::move(path)}; }
    };
    // Progress of a file body's upload, as the network layer reports it (total may be 0 or -1).
    using UploadProgress = std::function<void(qint64 sent, qint64 total)>;

    // Sends `method` to originText + `path` (already percent-encoded, query included) and decodes a 2xx
    // body as T. With T = std::optional<R>, a body that is the JSON literal null gives no record.
    template <class T>
    QCoro::Task<std::expected<T, PlatformError>> request(QString method, QString path, std::optional<Body> body,
                                                         std::optional<QString> contentType, PlatformConfig config,
                                                         UploadProgress uploadProgress = {}, CancelToken cancel = {});

    // The outcome of a finished exchange: the body of a 2xx answer, or the error its status maps to.
    static std::expected<QByteArray, PlatformError> mapResponse(int status, const QByteArray &body);

    // A site name as one path segment or one query value: everything but A-Z a-z 0-9 - . _ ~ is
    // percent-encoded. Valid names come out unchanged. A path with a "." or ".." segment is refused
    // as a bad URL, so such names never reach another endpoint.
    static QString encodedSiteName(const QString &site);

    // GET /api/me for the sign-in check: a null answer is a failure.
    QCoro::Task<std::expected<Identity, PlatformError>> me(PlatformConfig config, CancelToken cancel = {});
    // GET /api/me for the refresh: a null answer gives no identity.
    QCoro::Task<std::expected<std::optional<Identity>, PlatformError>> currentIdentity(PlatformConfig config,
                                                                                       CancelToken cancel = {});
    QCoro::Task<std::expected<SitesResponse, PlatformError>> sites(PlatformConfig config, CancelToken cancel = {});
    QCoro::Task<std::expected<StatsResponse, PlatformError>> stats(PlatformConfig config, CancelToken cancel = {});
    QCoro::Task<std::expected<LibsResponse, PlatformError>> libs(PlatformConfig config, CancelToken cancel = {});
    // GET /api/logs/<site>?limit=200; a null answer gives no history.
    QCoro::Task<std::expected<std::optional<LogsResponse>, PlatformError>>
    deployHistory(QString site, PlatformConfig config, CancelToken cancel = {});
    // GET /api/logs/<site>?limit=100 for the logs popover.
    QCoro::Task<std::expected<LogsResponse, PlatformError>> logs(QString site, PlatformConfig config,
                                                                 CancelToken cancel = {});
    QCoro::Task<std::expected<RollbackResponse, PlatformError>> rollback(QString site, PlatformConfig config,
                                                                         CancelToken cancel = {});
    QCoro::Task<std::expected<DeleteSiteResponse, PlatformError>> deleteSite(QString site, PlatformConfig config,
                                                                             CancelToken cancel = {});
    QCoro::Task<std::expected<SiteLibsResponse, PlatformError>> setLib(QString lib, bool enabled, QString site,
                                                                       PlatformConfig config, CancelToken cancel = {});
    // PUT /api/sites/<site>/access with only the given members. With none given nothing is sent and
    // the result holds no record.
    QCoro::Task<std::expected<std::optional<SiteAccessResponse>, PlatformError>>
    setAccess(QString site, std::optional<SiteAccessMode> mode, std::optional<QStringList> emails,
              std::optional<bool> anyoneCanComment, PlatformConfig config, CancelToken cancel = {});
    // POST (enable) or DELETE (disable) /api/collab/<site>/enable.
    QCoro::Task<std::expected<CollabToggleResponse, PlatformError>>
    setCollab(bool enabled, QString site, PlatformConfig config, CancelToken cancel = {});

    // Tests shorten the wait-for-data limit (15 s) and the limit on a whole exchange (600 s).
    void setTimeoutsForTesting(std::chrono::milliseconds idle, std::chrono::milliseconds whole);

    // ---- Folder scan and deploy ----

    // The deployable files of a folder. Blocking: runs the whole walk on the calling thread.
    [[nodiscard]] static std::expected<FolderScan, PlatformError> scan(const QString &folder);
    // The same walk on a worker thread, awaited without blocking the caller's event loop.
    static QCoro::Task<std::expected<FolderScan, PlatformError>> scanInBackground(QString folder);
    // The upload fraction for one progress notification; nothing while the total is unknown.
    static std::optional<double> uploadFraction(qint64 sent, qint64 expected);

    using StageHandler = std::function<void(const DeployStage &)>;
    // Scans the folder, packs its deployable files with tar in a private temporary folder and uploads
    // the archive as the site's new version. Reports `packing`, then `uploading(0)` and the upload's
    // fractions. The temporary folder is gone whenever this returns. A cancel does not stop the scan
    // or tar; it is looked at once tar is done, and then ends the upload.
    QCoro::Task<std::expected<DeployResponse, PlatformError>>
    deploy(QString folder, QString site, PlatformConfig config, StageHandler onStage, CancelToken cancel = {});
    // Tests put a stand-in in place of /usr/bin/tar.
    void setArchiverForTesting(const QString &program) { m_archiver = program; }

    // ---- Browser sign-in ----

    // Signs in through the default browser: a listener on 127.0.0.1 waits (at most 300 s, sleep of the
    // computer included) for the platform to send the browser back with a token; the token is stored
    // for the origin and checked with GET /api/me, and removed again when that check fails. The
    // listener is closed on every way out. The browser's page tells the outcome: it is answered once
    // the token is stored and checked. `browserNotOpened` hears at once of an address no browser could
    // be started for; the wait goes on, for the address to be opened by hand.
    using BrowserNotOpened = std::function<void(const QUrl &login)>;
    QCoro::Task<std::expected<Identity, PlatformError>> signIn(PlatformConfig config, CancelToken cancel = {},
                                                               BrowserNotOpened browserNotOpened = {});
    // What a sign-in fails with when its token cannot be stored: the file's path and the system's reason.
    static PlatformError sessionNotSavedError(const PlatformError &cause);
    // Tests shorten the wait for the browser.
    void setSignInTimeoutForTesting(std::chrono::milliseconds limit) { m_signInTimeout = limit; }

private:
    // ---- Requests and endpoints (private) ----
    // The body of a 2xx answer. Wrapped because GCC 12 cannot instantiate the comparison operators of
    // std::expected<QByteArray, E> inside a QCoro task.
    struct AnswerBody
    {
        QByteArray bytes;
    };
    // The exchange behind request<T>(): the 2xx body, or the mapped error.
    QCoro::Task<std::expected<AnswerBody, PlatformError>>
    exchange(QString method, QString path, std::optional<Body> body, std::optional<QString> contentType,
             PlatformConfig config, UploadProgress uploadProgress, CancelToken cancel);
    // An answer body that is not the record asked for.
    static PlatformError unexpectedResponse(const QString &path)
    {
        return PlatformError::api(QStringLiteral("unexpected response for ") + path);
    }
    template <class T> struct IsOptional : std::false_type
    {
    };
    template <class R> struct IsOptional<std::optional<R>> : std::true_type
    {
    };

    QNetworkAccessManager *m_network = nullptr;
    std::chrono::milliseconds m_wholeRequestLimit{600000};
    // Answers are JSON held in memory whole; the list of 2,000 sites takes a few megabytes. A body past
    // this is cut off as an unexpected response rather than filling the memory.
    static constexpr qint64 answerLimit = 64 * 1024 * 1024;

    // ---- Folder scan and deploy (private) ----
    // Runs a tool to its end (no time limit) and gives its standard output as UTF-8 ("" when it is not);
    // a start failure or a non-zero exit, a signal included, is an error.
    static QCoro::Task<std::expected<QString, PlatformError>> run(QString tool, QStringList arguments);

    QString m_archiver = QStringLiteral("/usr/bin/tar");

    // ---- Browser sign-in (private) ----
    std::chrono::milliseconds m_signInTimeout{300000};
};

template <class T>
QCoro::Task<std::expected<T, PlatformError>>
PlatformClient::request(QString method, QString path, std::optional<Body> body, std::optional<QString> contentType,
                        PlatformConfig config, UploadProgress uploadProgress, CancelToken cancel)
{
    auto answer = co_await exchange(std::move(method), path, std::move(body), std::move(contentType), std::move(config),
                                    std::move(uploadProgress), std::move(cancel));
    if (!answer)
        co_return std::unexpected(answer.error());
    if constexpr (IsOptional<T>::value) {
        auto record = Models::decodeOptionalBody<typename T::value_type>(answer->bytes);
        if (!record)
            co_return std::unexpected(unexpectedResponse(path));
        co_return std::move(*record);
    } else {
        auto record = Models::decodeBody<T>(answer->bytes);
        if (!record)
            co_return std::unexpected(unexpectedResponse(path));
        co_return std::move(*record);
    }
}
