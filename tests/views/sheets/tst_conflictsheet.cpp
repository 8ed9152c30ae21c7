#include "tst_sheet_fixture.h"

#include "CollabPrompts.h"
#include "ConflictSheet.h"
#include "FileListView.h"
#include "SheetServices.h"
#include "SheetTexts.h"
#include "SymbolView.h"
#include "WrapLabel.h"

#include <QClipboard>
#include <QCoro/QCoroSignal>
#include <QGuiApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace CollabFlowFixture;

Q_DECLARE_METATYPE(CollabState)

// Holds a fake resolution until the test opens it.
class Gate : public QObject
{
    Q_OBJECT
signals:
    void opened();
};

namespace {

// The engine and state calls of the sheet, answered from a script and counted.
struct FakeEngine
{
    std::optional<QString> counterpart;
    QList<std::optional<QStringList>> listings; // answered in order; the last one repeats
    int listingCalls = 0;
    int counterpartCalls = 0;
    int refreshCalls = 0;
    QList<std::pair<bool, QString>> resolutions;
    bool resolutionSucceeds = true;
    // What a failed resolution leaves in the state's collabError, as the state object does.
    QString failureText = QStringLiteral("error: path 'notes.html' does not have their version");
    // While set, a resolution waits until the gate opens.
    QPointer<Gate> gate;
    // What a refresh of the states finds, when set.
    std::optional<AppState::CollabStates> statesAfterRefresh;
    // A failed resolution settled the merge before its publish failed, as the state records it.
    bool settlesBeforeFailing = false;

    void install(AppState &state)
    {
        SheetServices &services = SheetServices::current();
        services.mergeCounterpart = [this](QString) -> QCoro::Task<std::optional<QString>> {
            ++counterpartCalls;
            co_return counterpart;
        };
        services.unresolvedFiles = [this](QString) -> QCoro::Task<std::optional<QStringList>> {
            ++listingCalls;
            if (listings.isEmpty())
                co_return QStringList();
            co_return listings.size() > 1 ? listings.takeFirst() : listings.first();
        };
        AppState *target = &state;
        services.refreshCollabStates = [this, target](AppState &) -> QCoro::Task<> {
            ++refreshCalls;
            if (statesAfterRefresh)
                target->setCollabStates(*statesAfterRefresh);
            co_return;
        };
        services.resolveConflictTaking = [this, target](AppState &, bool mine, QString site) -> QCoro::Task<bool> {
            resolutions.append({mine, site});
            // Marked busy at the start, as the state object does.
            target->insertCollabBusy(site);
            if (gate)
                co_await qCoro(gate.data(), &Gate::opened);
            if (!resolutionSucceeds)
                target->setCollabError(failureText);
            AppState::KeptSides keeps = target->unpublishedKeeps();
            if (!resolutionSucceeds && settlesBeforeFailing)
                keeps.insert(site, mine);
            else
                keeps.remove(site);
            target->setUnpublishedKeeps(keeps);
            target->removeCollabBusy(site);
            co_return resolutionSucceeds;
        };
    }
};

const QString blog = QStringLiteral("blog");

QTimer *timer(QWidget *sheet, const char *name)
{
    return sheet->findChild<QTimer *>(QString::fromLatin1(name));
}

// Lets a wait of the sheet end now, after checking it was armed for the expected time.
void fire(QTimer *t, int expectedMs)
{
    QVERIFY(t->isActive());
    QCOMPARE(t->interval(), expectedMs);
    t->stop();
    QMetaObject::invokeMethod(t, "timeout");
}

QStringList shownFiles(ConflictSheet &sheet)
{
    auto *list = sheet.findChild<FileListView *>(QStringLiteral("fileList"));
    return list->isVisible() ? list->paths() : QStringList();
}

QString titleOf(ConflictSheet &sheet)
{
    return sheet.findChild<WrapLabel *>(QStringLiteral("title"))->text();
}

// The reason for a failed keep as the sheet shows it; empty while none shows.
QString keepErrorShown(ConflictSheet &sheet)
{
    auto *area = sheet.findChild<QWidget *>(QStringLiteral("keepErrorArea"));
    return area->isVisible() ? sheet.findChild<WrapLabel *>(QStringLiteral("keepError"))->text() : QString();
}

QPushButton *button(ConflictSheet &sheet, const char *name)
{
    return sheet.findChild<QPushButton *>(QString::fromLatin1(name));
}

// What the sheet says about a keep that settled the merge and could not publish it; empty while
// that is not shown.
QString keptShown(ConflictSheet &sheet)
{
    auto *text = sheet.findChild<WrapLabel *>(QStringLiteral("keptText"));
    return text->isVisible() ? text->text() : QString();
}

// After such a keep, only publishing the kept side again is offered.
void onlyPublishingOffered(ConflictSheet &sheet)
{
    QVERIFY(button(sheet, "publishAgainButton")->isVisible());
    QVERIFY(button(sheet, "publishAgainButton")->isEnabled());
    QCOMPARE(button(sheet, "publishAgainButton")->text(), QStringLiteral("Publish again"));
    QVERIFY(!button(sheet, "keepMineButton")->isVisible());
    QVERIFY(!button(sheet, "keepTheirsButton")->isVisible());
    QVERIFY(!button(sheet, "copyButton")->isVisible());
    QCOMPARE(shownFiles(sheet), QStringList());
    QCOMPARE(titleOf(sheet), QStringLiteral("Not published yet"));
}

} // namespace

class TestConflictSheet : public QObject
{
    Q_OBJECT

private:
    SheetFixture::States m_s;
    FakeEngine m_engine;
    QString m_folder;

    std::unique_ptr<ConflictSheet> open()
    {
        m_s.state->setConflictTarget(blog);
        auto sheet = std::make_unique<ConflictSheet>(*m_s.state, blog);
        sheet->show();
        return sheet;
    }

private slots:
    void init()
    {
        m_s.start();
        m_s.state->setSites({AppStateFixture::site(blog)});
        m_engine = FakeEngine();
        m_engine.install(*m_s.state);
        m_folder = QDir(QDir::homePath()).filePath(QStringLiteral("Projects/blog"));
        PlatformClient::saveFolder(blog, m_folder);
    }
    void cleanup() { m_s.stop(); }

    void possessives_data()
    {
        QTest::addColumn<std::optional<QString>>("counterpart");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("keepText"); // the button's text, with '&' doubled
        QTest::newRow("no teammate") << std::optional<QString>() << "Your changes overlap"
                                     << "Keep theirs";
        QTest::newRow("lower-case s") << std::optional<QString>(QStringLiteral("James"))
                                      << "Your change overlaps with James’"
                                      << "Keep James’";
        QTest::newRow("upper-case S") << std::optional<QString>(QStringLiteral("JAMES"))
                                      << "Your change overlaps with JAMES’s"
                                      << "Keep JAMES’s";
        QTest::newRow("other letter") << std::optional<QString>(QStringLiteral("Ann"))
                                      << "Your change overlaps with Ann’s"
                                      << "Keep Ann’s";
        QTest::newRow("ampersand is no mnemonic")
            << std::optional<QString>(QStringLiteral("R&D")) << "Your change overlaps with R&D’s"
            << "Keep R&&D’s";
    }
    void possessives()
    {
        QFETCH(std::optional<QString>, counterpart);
        QFETCH(QString, title);
        QFETCH(QString, keepText);
        m_engine.counterpart = counterpart;
        m_engine.listings = {QStringList{QStringLiteral("a")}};
        auto sheet = open();
        QCOMPARE(titleOf(*sheet), title);
        QCOMPARE(button(*sheet, "keepTheirsButton")->text(), keepText);
        QCOMPARE(m_engine.counterpartCalls, 1);
        // Asked once per opening, not at every poll.
        fire(timer(sheet.get(), "pollTimer"), 2000);
        QCOMPARE(m_engine.counterpartCalls, 1);
        QCOMPARE(m_engine.listingCalls, 2);
    }

    // Unresolved → fewer → none: the resolved look, one refresh of the states, then the sheet closes.
    void pollUntilResolved()
    {
        m_engine.listings = {QStringList{QStringLiteral("a"), QStringLiteral("b")}, QStringList{QStringLiteral("a")},
                             QStringList()};
        auto sheet = open();
        QSignalSpy target(m_s.state.get(), &AppState::conflictTargetChanged);
        QCOMPARE(shownFiles(*sheet), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
        QVERIFY(sheet->findChild<QWidget *>(QStringLiteral("explanation"))->isVisible());

        fire(timer(sheet.get(), "pollTimer"), 2000);
        QCOMPARE(shownFiles(*sheet), QStringList{QStringLiteral("a")});
        QCOMPARE(m_engine.refreshCalls, 0);

        fire(timer(sheet.get(), "pollTimer"), 2000);
        QVERIFY(sheet->resolvedSeen());
        QCOMPARE(titleOf(*sheet), QStringLiteral("Conflict resolved"));
        QCOMPARE(sheet->findChild<SymbolView *>(QStringLiteral("headerSymbol"))->symbolName(),
                 QStringLiteral("checkmark.circle.fill"));
        QVERIFY(sheet->findChild<QWidget *>(QStringLiteral("publishedText"))->isVisible());
        QVERIFY(!sheet->findChild<QWidget *>(QStringLiteral("explanation"))->isVisible());
        QCOMPARE(m_engine.refreshCalls, 1);
        // The files are kept (hidden by the resolved look), and the poll has stopped.
        QCOMPARE(sheet->files(), QStringList{QStringLiteral("a")});
        QVERIFY(!timer(sheet.get(), "pollTimer")->isActive());

        QVERIFY(sheet->isVisible());
        fire(timer(sheet.get(), "closeTimer"), 2500);
        QVERIFY(!sheet->isVisible());
        QVERIFY(!m_s.state->conflictTarget().has_value());
        QCOMPARE(target.count(), 1);
    }

    // A git listing that fails is no resolution: the sheet stays as it was and asks again.
    void failedListingKeepsPolling()
    {
        m_engine.listings = {QStringList{QStringLiteral("a")}, std::nullopt, QStringList{QStringLiteral("a")}};
        auto sheet = open();
        fire(timer(sheet.get(), "pollTimer"), 2000);
        QVERIFY(!sheet->resolvedSeen());
        QCOMPARE(shownFiles(*sheet), QStringList{QStringLiteral("a")});
        QCOMPARE(m_engine.refreshCalls, 0);
        fire(timer(sheet.get(), "pollTimer"), 2000);
        QCOMPARE(m_engine.listingCalls, 3);
        QVERIFY(sheet->isVisible());
    }

    void keepButtons_data()
    {
        QTest::addColumn<QString>("buttonName");
        QTest::addColumn<bool>("mine");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("keep mine") << "keepMineButton" << true << true;
        QTest::newRow("keep theirs") << "keepTheirsButton" << false << true;
        QTest::newRow("a failed resolution") << "keepMineButton" << true << false;
    }
    void keepButtons()
    {
        QFETCH(QString, buttonName);
        QFETCH(bool, mine);
        QFETCH(bool, succeeds);
        m_engine.listings = {QStringList{QStringLiteral("a")}, QStringList()};
        m_engine.resolutionSucceeds = succeeds;
        auto sheet = open();
        button(*sheet, qPrintable(buttonName))->click();
        QCOMPARE(m_engine.resolutions, (QList<std::pair<bool, QString>>{{mine, blog}}));
        if (!succeeds) {
            // Still the conflict, buttons usable again, and the reason in the sheet.
            QVERIFY(!sheet->resolvedSeen());
            QCOMPARE(titleOf(*sheet), QStringLiteral("Your changes overlap"));
            QVERIFY(button(*sheet, "keepMineButton")->isEnabled());
            QVERIFY(!timer(sheet.get(), "closeTimer")->isActive());
            QCOMPARE(keepErrorShown(*sheet), m_engine.failureText);
            return;
        }
        QCOMPARE(keepErrorShown(*sheet), QString());
        QVERIFY(sheet->resolvedSeen());
        QCOMPARE(titleOf(*sheet), QStringLiteral("Conflict resolved"));
        // The poll that then finds nothing does not refresh a second time.
        fire(timer(sheet.get(), "pollTimer"), 2000);
        QCOMPARE(m_engine.refreshCalls, 0);
        fire(timer(sheet.get(), "closeTimer"), 1200);
        QVERIFY(!sheet->isVisible());
        QVERIFY(!m_s.state->conflictTarget().has_value());
    }

    // A failed keep says why in the open sheet, not in an alert behind it; trying the other side
    // clears the old reason. Closed before the keep ends, the reason is left for the main window.
    void failedKeepShowsItsReasonInTheSheet()
    {
        m_engine.counterpart = QStringLiteral("Sam Lee");
        m_engine.listings = {QStringList{QStringLiteral("index.html"), QStringLiteral("notes.html")}};
        m_engine.resolutionSucceeds = false;
        Gate gate;
        m_engine.gate = &gate;
        auto sheet = open();
        QTRY_COMPARE(shownFiles(*sheet).size(), 2);
        button(*sheet, "keepTheirsButton")->click();
        emit gate.opened();
        QTRY_COMPARE(keepErrorShown(*sheet), m_engine.failureText);
        QVERIFY(!m_s.state->collabError().has_value());
        QVERIFY(!sheet->resolvedSeen());
        QCOMPARE(titleOf(*sheet), QStringLiteral("Your change overlaps with Sam Lee’s"));
        QCOMPARE(shownFiles(*sheet).size(), 2);
        QVERIFY(!timer(sheet.get(), "closeTimer")->isActive());

        button(*sheet, "keepMineButton")->click();
        QCOMPARE(keepErrorShown(*sheet), QString());
        m_engine.resolutionSucceeds = true;
        emit gate.opened();
        QTRY_VERIFY(sheet->resolvedSeen());
        QCOMPARE(keepErrorShown(*sheet), QString());

        auto second = open();
        m_engine.resolutionSucceeds = false;
        button(*second, "keepTheirsButton")->click();
        second->reject();
        emit gate.opened();
        QTRY_COMPARE(m_s.state->collabError(), std::optional<QString>(m_engine.failureText));
    }

    // A keep concludes the merge and then publishes: while it runs, the poll finds nothing unresolved,
    // which says nothing about how the keep ends. A publish that fails leaves the conflict in view with
    // its reason until the user closes the sheet, unless a merge is still in progress and settled.
    // A keep concludes the merge and then publishes: while it runs, the poll finds nothing unresolved,
    // which says nothing about how the keep ends. A publish that fails leaves its reason in view until
    // the user closes the sheet, unless a merge is still in progress and settled. A keep that settled
    // the merge offers only publishing the side it kept.
    void keepWhosePublishFails_data()
    {
        QTest::addColumn<CollabState>("stateAfter");
        QTest::addColumn<bool>("settled"); // the keep concluded the merge
        QTest::addColumn<bool>("mine");    // the side pressed
        QTest::addColumn<bool>("settles"); // the sheet then turns to resolved
        QTest::newRow("theirs kept, publish refused") << CollabState::upToDate() << true << false << false;
        QTest::newRow("mine kept, publish refused") << CollabState::upToDate() << true << true << false;
        QTest::newRow("keep failed, conflict still there")
            << CollabState::conflict({QStringLiteral("index.html")}) << false << false << false;
        QTest::newRow("merge still in progress, fixed by hand") << CollabState::resolved() << false << false << true;
    }
    void keepWhosePublishFails()
    {
        QFETCH(CollabState, stateAfter);
        QFETCH(bool, settled);
        QFETCH(bool, mine);
        QFETCH(bool, settles);
        m_engine.counterpart = QStringLiteral("Sam Lee");
        m_engine.listings = {QStringList{QStringLiteral("index.html")}, QStringList()};
        m_engine.failureText =
            QStringLiteral("error: RPC failed; HTTP 403 curl 22 The requested URL returned error: 403");
        m_engine.resolutionSucceeds = false;
        m_engine.settlesBeforeFailing = settled;
        m_engine.statesAfterRefresh = AppState::CollabStates{{blog, stateAfter}};
        Gate gate;
        m_engine.gate = &gate;
        auto sheet = open();
        QCOMPARE(shownFiles(*sheet), QStringList{QStringLiteral("index.html")});
        button(*sheet, mine ? "keepMineButton" : "keepTheirsButton")->click();

        fire(timer(sheet.get(), "pollTimer"), 2000);
        QVERIFY(!sheet->resolvedSeen());
        QCOMPARE(m_engine.refreshCalls, 0);
        QVERIFY(!timer(sheet.get(), "closeTimer")->isActive());

        emit gate.opened();
        QTRY_COMPARE(keepErrorShown(*sheet), m_engine.failureText);
        QVERIFY(!m_s.state->collabError().has_value());
        QVERIFY(!sheet->resolvedSeen());
        QCOMPARE(sheet->findChild<SymbolView *>(QStringLiteral("headerSymbol"))->symbolName(),
                 QStringLiteral("arrow.triangle.merge"));
        QVERIFY(!timer(sheet.get(), "closeTimer")->isActive());
        if (settled) {
            QCOMPARE(sheet->keptSide(), std::optional<bool>(mine));
            QCOMPARE(
                keptShown(*sheet),
                mine ? QStringLiteral("You kept your version. It is merged in this folder, but publishing it failed.")
                     : QStringLiteral("You kept Sam Lee’s version. It is merged in this folder, but publishing it "
                                      "failed."));
            onlyPublishingOffered(*sheet);
        } else {
            QCOMPARE(keptShown(*sheet), QString());
            QCOMPARE(titleOf(*sheet), QStringLiteral("Your change overlaps with Sam Lee’s"));
            QVERIFY(button(*sheet, "keepMineButton")->isEnabled());
            QVERIFY(button(*sheet, "keepTheirsButton")->isEnabled());
            QVERIFY(!button(*sheet, "publishAgainButton")->isVisible());
        }

        // The next poll finds nothing unresolved and asks the states what is left.
        fire(timer(sheet.get(), "pollTimer"), 2000);
        QTRY_COMPARE(m_engine.refreshCalls, 1);
        QCOMPARE(sheet->resolvedSeen(), settles);
        if (settles) {
            fire(timer(sheet.get(), "closeTimer"), 2500);
            QVERIFY(!sheet->isVisible());
            return;
        }
        QCOMPARE(keepErrorShown(*sheet), m_engine.failureText);
        QVERIFY(!timer(sheet.get(), "closeTimer")->isActive());
        QVERIFY(!timer(sheet.get(), "pollTimer")->isActive());
        QVERIFY(sheet->isVisible());
        if (!settled)
            return;

        // Publishing again takes the side kept, and succeeds once the host takes pushes.
        onlyPublishingOffered(*sheet);
        m_engine.resolutionSucceeds = true;
        button(*sheet, "publishAgainButton")->click();
        emit gate.opened();
        QTRY_VERIFY(sheet->resolvedSeen());
        QCOMPARE(m_engine.resolutions, (QList<std::pair<bool, QString>>{{mine, blog}, {mine, blog}}));
        QCOMPARE(keepErrorShown(*sheet), QString());
        fire(timer(sheet.get(), "closeTimer"), 1200);
        QVERIFY(!sheet->isVisible());
    }

    // While a collaboration action runs for the site, neither keep button starts another merge.
    void keepButtonsWaitForTheSite()
    {
        m_engine.listings = {QStringList{QStringLiteral("a")}};
        Gate gate;
        m_engine.gate = &gate;
        auto sheet = open();
        QPushButton *mineButton = button(*sheet, "keepMineButton");
        QPushButton *theirsButton = button(*sheet, "keepTheirsButton");
        mineButton->click();
        QVERIFY(!mineButton->isEnabled());
        QVERIFY(!theirsButton->isEnabled());
        theirsButton->click();
        mineButton->click();
        QCOMPARE(m_engine.resolutions.size(), 1);
        emit gate.opened();
        QTRY_VERIFY(sheet->resolvedSeen());

        // Any other collaboration action of the site disables them too.
        m_s.state->insertCollabBusy(blog);
        QVERIFY(!mineButton->isEnabled());
        m_s.state->removeCollabBusy(blog);
        QVERIFY(mineButton->isEnabled());
    }

    void copyPrompt()
    {
        m_engine.counterpart = QStringLiteral("James");
        m_engine.listings = {QStringList{QStringLiteral("index.html"), QStringLiteral("a b.css")}};
        auto sheet = open();
        QPushButton *copy = button(*sheet, "copyButton");
        QCOMPARE(copy->text(), SheetTexts::copyPrompt());
        copy->click();
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 CollabPrompts::conflict(m_folder, {QStringLiteral("index.html"), QStringLiteral("a b.css")},
                                         QStringLiteral("James")));
        QCOMPARE(copy->text(), SheetTexts::promptCopied());
        fire(timer(sheet.get(), "copiedTimer"), 2000);
        QCOMPARE(copy->text(), SheetTexts::copyPrompt());
    }

    // Without a folder for the site nothing is asked of git, copied, or closed by itself.
    void noFolder()
    {
        QFile::remove(PlatformClient::configFilePath());
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        auto sheet = open();
        QCOMPARE(m_engine.counterpartCalls, 0);
        QCOMPARE(m_engine.listingCalls, 0);
        QCOMPARE(titleOf(*sheet), QStringLiteral("Your changes overlap"));
        button(*sheet, "copyButton")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QCOMPARE(button(*sheet, "copyButton")->text(), SheetTexts::copyPrompt());
        QVERIFY(!timer(sheet.get(), "pollTimer")->isActive());
        QVERIFY(sheet->isVisible());
    }

    // Esc in the waits before closing, and a resolution that returns after the sheet went: no
    // crash, the target cleared once.
    void closingDuringWaits_data()
    {
        QTest::addColumn<bool>("duringResolution");
        QTest::newRow("after the poll found nothing") << false;
        QTest::newRow("while a resolution runs") << true;
    }
    void closingDuringWaits()
    {
        QFETCH(bool, duringResolution);
        Gate gate;
        m_engine.listings = {duringResolution ? QStringList{QStringLiteral("a")} : QStringList()};
        if (duringResolution)
            m_engine.gate = &gate;
        auto sheet = open();
        QSignalSpy target(m_s.state.get(), &AppState::conflictTargetChanged);
        QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
        if (duringResolution)
            button(*sheet, "keepMineButton")->click();
        else
            QVERIFY(timer(sheet.get(), "closeTimer")->isActive());
        QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
        QVERIFY(!sheet->isVisible());
        QVERIFY(!m_s.state->conflictTarget().has_value());
        QCOMPARE(target.count(), 1);
        QVERIFY(!timer(sheet.get(), "closeTimer")->isActive());
        QVERIFY(!timer(sheet.get(), "pollTimer")->isActive());
        // The sheet goes away, then the resolution ends.
        sheet.reset();
        emit gate.opened();
        QTRY_VERIFY(m_s.state->collabBusy().isEmpty());
        QCOMPARE(target.count(), 1);
    }

    // The site leaving the list closes the sheet and clears the target.
    void siteGoneCloses()
    {
        m_engine.listings = {QStringList{QStringLiteral("a")}};
        auto sheet = open();
        m_s.state->setSites({AppStateFixture::site(QStringLiteral("other"))});
        QVERIFY(!sheet->isVisible());
        QVERIFY(!m_s.state->conflictTarget().has_value());
        QVERIFY(!timer(sheet.get(), "pollTimer")->isActive());
    }

    // The real engine and state: a teammate's change conflicts in a linked folder; fixing the file by
    // hand turns the sheet to resolved, and the state finishes and publishes the merge.
    void realFolderSettles()
    {
        m_s.state.reset();
        SheetServices::reset();
        World world;
        QVERIFY(world.start());
        AppState &state = *world.state;
        const QString folder = world.linkedClone(blog, {{"index.html", "v1"}});
        QVERIFY(!folder.isEmpty());
        // The host lists the site too, so the refreshes keep it.
        world.host.addSite(blog, {{QStringLiteral("collab"), QJsonObject{{QStringLiteral("enabled"), true}}}});
        state.setSites({collabSite(blog)});
        QVERIFY(await(world.backend.pushAsTeammate(blog, {{"index.html", "theirs"}})));
        QVERIFY(writeFile(folder, QStringLiteral("index.html"), "mine"));
        QCOMPARE(await(CollabEngine::update(folder, world.config(), me())).kind,
                 CollabEngine::SyncOutcome::Kind::conflicted);

        state.setConflictTarget(blog);
        ConflictSheet sheet(state, blog);
        sheet.show();
        QTRY_COMPARE_WITH_TIMEOUT(shownFiles(sheet), QStringList{QStringLiteral("index.html")}, 20000);
        QVERIFY(titleOf(sheet).startsWith(QStringLiteral("Your change overlaps with ")));

        QVERIFY(writeFile(folder, QStringLiteral("index.html"), "both"));
        QCOMPARE(git(folder, {QStringLiteral("add"), QStringLiteral("index.html")}).code, 0);
        fire(timer(&sheet, "pollTimer"), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(sheet.resolvedSeen(), 20000);
        // The states are refreshed before the pause that ends the sheet.
        QTRY_VERIFY_WITH_TIMEOUT(timer(&sheet, "closeTimer")->isActive(), 20000);
        fire(timer(&sheet, "closeTimer"), 2500);
        QVERIFY(!sheet.isVisible());
        QVERIFY(!state.conflictTarget().has_value());
        // That refresh started the state's finish of the merge: after its pause it publishes.
        QTRY_COMPARE_WITH_TIMEOUT(world.harness.sleeper->pendingCount(), 1, 20000);
        world.harness.sleeper->advance();
        QTRY_COMPARE_WITH_TIMEOUT(world.publishedFile(blog, QStringLiteral("index.html")), QByteArray("both"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(state.collabBusy().isEmpty(), 20000);
    }

    // The real engine and state against a host that refuses the push: the keep's failure stays in the
    // sheet with git's text, and keeping again once the host takes pushes publishes the merge.
    void realKeepWhosePushIsRefused()
    {
        m_s.state.reset();
        SheetServices::reset();
        World world;
        QVERIFY(world.start());
        AppState &state = *world.state;
        const QString folder = world.linkedClone(blog, {{"index.html", "v1"}});
        QVERIFY(!folder.isEmpty());
        world.host.addSite(blog, {{QStringLiteral("collab"), QJsonObject{{QStringLiteral("enabled"), true}}}});
        state.setSites({collabSite(blog)});
        QVERIFY(await(world.backend.pushAsTeammate(blog, {{"index.html", "theirs"}})));
        QVERIFY(writeFile(folder, QStringLiteral("index.html"), "mine"));
        QCOMPARE(await(CollabEngine::update(folder, world.config(), me())).kind,
                 CollabEngine::SyncOutcome::Kind::conflicted);
        const QString teamHead = await(world.backend.head(blog));
        FakePlatformHost::Script refusal;
        refusal.method = "POST";
        refusal.status = 403;
        refusal.body = QByteArray("forbidden");
        refusal.contentType = "text/plain";
        const QString pushPath = QStringLiteral("/git/blog/git-receive-pack");
        world.host.setScript(pushPath, refusal);

        state.setConflictTarget(blog);
        ConflictSheet sheet(state, blog);
        sheet.show();
        QTRY_COMPARE_WITH_TIMEOUT(shownFiles(sheet), QStringList{QStringLiteral("index.html")}, 20000);
        button(sheet, "keepTheirsButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(keepErrorShown(sheet).contains(QStringLiteral("403")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(state.collabBusy().isEmpty(), 20000);
        // A poll after the keep finds nothing to settle and leaves the failure in view.
        if (timer(&sheet, "pollTimer")->isActive())
            fire(timer(&sheet, "pollTimer"), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!timer(&sheet, "pollTimer")->isActive(), 20000);
        QVERIFY(!sheet.resolvedSeen());
        // The sheet says which side was kept and offers only publishing it: "Keep mine" would have
        // published the teammate's side under the user's press.
        QVERIFY2(keptShown(sheet).startsWith(QStringLiteral("You kept ")) &&
                     keptShown(sheet).endsWith(QStringLiteral(" version. It is merged in this folder, but "
                                                              "publishing it failed.")) &&
                     !keptShown(sheet).startsWith(QStringLiteral("You kept your")),
                 qPrintable(keptShown(sheet)));
        onlyPublishingOffered(sheet);
        QVERIFY(!timer(&sheet, "closeTimer")->isActive());
        QVERIFY(sheet.isVisible());
        QVERIFY(!state.collabError().has_value());
        QCOMPARE(await(world.backend.head(blog)), teamHead);
        QCOMPARE(readFile(folder, QStringLiteral("index.html")), QByteArray("theirs"));

        world.host.clearScript(pushPath);
        button(sheet, "publishAgainButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(sheet.resolvedSeen(), 30000);
        QCOMPARE(keepErrorShown(sheet), QString());
        QCOMPARE(world.publishedFile(blog, QStringLiteral("index.html")), QByteArray("theirs"));
        QCOMPARE(readFile(folder, QStringLiteral("index.html")), QByteArray("theirs"));
        QVERIFY(state.unpublishedKeeps().isEmpty());
        fire(timer(&sheet, "closeTimer"), 1200);
        QVERIFY(!sheet.isVisible());
    }
};

QTEST_MAIN(TestConflictSheet)
#include "tst_conflictsheet.moc"
