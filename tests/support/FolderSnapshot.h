#pragma once

// Everything a folder holds, hidden entries included, as raw paths and what each is: the way to see
// that an operation that failed left nothing behind, not even a file under a name of its own.

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FolderSnapshot {

// Each entry under `folder` by its relative path: "folder", "link to <target>", or a file's mode and
// bytes. `skip` names a top-level entry left out (".git" of a checkout).
inline QMap<QByteArray, QByteArray> take(const QString &folder, const QByteArray &skip = {})
{
    QMap<QByteArray, QByteArray> entries;
    const QByteArray top = QFile::encodeName(folder);
    QList<QByteArray> pending{QByteArray()};
    while (!pending.isEmpty()) {
        const QByteArray relative = pending.takeLast();
        const QByteArray path = relative.isEmpty() ? top : top + '/' + relative;
        DIR *dir = ::opendir(path.constData());
        if (!dir) {
            entries.insert(relative, "unreadable");
            continue;
        }
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == ".." || (relative.isEmpty() && !skip.isEmpty() && name == skip))
                continue;
            const QByteArray child = relative.isEmpty() ? name : relative + '/' + name;
            struct stat info;
            if (::lstat((top + '/' + child).constData(), &info) != 0) {
                entries.insert(child, "gone");
            } else if (S_ISDIR(info.st_mode)) {
                entries.insert(child, "folder");
                pending.append(child);
            } else if (S_ISLNK(info.st_mode)) {
                char target[4096];
                const ssize_t n = ::readlink((top + '/' + child).constData(), target, sizeof target);
                entries.insert(child, "link to " + QByteArray(target, std::max<ssize_t>(n, 0)));
            } else {
                QFile file(QFile::decodeName(top + '/' + child));
                const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
                entries.insert(child, QByteArray::number(info.st_mode & 07777, 8) + ' ' + bytes);
            }
        }
        ::closedir(dir);
    }
    return entries;
}

} // namespace FolderSnapshot
