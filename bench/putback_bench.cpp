// Notes and puts back a large file the way a failed step's put-back does, and reports the wall time,
// the longest time the event loop was kept from running, and the peak memory above the idle figure.
// Two files of the given size: one the last commit holds, which the "step" rewrites, and one that
// git does not track, which is noted and then removed by the "step". Or, with "files", many small
// files the last commit holds, all rewritten by the "step". Run by hand:
//   putback_bench [megabytes=300] [rounds=3]
//   putback_bench files [count=3000] [rounds=3]
#include "CollabCheckpoint.h"
#include "MemoryUse.h"
#include "PeakMemory.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>
#include <ctime>

namespace {

QByteArray git(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("/usr/bin/git"), arguments);
    process.waitForFinished(-1);
    return process.readAllStandardOutput().trimmed();
}

// A file of `megabytes` written a block at a time, each block marked with `seed`.
void writeLarge(const QString &path, int megabytes, char seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray block(1 << 20, seed);
    for (int i = 0; i < megabytes; ++i) {
        block[0] = char(i);
        file.write(block);
    }
}

QByteArray blobIdOf(const QByteArray &content)
{
    return QCryptographicHash::hash("blob " + QByteArray::number(content.size()) + '\0' + content,
                                    QCryptographicHash::Sha1)
        .toHex();
}

QString smallPath(int i)
{
    return QStringLiteral("pages/page-%1.html").arg(i, 5, 10, QLatin1Char('0'));
}

QByteArray smallContent(int i, char seed)
{
    return QByteArray("<p>page ") + QByteArray::number(i) + ' ' + seed + QByteArray(2000, seed) + "</p>\n";
}

void writeSmall(const QString &folder, int count, char seed)
{
    for (int i = 0; i < count; ++i) {
        QFile file(folder + u'/' + smallPath(i));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(file.fileName()));
        file.write(smallContent(i, seed));
    }
}

struct Round
{
    double noteSeconds = 0;
    double putBackSeconds = 0;
    bool restored = false;
    double noteStall = 0;    // the event loop's longest gap while noting, ms
    double putBackStall = 0; // and while putting back
    double noteBusy = 0;     // its thread's most processor time within one gap while noting, ms
    double putBackBusy = 0;  // and while putting back
};

// The event loop's longest gap since it was last set to zero, in ms, kept by a timer that asks to run
// every millisecond; and the most processor time its thread spent within one gap, which a loaded
// machine does not stretch (a gap the thread spent waiting for a processor is long, not busy).
double longestStall = 0;
double longestBusy = 0;

double threadMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The "step" the put-back undoes: the tracked file rewritten, the untracked one gone.
void step(const QString &folder)
{
    QFile::remove(folder + QStringLiteral("/tracked.bin"));
    QFile::copy(folder + QStringLiteral("/big-changed.bin"), folder + QStringLiteral("/tracked.bin"));
    QFile::remove(folder + QStringLiteral("/untracked.bin"));
}

QCoro::Task<Round> oneRound(QString folder, QByteArray changed)
{
    Round round;
    QElapsedTimer timer;
    timer.start();
    auto begun = co_await CollabCheckpoint::begin(folder);
    if (!std::holds_alternative<CollabCheckpoint>(begun))
        qFatal("begin: %s", qPrintable(std::get<QString>(begun)));
    CollabCheckpoint checkpoint = std::move(std::get<CollabCheckpoint>(begun));
    using State = CollabCheckpoint::State;
    const QHash<QByteArray, QList<State>> accepted{
        {"tracked.bin", {State{CollabCheckpoint::Kind::file, changed}}},
        {"untracked.bin", {State{CollabCheckpoint::Kind::absent, {}}}}};
    // Named, not a braced list inside the co_await (g++ 12).
    const QList<QByteArray> paths{QByteArray("tracked.bin"), QByteArray("untracked.bin")};
    if (const auto error = co_await checkpoint.notePaths(paths, accepted))
        qFatal("note: %s", qPrintable(*error));
    round.noteSeconds = timer.nsecsElapsed() / 1e9;

    // The step's own writes are the benchmark's, off the event loop's thread.
    QFuture<void> stepping = QtConcurrent::run(&step, folder);
    co_await stepping;

    timer.restart();
    const CollabCheckpoint::Restored restored = co_await checkpoint.restore(true);
    round.putBackSeconds = timer.nsecsElapsed() / 1e9;
    round.restored = !restored.error && restored.left.isEmpty();
    if (restored.error)
        std::fprintf(stderr, "put back: %s\n", qPrintable(*restored.error));
    co_return round;
}
// The paths of the many files' case, and what the "step" leaves at each: made once, before any round.
struct ManyFiles
{
    QList<QByteArray> paths;
    QHash<QByteArray, QList<CollabCheckpoint::State>> accepted;
};

ManyFiles manyFilesOf(int count)
{
    ManyFiles files;
    for (int i = 0; i < count; ++i) {
        const QByteArray path = smallPath(i).toUtf8();
        files.paths << path;
        files.accepted.insert(path, {CollabCheckpoint::State{CollabCheckpoint::Kind::file,
                                                             blobIdOf(smallContent(i, 'b'))}});
    }
    return files;
}

QCoro::Task<Round> manyFilesRound(QString folder, int count, ManyFiles files)
{
    Round round;
    QElapsedTimer timer;
    timer.start();
    longestStall = 0;
    longestBusy = 0;
    auto begun = co_await CollabCheckpoint::begin(folder);
    if (!std::holds_alternative<CollabCheckpoint>(begun))
        qFatal("begin: %s", qPrintable(std::get<QString>(begun)));
    CollabCheckpoint checkpoint = std::move(std::get<CollabCheckpoint>(begun));
    if (const auto error = co_await checkpoint.notePaths(files.paths, files.accepted))
        qFatal("note: %s", qPrintable(*error));
    round.noteSeconds = timer.nsecsElapsed() / 1e9;
    round.noteStall = longestStall;
    round.noteBusy = longestBusy;

    QFuture<void> stepping = QtConcurrent::run(&writeSmall, folder, count, 'b');
    co_await stepping;

    timer.restart();
    longestStall = 0;
    longestBusy = 0;
    const CollabCheckpoint::Restored restored = co_await checkpoint.restore(true);
    round.putBackSeconds = timer.nsecsElapsed() / 1e9;
    round.putBackStall = longestStall;
    round.putBackBusy = longestBusy;
    round.restored = !restored.error && restored.left.isEmpty() && restored.putBack;
    if (restored.error)
        std::fprintf(stderr, "put back: %s\n", qPrintable(*restored.error));
    co_return round;
}

} // namespace

int main(int argc, char **argv)
{
    // As the app keeps its memory.
    MemoryUse::keepFlat();
    const bool manyFiles = argc > 1 && QByteArray(argv[1]) == "files";
    if (manyFiles) {
        --argc;
        ++argv;
    }
    QCoreApplication app(argc, argv);
    const int megabytes = argc > 1 ? QByteArray(argv[1]).toInt() : 300;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("site"));
    QDir().mkpath(folder);
    QElapsedTimer sinceTick;
    sinceTick.start();
    double busyAtTick = threadMilliseconds();
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
        const double busy = threadMilliseconds();
        longestBusy = std::max(longestBusy, busy - busyAtTick);
        busyAtTick = busy;
    });
    ticker.start();

    // A repository of its own: the checkpoint notes the folder's commit and index.
    git(folder, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
    if (manyFiles) {
        const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 3000;
        QDir().mkpath(folder + QStringLiteral("/pages"));
        writeSmall(folder, count, 'a');
        git(folder, {QStringLiteral("add"), QStringLiteral("-A")});
        git(folder, {QStringLiteral("-c"), QStringLiteral("user.name=Bench"), QStringLiteral("-c"),
                     QStringLiteral("user.email=bench@example.com"), QStringLiteral("commit"), QStringLiteral("-qm"),
                     QStringLiteral("pages")});
        if (git(folder, {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("HEAD")}).isEmpty())
            qFatal("the pages could not be committed");
        const ManyFiles files = manyFilesOf(count);
        std::printf("%d files\n", count);
        std::printf("round  note s  put back s  longest stall ms (busy): noting  putting back  restored\n");
        for (int i = 0; i < rounds; ++i) {
            sinceTick.restart();
            busyAtTick = threadMilliseconds();
            const Round round = QCoro::waitFor(manyFilesRound(folder, count, files));
            std::printf("%5d  %6.2f  %10.2f  %24.1f (%4.1f)  %5.1f (%4.1f)  %s\n", i + 1, round.noteSeconds,
                        round.putBackSeconds, round.noteStall, round.noteBusy, round.putBackStall, round.putBackBusy,
                        round.restored ? "yes" : "NO");
        }
        // What git itself takes to write the same files out again, for comparison.
        writeSmall(folder, count, 'b');
        QElapsedTimer checkout;
        checkout.start();
        git(folder, {QStringLiteral("checkout"), QStringLiteral("--"), QStringLiteral("pages")});
        std::printf("git checkout of them: %.2f s\n", checkout.nsecsElapsed() / 1e9);
        return 0;
    }
    writeLarge(folder + QStringLiteral("/tracked.bin"), megabytes, 'a');
    git(folder, {QStringLiteral("add"), QStringLiteral("tracked.bin")});
    git(folder, {QStringLiteral("-c"), QStringLiteral("user.name=Bench"), QStringLiteral("-c"),
                 QStringLiteral("user.email=bench@example.com"), QStringLiteral("commit"), QStringLiteral("-qm"),
                 QStringLiteral("large")});
    writeLarge(folder + QStringLiteral("/big-changed.bin"), megabytes, 'b');
    QFile exclude(folder + QStringLiteral("/.git/info/exclude"));
    if (exclude.open(QIODevice::Append))
        exclude.write("big-changed.bin\n");
    exclude.close();

    const QByteArray changed = git(folder, {QStringLiteral("hash-object"), QStringLiteral("big-changed.bin")});
    const qint64 idle = peakResidentKiB();
    std::printf("%d MB per file, idle peak %lld KiB\n", megabytes, static_cast<long long>(idle));
    std::printf("round  note s  put back s  longest stall ms (busy)  peak above idle MiB  restored\n");
    for (int i = 0; i < rounds; ++i) {
        writeLarge(folder + QStringLiteral("/untracked.bin"), megabytes, char('c' + i));
        sinceTick.restart();
        busyAtTick = threadMilliseconds();
        longestStall = 0;
        longestBusy = 0;
        const Round round = QCoro::waitFor(oneRound(folder, changed));
        std::printf("%5d  %6.2f  %10.2f  %16.1f (%4.1f)  %19.1f  %s\n", i + 1, round.noteSeconds, round.putBackSeconds,
                    longestStall, longestBusy,
                    (peakResidentKiB() - idle) / 1024.0, round.restored ? "yes" : "NO");
    }
    return 0;
}
