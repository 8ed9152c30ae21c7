// Times the site list page over many sites against the stand-in platform host: the first build, a
// refresh answering the same sites, a refresh changing one site, filter keystrokes, a scroll and the
// shared tick that keeps the relative times current. Each
// figure is the page's own work until it has laid out its rows (and, apart, the repaint after it).
// Run by hand, offscreen:
//   QT_QPA_PLATFORM=offscreen sitelist_bench [sites=2000]
#include "AppState.h"
#include "BenchTeam.h"
#include "FakePlatformHost.h"
#include "OV.h"
#include "RelativeTimeTicker.h"
#include "SheetPresenter.h"
#include "SiteListView.h"
#include "SitesTable.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// The layout passes a change asked for, without painting.
void layOut()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Everything else that is pending, the repaint included.
double repaint()
{
    QElapsedTimer timer;
    timer.start();
    QCoreApplication::processEvents();
    return msSince(timer);
}

// One measured step, repeated: its own work until laid out, and the repaint after it.
struct Figure
{
    const char *what;
    QList<double> work;
    QList<double> paint;

    void add(double workMs, double paintMs)
    {
        work.append(workMs);
        paint.append(paintMs);
    }
};

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

double worst(const QList<double> &values)
{
    return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    OV::setAppearance(OV::Appearance::light);
    const int siteCount = argc > 1 ? QByteArray(argv[1]).toInt() : 2000;

    QTemporaryDir home;
    FakePlatformHost host;
    if (!BenchTeam::start(home, host, siteCount))
        return 1;
    // Authors too, so the rows format them.
    for (int i = 0; i < siteCount; ++i) {
        QJsonObject fields = host.site(BenchTeam::siteName(i));
        fields.insert(QStringLiteral("deployedBy"), QStringLiteral("person%1@team.example").arg(i % 7));
        host.addSite(BenchTeam::siteName(i), fields);
    }

    AppState state;
    state.reloadConfig();
    QCoro::waitFor(state.refresh());
    if (state.sites().size() != siteCount) {
        std::fprintf(stderr, "the host answered %lld sites\n", static_cast<long long>(state.sites().size()));
        return 1;
    }

    // The page's share of a refresh: from the list's change signal (connected first) to the end of
    // the page's handler (connected after the page).
    QElapsedTimer pageTimer;
    double pageWork = 0;
    bool pageRan = false;
    QObject::connect(&state, &AppState::filteredSitesChanged, &state, [&] { pageTimer.start(); });

    QList<Figure> figures;
    QElapsedTimer timer;
    const auto buildPage = [&](QWidget &window) {
        auto *presenter = new SheetPresenter(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *page = new SiteListView(state, *presenter, &window);
        layout->addWidget(page);
        window.resize(1000, 760);
        window.show();
        layOut();
        return page;
    };
    {
        // The first window of the process also loads fonts and the style.
        QWidget first;
        timer.start();
        buildPage(first);
        Figure f{"first build in the process (fonts, style, window)"};
        f.add(msSince(timer), repaint());
        figures.append(f);
    }
    QWidget window;
    timer.start();
    SiteListView *page = buildPage(window);
    Figure build{"build (page in a new window, rows laid out)"};
    build.add(msSince(timer), repaint());
    figures.append(build);
    QObject::connect(&state, &AppState::filteredSitesChanged, &state, [&] {
        pageWork = msSince(pageTimer);
        pageRan = true;
    });

    constexpr int rounds = 9;
    const auto refreshRound = [&](Figure &figure) {
        pageRan = false;
        pageWork = 0;
        QCoro::waitFor(state.refresh());
        timer.start();
        layOut();
        const double layoutTime = msSince(timer);
        figure.add(pageRan ? pageWork + layoutTime : 0.0, repaint());
    };
    Figure same{"refresh answering the same sites (no change signalled)"};
    for (int i = 0; i < rounds; ++i)
        refreshRound(same);
    figures.append(same);

    // The same list signalled again, as an in-place edit of the list does.
    Figure again{"the same sites signalled again"};
    for (int i = 0; i < rounds; ++i) {
        timer.start();
        emit state.sitesChanged();
        layOut();
        again.add(msSince(timer), repaint());
    }
    figures.append(again);

    // One site changed in place: the top row, one far out of view, and one far down that is deployed
    // anew and moves to the top (every row in view shifts down by one).
    const auto change = [&](const QString &name, const char *key, const QString &value) {
        QJsonObject fields = host.site(name);
        fields.insert(QLatin1String(key), value);
        host.addSite(name, fields);
    };
    Figure top{"refresh changing one site (the top row)"};
    Figure away{"refresh changing one site (out of view)"};
    Figure anew{"refresh changing one site (deployed anew, moves to the top)"};
    for (int i = 0; i < rounds; ++i) {
        const QString author = QStringLiteral("author%1@team.example").arg(i);
        change(state.filteredSites().first().name, "deployedBy", author);
        refreshRound(top);
        change(state.filteredSites().at(siteCount / 2).name, "deployedBy", author);
        refreshRound(away);
        change(state.filteredSites().at(siteCount / 2).name, "deployedAt",
               QStringLiteral("2030-01-01T00:%1:00Z").arg(i, 2, 10, QLatin1Char('0')));
        refreshRound(anew);
    }
    figures << top << away << anew;

    Figure keys{"filter keystroke (typing and erasing \"site-012\", \"zz\")"};
    const QStringList typed{QStringLiteral("s"),       QStringLiteral("si"),       QStringLiteral("sit"),
                            QStringLiteral("site"),    QStringLiteral("site-"),    QStringLiteral("site-0"),
                            QStringLiteral("site-01"), QStringLiteral("site-012"), QStringLiteral("site-01"),
                            QStringLiteral("site-0"),  QStringLiteral(""),         QStringLiteral("z"),
                            QStringLiteral("zz"),      QStringLiteral("z"),        QStringLiteral("")};
    for (const QString &filter : typed) {
        timer.start();
        state.setFilter(filter);
        layOut();
        keys.add(msSince(timer), repaint());
    }
    figures.append(keys);

    Figure sort{"sort order switched"};
    for (int i = 0; i < rounds; ++i) {
        timer.start();
        state.setSortOrder(i % 2 ? AppState::SortOrder::mostRecent : AppState::SortOrder::name);
        layOut();
        sort.add(msSince(timer), repaint());
    }
    figures.append(sort);

    Figure scroll{"scroll by a viewport"};
    QScrollBar *bar = page->verticalScrollBar();
    for (int step = 0; step < 30; ++step) {
        timer.start();
        bar->setValue(bar->value() + page->viewport()->height());
        layOut();
        scroll.add(msSince(timer), repaint());
    }
    figures.append(scroll);

    // Every site deployed seconds ago, so each tick of the shared timer changes every row in view.
    QDateTime clock = QDateTime::currentDateTimeUtc();
    RelativeTimeTicker &ticker = RelativeTimeTicker::shared();
    ticker.setClock([&clock] { return clock; });
    for (int i = 0; i < siteCount; ++i)
        change(BenchTeam::siteName(i), "deployedAt", clock.addSecs(-(i % 25)).toString(Qt::ISODate));
    QCoro::waitFor(state.refresh());
    layOut();
    repaint();
    Figure tick{"relative-time tick (every row in view changes)"};
    for (int i = 0; i < 30; ++i) {
        clock = clock.addSecs(1);
        timer.start();
        ticker.tick();
        layOut();
        tick.add(msSince(timer), repaint());
    }
    figures.append(tick);

    std::printf("site list page over %d sites (row widgets alive: %d, times watched: %d)\n", siteCount,
                page->table()->rowWidgetCount(), ticker.watchedCount());
    std::printf("%-62s %9s %9s %9s %9s\n", "milliseconds", "median", "worst", "paint med", "paint max");
    for (const Figure &f : std::as_const(figures))
        std::printf("%-62s %9.2f %9.2f %9.2f %9.2f\n", f.what, median(f.work), worst(f.work), median(f.paint),
                    worst(f.paint));
    return 0;
}
