#include "PlatformClient.h"

#include "AppInfo.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Serialises this process's read–merge–write cycles, so two writers in the app (the GUI thread and the
// sign-in task) cannot drop each other's changes. Readers need no lock: the file is replaced atomically.
QMutex s_writeMutex;
std::function<void()> s_beforeReplace; // tests only; guarded by s_writeMutex
// Folder links the file refused, per configuration file path: they hold until the process ends.
QMutex s_sessionMutex;
QHash<QString, QMap<QString, QString>> s_sessionFolders; // guarded by s_sessionMutex

const QString kHost = QStringLiteral("host");
const QString kTokens = QStringLiteral("tokens");
const QString kFolders = QStringLiteral("folders");
const QString kLocalRepo = QStringLiteral("localRepo");

std::optional<QString> nonEmptyEnv(const char *name)
{
    QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

QString systemText(int error)
{
    char buffer[256];
    // GNU strerror_r: returns the text, which may or may not live in buffer.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

PlatformError fileError(const QString &path, int error)
{
    return PlatformError::system(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), systemText(error)));
}

// What the file held at one moment: its bytes, or why there were none.
struct Snapshot
{
    enum class State { missing, unreadable, read };
    State state = State::missing;
    QByteArray bytes;
    bool regular = false; // a plain file, whether it could be read or not

    bool operator==(const Snapshot &) const = default;
};

Snapshot readSnapshot(const QByteArray &path)
{
    // Non-blocking: a pipe put in the file's place must not hang the reader.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        struct stat info
        {
        };
        return {Snapshot::State::unreadable, {}, ::stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode)};
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {Snapshot::State::unreadable, {}, false};
    }
    Snapshot snapshot{Snapshot::State::read, {}, true};
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            snapshot.bytes.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            snapshot = {Snapshot::State::unreadable, {}, true};
        break;
    }
    ::close(fd);
    return snapshot;
}

std::optional<QJsonObject> objectOf(const Snapshot &snapshot)
{
    if (snapshot.state != Snapshot::State::read)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(snapshot.bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::optional<QJsonObject> readObject()
{
    return objectOf(readSnapshot(QFile::encodeName(PlatformClient::configFilePath())));
}

std::optional<QString> nonEmptyString(const QString &key)
{
    const auto object = readObject();
    if (!object)
        return std::nullopt;
    const QJsonValue value = object->value(key);
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

// A map of strings is all or nothing: one member of another type makes the whole map empty.
QMap<QString, QString> stringMapOf(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        return {};
    const QJsonObject members = value.toObject();
    QMap<QString, QString> map;
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (!it.value().isString())
            return {};
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

QMap<QString, QString> stringMap(const QString &key)
{
    return stringMapOf(readObject().value_or(QJsonObject()), key);
}

QJsonObject toJson(const QMap<QString, QString> &map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// Writes the bytes to a new file in the folder, created owner-only before the first byte goes in, so
// the tokens are never readable by others. Gives the file's path, for a rename into place.
std::expected<QByteArray, int> writeAside(const QByteArray &folder, const char *pattern, const QByteArray &bytes)
{
    QByteArray name = folder + '/' + pattern;
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(errno);
    // mkostemp already creates the file 0600; a failure here must not fail the write.
    (void)::fchmod(fd, S_IRUSR | S_IWUSR);
    int error = 0;
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(name.constData());
        return std::unexpected(error);
    }
    return name;
}

// The file a write replaces: the configuration path with every symbolic link on it followed, so a file
// kept elsewhere and linked in (dotfiles) is updated where it lives rather than the link replaced.
std::expected<QByteArray, int> writeTarget(QByteArray path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info
        {
        };
        if (::lstat(path.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        char buffer[PATH_MAX];
        const ssize_t size = ::readlink(path.constData(), buffer, sizeof buffer);
        if (size < 0)
            return std::unexpected(errno);
        if (size == ssize_t(sizeof buffer))
            return std::unexpected(ENAMETOOLONG);
        const QByteArray next(buffer, size);
        path = next.startsWith('/') ? next : path.left(path.lastIndexOf('/') + 1) + next;
    }
    return std::unexpected(ELOOP);
}

// Keeps what an unusable file held as "<name>.bad" beside it (owner-only, replacing an older copy), so
// the write that starts afresh loses nothing for good.
std::expected<void, int> keepAside(const QByteArray &target, const QByteArray &folder, const Snapshot &old)
{
    if (!old.regular)
        return {};
    const QByteArray bad = target + ".bad";
    if (old.state == Snapshot::State::read) {
        const auto copy = writeAside(folder, ".config.json.bad.XXXXXX", old.bytes);
        if (!copy)
            return std::unexpected(copy.error());
        if (::rename(copy->constData(), bad.constData()) != 0) {
            const int error = errno;
            ::unlink(copy->constData());
            return std::unexpected(error);
        }
        return {};
    }
    // Not readable here: a second name keeps the same bytes without reading them.
    if (::unlink(bad.constData()) != 0 && errno != ENOENT)
        return std::unexpected(errno);
    if (::link(target.constData(), bad.constData()) != 0)
        return std::unexpected(errno);
    (void)::chmod(bad.constData(), S_IRUSR | S_IWUSR);
    return {};
}

// A change to the file's object, applied to whatever the file holds when it is read.
using Merge = std::function<void(QJsonObject &)>;

// Another writer (the companion tool) may replace the file between the read and the write; the merge is
// then made again on its content. Bounded, so a writer that never pauses cannot hold a save up for ever.
constexpr int mergeAttempts = 5;

// Read, merge, write atomically through a file beside the target, renamed over it: a reader sees either
// the old file or the new one. Callers hold s_writeMutex.
std::expected<void, PlatformError> mergeWriteLocked(const Merge &merge)
{
    const QString path = PlatformClient::configFilePath();
    const auto target = writeTarget(QFile::encodeName(path));
    if (!target)
        return std::unexpected(fileError(path, target.error()));
    const QByteArray folder = target->left(target->lastIndexOf('/'));
    std::error_code ec;
    std::filesystem::create_directories(folder.toStdString(), ec);
    if (ec)
        return std::unexpected(PlatformError::system(QStringLiteral("%1: %2").arg(
            QDir::toNativeSeparators(QFile::decodeName(folder)), QString::fromLocal8Bit(ec.message()))));

    for (int attempt = 1;; ++attempt) {
        const Snapshot before = readSnapshot(*target);
        QJsonObject object = objectOf(before).value_or(QJsonObject());
        merge(object);
        // QJsonObject keeps its keys sorted; the indented form already ends with one line feed.
        QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
        while (bytes.endsWith('\n'))
            bytes.chop(1);
        bytes.append('\n');

        const auto written = writeAside(folder, ".config.json.XXXXXX", bytes);
        if (!written)
            return std::unexpected(fileError(path, written.error()));
        if (s_beforeReplace)
            s_beforeReplace();
        const Snapshot now = readSnapshot(*target);
        if (now != before && attempt < mergeAttempts) {
            ::unlink(written->constData());
            continue;
        }
        if (now.state != Snapshot::State::missing && !objectOf(now)) {
            if (const auto kept = keepAside(*target, folder, now); !kept) {
                ::unlink(written->constData());
                return std::unexpected(fileError(path + QStringLiteral(".bad"), kept.error()));
            }
        }
        if (::rename(written->constData(), target->constData()) != 0) {
            const int error = errno;
            ::unlink(written->constData());
            return std::unexpected(fileError(path, error));
        }
        // Make the rename itself durable; the new content is already in place, so errors here do not count.
        const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            (void)::fsync(dirFd);
            ::close(dirFd);
        }
        return {};
    }
}

std::expected<void, PlatformError> saveTokenLocked(const std::optional<QString> &token, const PlatformConfig &config)
{
    return mergeWriteLocked([&token, &config](QJsonObject &object) {
        QMap<QString, QString> tokens = stringMapOf(object, kTokens);
        if (token)
            tokens.insert(config.originText(), *token);
        else
            tokens.remove(config.originText());
        object.insert(kTokens, toJson(tokens));
    });
}
} // namespace

std::optional<QString> PlatformClient::resolveHost()
{
    if (auto host = nonEmptyEnv("OV_HOST"))
        return host;
    return nonEmptyString(kHost);
}

std::optional<QString> PlatformClient::token(const PlatformConfig &config)
{
    if (auto token = nonEmptyEnv("OV_TOKEN"); token && isSendableToken(*token))
        return token;
    const QString stored = storedTokens().value(config.originText());
    if (stored.isEmpty() || !isSendableToken(stored))
        return std::nullopt;
    return stored;
}

bool PlatformClient::isSendableToken(const QString &token)
{
    return std::all_of(token.cbegin(), token.cend(),
                       [](QChar c) { return c.unicode() >= 0x21 && c.unicode() <= 0x7E; });
}

QList<PlatformClient::TokenSource> PlatformClient::unusableTokenSources(const PlatformConfig &config)
{
    QList<TokenSource> sources;
    if (const auto token = nonEmptyEnv("OV_TOKEN")) {
        if (isSendableToken(*token))
            return sources;
        sources.append(TokenSource::environment);
    }
    const QString stored = storedTokens().value(config.originText());
    if (!stored.isEmpty() && !isSendableToken(stored))
        sources.append(TokenSource::configFile);
    return sources;
}

QMap<QString, QString> PlatformClient::storedTokens()
{
    return stringMap(kTokens);
}

QMap<QString, QString> PlatformClient::folderMap()
{
    QMap<QString, QString> folders = stringMap(kFolders);
    QMutexLocker lock(&s_sessionMutex);
    const QMap<QString, QString> session = s_sessionFolders.value(configFilePath());
    for (auto it = session.begin(); it != session.end(); ++it)
        folders.insert(it.key(), it.value());
    return folders;
}

std::optional<QString> PlatformClient::localRepoPath()
{
    return nonEmptyString(kLocalRepo);
}

std::expected<void, PlatformError> PlatformClient::saveToken(const std::optional<QString> &token,
                                                             const PlatformConfig &config)
{
    QMutexLocker lock(&s_writeMutex);
    return saveTokenLocked(token, config);
}

std::expected<void, PlatformError> PlatformClient::saveFolder(const QString &site, const QString &path)
{
    QMutexLocker lock(&s_writeMutex);
    const auto written = mergeWriteLocked([&site, &path](QJsonObject &object) {
        QMap<QString, QString> folders = stringMapOf(object, kFolders);
        folders.insert(site, path);
        object.insert(kFolders, toJson(folders));
    });
    // A folder just cloned or deployed must not lose its site for the session because the file
    // refused it: without the link, the next deploy would upload over the team's repository.
    QMutexLocker sessionLock(&s_sessionMutex);
    if (!written)
        s_sessionFolders[configFilePath()].insert(site, path);
    else if (const auto session = s_sessionFolders.find(configFilePath()); session != s_sessionFolders.end())
        session->remove(site);
    return written;
}

std::expected<void, PlatformError> PlatformClient::saveConfig(const QJsonObject &updates)
{
    QMutexLocker lock(&s_writeMutex);
    return mergeWriteLocked([&updates](QJsonObject &object) {
        for (auto it = updates.begin(); it != updates.end(); ++it)
            object.insert(it.key(), it.value());
    });
}

void PlatformClient::setBeforeReplaceForTesting(std::function<void()> hook)
{
    QMutexLocker lock(&s_writeMutex);
    s_beforeReplace = std::move(hook);
}

QUrl PlatformClient::configFileURL()
{
    return QUrl::fromLocalFile(configFilePath());
}

QString PlatformClient::configFilePath()
{
    const QString home = QDir::homePath();
    QString folder;
    // An empty override still marks a development build, but names no folder.
    if (const auto override = configDirOverride(); override && !override->isEmpty()) {
        folder = *override;
        if (folder == QLatin1String("~"))
            folder = home;
        else if (folder.startsWith(QLatin1String("~/")))
            folder = home + folder.mid(1);
        else if (QDir::isRelativePath(folder))
            folder = home + QLatin1Char('/') + folder; // never relative to the working folder
    } else {
        folder = home + QStringLiteral("/.config/ov");
    }
    return QDir::cleanPath(folder + QStringLiteral("/config.json"));
}

std::optional<QString> PlatformClient::configDirOverride()
{
    return AppInfo::configDir();
}

QString PlatformClient::urlScheme()
{
    // The types must be a list of objects and the schemes a list of texts, as a whole: a member of
    // another type makes the declaration unusable, not just that member.
    const QString fallback = QStringLiteral("orrinvale");
    const QJsonValue types = AppInfo::object().value(QStringLiteral("CFBundleURLTypes"));
    if (!types.isArray() || types.toArray().isEmpty())
        return fallback;
    for (const QJsonValue type : types.toArray()) {
        if (!type.isObject())
            return fallback;
    }
    const QJsonValue schemes = types.toArray().first().toObject().value(QStringLiteral("CFBundleURLSchemes"));
    if (!schemes.isArray() || schemes.toArray().isEmpty())
        return fallback;
    for (const QJsonValue scheme : schemes.toArray()) {
        if (!scheme.isString())
            return fallback;
    }
    return schemes.toArray().first().toString();
}

std::expected<void, PlatformError> PlatformClient::signOut(const PlatformConfig &config)
{
    QMutexLocker lock(&s_writeMutex);
    return saveTokenLocked(std::nullopt, config);
}

QMap<QString, QString> PlatformClient::authHeaders(const PlatformConfig &config) const
{
    const auto token = PlatformClient::token(config);
    if (!token)
        return {};
    return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token}};
}
