// The rollback and delete confirmations: the explainer, the typed-name rule, what Return and Esc do,
// and that confirming closes the sheet before the host answers while the row shows the work.

#include "AppState.h"
#include "Button.h"
#include "DeleteConfirmSheet.h"
#include "FakePlatformHost.h"
#include "ListTexts.h"
#include "MainWindowView.h"
#include "RelativeTimeTicker.h"
#include "RollbackConfirmSheet.h"
#include "SheetPresenter.h"
#include "SiteListView.h"
#include "SiteRow.h"
#include "Updater.h"
#include "heldkey_fixture.h"
#include "tst_appstate_fixture.h"

#include <QLineEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace AppStateFixture;

// Each test slot gets a fresh fake platform host and AppState from init, and cleanup tears both
// down, so no scripts, request counts or in-flight sets carry from one row to the next.
class TestConfirmSheets : public QObject
{
    Q_OBJECT

private:
    // Fixture services handed to every AppState built in init; it lives as long as the test
    // object, unlike the host and state below.
    Harness m_harness;
    // Recreated per test in init; held by pointer so cleanup can destroy it after the state.
    std::unique_ptr<FakePlatformHost> m_host;
    std::unique_ptr<AppState> m_state;

    // Builds a SiteInfo whose url is the fake host's address for that name and which claims a
    // previous version, so sheets built from it point at the host that serves the site.
    SiteInfo hostSite(const QString &name)
    {
        SiteInfo info = site(name);
        info.url = m_host->siteUrl(name);
        info.hasPrevious = true;
        return info;
    }

private slots:
    void init()
    {
        // The environment is reset first, so the token exported below is the one this test runs
        // with.
        resetEnvironment();
        m_host = std::make_unique<FakePlatformHost>();
        // A failed listen fails here, not later as a request timeout.
        QVERIFY(m_host->listen());
        m_host->setIdentity(QJsonObject{
            {"id", "u1"}, {"name", "Jane"}, {"email", "jane@x.example"}, {"avatar", ""}, {"handle", "jane"}});
        m_host->addSite(QStringLiteral("site"), QJsonObject{{"hasPrevious", true}});
        m_host->addSite(QStringLiteral("other"));
        // The host's token is put in the environment before AppState is constructed.
        qputenv("OV_TOKEN", m_host->token().toUtf8());
        m_state = std::make_unique<AppState>(m_harness.services());
        // Points the state at this test's host; confirmationsCloseOnAHostChange later moves it
        // with setHost.
        m_state->setConfig(PlatformConfig(m_host->origin()));
    }

    void cleanup()
    {
        // The state goes before the host it was configured against.
        m_state.reset();
        m_host.reset();
    }

    // Each row derives deployedAt from agoSeconds relative to a fixed now; phrase is the text
    // expected between "Swaps " and " with the one before it".
    void explainer_data()
    {
        QTest::addColumn<std::optional<qint64>>("agoSeconds");
        QTest::addColumn<std::optional<QString>>("deployedAt"); // used when agoSeconds is empty
        QTest::addColumn<std::optional<QString>>("by");
        QTest::addColumn<std::optional<SiteInfo::LastAction>>("action");
        QTest::addColumn<QString>("phrase");
        const std::optional<QString> none;
        const std::optional<qint64> noAge;
        const auto jane = std::optional(QStringLiteral("jane.doe@x"));
        const auto rollback = std::optional(SiteInfo::LastAction::rollback);
        const auto deploy = std::optional(SiteInfo::LastAction::deploy);
        const std::optional<SiteInfo::LastAction> noAction;
        // The age is 3 * 3600 + 30 = 10830 seconds, shown as 3h; the author's address appears in
        // the phrase as a capitalised name.
        QTest::newRow("rolled back") << std::optional<qint64>(3 * 3600 + 30) << none << jane << rollback
                                     << "the version rolled back 3h ago by Jane Doe";
        QTest::newRow("deployed") << std::optional<qint64>(3 * 3600 + 30) << none << jane << deploy
                                  << "the version deployed 3h ago by Jane Doe";
        // With no lastAction the wording falls back to "deployed".
        QTest::newRow("no last action") << std::optional<qint64>(3 * 3600 + 30) << none << jane << noAction
                                        << "the version deployed 3h ago by Jane Doe";
        // 30 * 3600 = 108000 seconds back is shown as Yesterday, and the capital stays even
        // mid-sentence.
        QTest::newRow("yesterday mid-sentence") << std::optional<qint64>(30 * 3600) << none << jane << deploy
                                                << "the version deployed Yesterday by Jane Doe";
        // A negative age puts deployedAt 600 seconds after now; a future time reads as just now,
        // not as a negative span.
        QTest::newRow("future") << std::optional<qint64>(-600) << none << jane << deploy
                                << "the version deployed just now by Jane Doe";
        // A missing author, or a missing or unparsable time, gives the generic phrase even when
        // the other fields are set.
        QTest::newRow("no author") << std::optional<qint64>(60) << none << none << deploy << "the current version";
        QTest::newRow("no time") << noAge << none << jane << deploy << "the current version";
        // deployedAt is used as written only when agoSeconds is empty, so this row hands the
        // explainer a string that is not a valid date-time.
        QTest::newRow("unparsable time") << noAge << std::optional(QStringLiteral("2024-13-45")) << jane << deploy
                                         << "the current version";
    }

    void explainer()
    {
        QFETCH(std::optional<qint64>, agoSeconds);
        QFETCH(std::optional<QString>, deployedAt);
        QFETCH(std::optional<QString>, by);
        QFETCH(std::optional<SiteInfo::LastAction>, action);
        QFETCH(QString, phrase);
        const QDateTime now = QDateTime::fromString(QStringLiteral("2024-06-01T12:00:00Z"), Qt::ISODate);
        SiteInfo info = site(QStringLiteral("site"));
        info.deployedAt = agoSeconds ? std::optional(now.addSecs(-*agoSeconds).toString(Qt::ISODate)) : deployedAt;
        info.deployedBy = by;
        info.lastAction = action;
        // explainer is static and takes now as an argument, so these rows need no clock.
        QCOMPARE(RollbackConfirmSheet::explainer(info, now),
                 "Swaps " + phrase + " with the one before it. Run it again to swap back — nothing is lost.");
    }

    // The sheet reads the clock all relative times on screen read, which the gallery fixes.
    void explainerReadsTheSharedClock()
    {
        const QDateTime now = QDateTime::fromString(QStringLiteral("2024-06-01T12:00:00Z"), Qt::ISODate);
        // The shared ticker's clock is fixed; the scope guard puts back an empty clock even if a
        // check returns early, so later tests see real time.
        RelativeTimeTicker::shared().setClock([now] { return now; });
        const auto wallClock = qScopeGuard([] { RelativeTimeTicker::shared().setClock({}); });
        // This deployedAt is 3h 0m 30s before the fixed now, the same 10830 seconds as the data
        // rows, so the text must match their deployed phrase.
        SiteInfo info = site(QStringLiteral("site"), QStringLiteral("2024-06-01T08:59:30Z"));
        info.deployedBy = QStringLiteral("jane.doe@x");
        // The sheet gets no now from the test, so the matching text shows it read the shared
        // ticker.
        const RollbackConfirmSheet sheet(*m_state, info);
        QCOMPARE(sheet.explainerText(), "Swaps the version deployed 3h ago by Jane Doe with the one before it. Run it "
                                        "again to swap back — nothing is lost.");
    }

    void typedNameRule_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("confirmed");
        // Only spaces and tabs around the name are ignored; otherwise the match is exact and
        // case-sensitive.
        QTest::newRow("exact") << "site" << true;
        QTest::newRow("spaces and tabs around") << " site\t" << true;
        QTest::newRow("other case") << "Site" << false;
        QTest::newRow("a letter short") << "sit" << false;
        QTest::newRow("a letter more") << "sites" << false;
        // A trailing newline is not stripped the way a tab is.
        QTest::newRow("newline is not trimmed") << "site\n" << false;
        QTest::newRow("space inside") << "si te" << false;
        QTest::newRow("empty") << "" << false;
    }

    void typedNameRule()
    {
        QFETCH(QString, typed);
        QFETCH(bool, confirmed);
        // Checks the static rule first, then that the live sheet's Delete button follows the same
        // rule as the field changes.
        QCOMPARE(DeleteConfirmSheet::isConfirmed(typed, QStringLiteral("site")), confirmed);
        DeleteConfirmSheet sheet(*m_state, hostSite(QStringLiteral("site")));
        QCOMPARE(sheet.nameField()->placeholderText(), QStringLiteral("Type “site” to confirm"));
        // Delete starts disabled before anything is typed.
        QVERIFY(!sheet.confirmButton()->isEnabled());
        sheet.nameField()->setText(typed);
        QCOMPARE(sheet.confirmButton()->isEnabled(), confirmed);
    }

    // A name holding bidirectional controls is shown with the kit's mark in their place: typing what
    // the placeholder shows (or the name as stored) confirms; nothing else does.
    void typedNameWithBidiControls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed"); // "(as shown)": the name between the placeholder's quotes
        QTest::addColumn<bool>("confirmed");

        // A right-to-left override inside the name; the sheet shows the replacement mark in its
        // place.
        const QString override = QStringLiteral("abc\u202Elmth.exe");
        const QString mark(QChar::ReplacementCharacter);
        const QString asShown = QStringLiteral("(as shown)");
        QTest::newRow("override: as shown") << override << asShown << true;
        QTest::newRow("override: as shown, spaces around") << override << " abc" + mark + "lmth.exe\t" << true;
        QTest::newRow("override: as stored") << override << override << true;
        QTest::newRow("override: left out") << override << "abclmth.exe" << false;
        QTest::newRow("override: another control in its place") << override << "abc\u202Dlmth.exe" << false;
        // The mark only counts in the position the control held.
        QTest::newRow("override: the mark elsewhere") << override << "ab" + mark + "clmth.exe" << false;
        QTest::newRow("override: as shown, a letter short") << override << "abc" + mark + "lmth.ex" << false;
        QTest::newRow("override: as shown, other case") << override << "ABC" + mark + "LMTH.EXE" << false;
        // Both isolates, the embedding and its pop each become a mark; leaving one raw while
        // marking the others fails, because the typed text must match the shown or the stored form
        // whole.
        const QString isolates = QStringLiteral("\u2067x\u2069-\u202Ay\u202C");
        QTest::newRow("isolates and an embedding: as shown") << isolates << asShown << true;
        QTest::newRow("isolates and an embedding: one left as typed")
            << isolates << "\u2067x" + mark + "-" + mark + "y" + mark << false;
        // A name too long to be shown whole: its cut form is not the name.
        const QString longName = QString(1200, u'a') + QStringLiteral("\u202Eb");
        // 1200 letters are more than the placeholder shows, so copying from between its quotes
        // gives a cut form that does not confirm, while the whole name with the override marked
        // does.
        QTest::newRow("long name: the cut form shown") << longName << asShown << false;
        QTest::newRow("long name: whole, marked") << longName << QString(1200, u'a') + mark + "b" << true;
        QTest::newRow("plain name: as shown") << QStringLiteral("site") << asShown << true;
        // Every character that shows nothing of its own is marked as the controls are, so that what is
        // typed from the sheet names it.
        const QList<std::pair<const char *, QString>> invisibles{{"right-to-left mark", QStringLiteral("\u200F")},
                                                                 {"zero width space", QStringLiteral("\u200B")},
                                                                 {"word joiner", QStringLiteral("\u2060")},
                                                                 {"byte order mark", QStringLiteral("\uFEFF")},
                                                                 {"soft hyphen", QStringLiteral("\u00AD")},
                                                                 {"zero width joiner", QStringLiteral("\u200D")},
                                                                 {"left-to-right mark", QStringLiteral("\u200E")},
                                                                 {"language tag", QString::fromUcs4(U"\U000E0001")},
                                                                 {"bell", QStringLiteral("\u0007")},
                                                                 {"line separator", QStringLiteral("\u2028")}};
        // Each invisible character gets four rows: the shown text and the typed mark confirm,
        // while dropping it or moving the mark does not.
        for (const auto &[label, character] : invisibles) {
            const QString name = "abc" + character + "def";
            QTest::addRow("%s: as shown", label) << name << asShown << true;
            QTest::addRow("%s: the mark typed", label) << name << "abc" + mark + "def" << true;
            QTest::addRow("%s: left out", label) << name << QStringLiteral("abcdef") << false;
            QTest::addRow("%s: the mark elsewhere", label) << name << "ab" + mark + "cdef" << false;
        }
    }

    void typedNameWithBidiControls()
    {
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(bool, confirmed);
        DeleteConfirmSheet sheet(*m_state, hostSite(name));
        // "(as shown)" is a sentinel: the typed text is copied from the placeholder between the
        // first opening quote and the last closing quote, so closing quotes inside the name stay
        // in the copy.
        if (typed == QStringLiteral("(as shown)")) {
            const QString placeholder = sheet.nameField()->placeholderText();
            const qsizetype open = placeholder.indexOf(u'“');
            const qsizetype close = placeholder.lastIndexOf(u'”');
            QVERIFY(open >= 0 && close > open);
            typed = placeholder.mid(open + 1, close - open - 1);
        }
        QVERIFY(!sheet.confirmButton()->isEnabled());
        // The text goes in with one insert, and the compare proves the field kept all of it,
        // including the 1200-letter names and control characters.
        sheet.nameField()->insert(typed);
        QCOMPARE(sheet.nameField()->text(), typed);
        QCOMPARE(sheet.confirmButton()->isEnabled(), confirmed);
        // The button and the static rule must agree for every row.
        QCOMPARE(DeleteConfirmSheet::isConfirmed(typed, name), confirmed);
    }

    void returnDoesNothingWhileDeleteIsDisabled()
    {
        DeleteConfirmSheet sheet(*m_state, hostSite(QStringLiteral("site")));
        QSignalSpy finished(&sheet, &QDialog::finished);
        // open shows the sheet without blocking, so the test can go on to drive keys.
        sheet.open();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        // Neither the field nor Cancel has focus on open, so the first Return has no obvious
        // target.
        QVERIFY(!sheet.nameField()->hasFocus());
        QVERIFY(!sheet.cancelButton()->hasFocus());
        // Return from wherever the focus is: neither Cancel nor a disabled Delete.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &sheet, Qt::Key_Return);
        sheet.nameField()->setFocus();
        // "Site" differs in case, so Delete is still disabled for the next Return.
        QTest::keyClicks(sheet.nameField(), QStringLiteral("Site"));
        QTest::keyClick(sheet.nameField(), Qt::Key_Return);
        sheet.cancelButton()->setFocus();
        QTest::keyClick(sheet.cancelButton(), Qt::Key_Return);
        // Gives queued events 100 ms to reach the sheet or the host before checking that nothing
        // happened.
        QTest::qWait(100);
        QVERIFY(sheet.isVisible());
        QCOMPARE(finished.count(), 0);
        QVERIFY(m_host->requestsTo(QStringLiteral("/api/sites/site")).isEmpty());
    }

    void escapeSendsNothing_data()
    {
        QTest::addColumn<bool>("rollback");
        QTest::newRow("rollback") << true;
        QTest::newRow("delete") << false;
    }

    void escapeSendsNothing()
    {
        QFETCH(bool, rollback);
        // Both kinds are held through the Sheet base, so a single path opens either and presses
        // Escape.
        std::unique_ptr<Sheet> sheet;
        if (rollback)
            sheet = std::make_unique<RollbackConfirmSheet>(*m_state, hostSite(QStringLiteral("site")));
        else
            sheet = std::make_unique<DeleteConfirmSheet>(*m_state, hostSite(QStringLiteral("site")));
        QSignalSpy finished(sheet.get(), &QDialog::finished);
        sheet->open();
        QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));
        QTest::keyClick(sheet.get(), Qt::Key_Escape);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!sheet->isVisible());
        // The wait lets any request Escape might have started reach the host before the count is
        // taken.
        QTest::qWait(100);
        QCOMPARE(m_host->requestCount(), 0);
        QVERIFY(m_state->rollbacksInFlight().isEmpty());
        QVERIFY(m_state->deletesInFlight().isEmpty());
    }

    void confirmClosesFirstAndTheRowShowsTheWork_data()
    {
        QTest::addColumn<bool>("rollback");
        QTest::addColumn<bool>("keyHeld"); // Return held down: its repeats send nothing more
        QTest::newRow("rollback by Return") << true << false;
        QTest::newRow("delete by Return after typing") << false << false;
        QTest::newRow("rollback by a held Return") << true << true;
        QTest::newRow("delete by a held Return after typing") << false << true;
    }

    void confirmClosesFirstAndTheRowShowsTheWork()
    {
        QFETCH(bool, rollback);
        QFETCH(bool, keyHeld);
        const SiteInfo target = hostSite(QStringLiteral("site"));
        // The row needs the site in the state's list to show the busy cell; the second site lets
        // the delete case check that only "site" leaves the list.
        m_state->setSites({target, hostSite(QStringLiteral("other"))});
        SiteRow row(*m_state, target);
        const QString path = rollback ? QStringLiteral("/api/rollback") : QStringLiteral("/api/sites/site");
        // hold keeps the host from answering on path until release, and requestHeld fires when the
        // request arrives, so the row can be checked while the work is pending.
        FakePlatformHost::Script hold;
        hold.hold = true;
        m_host->setScript(path, hold);
        QSignalSpy held(m_host.get(), &FakePlatformHost::requestHeld);

        std::unique_ptr<Sheet> sheet;
        if (rollback) {
            sheet = std::make_unique<RollbackConfirmSheet>(*m_state, target);
        } else {
            auto *remove = new DeleteConfirmSheet(*m_state, target);
            sheet.reset(remove);
        }
        QSignalSpy finished(sheet.get(), &QDialog::finished);
        sheet->open();
        QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));
        // HeldKey needs the sheet's window active for its repeating key events to land.
        if (keyHeld)
            QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
        if (!rollback) {
            auto *remove = static_cast<DeleteConfirmSheet *>(sheet.get());
            remove->nameField()->setFocus();
            // The spaces around the name are trimmed, so " site " enables Delete.
            QTest::keyClicks(remove->nameField(), QStringLiteral(" site "));
            if (!keyHeld)
                QTest::keyClick(remove->nameField(), Qt::Key_Return);
        } else if (!keyHeld) {
            QTest::keyClick(sheet.get(), Qt::Key_Return);
        }
        // With keyHeld, Return is pressed only through HeldKey, which sends repeats; the request
        // count below shows the repeats sent nothing more.
        if (keyHeld)
            HeldKey::hold(sheet->windowHandle());
        // Closed at once, before the host has answered; the row shows the work meanwhile.
        QCOMPARE(finished.count(), 1);
        QVERIFY(!sheet->isVisible());
        // The request may reach the host after the sheet has closed; 20000 ms bounds the wait.
        QTRY_COMPARE_WITH_TIMEOUT(held.count(), 1, 20000);
        // While the host holds its answer, the row shows the busy cell with the rolling-back or
        // deleting text.
        QCOMPARE(row.updatedCell(), SiteRow::UpdatedCell::busy);
        QCOMPARE(row.updatedText(), rollback ? ListTexts::rollingBack() : ListTexts::deleting());

        // Releases the held request so the host answers and the in-flight set drains.
        m_host->release(path);
        if (rollback) {
            QTRY_VERIFY_WITH_TIMEOUT(m_state->rollbacksInFlight().isEmpty(), 20000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(m_state->deletesInFlight().isEmpty(), 20000);
            // Once the delete is answered, the host has lost the site and the state's list keeps
            // only "other".
            QVERIFY(!m_host->hasSite(QStringLiteral("site")));
            QCOMPARE(names(m_state->sites()), QStringList{QStringLiteral("other")});
        }
        // Exactly one request on the path, even with Return held down.
        QCOMPARE(m_host->requestsTo(path).size(), 1);
        // Neither error is set, so the success path ran.
        QVERIFY(!m_state->rollbackError());
        QVERIFY(!m_state->deleteError());
    }

    // A confirmation names a site of the host it was asked on: another host closes it, shown or
    // waiting behind an alert, and nothing of it reaches the new host, whose site may bear that name.
    void confirmationsCloseOnAHostChange_data()
    {
        QTest::addColumn<bool>("rollback");
        QTest::addColumn<bool>("waiting"); // behind an alert
        QTest::addColumn<bool>("otherHost");
        QTest::newRow("rollback, another host") << true << false << true;
        QTest::newRow("delete, another host") << false << false << true;
        QTest::newRow("rollback waiting, another host") << true << true << true;
        QTest::newRow("delete waiting, another host") << false << true << true;
        QTest::newRow("rollback, the same host saved again") << true << false << false;
        QTest::newRow("delete, the same host saved again") << false << false << false;
    }

    void confirmationsCloseOnAHostChange()
    {
        QFETCH(bool, rollback);
        QFETCH(bool, waiting);
        QFETCH(bool, otherHost);
        // A second host with the same token and its own "site", so a request sent there by mistake
        // would find a matching site.
        FakePlatformHost other;
        QVERIFY(other.listen());
        other.setToken(m_host->token());
        other.addSite(QStringLiteral("site"), QJsonObject{{"hasPrevious", true}});
        const SiteInfo target = hostSite(QStringLiteral("site"));
        // Onboarding off, sites set and status connected, so the main view opens on the site list.
        m_state->setNeedsOnboarding(false);
        m_state->setSites({target, hostSite(QStringLiteral("other"))});
        m_state->setStatus(AppState::Status::connected());
        Updater updater;
        MainWindowView view(*m_state, updater, MainWindowView::SheetFactories{});
        view.resize(1000, 760);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The list page emits the rollback and delete requests that the view turns into sheets.
        auto *list = qobject_cast<SiteListView *>(view.currentPage());
        QVERIFY(list);
        SheetPresenter &presenter = view.presenter();
        const QString key = rollback ? MainWindowView::rollbackKey : MainWindowView::deleteKey;
        // A collab error puts its alert in front, so the confirmation asked for next waits in the
        // presenter's queue instead of showing.
        if (waiting) {
            m_state->setCollabError(QStringLiteral("an earlier failure"));
            QTRY_COMPARE(presenter.currentKey(), MainWindowView::collabAlertKey);
        }
        if (rollback)
            emit list->rollbackRequested(target);
        else
            emit list->deleteRequested(target);
        if (waiting)
            QVERIFY(presenter.isQueued(key));
        else
            QTRY_COMPARE(presenter.currentKey(), key);
        // Reads the view's remembered target for the kind of sheet under test.
        const auto targetShown = [&] { return rollback ? view.rollbackTarget() : view.deleteTarget(); };
        QCOMPARE(targetShown(), std::optional(target));

        // Setting the same origin again is no change: the sheet stays presented with its target,
        // and only a different origin closes it.
        m_state->setHost(otherHost ? other.origin() : m_host->origin());
        if (!otherHost) {
            QVERIFY(presenter.isPresented(key));
            QCOMPARE(targetShown(), std::optional(target));
            return;
        }
        // Closed whether it was shown or queued, and the view has dropped its target.
        QVERIFY(!presenter.isPresented(key));
        QVERIFY(!presenter.isQueued(key));
        QCOMPARE(targetShown(), std::nullopt);
        // The new host's list arrives; no confirmation comes back and nothing was sent to either host.
        QTRY_COMPARE_WITH_TIMEOUT(m_state->status(), AppState::Status::connected(), 20000);
        QVERIFY(!presenter.isPresented(key) && !presenter.isQueued(key));
        // Neither host received a rollback or delete request.
        for (const FakePlatformHost *host : {m_host.get(), &other}) {
            QVERIFY(host->requestsTo(QStringLiteral("/api/rollback")).isEmpty());
            QVERIFY(host->requestsTo(QStringLiteral("/api/sites/site")).isEmpty());
        }
    }
};

// QTEST_MAIN creates the application object and runs every private slot as a test, with each _data
// slot feeding its rows.
QTEST_MAIN(TestConfirmSheets)
#include "tst_confirmsheets.moc"
