#include "AppInfo.h"
#include "ChildProcess.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

class TestChildProcess : public QObject
{
    Q_OBJECT

private:
    template <typename T> static T await(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }

private slots:
    void strictUtf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QByteArray("abc\n") << QStringLiteral("abc\n");
        QTest::newRow("multibyte") << QByteArray("caf\xc3\xa9") << QStringLiteral("café");
        QTest::newRow("one bad byte empties the whole text") << QByteArray("ok\xff") << QString();
        QTest::newRow("truncated sequence") << QByteArray("ok\xc3") << QString();
    }
    void strictUtf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(ChildProcess::strictUtf8(bytes), text);
    }

    void collectsBothStreamsAndExitCode()
    {
        auto result = await(
            ChildProcess::run({.program = QStringLiteral("/bin/sh"),
                               .arguments = {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 3")}}));
        QVERIFY(result.started);
        QCOMPARE(result.exitCode, 3);
        QCOMPARE(result.out(), QStringLiteral("out\n"));
        QCOMPARE(result.err(), QStringLiteral("err\n"));
        QVERIFY(!result.succeeded());
    }

    void standardInputIsTheNullDevice()
    {
        auto result = await(ChildProcess::run({.program = QStringLiteral("/bin/cat")}));
        QVERIFY(result.succeeded());
        QVERIFY(result.standardOutput.isEmpty());
    }

    void largeOutputDoesNotDeadlock()
    {
        auto result = await(ChildProcess::run(
            {.program = QStringLiteral("/bin/sh"),
             .arguments = {QStringLiteral("-c"),
                           QStringLiteral("head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2")}}));
        QVERIFY(result.succeeded());
        QCOMPARE(result.standardOutput.size(), 3000000);
        QCOMPARE(result.standardError.size(), 3000000);
    }

    void missingProgramIsALaunchFailure()
    {
        auto result = await(ChildProcess::run({.program = QStringLiteral("/nonexistent/program")}));
        QVERIFY(!result.started);
        QVERIFY(!result.launchError.isEmpty());
    }

    void signalIsACrashNotSuccess()
    {
        auto result = await(ChildProcess::run(
            {.program = QStringLiteral("/bin/sh"), .arguments = {QStringLiteral("-c"), QStringLiteral("kill -9 $$")}}));
        QVERIFY(result.started);
        QVERIFY(result.crashed);
        QVERIFY(!result.succeeded());
    }

    void cancelEndsTheWholeGroup()
    {
        CancelToken token;
        QTimer::singleShot(100, [token] { token.cancel(); });
        QElapsedTimer clock;
        clock.start();
        auto result =
            await(ChildProcess::run({.program = QStringLiteral("/bin/sh"),
                                     .arguments = {QStringLiteral("-c"), QStringLiteral("sleep 30 & sleep 30; wait")},
                                     .newProcessGroup = true,
                                     .cancel = token}));
        QVERIFY(result.cancelled);
        QVERIFY(clock.elapsed() < 10000);
    }

    void timeLimitEndsTheChildWithoutCancellingTheCallersToken()
    {
        CancelToken shared;
        QElapsedTimer clock;
        clock.start();
        ChildProcessOptions options;
        options.program = QStringLiteral("/bin/sh");
        options.arguments = {QStringLiteral("-c"), QStringLiteral("echo early; sleep 30")};
        options.newProcessGroup = true;
        options.cancel = shared;
        options.timeLimit = std::chrono::milliseconds(200);
        auto result = await(ChildProcess::run(std::move(options)));
        QVERIFY(result.timedOut);
        QVERIFY(!result.cancelled);
        QVERIFY(!result.succeeded());
        QCOMPARE(result.out(), QStringLiteral("early\n")); // output before the end still counts
        QVERIFY(!shared.isCancelled());
        QVERIFY(clock.elapsed() < 10000);

        ChildProcessOptions quick;
        quick.program = QStringLiteral("/bin/true");
        quick.timeLimit = std::chrono::seconds(30);
        auto fast = await(ChildProcess::run(std::move(quick)));
        QVERIFY(fast.succeeded());
        QVERIFY(!fast.timedOut);
    }

    void cancelledSleepEndsEarly()
    {
        CancelToken token;
        QTimer::singleShot(50, [token] { token.cancel(); });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!await(token.sleep(std::chrono::seconds(30))));
        QVERIFY(clock.elapsed() < 10000);
        CancelToken fresh;
        QVERIFY(await(fresh.sleep(std::chrono::milliseconds(1))));
    }

    void appInfoDefaults()
    {
        QVERIFY(!AppInfo::configDir().has_value());
        QVERIFY(!AppInfo::updateFeed().has_value());
        QVERIFY(!AppInfo::defaultHost().isEmpty());
        AppInfo::setOverrideForTesting(QJsonObject{{QStringLiteral("OVConfigDir"), 3}});
        QVERIFY(!AppInfo::configDir().has_value());
        AppInfo::clearOverrideForTesting();
    }
};

QTEST_GUILESS_MAIN(TestChildProcess)
#include "tst_childprocess.moc"
