#pragma once

#include "CollabEngine.h"
#include "GitHttpBackend.h"
#include "RepoFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>

// Sites for a table's rows, each made once per set of first files and copied for every row that
// starts from it, and linked clones made once per such site and copied while the site is as it was
// copied: a repository takes seven git runs to make and a clone two, a copy none. What a row does to
// its copy (a teammate's push, the engine's own runs) is real git as before.
class SiteCopies
{
public:
    SiteCopies(GitHttpBackend &backend, PlatformConfig config, QString work)
        : m_backend(backend), m_config(std::move(config)), m_work(std::move(work))
    {}

    // A plain copy of a folder and everything in it, links as links.
    static bool copyFolder(const QString &from, const QString &to)
    {
        if (!QDir().mkpath(to))
            return false;
        for (const QFileInfo &entry :
             QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = to + u'/' + entry.fileName();
            const bool copied = entry.isSymLink() ? QFile::link(entry.symLinkTarget(), target)
                                : entry.isDir()   ? copyFolder(entry.filePath(), target)
                                                  : QFile::copy(entry.filePath(), target);
            if (!copied)
                return false;
        }
        return true;
    }

    // A new site named `site` whose main holds `files` as its first commit; false when git fails.
    bool newSite(const QString &site, const QMap<QString, QByteArray> &files)
    {
        QByteArray key;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            key += it.key().toUtf8() + '\0' + (it.value().isNull() ? "-" : "+") + QByteArray::number(it.value().size()) +
                   '\0' + it.value();
        QString made = m_sites.value(key);
        if (made.isEmpty()) {
            made = QStringLiteral("template-%1").arg(m_sites.size() + 1);
            if (!RepoFixture::await(m_backend.createRepository(made, files)))
                return false;
            m_sites.insert(key, made);
        }
        if (!copyFolder(m_backend.repositoryPath(made), m_backend.repositoryPath(site)))
            return false;
        m_copiedFrom.insert(site, made);
        return true;
    }

    // A linked clone of the site at `folder`, its remote pointing at the host as the engine's does;
    // empty when git fails.
    QString linkedClone(const QString &site, const QString &folder)
    {
        const QString made = m_copiedFrom.value(site);
        if (made.isEmpty() || mainOf(site).isEmpty() || mainOf(site) != mainOf(made))
            return clone(site, folder);
        QString &cloned = m_clones[made];
        if (cloned.isEmpty()) {
            cloned = clone(made, m_work + QStringLiteral("/template-clone-") + made);
            if (cloned.isEmpty())
                return {};
        }
        if (!copyFolder(cloned, folder))
            return {};
        QFile config(folder + QStringLiteral("/.git/config"));
        if (!config.open(QIODevice::ReadOnly))
            return {};
        QByteArray text = config.readAll();
        config.close();
        const QByteArray from = "url = " + address(made).toUtf8() + '\n';
        if (!text.contains(from))
            return {};
        text.replace(from, "url = " + address(site).toUtf8() + '\n');
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) || config.write(text) != text.size())
            return {};
        return folder;
    }

private:
    QString address(const QString &site) const { return CollabEngine::repositoryAddress(m_config, site); }

    QString clone(const QString &site, const QString &folder)
    {
        const RepoFixture::Shell cloned =
            RepoFixture::git(QString(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--origin"),
                                         QStringLiteral("orrinvale"), m_backend.repositoryPath(site), folder});
        const RepoFixture::Shell addressed = RepoFixture::git(
            folder, {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("orrinvale"), address(site)});
        return cloned.code == 0 && addressed.code == 0 ? folder : QString();
    }

    // The commit the site's main points at, read from its file: a push writes it there. Empty when it
    // is not a file of its own (packed), so that the clone is made with git.
    QByteArray mainOf(const QString &site) const
    {
        QFile ref(m_backend.repositoryPath(site) + QStringLiteral("/refs/heads/main"));
        return ref.open(QIODevice::ReadOnly) ? ref.readAll().trimmed() : QByteArray();
    }

    GitHttpBackend &m_backend;
    PlatformConfig m_config;
    QString m_work;
    QHash<QByteArray, QString> m_sites;   // first files → the site made with them
    QHash<QString, QString> m_copiedFrom; // site → the site it is a copy of
    QHash<QString, QString> m_clones;     // made site → its linked clone
};
