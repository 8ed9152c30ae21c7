#include "CollabGitSupport.h"

#include "FolderRules.h"
#include "GitSteps.h"
#include "ScanRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

namespace CollabGitSupport {

namespace Texts {
QString invalidSite()
{
    return QStringLiteral("the site name is not valid");
}
QString outsideFolder(const QByteArray &path)
{
    return QStringLiteral("the site’s history names ") + FolderRules::notInFolder(path) +
           QStringLiteral(" — nothing was changed; ask the teammate who committed it to remove it");
}
QString hostStalled(std::chrono::seconds stall)
{
    return QStringLiteral("the host stopped answering: nothing arrived for %1 seconds — try again later")
        .arg(stall.count());
}
QString excludeUnwritable(const QString &path, const QString &reason)
{
    return QStringLiteral("private and bulky files cannot be kept out of publishing: ") + path + QStringLiteral(": ") +
           reason;
}
QString noRoom(const QString &what, const QString &where, const QString &reason, const QString &said)
{
    return what + QStringLiteral(" could not be written into ") + FolderRules::readablePath(where.toUtf8()) +
           QStringLiteral(": ") + reason + QStringLiteral(" (") + said + u')';
}
} // namespace Texts

namespace {

const QByteArray gitIgnoreFile = ".gitignore";
const QByteArray gitAttributesFile = ".gitattributes";

// The lines of the repository's own exclude list that keep what a deploy leaves out as private or
// bulky out of the team's repository as well. Files already committed stay tracked: an exclude list
// only hides untracked ones.
QByteArray privateExcludeBlock()
{
    return QByteArray("# Left out of publishing, as deploys leave them out: private and bulky files.\n") +
           ScanRules::hiddenPrefix + "*\n" + '!' + gitIgnoreFile + '\n' + '!' + gitAttributesFile + '\n' +
           ScanRules::packageFolder + "/\n";
}

} // namespace

QString pathIn(const QString &folder, const QString &relative)
{
    return folder.endsWith(u'/') ? folder + relative : folder + u'/' + relative;
}

bool entryExists(const QString &folder, const QString &relative)
{
    const QFileInfo info(pathIn(folder, relative));
    return info.exists() || info.isSymLink();
}

bool mergeInProgress(const QString &folder)
{
    const QFileInfo mergeHead(FolderRules::gitDirectory(folder) + QStringLiteral("/MERGE_HEAD"));
    return mergeHead.exists() || mergeHead.isSymLink();
}

bool failed(const Git::RunResult &result)
{
    return result.code != 0;
}

// git's stderr when it said anything there, else its stdout, as captured. A stream that is not
// UTF-8 as a whole (git quoting a file name by its bytes) is shown with replacement characters
// rather than as no text at all. A git ended by a signal may have said nothing: how it stopped
// comes first then, followed by whatever it wrote to stderr before.
QString errorText(const Git::RunResult &result)
{
    // A lock that another program holds, or one left behind by a git that was not ours.
    if (const std::optional<QString> lock = GitSteps::lockInTheWay(result))
        return *lock;
    // curl's words for a transfer that stalled, for the time git was given.
    if (QString::fromUtf8(result.standardErrorBytes).contains(QStringLiteral("Operation too slow")))
        return Texts::hostStalled(Git::stallTime());
    if (result.signal != 0) {
        const QString stopped = Git::stoppedBySignalText(result.signal);
        const QString said =
            result.standardError.isEmpty() ? QString::fromUtf8(result.standardErrorBytes) : result.standardError;
        return said.trimmed().isEmpty() ? stopped : stopped + u'\n' + said;
    }
    if (!result.standardError.isEmpty())
        return result.standardError;
    if (!result.standardErrorBytes.isEmpty())
        return QString::fromUtf8(result.standardErrorBytes);
    return result.standardOutput.isEmpty() ? QString::fromUtf8(result.standardOutputBytes) : result.standardOutput;
}

QList<QByteArray> rawFields(const QByteArray &listing)
{
    QList<QByteArray> fields = listing.split('\0');
    fields.removeIf([](const QByteArray &field) { return field.isEmpty(); });
    return fields;
}

// Whether publishing leaves a path (relative to the top of the folder) out by the rules of the
// exclude block above, judged by its names alone: a hidden folder or a package folder anywhere on
// the way, or a hidden file other than git's own. An ignore file of the repository can override
// the block; this cannot be overridden.
bool keptOutOfPublishing(const QByteArray &path)
{
    const QList<QByteArray> names = path.split('/');
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray &name = names.at(i);
        const bool folder = i + 1 < names.size();
        if (ScanRules::isPrivate(name.constData()) && (folder || (name != gitIgnoreFile && name != gitAttributesFile)))
            return true;
        if (folder && ScanRules::isPackageFolder(name.constData()))
            return true;
    }
    return false;
}

std::optional<QString> roomShortfall(const QString &folder, qint64 largest)
{
    const off_t size = std::max<qint64>(largest, 1);
    rlimit limit = {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && rlim_t(size) > limit.rlim_cur)
        return qt_error_string(EFBIG);
    QByteArray probe = QFile::encodeName(pathIn(folder, QStringLiteral(".orrinvale-room-XXXXXX")));
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOSPC || error == EDQUOT)
            return qt_error_string(error);
        return std::nullopt;
    }
    const int error = ::posix_fallocate(fd, 0, size);
    ::close(fd);
    ::unlink(probe.constData());
    if (error == ENOSPC || error == EDQUOT || error == EFBIG)
        return qt_error_string(error);
    return std::nullopt;
}

QCoro::Task<Git::RunResult> runIn(const QString &folder, QStringList arguments, std::optional<PlatformConfig> config,
                                  std::optional<Identity> identity, QByteArray input)
{
    co_return co_await GitSteps::run(folder, std::move(arguments), std::move(config), std::move(identity),
                                     std::move(input));
}

QCoro::Task<std::optional<QString>> keepPrivateFilesOut(QString folder)
{
    // Shared by every working tree of the repository, so it lives in the common git directory.
    const QString exclude = FolderRules::commonDirectory(folder) + QStringLiteral("/info/exclude");
    const QByteArray block = privateExcludeBlock();
    QByteArray content;
    QFile current(exclude);
    if (current.exists()) {
        if (!current.open(QIODevice::ReadOnly))
            co_return Texts::excludeUnwritable(exclude, current.errorString());
        content = current.readAll();
        if (content.contains(block))
            co_return std::nullopt;
    }
    if (!content.isEmpty() && !content.endsWith('\n'))
        content += '\n';
    content += block;
    QDir().mkpath(QFileInfo(exclude).path());
    QSaveFile file(exclude);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        co_return Texts::excludeUnwritable(exclude, file.errorString());
    co_return std::nullopt;
}

} // namespace CollabGitSupport
