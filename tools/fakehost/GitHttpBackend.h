#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

class FakePlatformHost;

// One HTTP request as the backend needs it. Header names are lower-case.
struct GitHttpRequest
{
    QByteArray method;
    QString path;     // decoded path, e.g. "/git/blog/info/refs"
    QByteArray query; // raw query, without "?"
    QHash<QByteArray, QByteArray> headers;
    QByteArray body; // already de-chunked
};

struct GitHttpResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// The platform's git endpoint for tests: `/git/<site>` served by the real `git http-backend` over
// bare repositories in a temporary folder. Requests without "Authorization: Bearer <token>" get 401;
// with an empty token (a host that lets every request in) nothing is checked.
// Tests can make the next pushes find `main` moved on by another clone (rejected) or have a
// pre-receive hook decline them.
//
// It plugs into the stand-in platform host as the handler of "/git/" (attachTo).
class GitHttpBackend : public QObject
{
    Q_OBJECT

public:
    struct RecordedRequest
    {
        QByteArray method;
        QString path;
        QByteArray query;
        QByteArray authorization;
        int status = 0;
    };

    explicit GitHttpBackend(QObject *parent = nullptr);
    ~GitHttpBackend() override;

    bool isValid() const;
    QString root() const;
    QString repositoryPath(const QString &site) const;

    void setToken(const QString &token);
    QString token() const;

    // A bare repository for `site` on branch main; with files, they are its first commit.
    QCoro::Task<bool> createRepository(QString site, QMap<QString, QByteArray> files = {});
    // The site's repository as the platform makes it when collaboration is turned on: one that exists
    // stays as it is; else a new one whose first commit holds `files` (an empty commit when there are
    // none), so that a clone or a link always finds main.
    QCoro::Task<bool> ensureRepository(QString site, QMap<QString, QByteArray> files);
    // Commits `files` on top of the site's main as a teammate would, and pushes it. A null content
    // deletes the file.
    QCoro::Task<bool> pushAsTeammate(QString site, QMap<QString, QByteArray> files,
                                     QString message = QStringLiteral("Teammate's change"));
    // The commit main points at, or empty.
    QCoro::Task<QString> head(QString site);
    // The regular files of a commit in the site's repository by their paths (links and submodules left
    // out, as a deploy leaves them out); none when git cannot read them.
    QCoro::Task<std::optional<QHash<QByteArray, QByteArray>>> filesAt(QString site, QString commit);
    // Runs git in the site's bare repository (for assertions); the whole standard output.
    QCoro::Task<QByteArray> gitInRepository(QString site, QStringList arguments);

    // Before each of the next `count` pushes learns the refs, another clone pushes to main first.
    void rejectNextPushes(int count);
    int pendingRejections() const;
    // A pre-receive hook refuses every push to the site with `message`, until allowPushes().
    bool declinePushes(const QString &site, const QString &message);
    bool allowPushes(const QString &site);

    QCoro::Task<GitHttpResponse> handle(GitHttpRequest request);
    // Whether a path belongs to this endpoint.
    static bool handles(const QString &path);

    QList<RecordedRequest> requests() const;
    void clearRequests();

    // Serves the host's "/git/" paths from now on, with the host's bearer token, and makes a site's
    // repository when collaboration is turned on for it.
    void attachTo(FakePlatformHost &host);

private:
    QCoro::Task<QByteArray> runGit(QStringList arguments, QString workingDirectory = {}, bool *ok = nullptr);
    QCoro::Task<bool> teammateCommit(QString site, QMap<QString, QByteArray> files, QString message);

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_token;
    int m_rejections = 0;
    int m_teammateCommits = 0;
    QList<RecordedRequest> m_requests;
};
