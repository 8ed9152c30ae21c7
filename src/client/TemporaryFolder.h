#pragma once

#include <QString>

// A folder the app made for one piece of work, removed with everything in it (links inside are
// removed, never followed) when the guard goes. Guards are listed while they live, so that quitting
// can remove the folders of work whose coroutine is never resumed once the event loop has stopped.
class TemporaryFolder
{
public:
    explicit TemporaryFolder(QString path);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    const QString &path() const { return m_path; }

    // For the moment the application quits: removes the folder of every guard still alive.
    static void removeAll();

private:
    QString m_path;
};
