#pragma once

// Folders whose file names break whatever takes a name for a line of text or for UTF-8, shared by
// every test of a road that copies or packs a folder's deployable files, and the raw-byte file
// helpers that set them up and take them down (QFile and QDir cannot name a file that is not UTF-8).

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HostileNames {

struct Folder
{
    const char *row;
    QByteArrayList files;    // inside the folder; each holds its own path
    QByteArrayList outside;  // beside the folder; each holds "outside"
    QByteArrayList links;    // "link=target" inside the folder
    QByteArrayList expected; // the deployable files, in the scan's order
};

// A line feed must not split a name: "a" would be walked whole (hidden files too), "../x" taken
// from beside the folder, and a link in the middle of a path followed. A name that is not UTF-8
// must name its own file, also beside its U+FFFD look-alike.
inline QList<Folder> folders()
{
    return {
        {"line feed then dot-dot", {"a/.env", "a\n../outside.txt"}, {"outside.txt"}, {}, {"a\n../outside.txt"}},
        {"line feed then a link",
         {"a/.env", "a\nconf/config.json"},
         {"home/config.json"},
         {"conf=../home"},
         {"a\nconf/config.json"}},
        {"name that is not UTF-8", {"p\xff.html"}, {}, {}, {"p\xff.html"}},
        {"raw byte and U+FFFD twins",
         {"p\xff.html", "p\xef\xbf\xbd.html"},
         {},
         {},
         {"p\xef\xbf\xbd.html", "p\xff.html"}},
    };
}

inline void mkdirsNative(const QByteArray &path)
{
    for (qsizetype slash = path.indexOf('/', 1); slash >= 0; slash = path.indexOf('/', slash + 1))
        ::mkdir(path.left(slash).constData(), 0700);
    ::mkdir(path.constData(), 0700);
}

inline void writeNative(const QByteArray &path, const QByteArray &content)
{
    mkdirsNative(path.left(path.lastIndexOf('/')));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    ::close(fd);
}

inline std::optional<QByteArray> readNative(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    QByteArray content;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, n);
    ::close(fd);
    return content;
}

// Sets the folder up as the row describes; `folder` is a path of raw bytes.
inline void plant(const QByteArray &folder, const Folder &setup)
{
    const QByteArray beside = folder.left(folder.lastIndexOf('/'));
    mkdirsNative(folder);
    for (const QByteArray &file : setup.files)
        writeNative(folder + '/' + file, file);
    for (const QByteArray &file : setup.outside)
        writeNative(beside + '/' + file, "outside");
    for (const QByteArray &link : setup.links) {
        const QByteArrayList parts = link.split('=');
        QCOMPARE(::symlink(parts.at(1).constData(), (folder + '/' + parts.at(0)).constData()), 0);
    }
}

// Every entry under the folder that is not a folder (hidden ones and links included), as paths
// relative to it, sorted by their bytes.
inline QByteArrayList entriesUnder(const QByteArray &folder, const QByteArray &prefix = {})
{
    QByteArrayList entries;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return entries;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = folder + '/' + name;
        const QByteArray relative = prefix.isEmpty() ? name : prefix + '/' + name;
        struct stat info;
        if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            entries += entriesUnder(path, relative);
        else
            entries.append(relative);
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Removes the folder and everything in it by the entries' raw names, links without following them.
inline bool removeTree(const QByteArray &path)
{
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(std::string(path.constData(), size_t(path.size()))), error);
    return !error;
}

// A temporary folder that may hold names that are not UTF-8: QTemporaryDir removes by text names,
// which leaves such a file and every folder above it behind.
class TemporaryDir : public QTemporaryDir
{
public:
    TemporaryDir() { setAutoRemove(false); }
    ~TemporaryDir()
    {
        if (isValid() && !removeTree(QFile::encodeName(path())))
            qWarning("could not remove %s", qPrintable(path()));
    }
    Q_DISABLE_COPY_MOVE(TemporaryDir)
};

} // namespace HostileNames
