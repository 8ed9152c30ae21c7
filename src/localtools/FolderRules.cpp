/*
 * Holds the path checks and the wording for paths that code working in a linked folder shares.
 * Paths stay git's raw bytes through isInsideFolder, foldersOf and openRegularFile, and become
 * text only in readablePath, which notInFolder and shownPaths build on; formattedList joins the
 * pieces into one phrase. gitDirectory and commonDirectory find where git keeps its data by
 * following a ".git" file and then a "commondir" file, and fall back to the unfollowed path
 * whenever either cannot be read or parsed.
 */
#include "FolderRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FolderRules {

namespace {

// The paths named in full in a message; the rest are counted.
constexpr qsizetype namedPaths = 3;

// Used only to pick notInFolder's wording: "a/.GIT/config" is true because one component,
// lowercased, is ".git".
bool isGitsOwn(const QByteArray &path)
{
    return std::ranges::any_of(path.split('/'), [](const QByteArray &name) { return name.toLower() == ".git"; });
}

} // namespace

bool isInsideFolder(const QByteArray &path)
{
    // Absolute paths are refused here; "a//b" or "a/" fail in the loop below on their empty
    // component.
    if (path.isEmpty() || path.startsWith('/'))
        return false;
    for (const QByteArray &name : path.split('/')) {
        if (name.isEmpty() || name == "." || name == ".." || name.toLower() == ".git")
            return false;
    }
    return true;
}

QString notInFolder(const QByteArray &path)
{
    return (isGitsOwn(path) ? QStringLiteral("a path inside a folder that git keeps for itself, ")
                            : QStringLiteral("a path outside the folder, ")) +
           readablePath(path);
}

QList<QByteArray> foldersOf(const QByteArray &path)
{
    QList<QByteArray> folders;
    // slash > 0 stops at the first missing slash and also at a leading one, so "/a/b" gives
    // nothing. For "a/b/c": slash 1 adds "a", slash 3 adds "a/b", then -1 ends it.
    for (qsizetype slash = path.indexOf('/'); slash > 0; slash = path.indexOf('/', slash + 1))
        folders << path.left(slash);
    return folders;
}

bool isObjectId(QByteArrayView text)
{
    // Only lowercase hex passes, so an uppercase id is refused.
    return (text.size() == 40 || text.size() == 64) &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

int openRegularFile(const QByteArray &path, qint64 *size)
{
    // O_NOFOLLOW fails on a link as the last component, and O_NONBLOCK keeps the open of a FIFO
    // from waiting for a writer.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat info;
    // The type is checked on the open descriptor, so it is the file actually opened. The caller
    // owns the returned descriptor and closes it.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        // Set after close, so close cannot overwrite it.
        errno = EINVAL;
        return -1;
    }
    if (size)
        *size = qint64(info.st_size);
    return fd;
}

bool hidesText(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString readablePath(const QByteArray &path)
{
    QString text;
    for (const char32_t c : QString::fromUtf8(path).toUcs4())
        text += hidesText(c) ? QString(QChar(QChar::ReplacementCharacter)) : QString::fromUcs4(&c, 1);
    return u'“' + text + u'”';
}

QString shownPaths(const QList<QByteArray> &paths)
{
    QStringList shown;
    // Five paths give three named items plus "2 more"; four give "1 more".
    for (const QByteArray &path : paths.first(std::min(paths.size(), namedPaths)))
        shown << readablePath(path);
    if (paths.size() > namedPaths)
        shown << QStringLiteral("%1 more").arg(paths.size() - namedPaths);
    return formattedList(shown);
}

QString formattedList(const QStringList &items)
{
    switch (items.size()) {
    case 0:
        return {};
    case 1:
        return items.first();
    case 2:
        return items.at(0) + QStringLiteral(" and ") + items.at(1);
    default:
        return items.first(items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(", and ") + items.last();
    }
}

QString gitDirectory(const QString &folder)
{
    const QString dotGit = QDir(folder).filePath(QStringLiteral(".git"));
    const QFileInfo info(dotGit);
    // A ".git" directory, a missing one or a link is returned as is; only a regular file is read.
    if (!info.isFile() || info.isSymLink())
        return dotGit;
    // A ".git" file (a worktree, a submodule): "gitdir: <path>", relative to the folder.
    QFile file(dotGit);
    if (!file.open(QIODevice::ReadOnly))
        return dotGit;
    const QByteArray line = file.readLine(4096).trimmed();
    if (!line.startsWith("gitdir: "))
        return dotGit;
    // 8 is the length of "gitdir: ".
    const QString target = QFile::decodeName(line.mid(8));
    // For folder "/w/sub" and "gitdir: ../.git/modules/sub" this gives "/w/.git/modules/sub".
    return QDir::cleanPath(QFileInfo(target).isAbsolute() ? target : QDir(folder).filePath(target));
}

QString commonDirectory(const QString &folder)
{
    const QString gitDir = gitDirectory(folder);
    QFile file(QDir(gitDir).filePath(QStringLiteral("commondir")));
    if (!file.open(QIODevice::ReadOnly))
        return gitDir;
    const QString target = QFile::decodeName(file.readLine(4096).trimmed());
    if (target.isEmpty())
        return gitDir;
    // For git directory "/r/.git/worktrees/x" and a commondir of "../..", this gives "/r/.git".
    return QDir::cleanPath(QFileInfo(target).isAbsolute() ? target : QDir(gitDir).filePath(target));
}

QString unreadableHistory()
{
    return QStringLiteral("the folder’s history is unreadable");
}

} // namespace FolderRules
