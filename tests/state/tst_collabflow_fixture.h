#pragma once

// Shared pieces of the deploy-flow and collaboration tests: the stand-in host with its git endpoint,
// an application state pointed at it, and recordings of the scaffold step and of revealed folders.

#include "tst_appstate_fixture.h"

#include "ChildProcess.h"
#include "CollabEngine.h"
#include "DeployFlow.h"
#include "Git.h"
#include "GitHttpBackend.h"
#include "SiteName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>
#include <memory>

namespace CollabFlowFixture {

template <typename T> T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

inline void await(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

struct Shell
{
    int code = -1;
    QString out;
    QString err;
};

// Real git for setting folders up and looking into them, outside the code under test.
inline Shell git(const QString &folder, QStringList arguments)
{
    arguments = QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Setup"), QStringLiteral("-c"),
                            QStringLiteral("user.email=setup@example.com")} +
                arguments;
    const ChildProcessResult result = QCoro::waitFor(ChildProcess::run(
        {.program = QStringLiteral("/usr/bin/git"), .arguments = arguments, .workingDirectory = folder}));
    return {result.started ? (result.crashed ? -1 : result.exitCode) : 127, result.out(), result.err()};
}

inline bool writeFile(const QString &folder, const QString &relative, const QByteArray &content)
{
    const QString path = QDir(folder).filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

inline QByteArray readFile(const QString &folder, const QString &relative)
{
    QFile file(QDir(folder).filePath(relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every following deploy is refused as too large, until the script is cleared.
inline void refuseDeploys(FakePlatformHost &host)
{
    FakePlatformHost::Script refusal;
    refusal.status = 413;
    refusal.body = QByteArray(R"({"error":"archive too large","code":"too_large"})");
    host.setScript(QStringLiteral("/api/deploy"), refusal);
}

inline Identity me()
{
    return Identity{.id = QStringLiteral("u1"),
                    .name = QStringLiteral("Ada Lovelace"),
                    .email = QStringLiteral("ada@team.example")};
}

inline SiteInfo collabSite(const QString &name, bool enabled = true, std::optional<QString> head = std::nullopt)
{
    SiteInfo site = AppStateFixture::site(name);
    site.collab = SiteCollabInfo{.enabled = enabled, .head = std::move(head)};
    return site;
}

// The world every test starts from: a stand-in host with a git endpoint on loopback, the app pointed
// at it with a stored token, and a state whose scaffold step and file manager only take notes.
struct World
{
    // A home of its own, so ~/Orrinvale and the configuration file start empty for every case.
    QTemporaryDir home;
    QByteArray previousHome = qgetenv("HOME");
    AppStateFixture::Harness harness;
    FakePlatformHost host;
    GitHttpBackend backend;
    QTemporaryDir work;
    std::unique_ptr<AppState> state;
    // Folders the scaffold step was asked to write into, with what had happened by then.
    struct ScaffoldCall
    {
        QString folder;
        QMap<QString, QString> folderMap;
        QStringList requests;
    };
    std::shared_ptr<QList<ScaffoldCall>> scaffolds = std::make_shared<QList<ScaffoldCall>>();
    std::shared_ptr<QStringList> revealed = std::make_shared<QStringList>();

    World()
    {
        qputenv("HOME", QFile::encodeName(home.path()));
        AppStateFixture::resetEnvironment();
        Git::setExecutableForTesting(QString());
        QSettings(QStringLiteral("Orrinvale"), QStringLiteral("Orrinvale")).clear();
    }
    ~World()
    {
        state.reset();
        AppStateFixture::resetEnvironment();
        Git::setExecutableForTesting(QString());
        qputenv("HOME", previousHome);
    }

    PlatformConfig config() const { return PlatformConfig(host.origin()); }

    // Listens, stores the token and makes the state (its configuration read, the loop not started).
    bool start(bool signedIn = true)
    {
        if (!host.listen() || !backend.isValid())
            return false;
        backend.attachTo(host);
        host.setIdentity(QJsonObject{{QStringLiteral("id"), QStringLiteral("u1")},
                                     {QStringLiteral("name"), QStringLiteral("Ada Lovelace")},
                                     {QStringLiteral("email"), QStringLiteral("ada@team.example")},
                                     {QStringLiteral("avatar"), QString()},
                                     {QStringLiteral("handle"), QStringLiteral("ada")}});
        qputenv("OV_HOST", host.origin().toUtf8());
        if (!PlatformClient::saveToken(host.token(), config()))
            return false;
        state = std::make_unique<AppState>(harness.services());
        AppState::CollabServices services;
        const auto scaffoldLog = scaffolds;
        FakePlatformHost *recorder = &host;
        services.writeScaffold = [scaffoldLog, recorder](QString folder, PlatformConfig) -> QCoro::Task<bool> {
            scaffoldLog->append({folder, PlatformClient::folderMap(), AppStateFixture::paths(recorder->requests())});
            co_return true;
        };
        const auto revealLog = revealed;
        services.revealDirectory = [revealLog](const QString &folder) { revealLog->append(folder); };
        state->setCollabServices(std::move(services));
        state->reloadConfig();
        if (signedIn)
            state->setIdentity(me());
        // As after the first refresh: the host's list has come, empty.
        state->setSites({});
        return state->config().has_value();
    }

    // A repository for the site at the host (with files as its first commit) and a linked clone of
    // it recorded in the folder map.
    QString linkedClone(const QString &site, const QMap<QString, QByteArray> &files)
    {
        if (!await(backend.createRepository(site, files)))
            return {};
        const QString folder = work.filePath(QStringLiteral("linked-") + site);
        if (await(CollabEngine::clone(site, folder, config())).has_value())
            return {};
        PlatformClient::saveFolder(site, folder);
        return folder;
    }

    QString newFolder(const QString &name, const QMap<QString, QByteArray> &files = {})
    {
        const QString folder = work.filePath(name);
        QDir().mkpath(folder);
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            writeFile(folder, it.key(), it.value());
        return folder;
    }

    QByteArray publishedFile(const QString &site, const QString &path)
    {
        return await(backend.gitInRepository(site, {QStringLiteral("show"), QStringLiteral("main:") + path}));
    }
};

} // namespace CollabFlowFixture
