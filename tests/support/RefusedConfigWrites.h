#pragma once

#include "PlatformClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <sys/stat.h>

// While it lives, every write of the shared configuration file fails and leaves the file as it was,
// the way a read-only or full ~/.config/ov does. The folder loses its write permission; the superuser
// writes there all the same, so the new content written aside is also taken away again before it can
// replace the file. Readers still read the file.
class RefusedConfigWrites
{
public:
    RefusedConfigWrites() : m_folder(QFileInfo(PlatformClient::configFilePath()).path())
    {
        QDir().mkpath(m_folder);
        ::chmod(QFile::encodeName(m_folder).constData(), 0500);
        const QString folder = m_folder;
        PlatformClient::setBeforeReplaceForTesting([folder] {
            const QDir dir(folder);
            for (const QString &name :
                 dir.entryList({QStringLiteral(".config.json.*")}, QDir::Files | QDir::Hidden | QDir::System))
                QFile::remove(dir.filePath(name));
        });
    }
    ~RefusedConfigWrites()
    {
        PlatformClient::setBeforeReplaceForTesting({});
        ::chmod(QFile::encodeName(m_folder).constData(), 0700);
    }
    RefusedConfigWrites(const RefusedConfigWrites &) = delete;
    RefusedConfigWrites &operator=(const RefusedConfigWrites &) = delete;

private:
    QString m_folder;
};
