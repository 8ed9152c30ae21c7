/*
 * Tests the autostart entry that LoginItem writes, reads back and removes in the autostart folder
 * under XDG_CONFIG_HOME. init deletes the entry before each test, so every test starts
 * unregistered. The private helpers read and write raw files, so tests can inspect the entry text
 * and plant entries by hand. The cases cover Exec quoting and a round trip of an awkward program
 * path. They also check that another entry in the folder, and a hand-written file at the entry's
 * own path, are left untouched. Finally, status must read notRegistered when the desktop switches
 * the entry off in its main group.
 */
#include "LoginItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestLoginItem : public QObject
{
    Q_OBJECT

private:
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        // A missing or unreadable file reads as empty, which differs from any expected content.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void write(const QString &path, const QByteArray &content)
    {
        // The autostart folder may not exist yet, so it is created before the file is opened.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

private slots:
    void init() { QFile::remove(LoginItem::entryPath()); }

    void entryLivesInTheAutostartFolderOfTheConfigHome()
    {
        // The expected path is built from the XDG_CONFIG_HOME variable at run time, so it follows
        // whatever config home the environment sets.
        QCOMPARE(LoginItem::entryPath(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/orrinvale.desktop");
    }

    void execValueQuoting_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("value");
        // A plain path goes in as it is.
        QTest::newRow("plain") << QStringList{"/usr/bin/orrinvale"} << "/usr/bin/orrinvale";
        // A space wraps the whole value in double quotes.
        QTest::newRow("space") << QStringList{"/opt/my apps/orrinvale"} << "\"/opt/my apps/orrinvale\"";
        // Inside quotes '"' is escaped with a backslash; the string value then doubles every backslash.
        QTest::newRow("double quote") << QStringList{"/opt/a\"b/orrinvale"} << "\"/opt/a\\\\\"b/orrinvale\"";
        QTest::newRow("single quote") << QStringList{"/opt/it's/orrinvale"} << "\"/opt/it's/orrinvale\"";
        // A dollar sign and a backtick each get an escaping backslash inside the quotes, and that
        // backslash is then doubled, giving two before each.
        QTest::newRow("dollar and backtick") << QStringList{"/o/$x`y"} << "\"/o/\\\\$x\\\\`y\"";
        // A single backslash becomes two inside the quotes, and doubling those gives four.
        QTest::newRow("backslash") << QStringList{"/o/a\\b"} << "\"/o/a\\\\\\\\b\"";
        // Percent is doubled to "%%" and does not by itself cause quoting.
        QTest::newRow("percent") << QStringList{"/o/100%"} << "/o/100%%";
        // A newline is written as backslash followed by n inside quotes.
        QTest::newRow("newline") << QStringList{"/o/a\nb"} << "\"/o/a\\nb\"";
    }
    void execValueQuoting()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, value);
        QCOMPARE(LoginItem::execValue(arguments), value);
    }

    // What a desktop reads back from the entry is the very program path, whatever it holds.
    void entryStartsTheProgramAsWritten()
    {
        QTemporaryDir dir;
        // The path mixes a space, single and double quotes, dollar, backticks, a lone backslash
        // and a percent sign, so every quoting rule applies at once.
        const QString program = dir.path() + "/my apps/it's \"$HOME\" `x` \\ 50%/orrinvale";
        QVERIFY(!LoginItem::registerItem(program).has_value());
        QCOMPARE(LoginItem::status(), LoginItem::Status::enabled);
        const QByteArray entry = read(LoginItem::entryPath());
        QByteArray line;
        for (const QByteArray &l : entry.split('\n'))
            if (l.startsWith("Exec="))
                line = l;
        QVERIFY(!line.isEmpty());
        // Undo the string escapes, then split the quoted argument as the format says.
        QString value = QString::fromUtf8(line.mid(5));
        // This naive replace is the reverse of the doubling that was applied last.
        value.replace("\\\\", "\\");
        QVERIFY(value.startsWith('"') && value.endsWith('"'));
        QString unquoted;
        const QString inner = value.mid(1, value.size() - 2);
        // Inside the quotes, each backslash is dropped and the character after it is kept
        // literally; a backslash at the very end is kept.
        for (qsizetype i = 0; i < inner.size(); ++i) {
            if (inner[i] == '\\' && i + 1 < inner.size())
                ++i;
            unquoted += inner[i];
        }
        // Percent doubling is undone last: "50%%" gives back "50%".
        unquoted.replace("%%", "%");
        QCOMPARE(unquoted, program);
    }

    void registerAndUnregister()
    {
        // An entry that LoginItem did not write sits beside ours. It must not count as registered,
        // and it must survive unregistering byte for byte.
        const QString foreign = QFileInfo(LoginItem::entryPath()).path() + "/someone-else.desktop";
        write(foreign, "[Desktop Entry]\nExec=other\n");
        QCOMPARE(LoginItem::status(), LoginItem::Status::notRegistered);
        QVERIFY(!LoginItem::registerItem("/usr/bin/orrinvale").has_value());
        QVERIFY(LoginItem::isEnabled());
        // The written entry must at least be readable by its owner.
        QFile::Permissions before = QFileInfo(LoginItem::entryPath()).permissions();
        QVERIFY(before & QFile::ReadOwner);
        QVERIFY(!LoginItem::unregisterItem().has_value());
        QVERIFY(!QFileInfo::exists(LoginItem::entryPath()));
        QCOMPARE(LoginItem::status(), LoginItem::Status::notRegistered);
        QCOMPARE(read(foreign), QByteArray("[Desktop Entry]\nExec=other\n"));
        // Removing what is not there is no failure.
        QVERIFY(!LoginItem::unregisterItem().has_value());
    }

    void aFileWeDidNotWriteIsNeitherReplacedNorRemoved()
    {
        const QByteArray mine = "[Desktop Entry]\nExec=/home/me/bin/orrinvale --my-flags\n";
        write(LoginItem::entryPath(), mine);
        // A file at the entry's path without the marker line reads as notFound. Registering and
        // unregistering both return an error on it and leave its bytes unchanged.
        QCOMPARE(LoginItem::status(), LoginItem::Status::notFound);
        QVERIFY(!LoginItem::isEnabled());
        QVERIFY(LoginItem::registerItem("/usr/bin/orrinvale").has_value());
        QVERIFY(LoginItem::unregisterItem().has_value());
        QCOMPARE(read(LoginItem::entryPath()), mine);
    }

    void anEntrySwitchedOffByTheDesktopReadsOff_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<LoginItem::Status>("status");
        const QByteArray on = "X-GNOME-Autostart-enabled=true";
        // In every row the original enabled line is deleted, and the row's text is put after the
        // marker.
        QTest::newRow("switched off") << on << QByteArray("X-GNOME-Autostart-enabled=false")
                                      << LoginItem::Status::notRegistered;
        // Blanks around '=' are still understood as the same key.
        QTest::newRow("switched off, blanks around =")
            << on << QByteArray("X-GNOME-Autostart-enabled = false") << LoginItem::Status::notRegistered;
        QTest::newRow("hidden") << on << QByteArray("Hidden=true") << LoginItem::Status::notRegistered;
        QTest::newRow("hidden, blanks around =")
            << on << QByteArray("Hidden =true") << LoginItem::Status::notRegistered;
        // This row moves the enabled line after the marker and then adds an action group whose
        // Hidden=true must not count, so status stays enabled.
        QTest::newRow("hidden only in an action group")
            << on << on + "\n[Desktop Action other]\nHidden=true" << LoginItem::Status::enabled;
    }
    void anEntrySwitchedOffByTheDesktopReadsOff()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QVERIFY(!LoginItem::registerItem("/usr/bin/orrinvale").has_value());
        QByteArray entry = read(LoginItem::entryPath());
        // The change goes after our marker, the entry's last line, so a group added there leaves the marker
        // in the main group.
        entry.replace(from, QByteArray());
        entry.replace("X-Orrinvale-LoginItem=true\n", "X-Orrinvale-LoginItem=true\n" + to + "\n");
        write(LoginItem::entryPath(), entry);
        // QTEST compares against the "status" column of the current row by name.
        QTEST(LoginItem::status(), "status");
        // Turning it on again rewrites it as enabled.
        QVERIFY(!LoginItem::registerItem("/usr/bin/orrinvale").has_value());
        QVERIFY(LoginItem::isEnabled());
    }
};

QTEST_GUILESS_MAIN(TestLoginItem)
#include "tst_loginitem.moc"
