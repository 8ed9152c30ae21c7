/*
 * Tests CLIInstaller. The pure helpers pick the command name, build a search path and classify
 * what a terminal would run under that name. The subprocess helpers read an interactive shell's
 * PATH and the helper's version. The installer object runs detect, install and remove through a
 * runner. Each test builds a file tree under a fresh, canonical temporary root, and Setup points
 * the link folder, /etc and the shell into that root. Privileged steps go through one of two
 * runners. LatchedRunner records each call and holds it until released. PrivilegedRunner is
 * started with a shell script in place of pkexec; the script logs its arguments NUL-separated,
 * then does what its side files say.
 */
#include "AppInfo.h"
#include "CLIInstaller.h"
#include "CancelToken.h"
#include "PrivilegedRunner.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include "LatchedRunner.h"
#include "TestFiles.h"

using namespace std::chrono_literals;
using Status = CLIInstaller::Status;
// Needed so Status can serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(CLIInstaller::Status)

namespace {
using TestFiles::writeFile;

// Creates the parent folders first, since QFile::link does not. When QVERIFY2 fails it records the
// failure with the link path, but only this helper returns; the calling test carries on.
void makeLink(const QString &target, const QString &link)
{
    QDir().mkpath(QFileInfo(link).path());
    QVERIFY2(QFile::link(target, link), qPrintable(link));
}

// The fake pkexec ends every argument with a NUL, so splitting "a\0b\0" gives ["a","b",""]. The
// trailing empty item is dropped to leave ["a","b"]. A file that is absent, meaning no prompt was
// reached, gives an empty list.
QStringList readNulSeparated(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList items = QString::fromUtf8(file.readAll()).split(QChar(0));
    if (!items.isEmpty() && items.last().isEmpty())
        items.removeLast();
    return items;
}

} // namespace

class TestCLIInstaller : public QObject
{
    Q_OBJECT

private:
    // Runs an event loop until the coroutine finishes, which lets synchronous test bodies use its
    // result.
    template <typename T> static T await(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }
    // Overload for tasks that return nothing.
    static void await(QCoro::Task<> task) { QCoro::waitFor(std::move(task)); }

    // Canonical, so paths built from it hold no symbolic link of their own and only the links a
    // test makes are followed.
    QString m_root;
    std::unique_ptr<QTemporaryDir> m_dir;

    // For example, helperAt("app") gives <root>/app/libexec/orrinvale/ov. Link targets that end in
    // /libexec/orrinvale/ov are what the rows below treat as a copy of this application.
    QString helperAt(const QString &appFolder) const
    {
        return m_root + u'/' + appFolder + QStringLiteral("/libexec/orrinvale/ov");
    }

    // The shell path names nothing that exists, so no real login shell contributes to PATH.
    // appPath stays empty unless a test sets it. The version and shell limits keep hanging
    // children from stalling a test.
    CLIInstaller::Setup setupFor(const QString &helper, const QString &name = QStringLiteral("ov")) const
    {
        return {
            .helper = helper,
            .linkDirectory = m_root + QStringLiteral("/usr/local/bin"),
            .commandName = name,
            .etcRoot = m_root + QStringLiteral("/etc"),
            .shell = m_root + QStringLiteral("/no-shell"),
            .appPath = QString(),
            .shellLimit = 3000ms,
            .versionLimit = 2000ms,
        };
    }

private slots:
    void init()
    {
        // A fresh root for every test function, so links and files never carry over between rows.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_root = QFileInfo(m_dir->path()).canonicalFilePath();
    }

    void staticValuesRejectAnUnsafeCommandName()
    {
        // Computed once per run, so this is the only test that looks at the statics.
        AppInfo::setOverrideForTesting({{QStringLiteral("OVCommandName"), QStringLiteral("../x")}});
        // "../x" is rejected, so the name falls back to "ov" and the link path to
        // /usr/local/bin/ov.
        QCOMPARE(CLIInstaller::commandName(), QStringLiteral("ov"));
        QCOMPARE(CLIInstaller::linkPath(), QStringLiteral("/usr/local/bin/ov"));
        // The helper sits in libexec beside the executable's folder, normalised by cleanPath.
        QCOMPARE(CLIInstaller::helperURL().toLocalFile(),
                 QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../libexec/orrinvale/ov")));
        AppInfo::clearOverrideForTesting();
    }

    // Only letters, digits, '.', '-' and '_' are accepted, and "." and ".." are refused as whole
    // names. Anything else falls back to "ov": a slash, a space, an empty name, even a trailing
    // line feed.
    void commandName_data()
    {
        QTest::addColumn<std::optional<QString>>("configured");
        QTest::addColumn<QString>("name");
        QTest::newRow("absent") << std::optional<QString>() << QStringLiteral("ov");
        QTest::newRow("other name") << std::optional<QString>(QStringLiteral("ovx")) << QStringLiteral("ovx");
        QTest::newRow("all allowed characters")
            << std::optional<QString>(QStringLiteral("o.v-2_X")) << QStringLiteral("o.v-2_X");
        QTest::newRow("climbs out") << std::optional<QString>(QStringLiteral("../x")) << QStringLiteral("ov");
        QTest::newRow("has a slash") << std::optional<QString>(QStringLiteral("a/b")) << QStringLiteral("ov");
        QTest::newRow("dot") << std::optional<QString>(QStringLiteral(".")) << QStringLiteral("ov");
        QTest::newRow("dot dot") << std::optional<QString>(QStringLiteral("..")) << QStringLiteral("ov");
        QTest::newRow("empty") << std::optional<QString>(QString()) << QStringLiteral("ov");
        QTest::newRow("trailing line feed") << std::optional<QString>(QStringLiteral("ov\n")) << QStringLiteral("ov");
        QTest::newRow("space") << std::optional<QString>(QStringLiteral("o v")) << QStringLiteral("ov");
    }
    void commandName()
    {
        QFETCH(std::optional<QString>, configured);
        QFETCH(QString, name);
        QCOMPARE(CLIInstaller::commandNameFor(configured), name);
    }

    // classify() picks the files to create by matching these scenario strings by prefix, suffix or
    // whole text. Expected paths are written relative to the root and completed there.
    void classify_data()
    {
        // Paths are relative to the temporary root; "app" holds this copy's helper, "other" another copy's.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("searchPath");
        QTest::addColumn<Status>("expected");
        const QStringList none;
        // A link to the helper does not help when the helper itself is missing or not executable;
        // the status is then unavailable.
        QTest::newRow("no helper") << "no helper" << none << Status::unavailable();
        QTest::newRow("helper not executable") << "helper not executable" << none << Status::unavailable();
        // With no search folders, only the link path is examined.
        QTest::newRow("linked, empty search path") << "link to app" << none << Status::linkedToThisApp();
        QTest::newRow("linked through a chain") << "chain to app" << none << Status::linkedToThisApp();
        // The first folder on the search path that holds a runnable ov wins. With bin1 ahead of
        // the link folder, the program in bin1 is what a terminal would run.
        QTest::newRow("executable earlier on the path")
            << "link to app, executable in bin1" << QStringList{"bin1", "usr/local/bin"}
            << Status::otherInstall("bin1/ov");
        QTest::newRow("link path searched last")
            << "link to app, executable in bin1" << QStringList{"usr/local/bin", "bin1"} << Status::linkedToThisApp();
        QTest::newRow("link into another copy")
            << "link to other" << none << Status::linkedElsewhere("other/libexec/orrinvale/ov");
        // A link that leads nowhere is another copy's only while it points into one; any other is
        // something else at the link path, passed over as a folder there is.
        QTest::newRow("dangling into a removed copy at the link path")
            << "dangling into copy at link" << none << Status::linkedElsewhere("../../../gone/libexec/orrinvale/ov");
        // A dangling link that does not point into a copy counts as nothing at the link path, so
        // the search goes on past it.
        QTest::newRow("dangling at the link path") << "dangling at link" << none << Status::notInstalled();
        QTest::newRow("dangling at the link path, a program after it")
            << "dangling at link, executable in bin1" << QStringList{"usr/local/bin", "bin1"}
            << Status::otherInstall("bin1/ov");
        QTest::newRow("dangling elsewhere is passed over")
            << "dangling in bin1" << QStringList{"bin1"} << Status::notInstalled();
        QTest::newRow("another copy away from the link path")
            << "bin1 link to other" << QStringList{"bin1"} << Status::otherInstall("other/libexec/orrinvale/ov");
        QTest::newRow("link to a non-executable is passed over")
            << "bin1 link to data" << QStringList{"bin1"} << Status::notInstalled();
        QTest::newRow("nothing anywhere") << "nothing" << QStringList{"bin1", "bin2"} << Status::notInstalled();
        // Repeating a folder does not change the answer.
        QTest::newRow("repeated directories")
            << "dangling into copy at link" << QStringList{"bin1", "bin1", "usr/local/bin"}
            << Status::linkedElsewhere("../../../gone/libexec/orrinvale/ov");
        // "usr/local/bin/" with a slash is still recognised as the link folder.
        QTest::newRow("trailing slash still names the link path")
            << "dangling into copy at link" << QStringList{"usr/local/bin/"}
            << Status::linkedElsewhere("../../../gone/libexec/orrinvale/ov");
        // A terminal runs neither a folder nor a file without execute permission, whatever access() says.
        QTest::newRow("a folder named like the command")
            << "folder in bin1" << QStringList{"bin1"} << Status::notInstalled();
        QTest::newRow("a folder at the link path") << "folder at link" << none << Status::notInstalled();
        QTest::newRow("a link to a folder") << "bin1 link to folder" << QStringList{"bin1"} << Status::notInstalled();
        QTest::newRow("a folder before a program")
            << "folder in bin1, executable in bin2" << QStringList{"bin1", "bin2"} << Status::otherInstall("bin2/ov");
        QTest::newRow("a non-executable file at the link path") << "data at link" << none << Status::notInstalled();
        // An executable file that is not a link at the link path is someone else's install.
        QTest::newRow("plain executable at the link path")
            << "executable at link" << none << Status::otherInstall("usr/local/bin/ov");
    }
    void classify()
    {
        QFETCH(QString, scenario);
        QFETCH(QStringList, searchPath);
        QFETCH(Status, expected);

        // Every scenario uses the same helper and link paths; only what exists around them
        // changes.
        const QString helper = helperAt(QStringLiteral("app"));
        const QString link = m_root + QStringLiteral("/usr/local/bin/ov");
        QDir().mkpath(m_root + QStringLiteral("/bin1"));
        QDir().mkpath(m_root + QStringLiteral("/bin2"));
        QDir().mkpath(m_root + QStringLiteral("/usr/local/bin"));
        // The helper exists in every scenario but "no helper", and it is executable in all but
        // "helper not executable".
        if (scenario != QLatin1String("no helper"))
            writeFile(helper, "#!/bin/sh\n", scenario != QLatin1String("helper not executable"));
        // A second copy's helper always exists, so links can point into it.
        writeFile(helperAt(QStringLiteral("other")), "#!/bin/sh\n");

        // These three scenarios share a link to this copy's helper. That isolates the helper's own
        // state in the two unusable ones.
        if (scenario.startsWith(QLatin1String("link to app")) || scenario == QLatin1String("no helper") ||
            scenario == QLatin1String("helper not executable"))
            makeLink(helper, link);
        if (scenario == QLatin1String("chain to app")) {
            makeLink(helper, m_root + QStringLiteral("/hop"));
            // Resolved from usr/local/bin, "../../../hop" reaches <root>/hop, which in turn links
            // to the helper.
            makeLink(QStringLiteral("../../../hop"), link);
        }
        if (scenario.endsWith(QLatin1String("executable in bin1")))
            writeFile(m_root + QStringLiteral("/bin1/ov"), "#!/bin/sh\n");
        if (scenario == QLatin1String("link to other"))
            makeLink(helperAt(QStringLiteral("other")), link);
        if (scenario.startsWith(QLatin1String("dangling at link")))
            makeLink(QStringLiteral("../../../missing/ov"), link);
        if (scenario == QLatin1String("dangling into copy at link"))
            makeLink(QStringLiteral("../../../gone/libexec/orrinvale/ov"), link);
        if (scenario == QLatin1String("dangling in bin1"))
            makeLink(QStringLiteral("missing"), m_root + QStringLiteral("/bin1/ov"));
        if (scenario == QLatin1String("bin1 link to other"))
            makeLink(helperAt(QStringLiteral("other")), m_root + QStringLiteral("/bin1/ov"));
        if (scenario == QLatin1String("bin1 link to data")) {
            writeFile(m_root + QStringLiteral("/data"), "x", false);
            makeLink(m_root + QStringLiteral("/data"), m_root + QStringLiteral("/bin1/ov"));
        }
        if (scenario.startsWith(QLatin1String("folder in bin1")))
            QDir().mkpath(m_root + QStringLiteral("/bin1/ov"));
        if (scenario.endsWith(QLatin1String("executable in bin2")))
            writeFile(m_root + QStringLiteral("/bin2/ov"), "#!/bin/sh\n");
        if (scenario == QLatin1String("folder at link"))
            QDir().mkpath(link);
        if (scenario == QLatin1String("bin1 link to folder")) {
            QDir().mkpath(m_root + QStringLiteral("/folder"));
            makeLink(m_root + QStringLiteral("/folder"), m_root + QStringLiteral("/bin1/ov"));
        }
        if (scenario == QLatin1String("data at link"))
            writeFile(link, "#!/bin/sh\n", false);
        if (scenario == QLatin1String("executable at link"))
            writeFile(link, "#!/bin/sh\n");

        // classify takes absolute folders, so each entry is joined to the root in order,
        // duplicates included.
        QStringList directories;
        for (const QString &entry : searchPath)
            directories.append(m_root + u'/' + entry);
        // otherInstall paths are always absolute, so "bin1/ov" becomes <root>/bin1/ov. A
        // linkedElsewhere path stays as written when it starts with "..", because it is a stored
        // relative target rather than a resolved one.
        if (expected.kind == Status::Kind::otherInstall ||
            (expected.kind == Status::Kind::linkedElsewhere && !expected.path.startsWith(QLatin1String(".."))))
            expected.path = m_root + u'/' + expected.path;

        QCOMPARE(CLIInstaller::classify(helper, link, QStringLiteral("ov"), directories), expected);
    }

    // The source is read from the path alone. node_modules means npm and is checked before Cellar.
    // A homebrew prefix or a Cellar folder means Homebrew. Only an otherInstall status ever has a
    // source.
    void otherInstallSource_data()
    {
        QTest::addColumn<Status>("status");
        QTest::addColumn<std::optional<QString>>("source");
        const auto text = [](const char *s) { return std::optional<QString>(QString::fromUtf8(s)); };
        QTest::newRow("npm") << Status::otherInstall("/usr/lib/node_modules/ov/bin/ov") << text("npm");
        QTest::newRow("npm wins over Cellar") << Status::otherInstall("/x/Cellar/node_modules/ov") << text("npm");
        QTest::newRow("homebrew prefix") << Status::otherInstall("/opt/homebrew/bin/ov") << text("Homebrew");
        QTest::newRow("cellar") << Status::otherInstall("/usr/local/Cellar/ov/1.0/bin/ov") << text("Homebrew");
        QTest::newRow("plain file") << Status::otherInstall("/usr/local/bin/ov") << std::optional<QString>();
        QTest::newRow("not another install")
            << Status::linkedElsewhere("/opt/homebrew/node_modules/ov") << std::optional<QString>();
        QTest::newRow("linked") << Status::linkedToThisApp() << std::optional<QString>();
    }
    void otherInstallSource()
    {
        QFETCH(Status, status);
        QFETCH(std::optional<QString>, source);
        QCOMPARE(status.otherInstallSource(), source);
    }

    void searchPathJoinsTheSourcesInOrder()
    {
        const QString etc = m_root + QStringLiteral("/etc");
        // Lines are trimmed, and blank lines are skipped.
        writeFile(etc + QStringLiteral("/paths"), "/etc-a\n\n  /etc-b\t\n", false);
        writeFile(etc + QStringLiteral("/paths.d/b"), "/d-b\n", false);
        writeFile(etc + QStringLiteral("/paths.d/a"), "/d-a\n/x\n", false);
        // A file that is not valid UTF-8 is skipped whole, so "/bad" never appears.
        writeFile(etc + QStringLiteral("/paths.d/c-invalid"), "/bad\xff\n", false);
        // A folder inside paths.d is passed over.
        QDir().mkpath(etc + QStringLiteral("/paths.d/d-folder"));
        // A last line with no newline still counts.
        writeFile(etc + QStringLiteral("/paths.d/e"), "/d-e", false);

        // The order is the shell's folders, then /etc/paths, then paths.d files in name order (a
        // before b, then e), then the application's PATH split on ':' with blanks trimmed and
        // empties dropped. Duplicates survive: "/x" appears three times.
        QCOMPARE(CLIInstaller::searchPath({QStringLiteral("/shell"), QStringLiteral("/x")}, etc,
                                          QStringLiteral(" /app1 ::\t/x: \t :")),
                 (QStringList{"/shell", "/x", "/etc-a", "/etc-b", "/d-a", "/x", "/d-b", "/d-e", "/app1", "/x"}));
        // A missing /etc folder and an empty PATH give an empty list.
        QCOMPARE(CLIInstaller::searchPath({}, m_root + QStringLiteral("/nowhere"), QString()), QStringList());
    }

    // The PATH is what the shell prints between two __OV__ markers, split on ':' with empty parts
    // dropped: "/p:/q:" gives ["/p","/q"]. atLeastMs is the time a row must take; it is 3000 where
    // the shell outlives the limit.
    void interactiveShellPath_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<int>("atLeastMs");
        const QStringList none;
        // The noisy shell runs the command it is given, so the PATH is this process's own.
        QTest::newRow("noisy start-up files")
            << QByteArray("#!/bin/sh\necho 'Welcome __O'\nprintf '%s|' \"$@\" > \"$0.args\"\n/bin/sh -c \"$4\"\n"
                          "echo 'bye __OV'\n")
            << qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts) << 0;
        // The shell ignores SIGTERM and never answers, so the call has to wait out the 3000 ms
        // limit and then return an empty list.
        QTest::newRow("ignores TERM and never returns")
            << QByteArray("#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 1; done\n") << none << 3000;
        // The background sleep keeps the output pipe open for a minute. The row still finishes
        // quickly, so the result does not wait for the pipe to close once the shell has exited.
        QTest::newRow("background child holds the pipe")
            << QByteArray("#!/bin/sh\ncat /proc/$$/stat > \"$0.stat\"\nsleep 60 &\nprintf '__OV__\\n/p:/q:\\n__OV__'\n")
            << QStringList{"/p", "/q"} << 0;
        // The markers arrive at once, yet the row takes the full limit. The answer is used only
        // after the shell exits or the limit passes, not as soon as it is printed.
        QTest::newRow("answers, then hangs")
            << QByteArray("#!/bin/sh\ntrap '' TERM\nprintf '__OV__/m__OV__'\nwhile :; do sleep 1; done\n")
            << QStringList{"/m"} << 3000;
        // A single marker or invalid UTF-8 between the markers gives an empty list.
        QTest::newRow("one marker") << QByteArray("#!/bin/sh\nprintf '__OV__/a:/b'\n") << none << 0;
        QTest::newRow("invalid UTF-8") << QByteArray("#!/bin/sh\nprintf '__OV__/a\\377__OV__'\n") << none << 0;
    }
    // Only some scripts write the .stat and .args side files, so both are checked for before use.
    void interactiveShellPath()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, path);
        QFETCH(int, atLeastMs);
        const QString shell = m_root + QStringLiteral("/fake-shell");
        writeFile(shell, script);
        // The shell runs in a process group of its own, which the process that started it leads; what
        // it left running there ends with the row. The group is read from the shell's status line (in
        // .stat), whose fields after the command's name in parentheses are state, parent and group.
        const auto endLeftovers = qScopeGuard([&] {
            QFile stat(shell + QStringLiteral(".stat"));
            const QByteArray line = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
            // Cutting after the last ')' copes with a command name that holds spaces or
            // parentheses. For "123 (fake-shell) S 100 123 …" the fields are "S", "100", "123", so
            // index 2 is the group, 123.
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
            const pid_t group = fields.size() > 2 ? fields.at(2).toInt() : 0;
            // With no .stat the group is 0. kill(-0) would signal this test's own group, and
            // kill(-1) would reach every process allowed, so only groups above 1 are killed.
            if (group > 1)
                ::kill(-group, SIGKILL);
        });

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(await(CLIInstaller::interactiveShellPath(shell, 3000ms)), path);
        // Well short of the minute the pipe holder sleeps and of the endless loops: a bound no load
        // reaches, which still tells waiting for them from not.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(clock.elapsed() >= atLeastMs);
        if (QFile::exists(shell + QStringLiteral(".args"))) {
            QFile args(shell + QStringLiteral(".args"));
            QVERIFY(args.open(QIODevice::ReadOnly));
            // The shell is run interactive and as a login shell, with a -c command that prints
            // PATH between markers; printenv is given by absolute path.
            QCOMPARE(args.readAll(), QByteArray("-i|-l|-c|printf __OV__; /usr/bin/printenv PATH; printf __OV__|"));
        }
    }

    void shellThatCannotRunGivesNothing()
    {
        const QString shell = m_root + QStringLiteral("/not-executable");
        writeFile(shell, "#!/bin/sh\nprintf '__OV__/a__OV__'\n", false);
        // A script without the execute bit, and a path with nothing at it, both give an empty
        // list.
        QCOMPARE(await(CLIInstaller::interactiveShellPath(shell)), QStringList());
        QCOMPARE(await(CLIInstaller::interactiveShellPath(m_root + QStringLiteral("/missing"))), QStringList());
    }

    // The helper is run with --version alone; any other arguments make the script exit 9. Output
    // is trimmed at both ends, blank lines included, and stderr is ignored. Empty output gives an
    // empty string, not nullopt. A non-zero exit, invalid UTF-8 or a hang give nullopt.
    void helperVersion_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<std::optional<QString>>("version");
        QTest::newRow("several lines, trimmed")
            << QByteArray("#!/bin/sh\n[ \"$*\" = --version ] || exit 9\nprintf '  ov 1.2.3\\nbuild 45\\n\\n'\n"
                          "echo noise >&2\n")
            << std::optional<QString>(QStringLiteral("ov 1.2.3\nbuild 45"));
        QTest::newRow("empty output") << QByteArray("#!/bin/sh\n") << std::optional<QString>(QString());
        QTest::newRow("non-zero exit") << QByteArray("#!/bin/sh\necho 1.0\nexit 3\n") << std::optional<QString>();
        QTest::newRow("invalid UTF-8") << QByteArray("#!/bin/sh\nprintf 'v\\377'\n") << std::optional<QString>();
        QTest::newRow("hangs") << QByteArray("#!/bin/sh\necho 1.0\nexec sleep 30\n") << std::optional<QString>();
    }
    void helperVersion()
    {
        QFETCH(QByteArray, script);
        QFETCH(std::optional<QString>, version);
        const QString helper = helperAt(QStringLiteral("app"));
        writeFile(helper, script);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(await(CLIInstaller::helperVersion(helper, 1000ms)), version);
        // With the 1000 ms limit the hanging row returns long before its sleep ends.
        QVERIFY(clock.elapsed() < 15000); // the hanging helper would take 30 s
        // A missing helper gives nullopt under the default limit.
        QCOMPARE(await(CLIInstaller::helperVersion(m_root + QStringLiteral("/missing"))), std::optional<QString>());
    }

    void detectAssignsStatusThenVersion()
    {
        const QString helper = helperAt(QStringLiteral("app"));
        writeFile(helper, "#!/bin/sh\necho 'ov 2.0'\n");
        makeLink(helper, m_root + QStringLiteral("/usr/local/bin/ov"));
        // A new installer reports checking until detect has run.
        CLIInstaller installer(setupFor(helper), std::make_shared<LatchedRunner>());
        QCOMPARE(installer.status(), Status::checking());

        QStringList order;
        // statusChanged comes before versionChanged, and the first time it fires the version is
        // still unset.
        connect(&installer, &CLIInstaller::statusChanged, this, [&] {
            order << QStringLiteral("status");
            if (order.size() == 1)
                QVERIFY(!installer.version().has_value());
        });
        connect(&installer, &CLIInstaller::versionChanged, this, [&] { order << QStringLiteral("version"); });
        await(installer.detect());
        QCOMPARE(order, (QStringList{"status", "version"}));
        QCOMPARE(installer.status(), Status::linkedToThisApp());
        QCOMPARE(installer.version(), std::optional<QString>(QStringLiteral("ov 2.0")));

        // Unchanged results notify nobody; an unusable helper drops the version.
        await(installer.detect());
        QCOMPARE(order.size(), 2);
        // Owner read only, which clears every execute bit, so the helper becomes unavailable and
        // its version is cleared.
        QVERIFY(QFile::setPermissions(helper, QFile::ReadOwner));
        await(installer.detect());
        QCOMPARE(installer.status(), Status::unavailable());
        QCOMPARE(installer.version(), std::optional<QString>());
    }

    // error is what installer.error() must hold afterwards; status is the re-detected state.
    // "Request dismissed" with exit 126 becomes the cancel message. Other failures keep the last
    // stderr line. Exit 1 with no output gets the generic text.
    void installThroughPkexec_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<Status>("status");
        QTest::newRow("success") << "exec" << std::optional<QString>() << Status::linkedToThisApp();
        QTest::newRow("prompt dismissed")
            << "cancel" << std::optional<QString>(QStringLiteral("Password prompt cancelled."))
            << Status::notInstalled();
        QTest::newRow("not authorised")
            << "fail"
            << std::optional<QString>(
                   QStringLiteral("Error executing command as another user: No authentication agent found."))
            << Status::notInstalled();
        QTest::newRow("fails silently") << "silent" << std::optional<QString>(QStringLiteral("pkexec failed"))
                                        << Status::notInstalled();
    }
    void installThroughPkexec()
    {
        QFETCH(QString, mode);
        QFETCH(std::optional<QString>, error);
        QFETCH(Status, status);

        // Quotes and a backslash in the application's path must reach the link unchanged.
        const QString helper = helperAt(QStringLiteral("it's a \"q\" \\ app"));
        writeFile(helper, "#!/bin/sh\necho 'ov 3'\n");
        const QString pkexec = m_root + QStringLiteral("/fake-pkexec");
        writeFile(pkexec, "#!/bin/sh\n"
                          "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.argv\"\n"
                          "case $(cat \"$0.mode\") in\n"
                          "exec) exec \"$@\" ;;\n"
                          "cancel) echo 'Error executing command as another user: Request dismissed' >&2; exit 126 ;;\n"
                          "fail) printf 'first\\nError executing command as another user: No authentication agent "
                          "found.\\n\\n' >&2; exit 127 ;;\n"
                          "*) exit 1 ;;\n"
                          "esac\n");
        writeFile(pkexec + QStringLiteral(".mode"), mode.toUtf8(), false);

        const CLIInstaller::Setup setup = setupFor(helper);
        CLIInstaller installer(setup, std::make_shared<PrivilegedRunner>(pkexec));
        QList<bool> busyDuringStatus;
        // Logs busy() at every status change. A single true shows the re-detection after the
        // command ran while busy was still set, and that it changed the status only once.
        connect(&installer, &CLIInstaller::statusChanged, this, [&] { busyDuringStatus << installer.busy(); });
        QSignalSpy busySpy(&installer, &CLIInstaller::busyChanged);

        await(installer.install());
        QCOMPARE(installer.error(), error);
        QCOMPARE(installer.status(), status);
        QCOMPARE(installer.busy(), false);
        // One change to busy and one back.
        QCOMPARE(busySpy.size(), 2);
        QCOMPARE(busyDuringStatus, QList<bool>{true}); // the re-detection ran while still busy
        const QStringList installation = readNulSeparated(pkexec + QStringLiteral(".argv"));
        // The command runs as /bin/sh -c <script> with a name and positional arguments: the link
        // folder, helper, link path, helper suffix and refusal text. The script text at index 2 is
        // not compared.
        QCOMPARE(installation.mid(0, 2), (QStringList{"/bin/sh", "-c"}));
        QCOMPARE(installation.mid(3),
                 (QStringList{"ov-install", setup.linkDirectory, helper, setup.linkPath(), "/libexec/orrinvale/ov",
                              CLIInstaller::installRefusedText(setup.linkPath(), "ov")}));
        // Only the exec mode actually ran the command, so the link exists only in that row.
        if (mode != QLatin1String("exec"))
            return;
        QCOMPARE(QFileInfo(setup.linkPath()).symLinkTarget(), helper);

        // Removal goes through the same runner, with the link path, the helper and its own refusal
        // text.
        await(installer.remove());
        const QStringList removal = readNulSeparated(pkexec + QStringLiteral(".argv"));
        QCOMPARE(removal.mid(0, 2), (QStringList{"/bin/sh", "-c"}));
        QCOMPARE(removal.mid(3), (QStringList{"ov-remove", setup.linkPath(), helper,
                                              CLIInstaller::removeRefusedText(setup.linkPath(), "ov")}));
        QVERIFY(!QFileInfo(setup.linkPath()).isSymLink());
        QCOMPARE(installer.status(), Status::notInstalled());
        QCOMPARE(installer.error(), std::optional<QString>());
    }

    // The status can say "linked to this app" because of a link earlier on the search path while the
    // link path holds something else; only our own link there may go, checked before the prompt and
    // again as root (the fake pkexec can swap the item in between).
    void removeTouchesOnlyOurLink_data()
    {
        // prompted means the fake pkexec ran and wrote .argv; removed means the link path holds
        // nothing afterwards, not even a dangling link.
        QTest::addColumn<QString>("atLinkPath");
        QTest::addColumn<QByteArray>("pkexecMode");
        QTest::addColumn<bool>("prompted");
        QTest::addColumn<bool>("removed");
        QTest::newRow("our link") << "link to app" << QByteArray("exec") << true << true;
        QTest::newRow("our link through a chain") << "chain to app" << QByteArray("exec") << true << true;
        QTest::newRow("another program") << "program" << QByteArray("exec") << false << false;
        QTest::newRow("a link to another program") << "link to program" << QByteArray("exec") << false << false;
        QTest::newRow("a dangling link") << "dangling" << QByteArray("exec") << false << false;
        QTest::newRow("our link, swapped for a program behind the prompt")
            << "link to app" << QByteArray("swap") << true << false;
    }
    void removeTouchesOnlyOurLink()
    {
        QFETCH(QString, atLinkPath);
        QFETCH(QByteArray, pkexecMode);
        QFETCH(bool, prompted);
        QFETCH(bool, removed);

        const QString helper = helperAt(QStringLiteral("app"));
        writeFile(helper, "#!/bin/sh\necho 'ov 3'\n");
        // What makes the status "linked to this app" whatever the link path holds.
        makeLink(helper, m_root + QStringLiteral("/bin1/ov"));
        const QString program = m_root + QStringLiteral("/other/ov");
        writeFile(program, "#!/bin/sh\necho other\n");
        const QString link = m_root + QStringLiteral("/usr/local/bin/ov");
        if (atLinkPath == QLatin1String("link to app"))
            makeLink(helper, link);
        if (atLinkPath == QLatin1String("chain to app")) {
            makeLink(helper, m_root + QStringLiteral("/hop"));
            // Unlike the classify chain, both links here use absolute targets.
            makeLink(m_root + QStringLiteral("/hop"), link);
        }
        if (atLinkPath == QLatin1String("program"))
            writeFile(link, "#!/bin/sh\necho mine\n");
        if (atLinkPath == QLatin1String("link to program"))
            makeLink(program, link);
        if (atLinkPath == QLatin1String("dangling"))
            makeLink(m_root + QStringLiteral("/missing"), link);

        const QString pkexec = m_root + QStringLiteral("/fake-pkexec");
        // For removal $1 is /bin/sh, $2 -c, $3 the script, $4 ov-remove and $5 the link path. The
        // swap mode therefore replaces the link with a plain file before the script checks it as
        // root.
        writeFile(pkexec, "#!/bin/sh\n"
                          "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.argv\"\n"
                          "if [ \"$(cat \"$0.mode\")\" = swap ]; then rm -f \"$5\"; printf x > \"$5\"; fi\n"
                          "exec \"$@\"\n");
        writeFile(pkexec + QStringLiteral(".mode"), pkexecMode, false);
        CLIInstaller::Setup setup = setupFor(helper);
        setup.appPath = m_root + QStringLiteral("/bin1");
        CLIInstaller installer(setup, std::make_shared<PrivilegedRunner>(pkexec));
        await(installer.detect());
        QCOMPARE(installer.status(), Status::linkedToThisApp());
        // What the link path holds: a link's stored target, or a file's bytes.
        const auto held = [&link] {
            QFile file(link);
            return QFile::symLinkTarget(link).toUtf8() + '|' +
                   (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        };
        const QByteArray before = held();

        await(installer.remove());
        QCOMPARE(QFile::exists(pkexec + QStringLiteral(".argv")), prompted);
        // Checking isSymLink as well catches a dangling link, which exists() reports as absent.
        QCOMPARE(!QFileInfo(link).exists() && !QFileInfo(link).isSymLink(), removed);
        // Any refusal, before or behind the prompt, leaves the same removal-refused message.
        QCOMPARE(installer.error(), removed ? std::optional<QString>()
                                            : std::optional<QString>(CLIInstaller::removeRefusedText(link, "ov")));
        QVERIFY(!installer.busy());
        // Refused before the prompt, the link path is left byte for byte as it was.
        if (!prompted)
            QCOMPARE(held(), before);
        if (pkexecMode == "swap")
            QCOMPARE(held(), QByteArray("|x"));
        // The program a link pointed at is never deleted.
        QVERIFY(QFile::exists(program));
    }

    // Install may put its link only where nothing is, or over a link into a copy of this
    // application; whatever else lies there stays as it is, also when it turns up while the
    // password prompt is open (the stand-in pkexec puts it there before running the command).
    void installLeavesOthersAlone_data()
    {
        QTest::addColumn<QString>("atLinkPath");
        QTest::addColumn<QByteArray>("behindThePrompt");
        QTest::addColumn<bool>("prompted");
        QTest::addColumn<bool>("linked");
        QTest::addColumn<Status>("status");
        const QByteArray nothing;
        QTest::newRow("nothing") << "nothing" << nothing << true << true << Status::linkedToThisApp();
        QTest::newRow("a link to this app") << "link to app" << nothing << true << true << Status::linkedToThisApp();
        QTest::newRow("a link to an old copy")
            << "link to old copy" << nothing << true << true << Status::linkedToThisApp();
        QTest::newRow("a link into a removed old copy")
            << "dangling into old copy" << nothing << true << true << Status::linkedToThisApp();
        // A dangling link pointing anywhere other than a copy's layout is left in place, and no
        // prompt is shown.
        QTest::newRow("a dangling link to something else")
            << "dangling elsewhere" << nothing << false << false << Status::notInstalled();
        QTest::newRow("another program") << "program" << nothing << false << false
                                         << Status::otherInstall("usr/local/bin/ov");
        QTest::newRow("a link to another program")
            << "link to program" << nothing << false << false << Status::otherInstall("other/ov");
        QTest::newRow("a non-executable file") << "data" << nothing << false << false << Status::notInstalled();
        QTest::newRow("a folder") << "folder" << nothing << false << false << Status::notInstalled();
        // For install, $1 is /bin/sh, $2 -c, $3 the script, $4 ov-install, $5 the link folder, $6
        // the helper and $7 the link path. So "$7" writes at the link path while the prompt is
        // open.
        QTest::newRow("a file appears behind the prompt")
            << "nothing" << QByteArray("printf mine > \"$7\"") << true << false << Status::notInstalled();
        // OTHER is exported below so the sourced line can link to the other program.
        QTest::newRow("another program's link appears behind the prompt")
            << "nothing" << QByteArray("ln -s \"$OTHER\" \"$7\"") << true << false << Status::otherInstall("other/ov");
        // The old copy's link was acceptable when checked, but by the time the script runs it has
        // become a folder, which must be left alone.
        QTest::newRow("an old copy's link is swapped for a folder behind the prompt")
            << "link to old copy" << QByteArray("rm \"$7\" && mkdir \"$7\"") << true << false << Status::notInstalled();
    }
    void installLeavesOthersAlone()
    {
        QFETCH(QString, atLinkPath);
        QFETCH(QByteArray, behindThePrompt);
        QFETCH(bool, prompted);
        QFETCH(bool, linked);
        QFETCH(Status, status);

        const QString helper = helperAt(QStringLiteral("app"));
        writeFile(helper, "#!/bin/sh\necho 'ov 3'\n");
        const QString oldCopy = helperAt(QStringLiteral("old"));
        writeFile(oldCopy, "#!/bin/sh\necho 'ov 1'\n");
        const QString program = m_root + QStringLiteral("/other/ov");
        writeFile(program, "#!/bin/sh\necho other\n");
        const QString link = m_root + QStringLiteral("/usr/local/bin/ov");
        QDir().mkpath(QFileInfo(link).path());
        if (atLinkPath == QLatin1String("link to app"))
            makeLink(helper, link);
        if (atLinkPath == QLatin1String("link to old copy"))
            makeLink(oldCopy, link);
        if (atLinkPath == QLatin1String("dangling into old copy"))
            makeLink(m_root + QStringLiteral("/gone/libexec/orrinvale/ov"), link);
        if (atLinkPath == QLatin1String("dangling elsewhere"))
            makeLink(QStringLiteral("../../../missing/ov"), link);
        if (atLinkPath == QLatin1String("program"))
            writeFile(link, "#!/bin/sh\necho mine\n");
        if (atLinkPath == QLatin1String("link to program"))
            makeLink(program, link);
        if (atLinkPath == QLatin1String("data"))
            writeFile(link, "#!/bin/sh\necho mine\n", false);
        if (atLinkPath == QLatin1String("folder"))
            QDir().mkpath(link + QStringLiteral("/inside"));

        const QString pkexec = m_root + QStringLiteral("/fake-pkexec");
        // Sourcing the .before file runs its text in the script's own shell with the same
        // positional arguments; an empty file does nothing.
        writeFile(pkexec, "#!/bin/sh\n"
                          "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.argv\"\n"
                          ". \"$0.before\"\n"
                          "exec \"$@\"\n");
        writeFile(pkexec + QStringLiteral(".before"), behindThePrompt, false);
        qputenv("OTHER", program.toUtf8());
        // Unset on every exit path, so later tests never see OTHER.
        const auto unsetOther = qScopeGuard([] { qunsetenv("OTHER"); });

        // What the link path holds: a link's stored target, a file's bytes and permissions, or a
        // folder's entries.
        const auto held = [&link] {
            const QFileInfo info(link);
            if (info.isSymLink())
                return QStringLiteral("link ") + QFile::symLinkTarget(link);
            if (info.isDir())
                return QStringLiteral("folder ") +
                       QDir(link).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).join(u',');
            QFile file(link);
            if (!file.open(QIODevice::ReadOnly))
                return QStringLiteral("nothing");
            return QStringLiteral("file %1 %2").arg(QString::fromUtf8(file.readAll())).arg(int(info.permissions()));
        };
        const QString before = held();
        // detect runs first so install works from a known status, as it would in the application.
        CLIInstaller installer(setupFor(helper), std::make_shared<PrivilegedRunner>(pkexec));
        await(installer.detect());
        await(installer.install());
        const QString after = held();

        QCOMPARE(QFile::exists(pkexec + QStringLiteral(".argv")), prompted);
        // The expected path is relative, for example "other/ov", and is completed against the root
        // here.
        if (status.kind == Status::Kind::otherInstall)
            status.path = m_root + u'/' + status.path;
        QCOMPARE(installer.status(), status);
        QVERIFY(!installer.busy());
        QVERIFY(QFile::exists(program));
        if (linked) {
            // A successful install leaves a link whose stored target is the helper's absolute
            // path.
            QCOMPARE(after, QStringLiteral("link ") + helper);
            QCOMPARE(installer.error(), std::optional<QString>());
            return;
        }
        // Every refused install, before or behind the prompt, reports the install-refused text for
        // the link path.
        QCOMPARE(installer.error(), std::optional<QString>(CLIInstaller::installRefusedText(link, "ov")));
        if (behindThePrompt.isEmpty())
            QCOMPARE(after, before);
        if (behindThePrompt.startsWith("printf"))
            QVERIFY2(after.startsWith(QLatin1String("file mine ")), qPrintable(after));
        if (behindThePrompt.startsWith("ln"))
            QCOMPARE(after, QStringLiteral("link ") + program);
        if (behindThePrompt.startsWith("rm"))
            QCOMPARE(after, QStringLiteral("folder "));
    }

    void pkexecThatCannotStartReportsWhy_data()
    {
        QTest::addColumn<bool>("present");
        QTest::newRow("missing") << false;
        QTest::newRow("not executable") << true;
    }
    // A missing pkexec gets its own message. A pkexec that exists but cannot start gets some other
    // message, non-empty and not the generic "pkexec failed".
    void pkexecThatCannotStartReportsWhy()
    {
        QFETCH(bool, present);
        const QString helper = helperAt(QStringLiteral("app"));
        writeFile(helper, "#!/bin/sh\n");
        const QString pkexec = m_root + QStringLiteral("/no-pkexec");
        if (present)
            writeFile(pkexec, "#!/bin/sh\nexec \"$@\"\n", false);
        CLIInstaller installer(setupFor(helper), std::make_shared<PrivilegedRunner>(pkexec));
        await(installer.install());
        QVERIFY(installer.error().has_value());
        QVERIFY(!installer.error()->isEmpty());
        QVERIFY(installer.error() != QStringLiteral("pkexec failed"));
        const QString missing = QStringLiteral("The administrator prompt (pkexec) is not installed.");
        QCOMPARE(installer.error() == missing, !present);
        QVERIFY(!installer.busy());
    }

    // Exit 0 yields no message even with stderr output, and 126 means the prompt was cancelled.
    // Otherwise the last non-empty, trimmed stderr line is used, with "execution error: " removed
    // wherever it occurs, so "execution error: rm: cannot remove: execution error: denied" becomes
    // "rm: cannot remove: denied". No output or a crash gives "pkexec failed".
    void pkexecOutcome_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("crashed");
        QTest::addColumn<QString>("errorOutput");
        QTest::addColumn<std::optional<QString>>("message");
        const auto text = [](const char *s) { return std::optional<QString>(QString::fromUtf8(s)); };
        QTest::newRow("success") << 0 << false << "warning\n" << std::optional<QString>();
        QTest::newRow("dismissed") << 126 << false << "x\n" << text("Password prompt cancelled.");
        QTest::newRow("last non-empty line") << 127 << false << "a\nb  \n \n\n" << text("b");
        QTest::newRow("script host prefix removed")
            << 1 << false << "execution error: rm: cannot remove: execution error: denied\n"
            << text("rm: cannot remove: denied");
        QTest::newRow("nothing printed") << 1 << false << "" << text("pkexec failed");
        // The Not authorized line is recognised even though the last line is "This incident has
        // been reported.", so it is not taken as the last-line text.
        QTest::newRow("not authorized")
            << 127 << false
            << "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n"
            << text("Not authorized: the system did not grant administrator rights.");
        QTest::newRow("killed") << -1 << true << "" << text("pkexec failed");
    }
    void pkexecOutcome()
    {
        QFETCH(int, exitCode);
        QFETCH(bool, crashed);
        QFETCH(QString, errorOutput);
        QFETCH(std::optional<QString>, message);
        QCOMPARE(PrivilegedRunner::messageFor(exitCode, crashed, errorOutput), message);
    }

    void busyIgnoresASecondCommand()
    {
        const QString helper = helperAt(QStringLiteral("app"));
        writeFile(helper, "#!/bin/sh\n");
        auto runner = std::make_shared<LatchedRunner>();
        // The runner returns this as its error once released, which makes the first install fail
        // with a known message.
        runner->result = QStringLiteral("failed once");
        CLIInstaller installer(setupFor(helper, QStringLiteral("ovx")), runner);

        auto first = installer.install();
        QVERIFY(installer.busy());
        QCOMPARE(installer.error(), std::optional<QString>());
        // Started while the first is still busy, so it must return without reaching the runner.
        auto second = installer.install();
        // The first reaches the prompt once it has looked at the link path.
        QTRY_COMPARE_WITH_TIMEOUT(runner->calls.size(), 1, 60000);
        runner->release();
        await(std::move(first));
        await(std::move(second));
        // Only one call reached the runner, and the error is the first command's.
        QCOMPARE(runner->calls.size(), 1);
        QCOMPARE(installer.error(), std::optional<QString>(QStringLiteral("failed once")));
        QVERIFY(!installer.busy());

        // Another command name links the same packaged file and is named in the prompt.
        const LatchedRunner::Call &call = runner->calls.first();
        // The prompt names the configured command and the real /usr/local/bin, not the temporary
        // link folder.
        QCOMPARE(call.prompt, QStringLiteral("Orrinvale wants to install the ovx command in /usr/local/bin."));
        // Within the runner's arguments, index 5 is the helper and index 6 the link path, which
        // ends in the ovx name.
        QCOMPARE(call.arguments.at(5), helper);
        QCOMPARE(call.arguments.at(6), m_root + QStringLiteral("/usr/local/bin/ovx"));
    }

    void removeOnlyWhenLinkedToThisApp()
    {
        const QString helper = helperAt(QStringLiteral("app"));
        writeFile(helper, "#!/bin/sh\n");
        auto runner = std::make_shared<LatchedRunner>();
        // Already released, so every call returns at once.
        runner->released = true;
        CLIInstaller installer(setupFor(helper), runner);

        // Before any detect the status is checking, and remove must do nothing.
        await(installer.remove()); // still checking
        await(installer.detect());
        QCOMPARE(installer.status(), Status::notInstalled());
        // While notInstalled, remove also does nothing, and no call reaches the runner.
        await(installer.remove());
        QVERIFY(runner->calls.isEmpty());
        QVERIFY(!installer.busy());

        makeLink(helper, m_root + QStringLiteral("/usr/local/bin/ov"));
        await(installer.detect());
        // Only after detect reports linkedToThisApp does remove reach the runner, with a prompt
        // naming the command and the folder.
        await(installer.remove());
        QCOMPARE(runner->calls.size(), 1);
        QCOMPARE(runner->calls.first().prompt,
                 QStringLiteral("Orrinvale wants to remove the ov command from /usr/local/bin."));
    }
};

QTEST_GUILESS_MAIN(TestCLIInstaller)
#include "tst_cliinstaller.moc"
