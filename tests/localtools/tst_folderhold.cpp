// The hold on a linked folder: taken through the lock in the folder's git directory, or not at all.

#include "ChildProcess.h"
#include "FolderHold.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

class TestFolderHold : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;
    int m_folders = 0;

    // A folder with a git directory: its own ".git" folder, or one elsewhere that a ".git" file names.
    QString newFolder(bool gitFile, QString *gitDir)
    {
        const QString folder = m_work.filePath(QStringLiteral("folder%1").arg(++m_folders));
        *gitDir = gitFile ? m_work.filePath(QStringLiteral("gitdir%1").arg(m_folders))
                          : QDir(folder).filePath(QStringLiteral(".git"));
        if (!QDir().mkpath(folder) || !QDir().mkpath(*gitDir))
            return {};
        if (gitFile) {
            QFile dotGit(QDir(folder).filePath(QStringLiteral(".git")));
            if (!dotGit.open(QIODevice::WriteOnly) || dotGit.write("gitdir: " + QFile::encodeName(*gitDir) + "\n") < 0)
                return {};
        }
        return folder;
    }

    // Whether this process has a child: one forked and not yet collected.
    static bool hasChild()
    {
        const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &task : tasks) {
            QFile children(QStringLiteral("/proc/self/task/%1/children").arg(task));
            if (children.open(QIODevice::ReadOnly) && !children.readAll().trimmed().isEmpty())
                return true;
        }
        return false;
    }

    static QString lockOf(const QString &gitDir)
    {
        return QDir(gitDir).filePath(QStringLiteral("orrinvale-operation.lock"));
    }

private slots:
    void initTestCase() { QVERIFY(m_work.isValid()); }

    // Something other than a file where the lock belongs: the folder is not taken, here or anywhere,
    // and the text names the lock; nothing is made at the other end of a link.
    void lockThatCannotBeOpened_data()
    {
        QTest::addColumn<QString>("inPlace"); // what stands where the lock file belongs
        QTest::addColumn<bool>("gitFile");
        QTest::addColumn<QString>("said");
        QTest::newRow("link to a file elsewhere") << "link" << false << "a link is in its place";
        QTest::newRow("dangling link") << "dangling" << false << "a link is in its place";
        QTest::newRow("link, behind a .git file") << "link" << true << "a link is in its place";
        QTest::newRow("folder") << "folder" << false << "cannot be opened";
        QTest::newRow("named pipe") << "fifo" << false << "cannot be opened";
    }
    void lockThatCannotBeOpened()
    {
        QFETCH(QString, inPlace);
        QFETCH(bool, gitFile);
        QFETCH(QString, said);
        QString gitDir;
        const QString folder = newFolder(gitFile, &gitDir);
        QVERIFY(!folder.isEmpty());
        const QString lock = lockOf(gitDir);
        const QString elsewhere = m_work.filePath(QStringLiteral("elsewhere%1").arg(m_folders));
        if (inPlace == u"link") {
            QFile target(elsewhere);
            QVERIFY(target.open(QIODevice::WriteOnly));
            target.close();
            QVERIFY(QFile::link(elsewhere, lock));
        } else if (inPlace == u"dangling") {
            QVERIFY(QFile::link(elsewhere, lock));
        } else if (inPlace == u"folder") {
            QVERIFY(QDir().mkpath(lock));
        } else {
            QCOMPARE(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
        }

        QVERIFY(!FolderHold::take(folder).has_value());
        QVERIFY(!FolderHolds::instance().isHeld(folder));
        const std::expected<FolderHold, QString> taken = FolderHold::takeOrSay(folder);
        QVERIFY(!taken.has_value());
        QVERIFY2(taken.error().contains(QStringLiteral("lock file")) && taken.error().contains(lock) &&
                     taken.error().contains(said),
                 qPrintable(taken.error()));
        QVERIFY(!taken.error().contains(FolderHold::busyText()));
        QVERIFY(!FolderHolds::instance().isHeld(folder));
        if (inPlace == u"dangling")
            QVERIFY(!QFileInfo(elsewhere).exists());
    }

    // A hold of another process (another copy of the app) is seen through its lock without taking
    // it; once it ends, the folder is free and taken.
    void holdOfAnotherProcess_data()
    {
        QTest::addColumn<bool>("gitFile");
        QTest::newRow(".git folder") << false;
        QTest::newRow(".git file") << true;
    }
    void holdOfAnotherProcess()
    {
        QFETCH(bool, gitFile);
        QString gitDir;
        const QString folder = newFolder(gitFile, &gitDir);
        QVERIFY(!folder.isEmpty());
        QVERIFY(!FolderHold::isHeldAnywhere(folder));

        // An flock belongs to its open file: one made outside FolderHold is another holder's.
        const int fd = ::open(QFile::encodeName(lockOf(gitDir)).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        QVERIFY(FolderHold::isHeldAnywhere(folder));
        QVERIFY(!FolderHolds::instance().isHeld(folder));
        const std::expected<FolderHold, QString> refused = FolderHold::takeOrSay(folder);
        QVERIFY(!refused.has_value());
        QCOMPARE(refused.error(), FolderHold::busyText());
        // Looking took nothing: the other holder still has it.
        QVERIFY(FolderHold::isHeldAnywhere(folder));
        ::close(fd);

        QVERIFY(!FolderHold::isHeldAnywhere(folder));
        std::optional<FolderHold> hold = FolderHold::take(folder);
        QVERIFY(hold.has_value());
        QVERIFY(FolderHold::isHeldAnywhere(folder));
        hold.reset();
        QVERIFY(!FolderHold::isHeldAnywhere(folder));
    }

    // A child whose start cannot end (it waits for a writer on its input, before becoming its
    // program) while the folder's lock is taken: a take answers at once or after a short wait, never
    // only once that start ends. A hold let go of while the child was forked is shared by it until
    // then, and free right after.
    void takeWhileAStartHangs_data()
    {
        QTest::addColumn<bool>("ownHoldLetGo"); // the lock is this process's last hold, shared by the child
        QTest::newRow("lock of another holder") << false;
        QTest::newRow("own hold let go while the child was forked") << true;
    }
    void takeWhileAStartHangs()
    {
        QFETCH(bool, ownHoldLetGo);
        QString gitDir;
        const QString folder = newFolder(false, &gitDir);
        QVERIFY(!folder.isEmpty());
        const QString fifo = m_work.filePath(QStringLiteral("input%1").arg(m_folders));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(!hasChild());

        int foreign = -1;
        std::optional<FolderHold> hold;
        if (ownHoldLetGo) {
            hold = FolderHold::take(folder);
            QVERIFY(hold.has_value());
        } else {
            foreign = ::open(QFile::encodeName(lockOf(gitDir)).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(foreign >= 0);
            QCOMPARE(::flock(foreign, LOCK_EX | LOCK_NB), 0);
        }
        QCoro::Task<ChildProcessResult> child = ChildProcess::run({.program = QStringLiteral("/bin/cat"),
                                                                   .standardInputFile = fifo,
                                                                   .discardOutput = true,
                                                                   .discardError = true});
        QTRY_VERIFY(hasChild());
        hold.reset();

        const std::expected<FolderHold, QString> refused = FolderHold::takeOrSay(folder);
        QVERIFY(!refused.has_value());
        QCOMPARE(refused.error(), FolderHold::busyText());
        QVERIFY(!FolderHolds::instance().isHeld(folder));

        // The start ends: the child lets go of what it shared.
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
        QVERIFY(writer >= 0);
        ::close(writer);
        const ChildProcessResult ended = QCoro::waitFor(std::move(child));
        QVERIFY(ended.started);
        if (foreign >= 0)
            ::close(foreign);
        QVERIFY(FolderHold::take(folder).has_value());
    }
};

QTEST_GUILESS_MAIN(TestFolderHold)
#include "tst_folderhold.moc"
