/*
 * Tests SingleInstance, the local-socket channel through which a later launch hands a link to the
 * copy already running. The test binary also serves as that later launch. main reads environment
 * variables first, so a child started from applicationFilePath does one of two things. It either
 * forwards one message and exits with the ForwardResult as its code, or runs launchCopy, which
 * claims the channel or hands its link over and prints its role. The test functions run a primary
 * in-process or spawn such children, then watch linkReceived, showRequested and the children's
 * output. Socket names come from a per-object counter, so no test reaches another test's channel.
 */
#include "SingleInstance.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The second launch is this very program started again with these variables set.
static const char sendVariable[] = "OV_TST_FORWARD_MESSAGE";
static const char nameVariable[] = "OV_TST_FORWARD_NAME";
// Or as a whole launch: it claims the channel or hands its link over, like the application does.
static const char launchVariable[] = "OV_TST_LAUNCH_LINK";
static const char delayVariable[] = "OV_TST_LAUNCH_DELAY_MS";

namespace {

// A launch as the application makes it. Prints its role; the copy that serves prints each link it
// is handed and ends when its standard input closes.
int launchCopy()
{
    // When the delay variable is unset, qEnvironmentVariableIntValue gives 0, so listening is not
    // delayed.
    SingleInstance::setListenDelayForTesting(std::chrono::milliseconds(qEnvironmentVariableIntValue(delayVariable)));
    SingleInstance instance(qEnvironmentVariable(nameVariable));
    const auto say = [](const QByteArray &line) {
        std::fputs((line + '\n').constData(), stdout);
        std::fflush(stdout);
    };
    // The link to hand over comes from the launch variable. Every outcome other than serving
    // prints its role and exits, with code 0 only for a successful hand-over.
    switch (instance.claimOrHandOver(qEnvironmentVariable(launchVariable))) {
    case SingleInstance::Launch::handedOver:
        say("role: handed over");
        return 0;
    case SingleInstance::Launch::noAnswer:
        say("role: no answer");
        return 1;
    case SingleInstance::Launch::noChannel:
        say("role: no channel");
        return 1;
    case SingleInstance::Launch::serving:
        break;
    }
    QObject::connect(&instance, &SingleInstance::linkReceived,
                     [&say](const QUrl &link) { say("link: " + link.toEncoded()); });
    // The parent ends a serving copy by closing its standard input. A read of zero bytes, or an
    // error, disables the notifier so it cannot fire again, then quits the loop.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    // The role line is printed after the link handler is connected and before the event loop
    // starts.
    say("role: serving");
    return QCoreApplication::exec();
}

struct Copy
{
    // Held by pointer because QProcess is a QObject and cannot be copied, while Copy must still be
    // default-constructible in an array.
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    // readAllStandardOutput drains the process buffer, so everything read so far is kept here, and
    // later calls still see the earlier lines.
    QByteArray output;

    QByteArray read()
    {
        output += process->readAllStandardOutput();
        return output;
    }
    QByteArray role()
    {
        const QByteArray text = read();
        const qsizetype at = text.indexOf("role: ");
        // Takes the text after the first "role: " up to its newline, so "role: serving\n" gives
        // "serving". Before any role has been printed it gives an empty array.
        return at < 0 ? QByteArray() : text.mid(at + 6, text.indexOf('\n', at) - at - 6);
    }
};

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void noRunningCopy();
    void secondProcessHandsItsMessage_data();
    void secondProcessHandsItsMessage();
    void badMessagesAreIgnored_data();
    void badMessagesAreIgnored();
    void silentConnectionIsDropped();
    void socketIsPrivate();
    void staleSocketIsReplacedButLiveOneIsNot();
    void copiesLaunchedTogether_data();
    void copiesLaunchedTogether();

private:
    // Gives "tst-si-1", "tst-si-2" and so on, one new name per call.
    QString uniqueName() { return QStringLiteral("tst-si-%1").arg(++m_counter); }
    int m_counter = 0;
};

void TestSingleInstance::noRunningCopy()
{
    // Under a fresh name nobody listens, and forward must say so with noPrimary.
    QCOMPARE(SingleInstance::forward(uniqueName(), QStringLiteral("orrinvale://open?site=a")),
             SingleInstance::ForwardResult::noPrimary);
}

void TestSingleInstance::secondProcessHandsItsMessage_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expectedLink"); // empty: the window is asked for instead

    QTest::newRow("link") << QStringLiteral("orrinvale://open?site=my-site&host=https://h.example")
                          << QStringLiteral("orrinvale://open?site=my-site&host=https://h.example");
    QTest::newRow("no link") << QString() << QString();
    // Too long to send: the running copy still comes to the front, without the link.
    QTest::newRow("oversized link") << QStringLiteral("orrinvale://open?site=") + QString(5000, u'a') << QString();
    QTest::newRow("non-ASCII") << QStringLiteral("orrinvale://open?site=caf\u00e9")
                               << QStringLiteral("orrinvale://open?site=caf\u00e9");
}

void TestSingleInstance::secondProcessHandsItsMessage()
{
    QFETCH(QString, message);
    QFETCH(QString, expectedLink);

    const QString name = uniqueName();
    SingleInstance primary(name);
    QVERIFY(primary.listen());
    QSignalSpy links(&primary, &SingleInstance::linkReceived);
    QSignalSpy shows(&primary, &SingleInstance::showRequested);

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(sendVariable), message);
    env.insert(QString::fromLatin1(nameVariable), name);
    second.setProcessEnvironment(env);
    QSignalSpy finished(&second, &QProcess::finished);
    // The child sees the send variable and forwards. Its exit code is the ForwardResult, which
    // must be delivered even when the message has no link or one too long to send.
    second.start(QCoreApplication::applicationFilePath(), {});
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), int(SingleInstance::ForwardResult::delivered));

    // An empty expected link means the primary must raise its window instead of reporting a link.
    if (expectedLink.isEmpty()) {
        QTRY_COMPARE(shows.size(), 1);
    } else {
        QTRY_COMPARE(links.size(), 1);
        QCOMPARE(links.first().first().toUrl(), QUrl(expectedLink));
    }
    // Handled once, and nothing else arrives afterwards.
    QTest::qWait(100);
    QCOMPARE(links.size(), expectedLink.isEmpty() ? 0 : 1);
    QCOMPARE(shows.size(), expectedLink.isEmpty() ? 1 : 0);
}

void TestSingleInstance::badMessagesAreIgnored_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("expectedLinks");

    const QByteArray link = "orrinvale://open?site=a";
    // The link, the three bytes "&x=" and (max minus link size minus 3) filler bytes make exactly
    // maxMessageBytes before the newline.
    QTest::newRow("longest line accepted")
        << link + "&x=" + QByteArray(SingleInstance::maxMessageBytes - link.size() - 3, 'b') + '\n'
        << 1;
    // One more filler byte makes the line maxMessageBytes plus one, and nothing may be delivered.
    QTest::newRow("one byte too long") << link + "&x=" +
                                              QByteArray(SingleInstance::maxMessageBytes - link.size() - 2, 'b') + '\n'
                                       << 0;
    // No newline, and the line runs far past the limit.
    QTest::newRow("endless line") << link + "&x=" + QByteArray(200000, 'b') << 0;
    QTest::newRow("not UTF-8") << QByteArray("orrinvale://open?site=\xff\xfe\n") << 0;
    QTest::newRow("overlong UTF-8 slash") << QByteArray("orrinvale://open?site=a\xc0\xaf"
                                                        "b\n")
                                          << 0;
    // A valid link that is never ended by a newline is not delivered.
    QTest::newRow("no end of line") << link << 0;
    QTest::newRow("not a link") << QByteArray("hello world\n") << 0;
    QTest::newRow("control character") << QByteArray("orrinvale://open?site=a\x01\n") << 0;
    // Only the first line of a connection is taken; the second link is ignored.
    QTest::newRow("second line ignored") << link + "\norrinvale://open?site=b\n" << 1;
}

void TestSingleInstance::badMessagesAreIgnored()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, expectedLinks);

    const QString name = uniqueName();
    SingleInstance primary(name);
    QVERIFY(primary.listen());
    QSignalSpy links(&primary, &SingleInstance::linkReceived);
    QSignalSpy shows(&primary, &SingleInstance::showRequested);

    {
        QLocalSocket sender;
        sender.connectToServer(SingleInstance::socketPath(name));
        QVERIFY(sender.waitForConnected(2000));
        sender.write(raw);
        // The primary may hang up before taking everything; that is its right.
        QTRY_VERIFY_WITH_TIMEOUT(sender.bytesToWrite() == 0 || sender.state() != QLocalSocket::ConnectedState, 5000);
        QTest::qWait(100);
        // abort drops the connection at once instead of waiting for unsent bytes.
        sender.abort();
    }
    QTest::qWait(100);
    QCOMPARE(links.size(), expectedLinks);
    if (expectedLinks == 1)
        QVERIFY(links.first().first().toUrl().toString().startsWith(QStringLiteral("orrinvale://open?site=")));
    // A rejected message must not fall back to raising the window either.
    QCOMPARE(shows.size(), 0);

    // The channel still works for the next launch.
    QCOMPARE(SingleInstance::forward(name, QStringLiteral("orrinvale://open?site=next")),
             SingleInstance::ForwardResult::delivered);
    QTRY_COMPARE(links.size(), expectedLinks + 1);
    QCOMPARE(links.last().first().toUrl(), QUrl(QStringLiteral("orrinvale://open?site=next")));
}

void TestSingleInstance::silentConnectionIsDropped()
{
    const QString name = uniqueName();
    SingleInstance primary(name);
    // A 200 ms limit keeps the test short. The sender writes a link with no newline and then stays
    // silent, so the primary must hang up by itself.
    primary.setConnectionTimeout(std::chrono::milliseconds(200));
    QVERIFY(primary.listen());
    QSignalSpy links(&primary, &SingleInstance::linkReceived);

    QLocalSocket sender;
    QSignalSpy disconnected(&sender, &QLocalSocket::disconnected);
    sender.connectToServer(SingleInstance::socketPath(name));
    QVERIFY(sender.waitForConnected(2000));
    sender.write("orrinvale://open?site=slow");
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, 5000);
    // The partial line received before the hang-up is not delivered.
    QCOMPARE(links.size(), 0);
}

void TestSingleInstance::socketIsPrivate()
{
    const QString name = uniqueName();
    SingleInstance primary(name);
    QVERIFY(primary.listen());
    const QString path = SingleInstance::socketPath(name);
    // The socket file must sit inside XDG_RUNTIME_DIR.
    QVERIFY2(path.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + u'/'), qPrintable(path));
    const QFileInfo info(path);
    QVERIFY(info.exists());
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // No group or other permission bit may be set on the socket file.
    QCOMPARE(info.permissions() & others, QFileDevice::Permissions());
}

void TestSingleInstance::staleSocketIsReplacedButLiveOneIsNot()
{
    const QString name = uniqueName();
    const QByteArray path = SingleInstance::socketPath(name).toLocal8Bit();

    // What a copy that crashed leaves behind: a socket file nobody listens on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zero-filled, so keeping the path shorter than sun_path leaves room for the
    // terminating zero.
    QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    QVERIFY(QFileInfo::exists(QString::fromLocal8Bit(path)));
    QCOMPARE(SingleInstance::forward(name, QString()), SingleInstance::ForwardResult::noPrimary);

    SingleInstance first(name);
    // listen must take over the stale file.
    QVERIFY(first.listen());
    QSignalSpy shows(&first, &SingleInstance::showRequested);

    SingleInstance second(name);
    // A second instance under the same live name must fail to listen.
    QVERIFY(!second.listen());
    // An empty message sent through the live channel asks the primary to show its window.
    QCOMPARE(SingleInstance::forward(name, QString()), SingleInstance::ForwardResult::delivered);
    QTRY_COMPARE(shows.size(), 1);
}

void TestSingleInstance::copiesLaunchedTogether_data()
{
    QTest::addColumn<int>("rounds");
    QTest::addColumn<int>("listenDelayMs");
    // Eight rounds with no added delay; every round must end with exactly one copy serving.
    QTest::newRow("as launched") << 8 << 0;
    // Both probe before either listens: without taking turns both would serve, every time.
    QTest::newRow("slow to listen") << 4 << 300;
}

void TestSingleInstance::copiesLaunchedTogether()
{
    QFETCH(int, rounds);
    QFETCH(int, listenDelayMs);

    for (int round = 0; round < rounds; ++round) {
        // A fresh folder with mode 0700 each round means the channel starts from nothing, while
        // both copies share one fixed name.
        QTemporaryDir runtime; // a fresh runtime folder, as after a login
        QVERIFY(::chmod(QFile::encodeName(runtime.path()).constData(), 0700) == 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QString::fromLatin1(nameVariable), QStringLiteral("tst-si-together"));
        env.insert(QString::fromLatin1(delayVariable), QString::number(listenDelayMs));

        const QList<QByteArray> links{"orrinvale://open?site=first", "orrinvale://open?site=second"};
        Copy copies[2];
        for (int i = 0; i < 2; ++i) {
            // Both copies get the same environment, except that each carries its own link to hand
            // over.
            QProcessEnvironment own = env;
            own.insert(QString::fromLatin1(launchVariable), QString::fromLatin1(links[i]));
            copies[i].process->setProcessEnvironment(own);
        }
        for (Copy &copy : copies)
            copy.process->start(QCoreApplication::applicationFilePath(), {});

        // The order of the two roles can differ between rounds, so either pairing passes.
        QTRY_VERIFY_WITH_TIMEOUT(!copies[0].role().isEmpty() && !copies[1].role().isEmpty(), 30000);
        const QByteArray roles = copies[0].role() + " / " + copies[1].role();
        QVERIFY2(roles == "serving / handed over" || roles == "handed over / serving",
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(QString::fromLatin1(roles))));
        Copy &serving = copies[0].role() == "serving" ? copies[0] : copies[1];
        Copy &other = &serving == &copies[0] ? copies[1] : copies[0];
        // The server is expected to print the link of the copy that handed over.
        const QByteArray handed = "link: " + links[&other == &copies[0] ? 0 : 1] + '\n';

        QTRY_VERIFY_WITH_TIMEOUT(other.process->state() == QProcess::NotRunning, 30000);
        QCOMPARE(other.process->exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(serving.read().contains(handed), 30000);
        // Closing standard input ends the server through its notifier.
        serving.process->closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(serving.process->state() == QProcess::NotRunning, 30000);
        // Exactly one link line means the link arrived once and the server's own link was not
        // reported as received.
        QCOMPARE(serving.read().count("link: "), 1); // handled once
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The launch variable is checked before the send variable, so a process with both set runs as
    // a whole launch.
    if (qEnvironmentVariableIsSet(launchVariable))
        return launchCopy();
    if (qEnvironmentVariableIsSet(sendVariable)) {
        const auto result =
            SingleInstance::forward(qEnvironmentVariable(nameVariable), qEnvironmentVariable(sendVariable));
        // The enum value becomes the exit code, which the parent compares against delivered.
        return int(result);
    }
    TestSingleInstance test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
