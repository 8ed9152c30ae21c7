#include "PlatformClient.h"

#include "AppInfo.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Serialises this process's read–merge–write cycles, so two writers in the app (the GUI thread and the
// sign-in task) cannot drop each other's changes. Readers need no lock: the file is replaced atomically.
QMutex s_writeMutex;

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

std::optional<QJsonObject> readObject()
{
    QFile file(PlatformClient::configFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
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
QMap<QString, QString> stringMap(const QString &key)
{
    const auto object = readObject();
    if (!object)
        return {};
    const QJsonValue value = object->value(key);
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

// Writes through a temporary file in the same folder, created owner-only before the first byte goes in,
// so the tokens are never readable by others, and a reader sees either the old file or the new one.
std::expected<void, PlatformError> writeAtomically(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).path();
    std::error_code ec;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), ec);
    if (ec)
        return std::unexpected(PlatformError::system(
            QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(ec.message()))));

    QByteArray tempName = QFile::encodeName(folder + QStringLiteral("/.config.json.XXXXXX"));
    const int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(fileError(folder, errno));

    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(tempName.constData());
        return std::unexpected(fileError(path, error));
    };
    // mkostemp already creates the file 0600; a failure here must not fail the write.
    (void)::fchmod(fd, S_IRUSR | S_IWUSR);
    if (!writeAll(fd, bytes))
        return fail(errno);
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(tempName.constData());
        return std::unexpected(fileError(path, error));
    }
    if (::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(tempName.constData());
        return std::unexpected(fileError(path, error));
    }
    // Make the rename itself durable; the new content is already in place, so errors here do not count.
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

// Callers hold s_writeMutex.
std::expected<void, PlatformError> mergeWriteLocked(const QJsonObject &updates)
{
    QJsonObject object = readObject().value_or(QJsonObject());
    for (auto it = updates.begin(); it != updates.end(); ++it)
        object.insert(it.key(), it.value());

    // QJsonObject keeps its keys sorted; the indented form already ends with one line feed.
    QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    while (bytes.endsWith('\n'))
        bytes.chop(1);
    bytes.append('\n');
    return writeAtomically(PlatformClient::configFilePath(), bytes);
}

std::expected<void, PlatformError> saveTokenLocked(const std::optional<QString> &token, const PlatformConfig &config)
{
    QMap<QString, QString> tokens = PlatformClient::storedTokens();
    if (token)
        tokens.insert(config.originText(), *token);
    else
        tokens.remove(config.originText());
    return mergeWriteLocked({{kTokens, toJson(tokens)}});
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
    if (auto token = nonEmptyEnv("OV_TOKEN"))
        return token;
    const QString stored = storedTokens().value(config.originText());
    if (stored.isEmpty())
        return std::nullopt;
    return stored;
}

QMap<QString, QString> PlatformClient::storedTokens()
{
    return stringMap(kTokens);
}

QMap<QString, QString> PlatformClient::folderMap()
{
    return stringMap(kFolders);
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

void PlatformClient::saveFolder(const QString &site, const QString &path)
{
    QMutexLocker lock(&s_writeMutex);
    QMap<QString, QString> folders = folderMap();
    folders.insert(site, path);
    if (const auto written = mergeWriteLocked({{kFolders, toJson(folders)}}); !written)
        qWarning("Could not save the folder link: %s", qUtf8Printable(written.error().description()));
}

std::expected<void, PlatformError> PlatformClient::saveConfig(const QJsonObject &updates)
{
    QMutexLocker lock(&s_writeMutex);
    return mergeWriteLocked(updates);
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

void PlatformClient::signOut(const PlatformConfig &config)
{
    QMutexLocker lock(&s_writeMutex);
    if (const auto written = saveTokenLocked(std::nullopt, config); !written)
        qWarning("Could not remove the stored token: %s", qUtf8Printable(written.error().description()));
}

QMap<QString, QString> PlatformClient::authHeaders(const PlatformConfig &config) const
{
    const auto token = PlatformClient::token(config);
    if (!token)
        return {};
    return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token}};
}
