#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <expected>
#include <optional>

// One engine operation per linked folder at a time, whoever starts it. A hold is taken in this
// process (so a second press, a refresh or another sheet sees it at once) and through an flock on a
// file in the folder's git directory, which another process and a later run of the app can test:
// a note left by an operation that still holds the folder is never taken for an abandoned one.
class FolderHold
{
public:
    FolderHold(FolderHold &&other) noexcept;
    FolderHold &operator=(FolderHold &&other) noexcept;
    FolderHold(const FolderHold &) = delete;
    FolderHold &operator=(const FolderHold &) = delete;
    ~FolderHold();

    // Takes the folder (an absolute path to the top of its repository); nothing when another
    // operation holds it, in this process or in another, or when its lock file cannot be opened.
    static std::optional<FolderHold> take(const QString &folder);
    // The same, with the text that says why the folder was not taken.
    static std::expected<FolderHold, QString> takeOrSay(const QString &folder);

    // Whether an operation holds the folder, in this process or in another (another copy of the app,
    // a later run of it). Looks without taking anything.
    static bool isHeldAnywhere(const QString &folder);

    // The locks held at one moment, read once from the kernel's list (which can be long: read it off
    // the GUI thread), then asked about folder by folder.
    class Locks
    {
    public:
        // Callable from any thread.
        static Locks read();
        // Whether an operation held the folder, in this process or in another, when the list was read.
        bool holds(const QString &folder) const;

    private:
        QSet<QByteArray> m_files; // "major:minor:inode" of each flocked file, as the kernel writes them
    };

    // The text for a folder another operation holds.
    static QString busyText();

    // Releases the hold before it goes out of scope.
    void release();

private:
    FolderHold(QString key, int fd);
    QString m_key;
    int m_fd = -1;
};

// Which folders this process's operations hold, for rows that show an operation under way and for
// the refresh, which never starts anything on a held folder.
class FolderHolds : public QObject
{
    Q_OBJECT
public:
    static FolderHolds &instance();
    bool isHeld(const QString &folder) const;

signals:
    // Emitted on the GUI thread when an operation takes or releases a folder.
    void heldChanged(const QString &folder, bool held);

private:
    friend class FolderHold;
    FolderHolds() = default;
};
