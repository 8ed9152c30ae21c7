/*
 * Tests the desktop helpers with the URL opener replaced by a lambda that records each URL it is
 * handed and returns the row's answer. A scope guard removes the lambda when each row ends.
 * openUrl must report success only when the address reaches the opener and the opener succeeds.
 * revealInFileManager must refuse a path that is not a directory before asking anything. For a
 * directory it passes the absolute file URL and runs the failure callback once if the opener
 * fails.
 */
#include "Desktop.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

// Opening addresses and folders through the desktop: what could not be shown is heard of, so the app
// can say so where the user asked.
class TestDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // No session bus: the folder goes straight to the system's opener.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ov-test-bus");
    }

    void openUrlTellsWhetherABrowserOpened_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("browser");
        QTest::addColumn<bool>("handedOn");
        QTest::addColumn<bool>("opened");
        QTest::newRow("browser") << "https://a.example" << true << true << true;
        QTest::newRow("no browser") << "https://a.example" << false << true << false;
        // A file URL must not reach the opener at all, even though the opener would succeed.
        QTest::newRow("not a web address") << "file:///etc/passwd" << true << false << false;
    }
    void openUrlTellsWhetherABrowserOpened()
    {
        QFETCH(QString, url);
        QFETCH(bool, browser);
        QFETCH(bool, handedOn);
        QFETCH(bool, opened);
        QList<QUrl> asked;
        Desktop::setUrlOpenerForTesting([&asked, browser](const QUrl &u) {
            asked.append(u);
            return browser;
        });
        // The guard removes the lambda even when a QCOMPARE returns early, so the lambda is not
        // left holding a reference to this row's list after the list is gone.
        const auto restore = qScopeGuard([] { Desktop::setUrlOpenerForTesting({}); });
        QCOMPARE(Desktop::openUrl(QUrl(url)), opened);
        QCOMPARE(asked.size(), handedOn ? 1 : 0);
    }

    void revealWithoutAFileManagerIsHeard_data()
    {
        QTest::addColumn<bool>("opens");
        QTest::newRow("a program shows the folder") << true;
        QTest::newRow("nothing can show it") << false;
    }
    void revealWithoutAFileManagerIsHeard()
    {
        QFETCH(bool, opens);
        QTemporaryDir folder;
        QList<QUrl> asked;
        Desktop::setUrlOpenerForTesting([&asked, opens](const QUrl &u) {
            asked.append(u);
            return opens;
        });
        const auto restore = qScopeGuard([] { Desktop::setUrlOpenerForTesting({}); });
        int failures = 0;
        // For an existing directory the call returns true whatever the opener will answer. The
        // opener may run later, hence QTRY_COMPARE.
        QVERIFY(Desktop::revealInFileManager(folder.path(), [&failures] { ++failures; }));
        QTRY_COMPARE(asked.size(), 1);
        QCOMPARE(asked.first(), QUrl::fromLocalFile(QDir(folder.path()).absolutePath()));
        // The failure callback runs once only when the opener returned false.
        QCOMPARE(failures, opens ? 0 : 1);
        // Anything but a directory is refused before anything is asked.
        QVERIFY(!Desktop::revealInFileManager(folder.filePath(QStringLiteral("none")), [&failures] { ++failures; }));
        QCOMPARE(asked.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDesktop)
#include "tst_desktop.moc"
