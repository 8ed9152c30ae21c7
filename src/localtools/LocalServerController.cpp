#include "LocalServerController.h"

#include "ChildProcess.h"
#include "LoopbackRouting.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <pwd.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString buildCommand = QStringLiteral("pnpm --filter @orrinvale/shared build");

bool groupExists(pid_t group)
{
    return ::kill(-group, 0) == 0 || errno == EPERM;
}

// The app-wide HTTP client of the health probe: no cookies or credentials shared with the platform
// client, and independent of any controller so a pending probe outlives a destroyed one safely.
QNetworkAccessManager *sharedNetwork()
{
    static QPointer<QNetworkAccessManager> network;
    if (!network)
        network = new QNetworkAccessManager(QCoreApplication::instance());
    return network;
}

QUrl probeUrl(const QUrl &origin)
{
    QUrl url = origin;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("api/sites"));
    return url;
}

bool isSpaceOrTab(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimSpacesAndTabs(const QString &line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isSpaceOrTab(line.at(begin)))
        ++begin;
    while (end > begin && isSpaceOrTab(line.at(end - 1)))
        --end;
    return line.mid(begin, end - begin);
}

// The last LocalServerController::tailLength user-perceived characters of `text`, so no character
// is split or counted per byte.
QString lastCharacters(const QString &text)
{
    if (text.size() <= LocalServerController::tailLength)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype cut = text.size();
    for (int kept = 0; kept < LocalServerController::tailLength; ++kept) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous < 0)
            return text;
        cut = previous;
    }
    return text.mid(cut);
}

// The end of a stream read in pieces, decoded as if read whole: a character cut between two pieces
// is joined again, and a stream that is not valid UTF-8 anywhere reads as the empty text. Only the
// tail and an unfinished character are ever held.
class StreamTail
{
public:
    void add(const QByteArray &piece)
    {
        if (m_invalid)
            return;
        m_unfinished += piece;
        const qsizetype whole = wholeCharacters(m_unfinished);
        if (whole == 0)
            return;
        const QString text = m_decoder.decode(QByteArrayView(m_unfinished).first(whole));
        m_unfinished.remove(0, whole);
        if (m_decoder.hasError()) {
            m_invalid = true;
            m_text.clear();
            m_unfinished.clear();
            return;
        }
        m_text += text;
        // Cut now and then rather than at every piece, which would count the kept tail over again
        // for each small piece.
        if (m_text.size() > 16 * LocalServerController::tailLength)
            m_text = lastCharacters(m_text);
    }
    // A stream ending inside a character is not valid either.
    QString text() const { return m_invalid || !m_unfinished.isEmpty() ? QString() : lastCharacters(m_text); }

private:
    // The length of `bytes` up to an unfinished UTF-8 sequence at its end; anything malformed is
    // left to the decoder to find.
    static qsizetype wholeCharacters(const QByteArray &bytes)
    {
        for (qsizetype i = bytes.size() - 1; i >= 0 && i >= bytes.size() - 4; --i) {
            const auto byte = static_cast<unsigned char>(bytes.at(i));
            if ((byte & 0xC0) == 0x80)
                continue; // a continuation byte
            const qsizetype length = (byte & 0xE0) == 0xC0   ? 2
                                     : (byte & 0xF0) == 0xE0 ? 3
                                     : (byte & 0xF8) == 0xF0 ? 4
                                                             : 1;
            return bytes.size() - i < length ? i : bytes.size();
        }
        return bytes.size();
    }

    QStringDecoder m_decoder{QStringDecoder::Utf8};
    QByteArray m_unfinished;
    QString m_text;
    bool m_invalid = false;
};

} // namespace

struct LocalServerController::Shell
{
    std::atomic<qint64> pid{0}; // its group's number too, once it runs
    CancelToken cancel;         // ends it before its number is known
    // Asked to stop, maybe before its number was known here: then whoever learns the number last
    // ends the group. The runner's own end of a cancelled child reaches the group only while the
    // shell lives, and what the shell started may ignore SIGTERM.
    std::atomic<bool> stopping{false};
};

struct LocalServerController::Tail
{
    QString text() const
    {
        QMutexLocker lock(&mutex);
        return kept;
    }
    void set(const QString &text)
    {
        QMutexLocker lock(&mutex);
        kept = text;
    }
    void append(const QByteArray &chunk)
    {
        QMutexLocker lock(&mutex);
        kept = appendOutput(kept, chunk);
    }

private:
    mutable QMutex mutex;
    QString kept;
};

LocalServerController::LocalServerController(QObject *parent) : LocalServerController(Options{}, parent)
{}

LocalServerController::LocalServerController(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_tail(std::make_shared<Tail>())
{
    if (!m_options.clock)
        m_options.clock = [] { return std::chrono::steady_clock::now(); };
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &LocalServerController::stopAll);
}

LocalServerController::~LocalServerController()
{
    if (m_buildCancel)
        m_buildCancel->cancel();
    // The whole group, not the shell alone, or tsx and node would stay behind.
    for (const std::shared_ptr<Shell> &shell : std::as_const(m_shells))
        stopGroup(shell);
}

QString LocalServerController::outputTail() const
{
    return m_tail->text();
}

void LocalServerController::setPhase(const Phase &phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged();
}

QString LocalServerController::shellPath() const
{
    return m_options.shell.isEmpty() ? loginShell() : m_options.shell;
}

QCoro::Task<> LocalServerController::start(QString repo, QUrl origin)
{
    if (m_phase.isBusy())
        co_return;
    const quint64 attempt = ++m_attempt;
    m_foundRunning = false;
    m_lastAttempt = m_options.clock();
    // An earlier attempt's shell keeps writing to the tail it was given, never to this one.
    m_tail = std::make_shared<Tail>();
    setPhase(Phase::starting());

    QPointer<LocalServerController> self(this);
    const bool alreadyUp = co_await healthy(origin);
    if (!self)
        co_return;
    if (alreadyUp) {
        m_foundRunning = true;
        setPhase(Phase::running());
        co_return;
    }

    if (!QFileInfo::exists(repo + QStringLiteral("/packages/shared/dist/index.js"))) {
        setPhase(Phase::building());
        const bool built = co_await runShell(buildCommand, repo);
        if (!self)
            co_return;
        if (!built) {
            setPhase(Phase::failed(QStringLiteral("couldn’t build @orrinvale/shared — ") + lastOutputLine()));
            co_return;
        }
    }

    setPhase(Phase::starting());
    auto shell = std::make_shared<Shell>();
    ChildProcessOptions options;
    options.program = shellPath();
    options.arguments = {QStringLiteral("-lc"), watchdogScript(QCoreApplication::applicationPid())};
    options.workingDirectory = repo + QStringLiteral("/packages/server");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OV_DEV"), QStringLiteral("1"));
    options.environment = environment;
    options.mergeError = true;
    // Its own session and process group, so one signal to the group stops the server with it.
    options.newProcessGroup = true;
    // Should the app be gone without stopping it, the watchdog's exit trap and the server are asked
    // first, as on a quit; what is still there after the grace is killed.
    options.parentDeathSignal = SIGTERM;
    options.cancel = shell->cancel;
    options.terminateGrace = m_options.terminateGrace;
    options.outputReceiver = [tail = m_tail](const QByteArray &chunk) { tail->append(chunk); };
    options.startReceiver = [shell, grace = m_options.terminateGrace](qint64 pid) {
        shell->pid = pid;
        if (shell->stopping)
            endGroup(pid_t(pid), grace);
    };
    m_shells.append(shell);
    // Runs on by itself; a launch that fails, or a shell that ends, moves the phase to failed, which
    // the polling below looks at.
    superviseShell(shell, std::move(options), attempt);

    for (int i = 0; i < m_options.pollCount; ++i) {
        co_await QCoro::sleepFor(m_options.pollInterval);
        // A newer attempt may have begun after this one's shell exited; it owns the phase now.
        if (!self || m_attempt != attempt || m_phase.kind == Phase::Kind::failed)
            co_return;
        const bool up = co_await healthy(origin);
        if (!self || m_attempt != attempt || m_phase.kind == Phase::Kind::failed)
            co_return;
        if (up) {
            setPhase(Phase::running());
            co_return;
        }
    }
    stopGroup(shell);
    setPhase(Phase::failed(QStringLiteral("local server didn’t respond within 30s — ") + lastOutputLine()));
}

void LocalServerController::startIfNeeded(const QString &repo, const QUrl &origin)
{
    // Nothing reports the end of a platform we did not start, so only a probe can tell it is gone.
    if (m_phase.kind == Phase::Kind::running && m_foundRunning) {
        recheckFoundServer(repo, origin);
        return;
    }
    if (m_phase.isBusy())
        return;
    // A clock that went back counts as too soon.
    if (m_lastAttempt && m_options.clock() - *m_lastAttempt < 15s)
        return;
    // Runs on by itself once the task is dropped.
    start(repo, origin);
}

QCoro::Task<> LocalServerController::recheckFoundServer(QString repo, QUrl origin)
{
    if (m_rechecking)
        co_return;
    m_rechecking = true;
    const quint64 attempt = m_attempt;
    QPointer<LocalServerController> self(this);
    const bool up = co_await healthy(origin);
    if (!self)
        co_return;
    m_rechecking = false;
    if (up || attempt != m_attempt || m_phase.kind != Phase::Kind::running)
        co_return;
    setPhase(Phase::failed(QStringLiteral("local server exited — ") + lastOutputLine()));
    startIfNeeded(repo, origin);
}

QCoro::Task<> LocalServerController::superviseShell(std::shared_ptr<Shell> shell, ChildProcessOptions options,
                                                    quint64 attempt)
{
    QPointer<LocalServerController> self(this);
    const ChildProcessResult result = co_await ChildProcess::run(std::move(options));
    if (!self)
        co_return;
    m_shells.removeOne(shell);
    // The end of an earlier attempt's shell says nothing about the attempt under way.
    if (attempt != m_attempt || m_phase.kind == Phase::Kind::idle || m_phase.kind == Phase::Kind::failed)
        co_return;
    if (!result.started) {
        // Quitting keeps it from starting; nobody is left to tell.
        if (!result.cancelled)
            setPhase(Phase::failed(QStringLiteral("couldn’t launch the dev server: ") + result.launchError));
        co_return;
    }
    setPhase(Phase::failed(QStringLiteral("local server exited — ") + lastOutputLine()));
}

// A server that ignores SIGTERM would otherwise outlive the app as an orphan: the watchdog's own
// trap only asks politely too.
void LocalServerController::stopGroup(const std::shared_ptr<Shell> &shell) const
{
    if (!m_shells.contains(shell))
        return;
    shell->stopping = true;
    const pid_t group = pid_t(shell->pid.load());
    if (group <= 0) {
        // Its number is not known here yet: ended as soon as it runs, politely first, and its group
        // once the number arrives.
        shell->cancel.cancel();
        return;
    }
    endGroup(group, m_options.terminateGrace);
}

void LocalServerController::endGroup(pid_t group, std::chrono::milliseconds grace)
{
    ::kill(-group, SIGTERM);
    // Not tied to the shell: it usually exits at once while what ignores SIGTERM lives on. The group's
    // number stays taken while any member lives, so the kill reaches only what is left of it. May be
    // called from the thread that starts the shell: the timer is set on the application's.
    auto *app = QCoreApplication::instance();
    if (!app) {
        ::kill(-group, SIGKILL);
        return;
    }
    QMetaObject::invokeMethod(
        app, [app, group, grace] { QTimer::singleShot(grace, app, [group] { ::kill(-group, SIGKILL); }); },
        Qt::QueuedConnection);
}

void LocalServerController::stopAll()
{
    if (m_buildCancel)
        m_buildCancel->cancel();
    QList<pid_t> groups;
    for (const std::shared_ptr<Shell> &shell : std::as_const(m_shells)) {
        shell->stopping = true;
        if (const pid_t group = pid_t(shell->pid.load()); group > 0) {
            ::kill(-group, SIGTERM);
            groups.append(group);
        } else {
            shell->cancel.cancel();
        }
    }
    if (groups.isEmpty())
        return;
    // The app is quitting and no timer will fire any more, so the grace is waited out here. Groups
    // normally end at once; only one that ignores SIGTERM makes the app wait the whole grace. Nothing
    // signals the end of a whole group, hence the short naps.
    const QDeadlineTimer deadline(m_options.terminateGrace);
    const auto anyLeft = [&groups] { return std::any_of(groups.cbegin(), groups.cend(), groupExists); };
    while (!deadline.hasExpired() && anyLeft())
        QThread::msleep(10);
    for (const pid_t group : std::as_const(groups)) {
        if (groupExists(group))
            ::kill(-group, SIGKILL);
    }
}

QCoro::Task<bool> LocalServerController::healthy(QUrl origin)
{
    const auto limit = m_options.probeTimeout;
    // The server still sees the host name it was addressed by.
    const QNetworkRequest request = co_await LoopbackRouting::routed(QNetworkRequest(probeUrl(origin)));
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(sharedNetwork()->get(request),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    // A hard limit on the whole probe, not just on silence between bytes.
    QTimer::singleShot(limit, reply.get(), &QNetworkReply::abort);
    co_await qCoro(reply.get()).waitForFinished();
    co_return reply->error() == QNetworkReply::NoError &&
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

QCoro::Task<bool> LocalServerController::runShell(QString command, QString cwd)
{
    CancelToken cancel;
    m_buildCancel = cancel;
    QPointer<LocalServerController> self(this);
    ChildProcessOptions options;
    options.program = shellPath();
    options.arguments = QStringList{QStringLiteral("-lc"), command};
    options.workingDirectory = cwd;
    options.mergeError = true;
    options.newProcessGroup = true;
    options.cancel = cancel;
    // Kept to its tail while it is read: a build may print far more than is ever shown.
    StreamTail output;
    options.outputReceiver = [&output](const QByteArray &piece) { output.add(piece); };
    const ChildProcessResult result = co_await ChildProcess::run(std::move(options));
    if (!self)
        co_return false;
    m_buildCancel.reset();
    if (!result.started)
        co_return false;
    m_tail->set(lastCharacters(m_tail->text() + output.text()));
    co_return result.succeeded();
}

QString LocalServerController::lastOutputLine(const QString &tail)
{
    QStringList lines;
    for (const QString &piece : tail.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString line = trimSpacesAndTabs(piece);
        if (!line.isEmpty() && !line.startsWith(QLatin1String("at ")))
            lines.append(line);
    }
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (it->toLower().contains(QLatin1String("error")))
            return *it;
    }
    return lines.isEmpty() ? QStringLiteral("no output") : lines.constLast();
}

QString LocalServerController::appendOutput(const QString &tail, const QByteArray &chunk)
{
    const QString text = ChildProcess::strictUtf8(chunk);
    if (text.isEmpty())
        return tail;
    return lastCharacters(tail + text);
}

QString LocalServerController::watchdogScript(qint64 appPid)
{
    return QStringList{
        QStringLiteral("./node_modules/.bin/tsx src/index.ts &"),
        QStringLiteral("SERVER=$!"),
        QStringLiteral("trap 'kill $SERVER 2>/dev/null' EXIT"),
        QStringLiteral("while kill -0 ") + QString::number(appPid) +
            QStringLiteral(" 2>/dev/null && kill -0 $SERVER 2>/dev/null; do"),
        QStringLiteral("  sleep 2"),
        QStringLiteral("done"),
    }
        .join(QLatin1Char('\n'));
}

QString LocalServerController::loginShellFor(const QString &userShell)
{
    static const QStringList known = {QStringLiteral("bash"), QStringLiteral("zsh"), QStringLiteral("sh"),
                                      QStringLiteral("dash"), QStringLiteral("ksh")};
    const auto executable = [](const QString &path) {
        return path.startsWith(QLatin1Char('/')) && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
    };
    if (known.contains(QFileInfo(userShell).fileName()) && executable(userShell))
        return userShell;
    const QString bash = QStringLiteral("/bin/bash");
    return executable(bash) ? bash : QStringLiteral("/bin/sh");
}

QString LocalServerController::loginShell()
{
    const passwd *entry = ::getpwuid(::getuid());
    return loginShellFor(entry && entry->pw_shell ? QFile::decodeName(entry->pw_shell) : QString());
}
