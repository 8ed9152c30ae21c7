// Pictures of the deploy sheet in each phase and of the collaboration sheets, with ordinary and with
// long and hostile names (markup, ampersands, names far wider than a sheet).

#include "AppState.h"
#include "AttentionSheet.h"
#include "ConflictSheet.h"
#include "CopyJournal.h"
#include "DeployFlow.h"
#include "DeploySheet.h"
#include "Gallery.h"
#include "GitInstallSheet.h"
#include "PlatformClient.h"
#include "SheetServices.h"
#include "SuccessPhase.h"

#include <QAbstractButton>
#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

namespace {

// The name is 63 characters long and is used as a site name in several pictures, both as a known
// site and as a typed name.
const QString longName = QStringLiteral("a-very-long-site-name-that-fills-every-one-of-its-sixty-three-c");
// The folder name carries tags, an ampersand, curly quotes and a dash, so a sheet that reads it as
// markup rather than as plain text shows the difference in the picture.
const QString hostileFolder = QStringLiteral("<b>Bold</b> & <i>“Quoted”</i> Portfolio — with a very long name indeed");

// Each sheet picture starts here. Resetting the shared services to their defaults drops whatever
// overrides an earlier picture installed, such as the conflict and merge lambdas below. The clock
// is then pinned to galleryNow, so relative times read the same in every run.
void fixedClock()
{
    SheetServices::current() = SheetServices::defaults();
    SheetServices::current().now = &galleryNow;
}

SiteInfo site(const QString &name, std::optional<QString> deployedAt = std::nullopt)
{
    SiteInfo info;
    info.name = name;
    info.url = QStringLiteral("https://") + name + QStringLiteral(".sites.example");
    info.deployedAt = std::move(deployedAt);
    return info;
}

// The path is resolved against HOME at the moment of the call, so inside withFolderMap it lands in
// the throw-away home instead of the real one.
QString homeFolder(const QString &relative)
{
    return QDir(QDir::homePath()).filePath(relative);
}

// Files and bytes written as {} leave the counts unknown, as in the "replaces-scanning" and
// "packing" pictures.
struct Flow
{
    QString folder;
    QString name;
    std::optional<qint64> files;
    std::optional<qint64> bytes;
};

// The deleter is deleteLater, so the flow is destroyed from the event loop once its last holder
// lets go, not in the middle of the call that released it.
QSharedPointer<DeployFlow> makeFlow(const Flow &f)
{
    QSharedPointer<DeployFlow> flow(new DeployFlow(f.folder, f.name), &QObject::deleteLater);
    flow->setFileCount(f.files);
    flow->setByteCount(f.bytes);
    return flow;
}

// The confirm phase runs against two known sites: "blog", deployed 7200 seconds before the fixed
// now, and the 63-character name, which has never been deployed.
QWidget *confirm(GalleryContext &context, const Flow &f)
{
    fixedClock();
    context.state.setConfig(PlatformConfig(QStringLiteral("https://sites.example")));
    context.state.setSites({site(QStringLiteral("blog"), galleryAgo(2 * 3600)), site(longName)});
    return new DeploySheet(context.state, makeFlow(f));
}

// The flow is set to have started 7 seconds before the fixed clock, so any elapsed time reads 7
// seconds. The stage picks packing, uploading with a fraction, or publishing.
QWidget *deploying(GalleryContext &context, const Flow &f, const DeployStage &stage)
{
    fixedClock();
    context.state.setConfig(PlatformConfig(QStringLiteral("https://sites.example")));
    const QSharedPointer<DeployFlow> flow = makeFlow(f);
    flow->setPhase(DeployFlow::Phase::deploying());
    flow->setStartedAt(galleryNow().addSecs(-7));
    flow->setStage(stage);
    return new DeploySheet(context.state, flow);
}

// The run starts 3 seconds before it finishes, so any duration reads 3 seconds. The file and byte
// counts are copied from the response. The phase is set last, after the times and flags.
QWidget *success(GalleryContext &context, const DeployResponse &response, bool skills,
                 const std::optional<QString> &linkNotSaved = std::nullopt)
{
    fixedClock();
    const QSharedPointer<DeployFlow> flow =
        makeFlow({homeFolder(QStringLiteral("Sites/portfolio")), response.site, response.files, response.bytes});
    flow->setStartedAt(galleryNow().addSecs(-3));
    flow->setFinishedAt(galleryNow());
    flow->setSkillsWritten(skills);
    flow->setLinkNotSaved(linkNotSaved);
    flow->setPhase(DeployFlow::Phase::success(response));
    // The 20 ms timer fires inside the 50 ms wait that main allows before grabbing. When the phase
    // view is not a SuccessPhase, no timer is set.
    auto *sheet = new DeploySheet(context.state, flow);
    // The check mark at rest, where its bounce ends, not caught in the middle of it.
    if (auto *phase = qobject_cast<SuccessPhase *>(sheet->phaseView()))
        QTimer::singleShot(20, phase->checkMark(), &BouncingCheckMark::settle);
    return sheet;
}

// A deploy whose host the app left while it ran: the rows and the success name where it went.
QWidget *deployingElsewhere(GalleryContext &context)
{
    // deploying() sets the config to sites.example while the sheet is built. The flow's
    // destination is then set to one host, and only afterwards is the app's config moved to
    // another. The sheet is therefore already open when the current host stops matching the
    // deploy's destination.
    QWidget *sheet =
        deploying(context, {homeFolder(QStringLiteral("Sites/portfolio")), QStringLiteral("portfolio"), 12, 48000},
                  DeployStage::publishing());
    if (auto *deploy = qobject_cast<DeploySheet *>(sheet))
        deploy->flow()->setDestination(PlatformConfig(QStringLiteral("http://127.0.0.2:8787")));
    context.state.setConfig(PlatformConfig(QStringLiteral("http://127.0.0.3:8787")));
    return sheet;
}

// success() leaves the config untouched, so the only host change the open sheet sees is the last
// line. With noBrowser, the note is shown directly by its object name; if no such child exists,
// nothing changes.
QWidget *successElsewhere(GalleryContext &context, bool noBrowser)
{
    QWidget *sheet = success(context,
                             DeployResponse{.ok = true,
                                            .site = QStringLiteral("portfolio"),
                                            .url = QStringLiteral("http://portfolio.127.0.0.2:8787"),
                                            .bytes = 48000,
                                            .files = 12},
                             false);
    if (auto *deploy = qobject_cast<DeploySheet *>(sheet)) {
        deploy->flow()->setDestination(PlatformConfig(QStringLiteral("http://127.0.0.2:8787")));
        if (noBrowser) {
            if (auto *note = deploy->findChild<QWidget *>(QStringLiteral("noBrowserNote")))
                note->show();
        }
    }
    context.state.setConfig(PlatformConfig(QStringLiteral("http://127.0.0.3:8787")));
    return sheet;
}

// The folder, name and counts are fixed at 12 files and 48000 bytes, so only the message differs
// between failure pictures.
QWidget *failure(GalleryContext &context, const QString &message)
{
    fixedClock();
    const QSharedPointer<DeployFlow> flow =
        makeFlow({homeFolder(QStringLiteral("Sites/portfolio")), QStringLiteral("portfolio"), 12, 48000});
    flow->setPhase(DeployFlow::Phase::failure(message));
    return new DeploySheet(context.state, flow);
}

// A deploy that failed after the app moved to another host: the failure names where it went.
QWidget *failureElsewhere(GalleryContext &context, const QString &message)
{
    // The steps run in the same order as in deployingElsewhere: the destination is set on the flow
    // first, and the app's config moves after the sheet exists.
    QWidget *sheet = failure(context, message);
    if (auto *deploy = qobject_cast<DeploySheet *>(sheet))
        deploy->flow()->setDestination(PlatformConfig(QStringLiteral("http://127.0.0.2:8787")));
    context.state.setConfig(PlatformConfig(QStringLiteral("http://127.0.0.3:8787")));
    return sheet;
}

// The collaboration sheets read the folder map; the pictures use one of their own in a throw-away
// home, put back once the picture's sheet has been shown.
void withFolderMap(const QString &site, const QString &relativeFolder)
{
    // One directory is created on first use, shared by every picture that calls this, and removed
    // when the program exits.
    static QTemporaryDir home;
    const QByteArray previous = qgetenv("HOME");
    // HOME is switched before saveFolder, so homeFolder resolves inside the temporary directory
    // and the folder map is written there.
    qputenv("HOME", QFile::encodeName(home.path()));
    PlatformClient::saveFolder(site, homeFolder(relativeFolder));
    // HOME is restored on the next turn of the event loop, which main's wait after show provides.
    // The sheet must therefore be constructed before control returns to the loop, so that it reads
    // the throw-away map.
    QTimer::singleShot(0, [previous] { qputenv("HOME", previous); });
}

// The fields are filled by position. With no counterpart and no file list, the picture is
// "conflict-waiting". An empty list, as in "conflict-resolved", is a different state from no list
// at all.
struct Conflict
{
    QString site;
    std::optional<QString> counterpart;
    std::optional<QStringList> files;
    bool copied = false;
    // git's complaint when "Keep <name>’s" is pressed and fails.
    std::optional<QString> keepFailure = std::nullopt;
    // That keep settled the merge before its publish failed.
    bool settled = false;
};

QWidget *conflict(GalleryContext &context, const Conflict &c)
{
    fixedClock();
    withFolderMap(c.site, QStringLiteral("Projects/") + c.site);
    SheetServices &services = SheetServices::current();
    // The values are copied into the lambdas because c refers to a temporary, while the services
    // keep the lambdas after this function returns.
    const std::optional<QString> counterpart = c.counterpart;
    services.mergeCounterpart = [counterpart](QString) -> QCoro::Task<std::optional<QString>> {
        co_return counterpart;
    };
    const std::optional<QStringList> files = c.files;
    services.unresolvedFiles = [files](QString) -> QCoro::Task<std::optional<QStringList>> { co_return files; };
    // Refreshing is a no-op, so nothing outside the picture runs when the sheet asks for fresh
    // states.
    services.refreshCollabStates = [](AppState &) -> QCoro::Task<> { co_return; };
    context.state.setSites({site(c.site)});
    const std::optional<QString> keepFailure = c.keepFailure;
    const bool settled = c.settled;
    // The lambda returns true only when no keep failure is given. With a failure it sets the
    // collab error, and if the merge also settled it records the keep for that name as
    // unpublished. So "conflict-keep-failed" gets only the error, and "conflict-publish-refused"
    // gets the error plus the unpublished keep.
    services.resolveConflictTaking = [keepFailure, settled](AppState &state, bool mine,
                                                            QString name) -> QCoro::Task<bool> {
        if (keepFailure)
            state.setCollabError(*keepFailure);
        if (keepFailure && settled)
            state.setUnpublishedKeeps({{name, mine}});
        co_return !keepFailure;
    };
    auto *sheet = new ConflictSheet(context.state, c.site);
    // The buttons are clicked on the constructed sheet before it is shown, so the picture captures
    // the state after the click.
    if (c.copied)
        sheet->findChild<QAbstractButton *>(QStringLiteral("copyButton"))->click();
    // This click runs the resolveConflictTaking lambda installed above.
    if (c.keepFailure)
        sheet->findChild<QAbstractButton *>(QStringLiteral("keepTheirsButton"))->click();
    return sheet;
}

// A single site is given the needsAttention state with the detail text, and its folder map entry
// sits under Projects/<name>.
QWidget *attention(GalleryContext &context, const QString &name, const QString &detail, bool copied)
{
    fixedClock();
    withFolderMap(name, QStringLiteral("Projects/") + name);
    context.state.setSites({site(name)});
    context.state.setCollabStates({{name, CollabState::needsAttention(detail)}});
    auto *sheet = new AttentionSheet(context.state, name);
    if (copied)
        sheet->findChild<QAbstractButton *>(QStringLiteral("copyButton"))->click();
    return sheet;
}

// ok is always true here; skipped carries the count of skipped files.
DeployResponse response(const QString &site, const QString &url, qint64 files, qint64 bytes, qint64 skipped)
{
    DeployResponse r;
    r.ok = true;
    r.site = site;
    r.url = url;
    r.files = files;
    r.bytes = bytes;
    r.skipped = skipped;
    return r;
}

// The message mixes markup, an ampersand, a query string and one long unbroken run, so it tests
// both escaping and line wrapping.
const QString hostileMessage =
    QStringLiteral("The platform host refused the archive: <b>413 Payload Too Large</b> & more — "
                   "https://sites.example/api/deploy?site=portfolio&token=redacted-and-then-a-very-long-unbroken-"
                   "identifier-0123456789abcdef0123456789abcdef0123456789abcdef was the request.");

// The tallest states: more than a screen holds, so the sheets' middles scroll or cut.
QStringList manyLongPaths()
{
    // There are 120 paths, with i from 0 to 119.
    QStringList paths;
    for (int i = 0; i < 120; ++i) {
        // i is padded to three digits, so 7 gives "content/posts/2025/007/", which is 23
        // characters. Six 20-character segments bring it to 143, which is then cut to 139,
        // possibly mid-segment. Adding "/index.html" makes 150 characters.
        QString path = QStringLiteral("content/posts/2025/%1/").arg(i, 3, 10, QLatin1Char('0'));
        while (path.size() < 139)
            path += QStringLiteral("a-long-section-name/");
        paths.append(path.left(139) + QStringLiteral("/index.html"));
    }
    return paths;
}

QString repeated(const QString &word, qsizetype length)
{
    QString text;
    // Words are joined by single spaces until the text reaches at least the length, then cut to
    // exactly that length. repeated("WWWWWWW", 60) reaches 63 after eight words, so it ends with
    // four W's. A length of zero or less gives an empty string.
    while (text.size() < length)
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    return text.left(length);
}

// More lines and characters than the kit shows of a host's message.
QString longestMessage()
{
    QStringList lines;
    // There are 30 lines, each "upload i refused: " followed by 60 characters of W runs, joined
    // with newlines.
    for (int i = 0; i < 30; ++i)
        lines.append(QStringLiteral("upload %1 refused: ").arg(i) + repeated(QStringLiteral("WWWWWWW"), 60));
    return lines.join(u'\n');
}

// Each entry gives a name, a function that builds the widget, and a size. An empty size makes main
// fit the widget to its contents.
const GalleryRegistration registration({
    {QStringLiteral("deploy-confirm-new"),
     [](GalleryContext &c) {
         return confirm(c, {homeFolder(QStringLiteral("Sites/portfolio")), QStringLiteral("portfolio"), 12, 3000});
     },
     {}},
    {QStringLiteral("deploy-confirm-list-not-arrived"),
     [](GalleryContext &c) {
         // This matches confirm except that setSites is never called, so the state holds no site
         // list.
         fixedClock();
         c.state.setConfig(PlatformConfig(QStringLiteral("https://sites.example")));
         return new DeploySheet(c.state, makeFlow({homeFolder(QStringLiteral("Sites/portfolio")),
                                                   QStringLiteral("portfolio"), 12, 3000}));
     },
     {}},
    {QStringLiteral("deploy-confirm-replaces-scanning"),
     [](GalleryContext &c) {
         return confirm(c, {homeFolder(QStringLiteral("Sites/blog")), QStringLiteral("blog"), {}, {}});
     },
     {}},
    {QStringLiteral("deploy-confirm-empty-name"),
     [](GalleryContext &c) {
         // The name is empty and the folder name is nothing but punctuation.
         return confirm(c, {QStringLiteral("/srv/www/!!!"), QString(), 1, 512});
     },
     {}},
    {QStringLiteral("deploy-confirm-reserved"),
     [](GalleryContext &c) {
         return confirm(c, {QStringLiteral("/srv/www/api"), QStringLiteral("api"), 3, 1200});
     },
     {}},
    {QStringLiteral("deploy-confirm-invalid"),
     [](GalleryContext &c) {
         return confirm(c, {homeFolder(QStringLiteral("Sites/My Site")), QStringLiteral("My Site"), 128, 3400000});
     },
     {}},
    {QStringLiteral("deploy-confirm-hostile"),
     [](GalleryContext &c) {
         return confirm(c, {homeFolder(QStringLiteral("Documents/Client work/2025/") + hostileFolder), longName, 123456,
                            987654321});
     },
     {}},
    {QStringLiteral("deploy-confirm-typed-while-open"),
     [](GalleryContext &c) {
         // static_cast holds because confirm always returns a DeploySheet.
         auto *sheet = static_cast<DeploySheet *>(
             confirm(c, {homeFolder(QStringLiteral("Sites/blog")), QStringLiteral("blog"), 2, 3000}));
         // The name typed once the sheet shows: the status block changes size in the open sheet.
         const QSharedPointer<DeployFlow> flow = sheet->flow();
         // The sheet is the timer's context, so the name change is dropped if the sheet is deleted
         // first. With zero delay it runs after show, during main's wait.
         QTimer::singleShot(0, sheet, [flow] { flow->setSiteName(longName); });
         return sheet;
     },
     {}},
    {QStringLiteral("deploy-deploying-packing"),
     [](GalleryContext &c) {
         return deploying(c, {homeFolder(QStringLiteral("Sites/portfolio")), QStringLiteral("portfolio"), {}, {}},
                          DeployStage::packing());
     },
     {}},
    {QStringLiteral("deploy-deploying-uploading"),
     [](GalleryContext &c) {
         return deploying(c, {homeFolder(QStringLiteral("Sites/portfolio")), QStringLiteral("portfolio"), 40, 3000},
                          DeployStage::uploading(0.5));
     },
     {}},
    {QStringLiteral("deploy-deploying-publishing"),
     [](GalleryContext &c) {
         return deploying(c, {homeFolder(QStringLiteral("Sites/portfolio")), QStringLiteral("portfolio"), 1, 512},
                          DeployStage::publishing());
     },
     {}},
    {QStringLiteral("deploy-deploying-hostile"),
     [](GalleryContext &c) {
         return deploying(c, {homeFolder(hostileFolder), longName, 123456, 987654321}, DeployStage::uploading(0.29));
     },
     {}},
    {QStringLiteral("deploy-success"),
     [](GalleryContext &c) {
         return success(
             c,
             response(QStringLiteral("portfolio"), QStringLiteral("https://portfolio.sites.example"), 12, 1200000, 0),
             true);
     },
     {}},
    {QStringLiteral("deploy-success-link-not-saved"),
     [](GalleryContext &c) {
         return success(
             c,
             response(QStringLiteral("portfolio"), QStringLiteral("https://portfolio.sites.example"), 12, 1200000, 0),
             true, QStringLiteral("/home/ada/.config/ov/config.json: Read-only file system"));
     },
     {}},
    {QStringLiteral("deploy-success-hostile"),
     [](GalleryContext &c) {
         return success(
             c,
             response(longName,
                      QStringLiteral("https://") + longName + QStringLiteral(".sites.example/<b>path</b>?a=1&b=2"), 1,
                      512, 2),
             false);
     },
     {}},
    {QStringLiteral("deploy-deploying-other-host"), deployingElsewhere, {}},
    {QStringLiteral("deploy-success-other-host"), [](GalleryContext &c) { return successElsewhere(c, false); }, {}},
    {QStringLiteral("deploy-success-no-browser"), [](GalleryContext &c) { return successElsewhere(c, true); }, {}},
    {QStringLiteral("deploy-failure-other-host"),
     [](GalleryContext &c) { return failureElsewhere(c, QStringLiteral("The request timed out.")); },
     {}},
    {QStringLiteral("deploy-publish-failure-other-host"),
     [](GalleryContext &c) {
         return failureElsewhere(c, QStringLiteral("To http://127.0.0.2:8787/git/portfolio\n ! [remote rejected] main "
                                                   "-> main (pre-receive hook declined)\nerror: failed to push some "
                                                   "refs to 'http://127.0.0.2:8787/git/portfolio'"));
     },
     {}},
    {QStringLiteral("deploy-failure"),
     [](GalleryContext &c) { return failure(c, QStringLiteral("archive too large")); },
     {}},
    {QStringLiteral("deploy-failure-hostile"), [](GalleryContext &c) { return failure(c, hostileMessage); }, {}},
    {QStringLiteral("deploy-failure-longest"), [](GalleryContext &c) { return failure(c, longestMessage()); }, {}},
    {QStringLiteral("deploy-success-long-site"),
     [](GalleryContext &c) {
         return success(c,
                        response(repeated(QStringLiteral("Alexandria"), 1000),
                                 QStringLiteral("https://portfolio.sites.example"), 12, 1200000, 0),
                        false);
     },
     {}},
    {QStringLiteral("conflict-waiting"),
     [](GalleryContext &c) {
         // No counterpart and no file list yet.
         return conflict(c, {QStringLiteral("blog"), std::nullopt, std::nullopt});
     },
     {}},
    {QStringLiteral("conflict-files"),
     [](GalleryContext &c) {
         return conflict(c, {QStringLiteral("blog"), QStringLiteral("James"),
                             QStringList{QStringLiteral("index.html"), QStringLiteral("styles/main.css")}});
     },
     {}},
    {QStringLiteral("conflict-copied"),
     [](GalleryContext &c) {
         return conflict(
             c, {QStringLiteral("blog"), QStringLiteral("Ann"), QStringList{QStringLiteral("index.html")}, true});
     },
     {}},
    {QStringLiteral("conflict-resolved"),
     [](GalleryContext &c) {
         // An empty file list, as opposed to no list.
         return conflict(c, {QStringLiteral("blog"), QStringLiteral("Ann"), QStringList()});
     },
     {}},
    {QStringLiteral("conflict-hostile"),
     [](GalleryContext &c) {
         return conflict(
             c, {longName, QStringLiteral("R&D <b>Team</b> of Alexandria-Constantinople-Thessaloniki"),
                 QStringList{QStringLiteral("content/posts/2025/05/a-rather-long-post-title-that-keeps-going-and-going/"
                                            "index.html"),
                             QStringLiteral("<script>alert(1)</script>.html")}});
     },
     {}},
    {QStringLiteral("conflict-keep-failed"),
     [](GalleryContext &c) {
         // The keep fails and leaves the merge unsettled, so the error is shown with no
         // unpublished keep.
         return conflict(c, {QStringLiteral("blog"), QStringLiteral("Sam Lee"),
                             QStringList{QStringLiteral("index.html"), QStringLiteral("notes.html")}, false,
                             QStringLiteral("fatal: unable to access 'https://platform.example.com/git/blog/': Could "
                                            "not resolve host: platform.example.com\n")});
     },
     {}},
    {QStringLiteral("conflict-publish-refused"),
     [](GalleryContext &c) {
         return conflict(c, {QStringLiteral("blog"), QStringLiteral("Sam Lee"),
                             QStringList{QStringLiteral("index.html"), QStringLiteral("notes.html")}, false,
                             QStringLiteral("error: RPC failed; HTTP 403 curl 22 The requested URL returned error: "
                                            "403\nfatal: the remote end hung up unexpectedly\n"),
                             true});
     },
     {}},
    {QStringLiteral("conflict-many-files"),
     [](GalleryContext &c) {
         return conflict(c, {QStringLiteral("blog"), QStringLiteral("James"), manyLongPaths()});
     },
     {}},
    {QStringLiteral("conflict-long-teammate"),
     [](GalleryContext &c) {
         // Only the first five long paths are used, so the teammate's 1000-character name is the
         // part that stretches the sheet.
         return conflict(
             c, {QStringLiteral("blog"), repeated(QStringLiteral("Alexandria"), 1000), manyLongPaths().mid(0, 5)});
     },
     {}},
    {QStringLiteral("attention"),
     [](GalleryContext &c) {
         return attention(c, QStringLiteral("blog"), QStringLiteral("the folder is not on a branch (detached state)"),
                          false);
     },
     {}},
    {QStringLiteral("attention-copied-hostile"),
     [](GalleryContext &c) {
         return attention(c, longName, QStringLiteral("the folder is on branch “<b>feature/x</b> & more”, not main"),
                          true);
     },
     {}},
    {QStringLiteral("attention-long-branch"),
     [](GalleryContext &c) {
         // The branch name contains 1217 W's.
         return attention(c, QStringLiteral("blog"),
                          QStringLiteral("the folder is on branch “feature/%1”, not main").arg(QString(1217, u'W')),
                          false);
     },
     {}},
    {QStringLiteral("attention-copy-cut-short"),
     [](GalleryContext &c) { return attention(c, QStringLiteral("blog"), CopyJournal::waitingText(), false); },
     {}},
    {QStringLiteral("git-install"), [](GalleryContext &c) { return new GitInstallSheet(c.state); }, {}},
});

} // namespace
