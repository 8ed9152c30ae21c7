/*
 * Tests AgentScaffold::write, which starts a helper tool inside a folder and reports whether it
 * succeeded. Each test writes a shell script at the helper path under a fresh temporary root. The
 * script records its working folder, its arguments, OV_HOST, OV_TOKEN and its standard input into
 * ov-run.txt in that folder, and recorded() reads that file back as key/value pairs. init and
 * cleanup clear every variable the script reads, and cleanup also drops the stored token, so no
 * row sees what an earlier one left behind.
 */
#include "AgentScaffold.h"
#include "PlatformClient.h"
#include "PlatformConfig.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "TestFiles.h"

namespace {
using TestFiles::writeFile;

// Records what the tool was started with into the folder it runs in, then exits as told.
const QByteArray FakeTool = "#!/bin/sh\n"
                            "{\n"
                            "  printf 'cwd=%s\\n' \"$(pwd -P)\"\n"
                            "  printf 'argc=%s\\n' \"$#\"\n"
                            "  printf 'args=%s\\n' \"$*\"\n"
                            "  printf 'host=%s\\n' \"${OV_HOST-<unset>}\"\n"
                            "  printf 'token=%s\\n' \"${OV_TOKEN-<unset>}\"\n"
                            "  printf 'stdin=%s\\n' \"$(readlink /proc/self/fd/0)\"\n"
                            "} > ov-run.txt\n"
                            "if [ -n \"$FAKE_OV_FLOOD\" ]; then\n"
                            "  head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2\n"
                            "fi\n"
                            "exit ${FAKE_OV_EXIT:-0}\n";
} // namespace

class TestAgentScaffold : public QObject
{
    Q_OBJECT

private:
    // Recreated for each test function, so every row starts from an empty tree.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The helper path, laid out under the root the way an installed copy keeps it.
    QString m_tool;
    // Contains a space, so the cwd check passes only if the folder reaches the child intact.
    QString m_folder;

    // Returns an empty map when the script never ran. Each line splits at its first '=' only, so
    // "args=a=b" gives key "args" and value "a=b". A recorded "token=" gives an empty value, not a
    // missing key.
    QMap<QString, QString> recorded() const
    {
        QFile file(m_folder + QStringLiteral("/ov-run.txt"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QMap<QString, QString> values;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
            values.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
        return values;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Resolved because the script records `pwd -P`, the physical folder; a temporary path
        // reached through a symbolic link would otherwise never compare equal to m_folder.
        const QString root = QFileInfo(m_dir->path()).canonicalFilePath();
        m_tool = root + QStringLiteral("/app/libexec/orrinvale/ov");
        QVERIFY(QDir().mkpath(QFileInfo(m_tool).path()));
        // The third argument marks the script executable; unusableToolStartsNothing passes false
        // to get one that is not.
        writeFile(m_tool, FakeTool, true);
        m_folder = root + QStringLiteral("/site folder");
        QVERIFY(QDir().mkpath(m_folder));
        qunsetenv("OV_HOST");
        qunsetenv("OV_TOKEN");
        qunsetenv("FAKE_OV_EXIT");
        qunsetenv("FAKE_OV_FLOOD");
    }
    void cleanup()
    {
        // Clears the token a "signed in" row stored, so later rows start signed out.
        QVERIFY(PlatformClient::saveToken(std::nullopt, PlatformConfig(QStringLiteral("http://127.0.0.1:8123"))));
        qunsetenv("OV_HOST");
        qunsetenv("OV_TOKEN");
        qunsetenv("FAKE_OV_EXIT");
        qunsetenv("FAKE_OV_FLOOD");
    }

    void childSeesFolderArgumentsAndEnvironment_data()
    {
        // An empty optional leaves the variable unset. The script prints "<unset>" through
        // ${VAR-<unset>}, which tells an unset variable from one set to empty.
        QTest::addColumn<std::optional<QByteArray>>("inheritedToken");
        QTest::addColumn<std::optional<QString>>("storedToken");
        QTest::addColumn<std::optional<QByteArray>>("inheritedHost");
        QTest::addColumn<QString>("token");
        const std::optional<QByteArray> noEnv;
        const std::optional<QString> noStored;
        QTest::newRow("signed in") << noEnv << std::optional<QString>(QStringLiteral("tok-stored")) << noEnv
                                   << QStringLiteral("tok-stored");
        // A token already in the environment is passed on in preference to the stored one.
        QTest::newRow("token from the environment wins")
            << std::optional<QByteArray>("tok-env") << std::optional<QString>(QStringLiteral("tok-stored")) << noEnv
            << QStringLiteral("tok-env");
        QTest::newRow("signed out") << noEnv << noStored << noEnv << QStringLiteral("<unset>");
        // Every row expects host to equal config.originText(), so an inherited OV_HOST must be
        // overwritten.
        QTest::newRow("inherited host is replaced")
            << noEnv << noStored << std::optional<QByteArray>("https://elsewhere.example") << QStringLiteral("<unset>");
        // A token set to empty passes through as empty; it is neither replaced by a stored token
        // nor removed.
        QTest::newRow("inherited empty token stays as it was")
            << std::optional<QByteArray>("") << noStored << noEnv << QString();
    }
    void childSeesFolderArgumentsAndEnvironment()
    {
        QFETCH(std::optional<QByteArray>, inheritedToken);
        QFETCH(std::optional<QString>, storedToken);
        QFETCH(std::optional<QByteArray>, inheritedHost);
        QFETCH(QString, token);

        const PlatformConfig config(QStringLiteral("http://127.0.0.1:8123"));
        if (storedToken)
            QVERIFY(PlatformClient::saveToken(*storedToken, config).has_value());
        if (inheritedToken)
            qputenv("OV_TOKEN", *inheritedToken);
        if (inheritedHost)
            qputenv("OV_HOST", *inheritedHost);

        // waitFor runs an event loop until the child has exited and write has produced its result.
        QVERIFY(QCoro::waitFor(AgentScaffold::write(m_folder, config, m_tool)));
        const auto values = recorded();
        QCOMPARE(values.value(QStringLiteral("cwd")), m_folder);
        // Exactly one argument, "init".
        QCOMPARE(values.value(QStringLiteral("argc")), QStringLiteral("1"));
        QCOMPARE(values.value(QStringLiteral("args")), QStringLiteral("init"));
        QCOMPARE(values.value(QStringLiteral("host")), config.originText());
        QCOMPARE(values.value(QStringLiteral("token")), token);
        // readlink on the child's fd 0 shows the tool gets /dev/null as standard input.
        QCOMPARE(values.value(QStringLiteral("stdin")), QStringLiteral("/dev/null"));
    }

    void unusableToolStartsNothing_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("missing") << false;
        QTest::newRow("not executable") << true;
    }
    void unusableToolStartsNothing()
    {
        QFETCH(bool, exists);
        // The "not executable" row rewrites the script without its execute bit; the "missing" row
        // deletes it.
        if (exists)
            writeFile(m_tool, FakeTool, false);
        else
            QVERIFY(QFile::remove(m_tool));
        QVERIFY(!QCoro::waitFor(AgentScaffold::write(m_folder, PlatformConfig(QStringLiteral("example.org")), m_tool)));
        // No ov-run.txt shows the script never ran.
        QVERIFY(!QFile::exists(m_folder + QStringLiteral("/ov-run.txt")));
    }

    void resultFollowsTheExitStatus_data()
    {
        QTest::addColumn<QByteArray>("exitCode");
        QTest::addColumn<bool>("flood");
        QTest::addColumn<bool>("result");
        QTest::newRow("success") << QByteArray("0") << false << true;
        // A megabyte on each stream is more than a pipe buffer holds, so a child whose output is
        // neither read nor discarded would block and never exit.
        QTest::newRow("a megabyte on each stream") << QByteArray("0") << true << true;
        QTest::newRow("failure") << QByteArray("1") << false << false;
        QTest::newRow("failure after much output") << QByteArray("2") << true << false;
    }
    void resultFollowsTheExitStatus()
    {
        QFETCH(QByteArray, exitCode);
        QFETCH(bool, flood);
        QFETCH(bool, result);
        qputenv("FAKE_OV_EXIT", exitCode);
        if (flood)
            qputenv("FAKE_OV_FLOOD", "1");
        QCOMPARE(QCoro::waitFor(AgentScaffold::write(m_folder, PlatformConfig(QStringLiteral("example.org")), m_tool)),
                 result);
        // The file exists in every row, including those that return false, so the tool did run and
        // only its exit status decided the result.
        QVERIFY(QFile::exists(m_folder + QStringLiteral("/ov-run.txt")));
    }

    void missingFolderIsAFailureToStart()
    {
        // A working folder that does not exist makes write return false.
        QVERIFY(!QCoro::waitFor(AgentScaffold::write(m_folder + QStringLiteral("/gone"),
                                                     PlatformConfig(QStringLiteral("example.org")), m_tool)));
    }
};

QTEST_GUILESS_MAIN(TestAgentScaffold)
#include "tst_agentscaffold.moc"
