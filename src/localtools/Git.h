#pragma once

#include "Models.h"
#include "PlatformConfig.h"

#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

// The app's only way of starting git. Runs never interpret git's output; callers decide what a
// code or a text means.
namespace Git {

// The outcome of one git run. The streams are named after QProcess's, since `stdout`/`stderr`
// are macros of the C library.
struct RunResult
{
    qint32 code = 0; // exit status, the signal number when git was killed, 127 when it could not start
    // The signal that ended git before it could exit (a crash, a bus error on a full disk, a kill by
    // someone else); 0 when it exited, could not start, or was stopped at its time limit.
    qint32 signal = 0;
    QString standardOutput; // whole stream as UTF-8, empty when not valid UTF-8 as a whole
    QString standardError;  // likewise; the launch error's description when git could not start
    // Each stream's bytes as captured, for a caller that must not lose a listing, or a message,
    // whose file names are not UTF-8.
    QByteArray standardOutputBytes;
    QByteArray standardErrorBytes;
};

// What a person reads when git was ended by `signal`: that it stopped unexpectedly and how, e.g.
// "git stopped unexpectedly (signal 7, Bus error)".
QString stoppedBySignalText(qint32 signal);

// Long enough for the largest clone over a slow line; a host that stops answering then cannot keep
// a site busy for the life of the app.
inline constexpr std::chrono::milliseconds defaultTimeLimit = std::chrono::minutes(60);

// How long a transfer to or from the platform host may move no data before git gives it up.
std::chrono::seconds stallTime();
void setStallTimeForTesting(std::chrono::seconds stall); // zero restores the default

// Runs git with `arguments` in `folder` (empty: the app's current folder). With a configuration, git
// sends the platform's bearer token to that host, through its environment configuration and never
// on the argument vector; with an identity, commits made by this run carry its name and e-mail.
// `input`, when not empty, is git's standard input (e.g. raw path names for --pathspec-from-file=-);
// otherwise it reads nothing. Never throws. A run still going after `timeLimit` is ended (git and
// its helpers) and fails.
QCoro::Task<RunResult> run(QStringList arguments, QString folder = {}, std::optional<PlatformConfig> config = {},
                           std::optional<Identity> identity = {}, QByteArray input = {},
                           std::chrono::milliseconds timeLimit = defaultTimeLimit);

// As `run` without configuration or identity, but standard output is handed to `receiver` piece by
// piece as it arrives instead of collected (the result's output stays empty): a run that writes out
// many files' contents costs no more memory than one piece. `receiver` is called on another thread,
// one piece at a time, and never after the run has returned.
QCoro::Task<RunResult> runStreaming(QStringList arguments, QString folder, QByteArray input,
                                    std::function<void(const QByteArray &)> receiver);

// The argument vector and environment a run would use; `run` is built on these. The environment
// never lets git ask for credentials or follow a redirect, never points it at another repository,
// and carries no configuration handed down by a parent git.
QStringList argumentsFor(const QStringList &arguments, const std::optional<Identity> &identity);
QProcessEnvironment environmentFor(const std::optional<PlatformConfig> &config);

// True when a usable git is present: the executable exists and `git --version` exits 0 within 5 s.
bool toolsInstalled();

// Asks the desktop's package installer to offer git. Returns at once; every failure is silent.
void promptInstall();

// The program every run starts (/usr/bin/git); tests point it elsewhere. Empty restores the default.
QString executable();
void setExecutableForTesting(const QString &path);

} // namespace Git
