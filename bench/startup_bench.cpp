// Times the app's start against the stand-in platform host: from launch to the main window painted
// with its site list filled, and the resident memory after a spell of idling. Run by hand against a
// Release build, on a desktop session or under a session bus and X server of its own (without a bus
// Qt starts one on the way, which the figures would include):
//   dbus-run-session -- xvfb-run -a startup_bench <path to orrinvale> [runs=5] [sites=50] [idle seconds=10]
#include "FakePlatformHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

struct Run
{
    double openedMs = -1;    // the main window built
    double connectedMs = -1; // the first refresh answered
    double shownMs = -1;
    double residentMb = -1;
};

// VmRSS of a process, in MiB; -1 when it cannot be read.
double residentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

Run runOnce(const QString &app, FakePlatformHost &host, int sites, int idleSeconds)
{
    Run run;
    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral("config"));
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(config + QStringLiteral("/Orrinvale"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A returning user: the window opens on the site list, not on onboarding.
    QFile settings(config + QStringLiteral("/Orrinvale/Orrinvale.conf"));
    if (settings.open(QIODevice::WriteOnly))
        settings.write("[General]\nonboardingCompleted=true\n");
    settings.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("OV_HOST"), host.origin());
    environment.insert(QStringLiteral("OV_TOKEN"), host.token());
    environment.insert(QStringLiteral("OV_TRACE_EVENTS"), QStringLiteral("1"));
    environment.remove(QStringLiteral("OV_ONBOARDING"));
    if (!environment.contains(QStringLiteral("DISPLAY")) && !environment.contains(QStringLiteral("WAYLAND_DISPLAY")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProgram(app);
    QEventLoop loop;
    QElapsedTimer clock;
    QByteArray errors;
    const QByteArray shownLine = "ov-trace: main window: painted with " + QByteArray::number(sites) + " sites";
    QObject::connect(&process, &QProcess::readyReadStandardError, &loop, [&] {
        errors += process.readAllStandardError();
        const double now = double(clock.nsecsElapsed()) / 1e6;
        if (run.openedMs < 0 && errors.contains("ov-trace: main window: opened"))
            run.openedMs = now;
        if (run.connectedMs < 0 && errors.contains("ov-trace: status: connected"))
            run.connectedMs = now;
        if (run.shownMs < 0 && errors.contains(shownLine)) {
            run.shownMs = double(clock.nsecsElapsed()) / 1e6;
            loop.quit();
        }
    });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    clock.start();
    process.start();
    loop.exec();
    if (run.shownMs < 0) {
        std::fprintf(stderr, "the window never showed %d sites; app output:\n%s\n", sites, errors.constData());
        process.kill();
        process.waitForFinished(5000);
        return run;
    }

    // Idle with the event loop running, so the host answers the refresh loop as it would.
    QEventLoop idle;
    QTimer::singleShot(idleSeconds * 1000, &idle, &QEventLoop::quit);
    idle.exec();
    run.residentMb = residentMb(process.processId());

    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return run;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_bench <path to orrinvale> [runs=5] [sites=50] [idle seconds=10]\n");
        return 2;
    }
    const QString binary = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 5;
    const int sites = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 50;
    const int idleSeconds = argc > 4 ? std::max(0, QByteArray(argv[4]).toInt()) : 10;

    FakePlatformHost host;
    if (!host.listen()) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    host.setIdentity(QJsonObject{
        {"id", "u1"}, {"name", "Bench"}, {"email", "bench@team.example"}, {"avatar", ""}, {"handle", "bench"}});
    for (int i = 0; i < sites; ++i)
        host.addSite(QStringLiteral("site-%1").arg(i, 3, 10, QLatin1Char('0')),
                     {{QStringLiteral("deployedAt"),
                       QStringLiteral("2026-11-%1T10:00:00Z").arg(1 + i % 28, 2, 10, QLatin1Char('0'))}});

    QList<double> shown;
    QList<double> resident;
    for (int i = 0; i < runs; ++i) {
        const Run run = runOnce(binary, host, sites, idleSeconds);
        if (run.shownMs < 0)
            return 1;
        std::printf("run %d: window built after %.0f ms, connected after %.0f ms, painted with %d sites after %.0f ms; "
                    "resident %.1f MiB after %d s idle\n",
                    i + 1, run.openedMs, run.connectedMs, sites, run.shownMs, run.residentMb, idleSeconds);
        std::fflush(stdout);
        shown.append(run.shownMs);
        resident.append(run.residentMb);
    }
    std::printf("launch to filled window: median %.0f ms, min %.0f ms, max %.0f ms (aim: under 300 ms)\n",
                median(shown), *std::min_element(shown.cbegin(), shown.cend()),
                *std::max_element(shown.cbegin(), shown.cend()));
    std::printf("idle resident memory: median %.1f MiB, max %.1f MiB (aim: under 60 MB)\n", median(resident),
                *std::max_element(resident.cbegin(), resident.cend()));
    return 0;
}
