// Pictures of the tray panel: each connection status, a deploy running, a row under the pointer, a
// host of 100,000 characters.

#include "AppShots.h"
#include "AppState.h"
#include "DeployFlow.h"
#include "Gallery.h"
#include "MenuBarView.h"
#include "RecentSiteRow.h"

#include <QApplication>
#include <QEnterEvent>
#include <QSharedPointer>
#include <QTimer>

namespace {

SiteInfo site(const QString &name, std::optional<QString> deployedAt)
{
    SiteInfo info;
    info.name = name;
    info.url = QStringLiteral("https://%1.h.example").arg(name);
    info.deployedAt = std::move(deployedAt);
    return info;
}

// There are seven sites, with ages from 45 seconds to 40 days, plus one never deployed and one
// name wider than the panel.
void fillTeam(AppState &state)
{
    state.setConfig(PlatformConfig(QStringLiteral("h.example")));
    state.setIdentity(AppShots::person());
    state.setSites(
        {site(QStringLiteral("launch-notes"), galleryAgo(45)), site(QStringLiteral("docs"), galleryAgo(90)),
         site(QStringLiteral("a-site-with-a-very-long-name-that-does-not-fit-the-panel"), galleryAgo(3 * 3600)),
         site(QStringLiteral("pricing"), galleryAgo(2 * 86400)), site(QStringLiteral("careers"), galleryAgo(9 * 86400)),
         site(QStringLiteral("old-campaign"), galleryAgo(40 * 86400)),
         site(QStringLiteral("never-deployed"), std::nullopt)});
}

// A host no one would type, without a break point and of wide letters: the header cuts it short.
QString hugeHost()
{
    // The host is 100,000 w's followed by ".test", making 100,005 characters.
    return QString(100000, u'w') + QStringLiteral(".test");
}

QWidget *panel(GalleryContext &context)
{
    return AppShots::hosted(new MenuBarView(context.state, context.updater));
}

// The "tray-" prefix is added to the name. fill runs on the fresh state before the panel is built,
// so the panel is constructed from the filled state.
GalleryShot shot(const QString &name, std::function<void(AppState &)> fill)
{
    return {QStringLiteral("tray-") + name,
            [fill](GalleryContext &context) {
                fill(context.state);
                return panel(context);
            },
            {}};
}

QWidget *deploying(GalleryContext &context)
{
    fillTeam(context.state);
    auto flow = QSharedPointer<DeployFlow>::create(QStringLiteral("/home/ada/docs"), QStringLiteral("docs"));
    flow->setPhase(DeployFlow::Phase::deploying());
    context.state.setDeployFlow(flow);
    context.state.setStatus(AppState::Status::connected());
    return panel(context);
}

QWidget *hovered(GalleryContext &context)
{
    fillTeam(context.state);
    context.state.setStatus(AppState::Status::connected());
    auto *view = new MenuBarView(context.state, context.updater);
    // The pointer over the second row, once the panel is shown.
    QTimer::singleShot(0, view, [view] {
        // With fewer than two rows there is nothing to hover, and the picture shows no row under
        // the pointer.
        const auto rows = view->recentRows();
        if (rows.size() < 2)
            return;
        // The local, scene and global positions are the same point, (10, 5). sendEvent delivers
        // the event synchronously, inside this timer call.
        QEnterEvent enter(QPointF(10, 5), QPointF(10, 5), QPointF(10, 5));
        QApplication::sendEvent(rows[1], &enter);
    });
    return AppShots::hosted(view);
}

// A recent site clicked with no browser to start: said in the open panel.
QWidget *openFailed(GalleryContext &context, const QString &address)
{
    fillTeam(context.state);
    context.state.setStatus(AppState::Status::connected());
    auto *view = new MenuBarView(context.state, context.updater);
    QTimer::singleShot(0, view, [view, address] {
        // With no rows, no signal is emitted and the panel shows no failure.
        if (const auto rows = view->recentRows(); !rows.isEmpty())
            emit rows.first()->openFailed(address);
    });
    return AppShots::hosted(view);
}

// A browser sign-in begun in the panel that failed in the browser while the panel was closed: said
// when it opens again.
QWidget *signInFailed(GalleryContext &context)
{
    context.state.setConfig(PlatformConfig(QStringLiteral("h.example")));
    context.state.setStatus(AppState::Status::signedOut());
    auto *view = new MenuBarView(context.state, context.updater);
    // The state is captured by reference. It lives in main's loop body until after the widget is
    // deleted.
    QTimer::singleShot(0, view, [view, &state = context.state] {
        // Begun while the panel was open; the browser's answer comes once it has closed and opened again.
        state.setIsSigningIn(true);
        // The error arrives and the signing-in flag clears while the panel is hidden. Showing it
        // again is what makes it report the failure on opening.
        view->hide();
        state.setSignInError(QStringLiteral("Could not save the session to /home/ada/.config/ov/config.json: "
                                            "Permission denied"));
        state.setIsSigningIn(false);
        view->show();
    });
    return AppShots::hosted(view);
}

const GalleryRegistration registration({
    {QStringLiteral("tray-open-failed"),
     [](GalleryContext &c) { return openFailed(c, QStringLiteral("https://launch-notes.h.example")); },
     {}},
    // A right-to-left override in the address: shown marked.
    {QStringLiteral("tray-open-failed-bidi"),
     [](GalleryContext &c) { return openFailed(c, QStringLiteral("https://launch-notes.h.example/\u202Elmth.exe")); },
     {}},
    {QStringLiteral("tray-sign-in-failed"), signInFailed, {}},
    shot(QStringLiteral("signing-in-no-browser"),
         [](AppState &s) {
             s.setConfig(PlatformConfig(QStringLiteral("h.example")));
             s.setStatus(AppState::Status::signedOut());
             s.setIsSigningIn(true);
             // The address is set only while signing in, giving the panel a link to show when no
             // browser opened.
             s.setSignInAddress(QUrl(QStringLiteral(
                 "https://h.example/auth/login?cli_port=40123&cli_state=3F2A9C1B7D4E4F0A8B6C5D2E1F0A9B8C")));
         }),
    shot(QStringLiteral("connected"),
         [](AppState &s) {
             fillTeam(s);
             s.setStatus(AppState::Status::connected());
         }),
    shot(QStringLiteral("connecting"),
         [](AppState &s) {
             s.setConfig(PlatformConfig(QStringLiteral("h.example")));
             s.setStatus(AppState::Status::connecting());
         }),
    shot(QStringLiteral("unreachable"),
         [](AppState &s) {
             fillTeam(s);
             s.setStatus(AppState::Status::unreachable(8));
         }),
    shot(QStringLiteral("unreachable-long-host"),
         [](AppState &s) {
             s.setConfig(PlatformConfig(QStringLiteral("platformstagingengineeringtoolsinternalcluster.example")));
             s.setStatus(AppState::Status::unreachable(8));
         }),
    shot(QStringLiteral("unreachable-huge-host"),
         [](AppState &s) {
             fillTeam(s);
             s.setConfig(PlatformConfig(hugeHost()));
             s.setStatus(AppState::Status::unreachable(8));
         }),
    shot(QStringLiteral("connected-huge-host"),
         [](AppState &s) {
             fillTeam(s);
             s.setConfig(PlatformConfig(hugeHost()));
             s.setStatus(AppState::Status::connected());
         }),
    shot(QStringLiteral("signed-out-long-host"),
         [](AppState &s) {
             s.setConfig(PlatformConfig(QStringLiteral("platformstagingengineeringtoolsinternalcluster.example")));
             s.setStatus(AppState::Status::signedOut());
         }),
    shot(QStringLiteral("not-team"),
         [](AppState &s) {
             s.setConfig(PlatformConfig(QStringLiteral("h.example")));
             s.setIdentity(AppShots::person());
             // The server message carries markup, to check that the panel does not render it.
             s.setStatus(AppState::Status::notTeam(QStringLiteral("<b>server message</b>")));
         }),
    shot(QStringLiteral("no-host"), [](AppState &s) { s.setStatus(AppState::Status::noHost()); }),
    shot(QStringLiteral("signed-out"),
         [](AppState &s) {
             s.setConfig(PlatformConfig(QStringLiteral("h.example")));
             s.setStatus(AppState::Status::signedOut());
         }),
    shot(QStringLiteral("signing-in"),
         [](AppState &s) {
             s.setConfig(PlatformConfig(QStringLiteral("h.example")));
             s.setStatus(AppState::Status::signedOut());
             s.setIsSigningIn(true);
         }),
    shot(QStringLiteral("local"),
         [](AppState &s) {
             s.setConfig(PlatformConfig(QStringLiteral("http://localhost:4321")));
             s.setStatus(AppState::Status::connected());
             s.setSites({site(QStringLiteral("playground"), galleryAgo(120))});
         }),
    {QStringLiteral("tray-deploying"), deploying, {}},
    {QStringLiteral("tray-hovered-row"), hovered, {}},
});

} // namespace
