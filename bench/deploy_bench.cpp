// Times a deploy of a large folder against the stand-in platform host and compares it with a plain
// tar of the same files. Run by hand:  deploy_bench [files=10000] [megabytes=200]
#include "ChildProcess.h"
#include "FakePlatformHost.h"
#include "PeakMemory.h"
#include "PlatformClient.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

// Lets the peak resident set start again from the current size, so setting up is not counted.
void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Mixed sizes around the requested average: most files small, a few large; half of the content
// compresses well (text), half not at all (random bytes), as in a real site with images.
bool makeFolder(const QString &root, int files, qint64 totalBytes)
{
    QRandomGenerator random(20240501);
    const qint64 average = totalBytes / files;
    const QByteArray text = QByteArrayLiteral("<div class=\"card\"><p>Lorem ipsum dolor sit amet, consectetur "
                                              "adipiscing elit, sed do eiusmod tempor.</p></div>\n")
                                .repeated(64);
    QByteArray noise(1 << 20, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    qint64 written = 0;
    for (int i = 0; i < files; ++i) {
        // One file in twenty is ten times the average; the rest share what is left.
        const bool large = i % 20 == 0;
        qint64 size = large ? average * 10 : qint64(average * 10 / 19.0 * (0.5 + random.generateDouble()));
        if (i == files - 1)
            size = qMax<qint64>(1, totalBytes - written);
        const QString folder = root + QStringLiteral("/section-%1/part-%2").arg(i % 50).arg((i / 50) % 20);
        if (!QDir().mkpath(folder))
            return false;
        QFile file(folder +
                   QStringLiteral("/file-%1.%2").arg(i).arg(i % 2 ? QStringLiteral("html") : QStringLiteral("bin")));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        const QByteArray &source = i % 2 ? text : noise;
        qint64 left = size;
        while (left > 0) {
            const qint64 piece = qMin<qint64>(left, source.size());
            if (file.write(source.constData(), piece) != piece)
                return false;
            left -= piece;
        }
        written += size;
    }
    return true;
}

double seconds(qint64 ms)
{
    return double(ms) / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = args.size() > 1 ? args.at(1).toInt() : 10000;
    const qint64 megabytes = args.size() > 2 ? args.at(2).toLongLong() : 200;
    if (files < 1 || megabytes < 1) {
        std::fprintf(stderr, "usage: deploy_bench [files] [megabytes]\n");
        return 2;
    }

    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    const QString folder = work.path() + QStringLiteral("/site");
    std::printf("making %d files, %lld MB in %s …\n", files, megabytes, qPrintable(folder));
    std::fflush(stdout);
    if (!makeFolder(folder, files, megabytes * 1024 * 1024)) {
        std::fprintf(stderr, "could not write the folder\n");
        return 1;
    }
    // The deploy's temporary folder goes beside the site, on the same disk as the baseline's archive.
    qputenv("TMPDIR", QFile::encodeName(work.path()));

    // The host runs on a thread of its own, as a real one runs elsewhere, so receiving the archive
    // does not take turns with sending it.
    QThread hostThread;
    hostThread.start();
    auto *host = new FakePlatformHost;
    host->moveToThread(&hostThread);
    QString origin;
    QMetaObject::invokeMethod(
        host,
        [host, &origin] {
            host->setKeepBodies(false);
            host->setToken(QString());
            if (host->listen())
                origin = host->origin();
        },
        Qt::BlockingQueuedConnection);
    const auto stopHost = qScopeGuard([&] {
        QMetaObject::invokeMethod(
            host, [host] { delete host; }, Qt::BlockingQueuedConnection);
        hostThread.quit();
        hostThread.wait();
    });
    if (origin.isEmpty())
        return 1;
    const PlatformConfig config(origin);
    PlatformClient client;

    QElapsedTimer clock;
    clock.start();
    const auto scan = PlatformClient::scan(folder);
    const qint64 scanMs = clock.elapsed();
    if (!scan) {
        std::fprintf(stderr, "scan failed: %s\n", qPrintable(scan.error().description()));
        return 1;
    }

    // Baseline: the same list packed by tar alone.
    const QString list = work.path() + QStringLiteral("/baseline-files.txt");
    {
        QSaveFile file(list);
        if (!file.open(QIODevice::WriteOnly) || file.write(scan->files.join(u'\n').toUtf8()) < 0 || !file.commit())
            return 1;
    }
    const QString baselineArchive = work.path() + QStringLiteral("/baseline.tgz");
    qint64 archiveBytes = 0;
    const auto runBaseline = [&]() -> qint64 {
        QElapsedTimer timer;
        timer.start();
        const ChildProcessResult baseline = QCoro::waitFor(ChildProcess::run(
            {.program = QStringLiteral("/usr/bin/tar"),
             .arguments = {QStringLiteral("--format"), QStringLiteral("ustar"), QStringLiteral("-czf"), baselineArchive,
                           QStringLiteral("-C"), folder, QStringLiteral("-T"), list},
             .discardOutput = true,
             .discardError = true}));
        const qint64 elapsed = timer.elapsed();
        archiveBytes = QFileInfo(baselineArchive).size();
        QFile::remove(baselineArchive);
        return baseline.succeeded() ? elapsed : -1;
    };
    const qint64 baselineBeforeMs = runBaseline();
    if (baselineBeforeMs < 0) {
        std::fprintf(stderr, "baseline tar failed\n");
        return 1;
    }

    resetPeakResident();
    const qint64 residentBefore = peakResidentKiB();
    qint64 uploadStartMs = -1;
    int progressReports = 0;
    clock.restart();
    const auto response =
        QCoro::waitFor(client.deploy(folder, QStringLiteral("bench-site"), config, [&](const DeployStage &stage) {
            if (stage.kind != DeployStage::Kind::uploading)
                return;
            if (uploadStartMs < 0)
                uploadStartMs = clock.elapsed();
            else
                ++progressReports;
        }));
    const qint64 deployMs = clock.elapsed();
    const qint64 residentPeak = peakResidentKiB();
    if (!response) {
        std::fprintf(stderr, "deploy failed: %s\n", qPrintable(response.error().description()));
        return 1;
    }
    const qint64 baselineAfterMs = runBaseline();
    const qint64 baselineMs = (baselineBeforeMs + baselineAfterMs) / 2;

    std::printf("files listed            %lld (%.1f MB)\n", scan->fileCount, double(scan->byteCount) / 1048576.0);
    std::printf("archive                 %.1f MB\n", double(archiveBytes) / 1048576.0);
    std::printf("scan                    %.3f s\n", seconds(scanMs));
    std::printf("deploy: scan + packing  %.3f s\n", seconds(uploadStartMs));
    std::printf("deploy: upload          %.3f s (%d progress reports)\n", seconds(deployMs - uploadStartMs),
                progressReports);
    std::printf("deploy total            %.3f s\n", seconds(deployMs));
    std::printf("baseline tar            %.3f s (mean of %.3f s before and %.3f s after the deploy)\n",
                seconds(baselineMs), seconds(baselineBeforeMs), seconds(baselineAfterMs));
    std::printf("ratio deploy / baseline %.3f\n", double(deployMs) / double(qMax<qint64>(1, baselineMs)));
    std::printf("peak resident (deploy)  %lld KiB (%lld KiB before it started)\n", residentPeak, residentBefore);
    return 0;
}
