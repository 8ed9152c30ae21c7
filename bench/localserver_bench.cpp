// The local platform's build printing a lot: the app's peak memory before and after, and how long
// reading the output takes. The build is the chatty stand-in pnpm of the tests, found through a
// throw-away home's ~/.profile. Run by hand:  localserver_bench [megabytes=100]
#include "LocalServerController.h"
#include "PeakMemory.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int megabytes = argc > 1 ? QByteArray(argv[1]).toInt() : 100;
    constexpr int lineBytes = 25; // one line of the stand-in's chatty output

    QTemporaryDir home;
    QTemporaryDir repo;
    const QString bin = home.path() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    if (!QFile::copy(QStringLiteral(OV_TEST_SUPPORT_DIR "/localserver-pnpm"), bin + QStringLiteral("/pnpm")) ||
        !QFile::setPermissions(bin + QStringLiteral("/pnpm"), QFile::ReadOwner | QFile::ExeOwner) ||
        !writeFile(home.path() + QStringLiteral("/.profile"),
                   "PATH=\"" + QFile::encodeName(bin) + ":$PATH\"\nexport PATH\n") ||
        !writeFile(repo.path() + QStringLiteral("/pnpm.mode"), "chatty") ||
        !writeFile(repo.path() + QStringLiteral("/pnpm.lines"),
                   QByteArray::number(qint64(megabytes) * 1024 * 1024 / lineBytes))) {
        std::fprintf(stderr, "could not set up the stand-in build\n");
        return 1;
    }
    qputenv("HOME", QFile::encodeName(home.path()));

    // A loopback port nobody listens on: the first probe is refused and the build runs.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const QUrl origin(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();

    LocalServerController controller;
    const qint64 before = peakResidentKiB();
    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor(controller.start(repo.path(), origin));
    const qint64 elapsed = timer.elapsed();

    std::printf("build output:        %d MB\n", megabytes);
    std::printf("phase:               %s\n", qPrintable(controller.phase().message));
    std::printf("build time:          %lld ms\n", static_cast<long long>(elapsed));
    std::printf("peak memory before:  %lld KiB\n", static_cast<long long>(before));
    std::printf("peak memory after:   %lld KiB\n", static_cast<long long>(peakResidentKiB()));
    return 0;
}
