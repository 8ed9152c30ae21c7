// How long taking a linked folder keeps the calling (GUI) thread while other threads start children
// at full speed. Two cases: the folder's lock is another holder's (the take must say it is busy), and
// the folder was let go of by this process a moment before (the take must get it). Reports the mean
// and the worst time of a take. Run by hand:
//   hold_bench [starting threads=4] [takes=300]
#include "ChildProcess.h"
#include "FolderHold.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

struct Figures
{
    double meanMs = 0;
    double worstMs = 0;
    int taken = 0;
};

template <typename Take> Figures measure(int takes, Take take)
{
    Figures figures;
    double total = 0;
    for (int i = 0; i < takes; ++i) {
        QElapsedTimer timer;
        timer.start();
        figures.taken += take() ? 1 : 0;
        const double ms = timer.nsecsElapsed() / 1e6;
        total += ms;
        figures.worstMs = std::max(figures.worstMs, ms);
    }
    figures.meanMs = total / takes;
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int threads = argc > 1 ? std::max(1, atoi(argv[1])) : 4;
    const int takes = argc > 2 ? std::max(1, atoi(argv[2])) : 300;

    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("site"));
    QDir().mkpath(folder + QStringLiteral("/.git"));

    std::atomic<bool> stop{false};
    std::vector<std::thread> starters;
    for (int i = 0; i < threads; ++i) {
        starters.emplace_back([&stop] {
            while (!stop)
                ChildProcess::runBlocking({.program = QStringLiteral("/bin/true")});
        });
    }

    // Another holder's lock: every take is refused.
    const QByteArray lock = QFile::encodeName(folder + QStringLiteral("/.git/orrinvale-operation.lock"));
    const int foreign = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (foreign < 0 || ::flock(foreign, LOCK_EX | LOCK_NB) != 0)
        qFatal("cannot lock %s", lock.constData());
    const Figures refused = measure(takes, [&] { return FolderHold::takeOrSay(folder).has_value(); });
    ::close(foreign);

    // This process's own hold, let go of just before: every take should get the folder.
    const Figures again = measure(takes, [&] {
        std::optional<FolderHold> hold = FolderHold::take(folder);
        hold.reset();
        return FolderHold::takeOrSay(folder).has_value();
    });

    stop = true;
    for (std::thread &starter : starters)
        starter.join();
    std::printf("threads starting children: %d, takes: %d\n", threads, takes);
    std::printf("held by another:      mean %.2f ms, worst %.2f ms, taken %d\n", refused.meanMs, refused.worstMs,
                refused.taken);
    std::printf("own hold let go of:   mean %.2f ms, worst %.2f ms, taken %d (the take and its release included)\n",
                again.meanMs, again.worstMs, again.taken);
    return 0;
}
