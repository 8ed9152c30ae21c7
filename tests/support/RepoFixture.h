#pragma once

#include "ChildProcess.h"
#include "CollabEngine.h"
#include "FakePlatformHost.h"
#include "GitHttpBackend.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

// What the tests of linked folders share: plain git for setting folders up and looking at them
// (outside the engine and its log), files in and out, and an outcome as one comparable text.
namespace RepoFixture {

template <typename T> T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

struct Shell
{
    int code = -1;
    QByteArray out;
    QString err;
};

// Real git in `folder` (empty: the current folder), as "Setup <setup@example.com>".
inline Shell git(const QString &folder, QStringList arguments)
{
    arguments = QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Setup"), QStringLiteral("-c"),
                            QStringLiteral("user.email=setup@example.com")} +
                arguments;
    const ChildProcessResult result = QCoro::waitFor(ChildProcess::run(
        {.program = QStringLiteral("/usr/bin/git"), .arguments = arguments, .workingDirectory = folder}));
    return {result.started ? (result.crashed ? -1 : result.exitCode) : 127, result.standardOutput, result.err()};
}

inline bool writeFile(const QString &folder, const QString &relative, const QByteArray &content)
{
    const QString path = folder + u'/' + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

inline QByteArray readFile(const QString &folder, const QString &relative)
{
    QFile file(folder + u'/' + relative);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "published ", "updated ", "conflicted " or "failed <text>".
inline QString describe(const CollabEngine::SyncOutcome &outcome)
{
    static const QStringList kinds{QStringLiteral("published"), QStringLiteral("updated"), QStringLiteral("conflicted"),
                                   QStringLiteral("failed")};
    return kinds.at(int(outcome.kind)) + u' ' + outcome.message;
}

// A stand-in platform host that speaks git over HTTP with `token`, and the user whose name the
// engine's commits carry; false when the host cannot listen.
inline bool startHost(QObject *parent, const QString &token, FakePlatformHost *&host, GitHttpBackend *&backend)
{
    host = new FakePlatformHost(parent);
    if (!host->listen())
        return false;
    host->setToken(token);
    backend = new GitHttpBackend(parent);
    if (!backend->isValid())
        return false;
    backend->attachTo(*host);
    qputenv("OV_TOKEN", token.toUtf8());
    return true;
}

inline Identity testUser()
{
    Identity me;
    me.name = QStringLiteral("Ann Example");
    me.email = QStringLiteral("ann@example.com");
    return me;
}

// A linked clone of the site at `folder`, made with plain git straight from its repository, its
// remote then pointing at the host as the engine's does.
inline QString linkedClone(GitHttpBackend &backend, const PlatformConfig &config, const QString &site,
                           const QString &folder)
{
    git(QString(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--origin"),
                    QStringLiteral("orrinvale"), backend.repositoryPath(site), folder});
    git(folder, {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("orrinvale"),
                 CollabEngine::repositoryAddress(config, site)});
    return folder;
}

// The engine's operations that change a linked folder, each run as the app runs it.
enum class Operation { publish, update, keepMine, keepTheirs, finish };

inline CollabEngine::SyncOutcome runOperation(Operation operation, const QString &folder, const PlatformConfig &config,
                                              const Identity &me)
{
    switch (operation) {
    case Operation::publish:
        return await(CollabEngine::deploy(folder, config, me));
    case Operation::update:
        return await(CollabEngine::update(folder, config, me));
    case Operation::keepMine:
        return await(CollabEngine::resolveTaking(QStringLiteral("--ours"), folder, config, me));
    case Operation::keepTheirs:
        return await(CollabEngine::resolveTaking(QStringLiteral("--theirs"), folder, config, me));
    case Operation::finish:
        // As the refresh does: only a merge with nothing left unresolved is finished.
        if (!await(CollabEngine::unresolvedFiles(folder)).isEmpty())
            return CollabEngine::SyncOutcome::conflicted();
        if (const auto error = await(CollabEngine::completeMerge(folder, me)))
            return CollabEngine::SyncOutcome::failed(*error);
        return await(CollabEngine::deploy(folder, config, me));
    }
    return CollabEngine::SyncOutcome::failed({});
}

} // namespace RepoFixture
