// Times how long the deploy sheet takes to show its failure phase, from the deploy failing to the
// phase laid out and painted, for a short error and for a host's error of 1 MB (whose shown part is
// bounded). Run by hand, offscreen:
//   QT_QPA_PLATFORM=offscreen failure_bench [rounds=20]
#include "AppState.h"
#include "DeployFlow.h"
#include "DeploySheet.h"
#include "OV.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

double worst(const QList<double> &values)
{
    return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Each round: the sheet deploying, then the failure arrives; the time until it is on screen.
QList<double> timeFailure(AppState &state, const QString &message, int rounds)
{
    auto flow = QSharedPointer<DeployFlow>::create(QStringLiteral("/tmp/launch-notes"), QStringLiteral("launch-notes"));
    flow->setPhase(DeployFlow::Phase::deploying());
    DeploySheet sheet(state, flow);
    sheet.show();
    QCoreApplication::processEvents();
    QList<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        flow->setPhase(DeployFlow::Phase::failure(message));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        sheet.repaint();
        QCoreApplication::processEvents();
        times.append(double(timer.nsecsElapsed()) / 1e6);
        flow->setPhase(DeployFlow::Phase::deploying());
        QCoreApplication::processEvents();
    }
    return times;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A throw-away home: nothing of the user's is read or written.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    OV::setAppearance(OV::Appearance::dark);
    const int rounds = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 20;

    AppState state(AppState::Services{});
    QString huge;
    while (huge.size() < 1'000'000)
        huge += QStringLiteral("upstream error: the archive could not be unpacked ");
    QString manyLines;
    while (manyLines.size() < 1'000'000)
        manyLines += QStringLiteral("at frame 12: unpack failed\n");
    const QList<std::pair<const char *, QString>> cases{{"short error (HTTP 500)", QStringLiteral("HTTP 500")},
                                                        {"1 MB error on one line", huge},
                                                        {"1 MB error of short lines", manyLines},
                                                        {"1 MB word without a break", QString(1'000'000, u'x')}};
    std::printf("failure phase appearing, %d rounds (ms)\n", rounds);
    for (const auto &[what, message] : cases) {
        const QList<double> times = timeFailure(state, message, rounds);
        std::printf("  %-28s median %7.2f  worst %7.2f\n", what, median(times), worst(times));
    }
    return 0;
}
