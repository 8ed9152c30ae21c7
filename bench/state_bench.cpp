// Times the application state against the stand-in platform host: a refresh answering many sites, the
// same answer again (which must signal no change), and the filtered site list. Run by hand:
//   state_bench [sites=2000]
#include "AppState.h"
#include "BenchTeam.h"
#include "FakePlatformHost.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Returns the mean milliseconds per round: 20 rounds taking 10 ms in total give 0.5.
double millisecondsOf(const std::function<void()> &work, int rounds = 1)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        work();
    return double(timer.nsecsElapsed()) / 1e6 / rounds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int siteCount = argc > 1 ? QByteArray(argv[1]).toInt() : 2000;

    QTemporaryDir home;
    FakePlatformHost host;
    if (!BenchTeam::start(home, host, siteCount))
        return 1;
    for (int i = 0; i < 20; ++i)
        host.addLib(QStringLiteral("lib-%1").arg(i));

    AppState state;
    state.reloadConfig();
    // The spies are attached before the first refresh, so its signals are counted too.
    QSignalSpy sitesSpy(&state, &AppState::sitesChanged);
    QSignalSpy filteredSpy(&state, &AppState::filteredSitesChanged);

    const double first = millisecondsOf([&] { QCoro::waitFor(state.refresh()); });
    const qsizetype changesAfterFirst = sitesSpy.count();
    const qsizetype filteredAfterFirst = filteredSpy.count();
    // The second refresh gets the same answer from the host; only the signals it adds are counted,
    // by subtracting the counts after the first.
    const double second = millisecondsOf([&] { QCoro::waitFor(state.refresh()); });
    const qsizetype changesBySecond = sitesSpy.count() - changesAfterFirst;
    const qsizetype filteredBySecond = filteredSpy.count() - filteredAfterFirst;

    // Each list measurement is averaged over 20 calls.
    const int rounds = 20;
    state.setSortOrder(AppState::SortOrder::mostRecent);
    state.setFilter(QString());
    qsizetype shown = 0;
    // The row count is kept apart from each timing, since later measurements overwrite shown.
    const double allRecent = millisecondsOf([&] { shown = state.filteredSites().size(); }, rounds);
    const qsizetype allShown = shown;
    // Each step changes one setting: the filter under most recent, then name order with the
    // filter, then name order without it.
    state.setFilter(QStringLiteral("e"));
    const double letterRecent = millisecondsOf([&] { shown = state.filteredSites().size(); }, rounds);
    const qsizetype letterShown = shown;
    state.setSortOrder(AppState::SortOrder::name);
    const double letterName = millisecondsOf([&] { shown = state.filteredSites().size(); }, rounds);
    state.setFilter(QString());
    const double allName = millisecondsOf([&] { shown = state.filteredSites().size(); }, rounds);
    const double recent = millisecondsOf([&] { shown = state.recentSites().size(); }, rounds);

    std::printf("sites: %d (status %s)\n", siteCount,
                state.status() == AppState::Status::connected() ? "connected" : "NOT connected");
    std::printf("first refresh:  %8.2f ms, sites signalled %lld time(s)\n", first, (long long)changesAfterFirst);
    std::printf("same again:     %8.2f ms, sites signalled %lld time(s), filtered list %lld time(s)\n", second,
                (long long)changesBySecond, (long long)filteredBySecond);
    std::printf("filteredSites, no filter, most recent:  %7.3f ms (%lld rows)\n", allRecent, (long long)allShown);
    std::printf("filteredSites, no filter, name:         %7.3f ms\n", allName);
    std::printf("filteredSites, filter \"e\", most recent: %7.3f ms (%lld rows)\n", letterRecent,
                (long long)letterShown);
    std::printf("filteredSites, filter \"e\", name:        %7.3f ms\n", letterName);
    std::printf("recentSites:                            %7.3f ms\n", recent);
    // The exit status is 0 only when the repeated refresh raised no sitesChanged, so a run doubles
    // as a check of that rule.
    return changesBySecond == 0 ? 0 : 1;
}
