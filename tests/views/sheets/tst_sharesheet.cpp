/*
 * Qt Test suite that drives ShareSheet against an AppState, either connected over HTTP to a
 * FakePlatformHost or filled in directly, and checks both what the sheet shows and the request
 * bodies that reach the host. init builds a fresh listening host with an identity, a "blog" site
 * and one library, then a Harness and an AppState built from its services. cleanup destroys them
 * in the reverse order. Tests that need the network call connectedState, which signs in,
 * refreshes, then clears the recorded requests. Host scripts hold or fail answers, so a test can
 * inspect the sheet while a request is pending and then release it. The last group tests the
 * static helpers and the row widgets on their own, and main sets up a laptop-sized screen before
 * QApplication exists.
 */
#include "tst_appstate_fixture.h"
#include "tst_sheet_fixture.h"

#include "ElidedLabel.h"
#include "FocusRing.h"
#include "LinkFolderRow.h"
#include "OV.h"
#include "OVToggle.h"
#include "PersonRow.h"
#include "SettingRow.h"
#include "ShareButton.h"
#include "ShareSheet.h"
#include "ShareTexts.h"
#include "Spinner.h"
#include "SubmitLineEdit.h"
#include "SymbolView.h"
#include "TextLabel.h"
#include "heldkey_fixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QJsonDocument>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

using namespace AppStateFixture;

namespace {

const QString ada = QStringLiteral("ada@team.example");

// The host keeps a request under this script unanswered until release(). Tests poll heldCount() to
// know the request has arrived, and can check the sheet's busy state in the meantime.
FakePlatformHost::Script held()
{
    FakePlatformHost::Script script;
    script.hold = true;
    return script;
}

// The answer is a 500 whose JSON "error" field carries the text, and switchesFollowTheRecord
// expects that text in the sheet's error line. With hold set to true, the failure also waits for
// release(), so the busy checks run the same way as for a held success.
FakePlatformHost::Script failing(const QString &text, bool hold = false)
{
    FakePlatformHost::Script script;
    script.status = 500;
    script.body = QJsonDocument(QJsonObject{{"error", text}, {"code", "internal"}}).toJson(QJsonDocument::Compact);
    script.hold = hold;
    return script;
}

// Builds the host-side access record. A nullopt owner leaves the "owner" key out entirely, which
// the data tables use for a site with no owner (their empty "owner" column).
QJsonObject accessJson(const QString &mode, const QStringList &emails, const std::optional<QString> &owner)
{
    QJsonObject access{{"mode", mode}, {"emails", QJsonArray::fromStringList(emails)}};
    if (owner)
        access.insert(QStringLiteral("owner"), *owner);
    return access;
}

// Starts from the fixture's site(name) and replaces only its access, so every other field keeps
// the fixture's default.
SiteInfo siteWith(const SiteAccess &access, const QString &name = QStringLiteral("blog"))
{
    SiteInfo info = site(name);
    info.access = access;
    return info;
}

// Keeps row order, so a comparison against an expected list checks the order as well as the names.
QStringList displayNames(const QList<PersonRow *> &rows)
{
    QStringList names;
    for (const PersonRow *row : rows)
        names.append(row->displayName());
    return names;
}

// Counts any non-null icon as the checkmark. modeMenu expects exactly the current mode's action to
// carry one.
bool hasCheckmark(const QAction *action)
{
    return !action->icon().isNull();
}

} // namespace

class TestShareSheet : public QObject
{
    Q_OBJECT

private:
    // Parented to the test object, but cleanup deletes it explicitly so that every test function
    // gets a new host.
    FakePlatformHost *m_host = nullptr;
    // Supplies the services that m_state is built from, so it must outlive m_state. cleanup resets
    // m_state first.
    std::unique_ptr<Harness> m_harness;
    std::unique_ptr<AppState> m_state;

    // A state signed in to the stand-in host with its sites, identity and libraries fetched.
    AppState &connectedState()
    {
        // OV_HOST and the token saved for the host's origin are both set before reloadConfig and
        // refresh run.
        qputenv("OV_HOST", m_host->origin().toUtf8());
        const bool saved = PlatformClient::saveToken(m_host->token(), PlatformConfig(m_host->origin())).has_value();
        m_state->reloadConfig();
        // Blocks until the refresh coroutine finishes, so sites, identity and libraries are loaded
        // before any sheet is built.
        QCoro::waitFor(m_state->refresh());
        // Drops the refresh's own requests, so requestCount and requestsTo see only what the sheet
        // sends. For example, inviting expects a count of 0 when nothing should be sent.
        m_host->clearRequests();
        // A failed save or an empty site list only warns here. The test then fails at its own
        // checks further on.
        if (!saved || m_state->sites().isEmpty())
            qWarning("the stand-in host was not reached");
        return *m_state;
    }
    // A state that reaches no host, its fields set by the test.
    AppState &localState()
    {
        // Only the identity is set. Sites, libs and errors are left for each test to supply
        // through AppState's setters.
        m_state->setIdentity(Identity{.id = "u1", .name = "Ada", .email = ada, .avatar = {}, .handle = "ada"});
        return *m_state;
    }
    // Waits until the window is exposed, so later visibility and geometry checks see laid-out
    // widgets.
    static void show(ShareSheet &sheet)
    {
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    }
    // Parses every recorded body sent to path, in arrival order. A body that is not a JSON object
    // yields an empty QJsonObject.
    QList<QJsonObject> bodiesTo(const QString &path) const
    {
        QList<QJsonObject> bodies;
        for (const auto &request : m_host->requestsTo(path))
            bodies.append(QJsonDocument::fromJson(request.body).object());
        return bodies;
    }
    QStringList hostEmails(const QString &name = QStringLiteral("blog")) const
    {
        // Reads the host's stored record rather than the sheet. This lets
        // quickChangesKeepEachOther compare the server's final list with the rows shown. A missing
        // "access" or "emails" gives an empty list.
        return m_host->site(name).value("access").toObject().value("emails").toVariant().toStringList();
    }

private slots:
    void initTestCase()
    {
        // Fusion style and the light appearance are fixed once for every test, so widget looks and
        // sizes do not follow the platform's own style.
        QApplication::setStyle(QStringLiteral("Fusion"));
        OV::setAppearance(OV::Appearance::light);
    }
    void init();
    void cleanup();

    void inviting_data();
    void inviting();
    void keys_data();
    void keys();
    void people_data();
    void people();
    void fallbackWhenSiteUnknown();
    void removeAccess();
    void modeMenu_data();
    void modeMenu();
    void switchesFollowTheRecord_data();
    void switchesFollowTheRecord();
    void libraryRows();
    void errorLinePrecedence();
    void linkOffer_data();
    void linkOffer();
    void copyLink();
    void quickChangesKeepEachOther_data();
    void quickChangesKeepEachOther();
    void closesWhenSiteLeaves();
    void staysWithinItsScreen();

    void normalisedAddress_data();
    void normalisedAddress();
    void libSymbolAndTitle_data();
    void libSymbolAndTitle();
    void personRow_data();
    void personRow();
    void longAddressKeepsBothEnds();
    void linkFolderRow();
    void settingRowBusy();
};

void TestShareSheet::init()
{
    // Cleared both here and in cleanup, so a test starts clean even if an earlier one stopped part
    // way.
    resetEnvironment();
    m_host = new FakePlatformHost(this);
    // Without a listening host, none of the connected tests can reach anything, so the test stops
    // here.
    QVERIFY(m_host->listen());
    m_host->setIdentity(
        QJsonObject{{"id", "u1"}, {"name", "Ada Lovelace"}, {"email", ada}, {"avatar", ""}, {"handle", "ada"}});
    // The default "blog" record. Tests that need a particular access call addSite again with the
    // same name and an "access" override before connectedState.
    m_host->addSite(QStringLiteral("blog"));
    m_host->addLib(QStringLiteral("lib-live-cursors"));
    m_harness = std::make_unique<Harness>();
    m_state = std::make_unique<AppState>(m_harness->services());
}

void TestShareSheet::cleanup()
{
    // Destroyed in reverse order of creation: the state first, then the harness whose services it
    // used, then the host.
    m_state.reset();
    m_harness.reset();
    delete m_host;
    m_host = nullptr;
    resetEnvironment();
}

// ---- People and general access ----

void TestShareSheet::inviting_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("owner"); // empty: none
    QTest::addColumn<bool>("byButton");
    QTest::addColumn<QStringList>("sent"); // empty: nothing sent, the text stays
    QTest::addColumn<bool>("held");        // Return held down: it invites once and never closes the sheet

    QTest::newRow("mixed case with spaces")
        << "  Bob@X.com " << QStringList() << "" << false << QStringList{"bob@x.com"} << false;
    QTest::newRow("by the Add button") << " Carol@x.com" << QStringList{"a@x.com"} << "" << true
                                       << QStringList{"a@x.com", "carol@x.com"} << false;
    // An exact duplicate hides the Add button, sends nothing and leaves the typed text in the
    // field.
    QTest::newRow("already invited") << "bob@x.com" << QStringList{"bob@x.com"} << "" << false << QStringList()
                                     << false;
    QTest::newRow("stored in other case")
        << "bob@x.com" << QStringList{"Bob@x.com"} << "" << false << QStringList{"Bob@x.com", "bob@x.com"} << false;
    // The owner is compared after normalising: "O@X" becomes "o@x", which equals the owner, so
    // nothing is sent.
    QTest::newRow("the owner") << "O@X" << QStringList() << "o@x" << false << QStringList() << false;
    // An at sign alone is enough for an address to be invited.
    QTest::newRow("only an at sign") << "@" << QStringList() << "" << false << QStringList{"@"} << false;
    QTest::newRow("held Return") << "bob@x.com" << QStringList() << "" << false << QStringList{"bob@x.com"} << true;
    // Without an at sign the button stays hidden and Return does nothing.
    QTest::newRow("no at sign") << "bob" << QStringList() << "" << false << QStringList() << false;
}

void TestShareSheet::inviting()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, stored);
    QFETCH(QString, owner);
    QFETCH(bool, byButton);
    QFETCH(QStringList, sent);
    QFETCH(bool, held);

    m_host->addSite(QStringLiteral("blog"),
                    {{"access", accessJson("team", stored, owner.isEmpty() ? std::nullopt : std::optional(owner))}});
    AppState &state = connectedState();
    ShareSheet sheet(state, QStringLiteral("blog"));
    show(sheet);
    QVERIFY(!sheet.addButton()->isVisible());

    // The button follows the typing.
    QTest::keyClicks(sheet.inviteField(), typed);
    // The button's visibility already reflects every refusal in the table: duplicate, owner and
    // missing at sign.
    QCOMPARE(sheet.addButton()->isVisible(), !sent.isEmpty());

    if (byButton) {
        QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    } else if (held) {
        // HeldKey works on the window handle, so the sheet must first be the active window. Per
        // the column comment, the held key is Return, and it must invite exactly once.
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        HeldKey::hold(sheet.windowHandle());
    } else {
        QTest::keyClick(sheet.inviteField(), Qt::Key_Return);
    }
    QVERIFY(sheet.isVisible()); // Return in the field never also closes the sheet
    if (sent.isEmpty()) {
        QCOMPARE(sheet.inviteField()->text(), typed);
        // The 50 ms wait gives any stray request time to arrive before the count is checked.
        QTest::qWait(50);
        QCOMPARE(m_host->requestCount(), 0);
        return;
    }
    // The field clears at once, before the host answers.
    QCOMPARE(sheet.inviteField()->text(), QString()); // empties at once
    QVERIFY(!sheet.addButton()->isVisible());
    // Exactly one request, whose body holds only "emails" with the full new list.
    QTRY_COMPARE(bodiesTo("/api/sites/blog/access"),
                 QList<QJsonObject>({QJsonObject{{"emails", QJsonArray::fromStringList(sent)}}}));
    // Rows follow the stored list only after the answer has come back, hence the retrying compare.
    QTRY_COMPARE(sheet.inviteeRows().size(), sent.size());
}

void TestShareSheet::keys_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result"); // what closed the sheet

    // With the invite field empty, Return accepts the dialog instead of trying to invite.
    QTest::newRow("Return in the empty field is Done") << "field" << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("Return on a switch is Done") << "switch" << int(Qt::Key_Return) << int(QDialog::Accepted);
    // Escape rejects, so the finished signal carries QDialog::Rejected.
    QTest::newRow("Esc closes") << "field" << int(Qt::Key_Escape) << int(QDialog::Rejected);
}

void TestShareSheet::keys()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, result);

    AppState &state = localState();
    state.setSites({site(QStringLiteral("blog"))});
    ShareSheet sheet(state, QStringLiteral("blog"));
    QSignalSpy finished(&sheet, &QDialog::finished);
    show(sheet);
    // Focus goes either to the invite field or to the comments switch, depending on the row.
    QWidget *target = focus == u"field" ? static_cast<QWidget *>(sheet.inviteField()) : sheet.commentsRow()->toggle();
    target->setFocus();
    QTest::keyClick(target, Qt::Key(key));
    // Exactly one finished emission. A second close from the same key would show up here.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), result);
    QVERIFY(!sheet.isVisible());
}

void TestShareSheet::people_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QStringList>("emails");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("ownerName"); // empty: no owner row
    QTest::addColumn<QStringList>("invitees");
    QTest::addColumn<int>("hint"); // 0 none, 1 "Only invited people…", 2 "Invited people matter…"

    const int team = int(SiteAccessMode::team);
    const int restricted = int(SiteAccessMode::restricted);
    const int public_ = int(SiteAccessMode::public_);
    // No owner and no one invited: only the "Only invited people" hint shows.
    QTest::newRow("nobody") << "" << QStringList() << team << "" << QStringList() << 1;
    // An owner alone is enough to hide both hints. The name "Linus" comes from the address.
    QTest::newRow("owner only") << "linus@team.example" << QStringList() << team << "Linus" << QStringList() << 0;
    // Underscores become spaces and words are capitalised: "grace_hopper" reads "Grace Hopper".
    // Invitees in team mode bring up the second hint.
    QTest::newRow("you own it, team") << ada << QStringList{"grace_hopper@x.example"} << team << "Ada (you)"
                                      << QStringList{"Grace Hopper"} << 2;
    // Invitees keep their stored order, so "b@x" is listed before "a@x".
    QTest::newRow("invited, public") << "" << QStringList{"b@x", "a@x"} << public_ << "" << QStringList{"B", "A"} << 2;
    // In restricted mode, invitees show no hint. The identity's address is recognised among the
    // invitees too, reading "Ada (you)".
    QTest::newRow("invited, restricted") << "o@x" << QStringList{ada, "mary_ann-lee@x"} << restricted << "O"
                                         << QStringList{"Ada (you)", "Mary Ann Lee"} << 0;
    // The owner differs from the identity only in case, so the row reads "Ada" without "(you)".
    QTest::newRow("you only by exact address")
        << "Ada@team.example" << QStringList() << team << "Ada" << QStringList() << 0;
}

void TestShareSheet::people()
{
    QFETCH(QString, owner);
    QFETCH(QStringList, emails);
    QFETCH(int, mode);
    QFETCH(QString, ownerName);
    QFETCH(QStringList, invitees);
    QFETCH(int, hint);

    AppState &state = localState();
    state.setSites(
        {siteWith({SiteAccessMode(mode), emails, owner.isEmpty() ? std::nullopt : std::optional(owner), {}})});
    ShareSheet sheet(state, QStringLiteral("blog"));
    show(sheet);
    QCOMPARE(sheet.ownerRow()->isVisible(), !ownerName.isEmpty());
    if (!ownerName.isEmpty()) {
        QCOMPARE(sheet.ownerRow()->displayName(), ownerName);
        // The owner's role is a plain TextLabel with no menu, unlike the invitees' role buttons.
        QCOMPARE(qobject_cast<TextLabel *>(sheet.ownerRow()->role())->text(), ShareTexts::owner);
    }
    QCOMPARE(displayNames(sheet.inviteeRows()), invitees);
    for (PersonRow *row : sheet.inviteeRows()) {
        // Every invitee's role is a ShareButton with a single action, "remove access".
        // removeAccess and quickChangesKeepEachOther trigger that first action.
        auto *menuButton = qobject_cast<ShareButton *>(row->role());
        QCOMPARE(menuButton->text(), ShareTexts::viewer);
        QCOMPARE(menuButton->menu()->actions().size(), 1);
        QCOMPARE(menuButton->menu()->actions().first()->text(), ShareTexts::removeAccess);
    }
    QCOMPARE(sheet.onlyInvitedHint()->isVisible(), hint == 1);
    QCOMPARE(sheet.invitedMatterHint()->isVisible(), hint == 2);
    // The hint texts are checked whether or not the hints are visible.
    QCOMPARE(sheet.onlyInvitedHint()->text(), ShareTexts::onlyInvitedHint);
    QCOMPARE(sheet.invitedMatterHint()->text(), ShareTexts::invitedMatterHint);

    // The same record again changes no row.
    const QList<PersonRow *> before = sheet.inviteeRows();
    state.setSites({});
    state.setSites(
        {siteWith({SiteAccessMode(mode), emails, owner.isEmpty() ? std::nullopt : std::optional(owner), {}})});
    if (!before.isEmpty())
        QCOMPARE(sheet.inviteeRows(), before);
}

void TestShareSheet::fallbackWhenSiteUnknown()
{
    AppState &state = localState();
    ShareSheet sheet(state, QStringLiteral("blog"));
    show(sheet);
    // The site was never set, so the sheet falls back to team mode with no owner and no invitees.
    QCOMPARE(sheet.modeButton()->text(), QStringLiteral("Team"));
    QCOMPARE(sheet.modeSymbol()->symbolName(), QStringLiteral("person.2"));
    QCOMPARE(sheet.modeExplanation()->text(), QStringLiteral("Anyone signed in with a team account can open it."));
    QVERIFY(!sheet.ownerRow()->isVisible());
    QVERIFY(sheet.inviteeRows().isEmpty());
    QVERIFY(sheet.onlyInvitedHint()->isVisible());
    QVERIFY(sheet.isVisible()); // never listed, so nothing to follow
}

void TestShareSheet::removeAccess()
{
    // No owner and one invitee in team mode, so the second hint is shown at first.
    m_host->addSite(QStringLiteral("blog"), {{"access", accessJson("team", {"bob@x.example"}, std::nullopt)}});
    AppState &state = connectedState();
    ShareSheet sheet(state, QStringLiteral("blog"));
    show(sheet);
    QVERIFY(!sheet.onlyInvitedHint()->isVisible());
    QVERIFY(sheet.invitedMatterHint()->isVisible());
    const QList<PersonRow *> rows = sheet.inviteeRows();
    QCOMPARE(rows.size(), 1);
    qobject_cast<ShareButton *>(rows.first()->role())->menu()->actions().first()->trigger();
    // Removing the only invitee sends an empty "emails" array.
    QTRY_COMPARE(bodiesTo("/api/sites/blog/access"), QList<QJsonObject>({QJsonObject{{"emails", QJsonArray()}}}));
    QTRY_VERIFY(sheet.inviteeRows().isEmpty());
    // With no owner and no invitees left, the hints swap.
    QVERIFY(sheet.onlyInvitedHint()->isVisible());
    QVERIFY(!sheet.invitedMatterHint()->isVisible());
}

void TestShareSheet::modeMenu_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<QString>("sent"); // empty: nothing
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("explanation");

    // Choosing the mode that is already set sends no request.
    QTest::newRow("same mode") << "team" << int(SiteAccessMode::team) << ""
                               << "Team"
                               << "person.2"
                               << "Anyone signed in with a team account can open it.";
    QTest::newRow("to public") << "team" << int(SiteAccessMode::public_) << "public"
                               << "Anyone with the link"
                               << "globe"
                               << "Anyone with the link — no sign-in.";
    QTest::newRow("to restricted") << "public" << int(SiteAccessMode::restricted) << "restricted"
                                   << "Invited people only"
                                   << "person.badge.key"
                                   << "Only the owner and the people below can open it.";
}

void TestShareSheet::modeMenu()
{
    QFETCH(QString, current);
    QFETCH(int, chosen);
    QFETCH(QString, sent);
    QFETCH(QString, title);
    QFETCH(QString, symbol);
    QFETCH(QString, explanation);

    m_host->addSite(QStringLiteral("blog"), {{"access", accessJson(current, {"b@x"}, ada)}});
    AppState &state = connectedState();
    ShareSheet sheet(state, QStringLiteral("blog"));
    show(sheet);
    const QList<QAction *> items = sheet.modeMenu()->actions();
    // Fixed menu order: Team, then Invited people only, then Anyone with the link.
    QCOMPARE(items.size(), 3);
    QCOMPARE(items.at(0)->text(), QStringLiteral("Team"));
    QCOMPARE(items.at(1)->text(), QStringLiteral("Invited people only"));
    QCOMPARE(items.at(2)->text(), QStringLiteral("Anyone with the link"));
    // Maps the record's mode string to its menu index: team is 0, restricted is 1, public is 2.
    const int currentIndex = current == u"team" ? 0 : current == u"restricted" ? 1 : 2;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(hasCheckmark(items.at(i)), i == currentIndex);
    QVERIFY(!sheet.accessSpinner()->isVisible());

    m_host->setScript(QStringLiteral("/api/sites/blog/access"), held());
    // The menu is indexed by the enum's integer, which only lines up if team, restricted and
    // public_ are 0, 1 and 2, the order checked above.
    items.at(chosen)->trigger();
    if (sent.isEmpty()) {
        QTest::qWait(50);
        QVERIFY(!sheet.accessSpinner()->isVisible());
        QCOMPARE(m_host->requestCount(), 0);
    } else {
        // The spinner appears at once, before the request has even reached the host.
        QVERIFY(sheet.accessSpinner()->isVisible());
        QTRY_COMPARE(m_host->heldCount(), 1);
        // The mode body carries only "mode", with no emails.
        QCOMPARE(bodiesTo("/api/sites/blog/access"), QList<QJsonObject>({QJsonObject{{"mode", sent}}}));
        // Nothing changes before the answer; nothing is disabled meanwhile.
        QVERIFY(hasCheckmark(items.at(currentIndex)));
        QVERIFY(sheet.modeButton()->isEnabled());
        QVERIFY(sheet.inviteField()->isEnabled());
        // The script is cleared before the release, so any later request to this path is answered
        // without being held.
        m_host->clearScript(QStringLiteral("/api/sites/blog/access"));
        m_host->release();
        QTRY_VERIFY(!sheet.accessSpinner()->isVisible());
        // The checkmark moves only once the host has answered.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(hasCheckmark(items.at(i)), i == chosen);
    }
    QCOMPARE(sheet.modeButton()->text(), title);
    QCOMPARE(sheet.modeSymbol()->symbolName(), symbol);
    QCOMPARE(sheet.modeExplanation()->text(), explanation);
    // With an invited person the hint shows unless only invited people may open the site.
    QCOMPARE(sheet.invitedMatterHint()->isVisible(), title != u"Invited people only");
}

// ---- Working together ----

void TestShareSheet::switchesFollowTheRecord_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<bool>("fails");

    // Each row pairs a switch with its endpoint and expected body. Collaboration sends an empty
    // body, so its body is not compared.
    const QJsonObject lib{{"lib", "lib-live-cursors"}, {"enabled", true}};
    const QJsonObject comments{{"anyoneCanComment", true}};
    QTest::newRow("library") << "lib"
                             << "/api/sites/blog/libs" << lib << false;
    QTest::newRow("library fails") << "lib"
                                   << "/api/sites/blog/libs" << lib << true;
    QTest::newRow("comments") << "comments"
                              << "/api/sites/blog/access" << comments << false;
    QTest::newRow("comments fail") << "comments"
                                   << "/api/sites/blog/access" << comments << true;
    QTest::newRow("collaboration") << "collab"
                                   << "/api/collab/blog/enable" << QJsonObject() << false;
    QTest::newRow("collaboration fails") << "collab"
                                         << "/api/collab/blog/enable" << QJsonObject() << true;
}

void TestShareSheet::switchesFollowTheRecord()
{
    QFETCH(QString, which);
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);
    QFETCH(bool, fails);

    AppState &state = connectedState();
    ShareSheet sheet(state, QStringLiteral("blog"));
    show(sheet);
    // The window must be active for QApplication::focusWidget to report the clicked switch.
    sheet.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&sheet));
    // Row 0 of the library rows belongs to the "lib-live-cursors" library added in init. value(0)
    // gives null if it is missing, which the QVERIFY below catches.
    SettingRow *row = which == u"lib"        ? sheet.libRows().value(0)
                      : which == u"comments" ? sheet.commentsRow()
                                             : sheet.collabRow();
    QVERIFY(row);
    QVERIFY(!row->isOn());
    QVERIFY(!sheet.errorLine()->isVisible());

    // Success and failure are both held, so the same busy checks run before release in either
    // case.
    FakePlatformHost::Script script = fails ? failing(QStringLiteral("storage is read-only"), true) : held();
    m_host->setScript(path, script);
    QTest::mouseClick(row->toggle(), Qt::LeftButton);
    QTRY_COMPARE(m_host->heldCount(), 1);
    const QList<FakePlatformHost::Request> sent = m_host->requestsTo(path);
    QCOMPARE(sent.size(), 1);
    // The comments switch sends a PUT to the access endpoint. The other switches send a POST.
    QCOMPARE(sent.first().method, QByteArray(which == u"comments" ? "PUT" : "POST"));
    if (!body.isEmpty())
        QCOMPARE(QJsonDocument::fromJson(sent.first().body).object(), body);
    // Bound to the record: still off, and busy until the answer.
    QVERIFY(!row->isOn());
    QVERIFY(row->isBusy());
    QVERIFY(!row->toggle()->isEnabled());
    // The focus stays on the clicked switch, which takes no key meanwhile; no other switch has it.
    QCOMPARE(QApplication::focusWidget(), row->toggle());
    // Space on the disabled switch must not send a second request.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(m_host->requestsTo(path).size(), 1);
    for (SettingRow *other : sheet.findChildren<SettingRow *>())
        QVERIFY(!FocusRing::isShown(other->toggle()));

    m_host->release();
    QTRY_VERIFY(!row->isBusy());
    QCOMPARE(QApplication::focusWidget(), row->toggle());
    // On success the switch follows the record to on. On failure it stays off and the error line
    // shows the host's "error" text.
    QCOMPARE(row->isOn(), !fails);
    QCOMPARE(sheet.errorLine()->isVisible(), fails);
    if (fails)
        QCOMPARE(sheet.errorText()->text(), QStringLiteral("storage is read-only"));
}

void TestShareSheet::libraryRows()
{
    AppState &state = localState();
    // Builds a LibInfo from a name, a manifest name and a description. Nothing else is set.
    const auto lib = [](const QString &name, const QString &manifestName, const QString &description) {
        LibInfo info;
        info.name = name;
        info.manifest.name = manifestName;
        info.manifest.description = description;
        return info;
    };
    // The state lists presence first and kv second, while the blog enables only kv.
    state.setLibs({lib("presence", "lib-presence", "Who is <b>here</b>"), lib("kv", "kv", "Key & value")});
    SiteInfo blog = site(QStringLiteral("blog"));
    blog.libs = QStringList{"kv"};
    state.setSites({blog});
    ShareSheet sheet(state, QStringLiteral("blog"));
    show(sheet);

    QList<SettingRow *> rows = sheet.libRows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0)->titleLabel()->text(), QStringLiteral("Presence"));
    QCOMPARE(rows.at(0)->symbolView()->symbolName(), QStringLiteral("cursorarrow.motionlines"));
    // The description is shown exactly as given, while the tooltip is that text passed through
    // OV::escapedToolTip.
    QCOMPARE(rows.at(0)->descriptionLabel()->text(), QStringLiteral("Who is <b>here</b>"));
    QCOMPARE(rows.at(0)->textBox()->toolTip(), OV::escapedToolTip(QStringLiteral("Who is <b>here</b>")));
    QVERIFY(!rows.at(0)->isOn());
    QCOMPARE(rows.at(1)->titleLabel()->text(), QStringLiteral("Kv"));
    // On because "kv" is listed in the blog's libs.
    QVERIFY(rows.at(1)->isOn());

    // The order follows the state's list; kept rows are reused.
    SettingRow *kv = rows.at(1);
    state.setLibs({lib("kv", "kv", "Key & value")});
    // Removing presence keeps the very same kv row object.
    QCOMPARE(sheet.libRows(), QList<SettingRow *>({kv}));
    // An empty library list removes every row.
    state.setLibs({});
    QVERIFY(sheet.libRows().isEmpty());
}

void TestShareSheet::errorLinePrecedence()
{
    AppState &state = localState();
    state.setSites({site(QStringLiteral("blog"))});
    ShareSheet sheet(state, QStringLiteral("blog"));
    show(sheet);
    QVERIFY(!sheet.errorLine()->isVisible());

    // Errors rank access, then library toggle, then collaboration. The highest-ranked error that
    // is set is the one shown.
    state.setCollabError(QStringLiteral("collab failed"));
    QVERIFY(sheet.errorLine()->isVisible());
    QCOMPARE(sheet.errorText()->text(), QStringLiteral("collab failed"));
    state.setLibToggleError(QStringLiteral("lib failed"));
    QCOMPARE(sheet.errorText()->text(), QStringLiteral("lib failed"));
    state.setAccessError(QStringLiteral("<b>access</b> failed"));
    QCOMPARE(sheet.errorText()->text(), QStringLiteral("<b>access</b> failed"));
    // Plain text, so the markup in the access error appears literally.
    QCOMPARE(sheet.errorText()->textFormat(), Qt::PlainText);
    state.setAccessError(std::nullopt);
    state.setLibToggleError(std::nullopt);
    // Once the higher errors are cleared, the collaboration error shows again.
    QCOMPARE(sheet.errorText()->text(), QStringLiteral("collab failed"));
    state.setCollabError(std::nullopt);
    QVERIFY(!sheet.errorLine()->isVisible());
}

void TestShareSheet::linkOffer_data()
{
    QTest::addColumn<bool>("collab");
    QTest::addColumn<bool>("mapped");
    QTest::addColumn<bool>("checkout");
    QTest::addColumn<bool>("offered");

    // The offer needs all three: collaboration enabled, a folder recorded for the site, and that
    // folder not already containing .git.
    QTest::newRow("collaboration off") << false << true << false << false;
    QTest::newRow("no folder recorded") << true << false << false << false;
    QTest::newRow("already a checkout") << true << true << true << false;
    QTest::newRow("offered") << true << true << false << true;
}

void TestShareSheet::linkOffer()
{
    QFETCH(bool, collab);
    QFETCH(bool, mapped);
    QFETCH(bool, checkout);
    QFETCH(bool, offered);

    const QString folder = QDir::home().filePath(QStringLiteral("sites/blog"));
    QVERIFY(QDir().mkpath(folder));
    // A .git directory inside the folder is what marks it as a checkout here.
    if (checkout)
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/.git")));
    // Records the folder for "blog", so the sheet can find it.
    if (mapped)
        PlatformClient::saveFolder(QStringLiteral("blog"), folder);
    AppState &state = localState();
    SiteInfo blog = site(QStringLiteral("blog"));
    if (collab)
        blog.collab = SiteCollabInfo{.enabled = true, .head = std::nullopt};
    state.setSites({blog});
    ShareSheet sheet(state, QStringLiteral("blog"));
    show(sheet);
    QCOMPARE(sheet.linkOffer().has_value(), offered);
    QCOMPARE(sheet.linkFolderRow()->isVisible(), offered);
    if (offered) {
        // The home folder prefix is shown as "~".
        QCOMPARE(sheet.linkFolderRow()->titleLabel()->text(), QStringLiteral("Link ~/sites/blog"));
        // Linking made the folder a checkout: the offer goes with the next state change.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/.git")));
        // Any state change re-checks the offer. Here a collab-state update, after .git has
        // appeared, hides the row.
        state.setCollabStates({{QStringLiteral("blog"), CollabState::upToDate()}});
        QVERIFY(!sheet.linkFolderRow()->isVisible());
    }
    // Removes the folder and the config file, so no mapping carries over into later tests.
    QDir(QDir::home().filePath(QStringLiteral("sites"))).removeRecursively();
    QFile::remove(PlatformClient::configFilePath());
}

void TestShareSheet::copyLink()
{
    AppState &state = localState();
    // The site record is given a public address, which is what Copy link puts on the clipboard.
    state.setSites({site(QStringLiteral("blog"), std::nullopt, QStringLiteral("https://blog.sites.example/"))});
    ShareSheet sheet(state, QStringLiteral("blog"));
    show(sheet);
    QCOMPARE(sheet.copyButton()->text(), QStringLiteral("Copy link"));
    QCOMPARE(sheet.copyButton()->symbol(), QStringLiteral("link"));

    // The address of the record the sheet opened with, even after the live one changed.
    state.setSites({site(QStringLiteral("blog"), std::nullopt, QStringLiteral("https://elsewhere.example/"))});
    QTest::mouseClick(sheet.copyButton(), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://blog.sites.example/"));
    QCOMPARE(sheet.copyButton()->text(), QStringLiteral("Copied"));
    QCOMPARE(sheet.copyButton()->symbol(), QStringLiteral("checkmark"));

    // Each click has its own reset of 1.5 s; the first to end turns the label back.
    QTest::mouseClick(sheet.copyButton(), Qt::LeftButton);
    // Each click starts its own single-shot timer named "copiedReset", so two clicks give two
    // timers.
    const QList<QTimer *> resets = sheet.findChildren<QTimer *>(QStringLiteral("copiedReset"));
    QCOMPARE(resets.size(), 2);
    for (QTimer *reset : resets) {
        QVERIFY(reset->isActive());
        QVERIFY(reset->isSingleShot());
        QCOMPARE(reset->interval(), 1500);
    }
    // setInterval on an active QTimer restarts it, so the first reset fires at once while the
    // second is still running.
    resets.first()->setInterval(0);
    QTRY_COMPARE(sheet.copyButton()->text(), QStringLiteral("Copy link"));
    QCOMPARE(sheet.copyButton()->symbol(), QStringLiteral("link"));
    // The label has already reverted even though the second reset is still pending.
    QVERIFY(resets.last()->isActive());
}

void TestShareSheet::quickChangesKeepEachOther_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("changes"); // "+address" invites, "-address" removes
    QTest::addColumn<QStringList>("final");

    // All access changes go to one held endpoint, so each later change must queue behind the
    // earlier one.
    QTest::newRow("two invitations") << QStringList() << QStringList{"+a@x.example", "+b@x.example"}
                                     << QStringList{"a@x.example", "b@x.example"};
    // Worked case: the stored list is [c]. The invite sends [c, a]. After that answer, removing c
    // sends [a], which matches the final list.
    QTest::newRow("invite, then remove another")
        << QStringList{"c@x.example"} << QStringList{"+a@x.example", "-c@x.example"} << QStringList{"a@x.example"};
    // The removal sends [d], then the invite appends a to it, giving [d, a].
    QTest::newRow("remove, then invite") << QStringList{"c@x.example", "d@x.example"}
                                         << QStringList{"-c@x.example", "+a@x.example"}
                                         << QStringList{"d@x.example", "a@x.example"};
}

void TestShareSheet::quickChangesKeepEachOther()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, changes);
    QFETCH(QStringList, final);

    m_host->addSite(QStringLiteral("blog"), {{"access", accessJson("restricted", stored, ada)}});
    AppState &state = connectedState();
    ShareSheet sheet(state, QStringLiteral("blog"));
    show(sheet);
    const QString path = QStringLiteral("/api/sites/blog/access");
    m_host->setScript(path, held());

    // Every change is made before any answer has arrived, from the list shown then.
    for (const QString &change : changes) {
        // Drops the leading "+" or "-" to get the address.
        const QString address = change.mid(1);
        if (change.startsWith(u'+')) {
            QTest::keyClicks(sheet.inviteField(), address);
            QTest::keyClick(sheet.inviteField(), Qt::Key_Return);
        } else {
            PersonRow *row = nullptr;
            // Looks the row up by address among the rows shown at that moment.
            for (PersonRow *candidate : sheet.inviteeRows()) {
                if (candidate->email() == address)
                    row = candidate;
            }
            QVERIFY(row);
            qobject_cast<ShareButton *>(row->role())->menu()->actions().first()->trigger();
        }
        // Only the first request ever reaches the host while it is held, so the count stays at 1
        // after each change.
        QTRY_COMPARE(m_host->heldCount(), 1);
    }
    QCOMPARE(m_host->requestsTo(path).size(), 1); // the others wait for the answer before them
    // Each release lets the next queued request go out, so the loop waits for it to be held before
    // releasing again.
    for (qsizetype i = 0; i < changes.size(); ++i) {
        QTRY_COMPARE(m_host->heldCount(), 1);
        m_host->release();
    }
    // The state reports nothing in flight once every queued change has been answered.
    QTRY_VERIFY(state.accessInFlight().isEmpty());
    QCOMPARE(m_host->requestsTo(path).size(), changes.size());
    // The host's final list shows that each request was built on the answer before it, not on the
    // list shown when its change was made.
    QCOMPARE(hostEmails(), final);
    QStringList shown;
    for (PersonRow *row : sheet.inviteeRows())
        shown.append(row->email());
    QCOMPARE(shown, final);
}

void TestShareSheet::closesWhenSiteLeaves()
{
    AppState &state = localState();
    state.setSites({site(QStringLiteral("blog")), site(QStringLiteral("shop"))});
    ShareSheet sheet(state, QStringLiteral("blog"));
    QSignalSpy finished(&sheet, &QDialog::finished);
    show(sheet);
    // Dropping "blog" while "shop" stays finishes the sheet exactly once.
    state.setSites({site(QStringLiteral("shop"))});
    QCOMPARE(finished.count(), 1);
    QVERIFY(!sheet.isVisible());
}

// With many invited people the sheet stops at its screen's height less the margins: the header and
// "Done" stay whole and in view, and the sections between them scroll. With few it follows its
// content again.
void TestShareSheet::staysWithinItsScreen()
{
    AppState &state = localState();
    QStringList many;
    // Forty invitees are more than the height of a 768-pixel screen can show.
    for (int i = 0; i < 40; ++i)
        many.append(QStringLiteral("person%1@team.example").arg(i));
    state.setSites({siteWith({SiteAccessMode::restricted, many, ada, {}})});
    ShareSheet sheet(state, QStringLiteral("blog"));
    show(sheet);
    const QRect available = sheet.screen()->availableGeometry();
    QCOMPARE(available.size(), QSize(1366, 768)); // the laptop screen main() sets up
    // The sheet is capped at the available height minus one margin at the top and one at the
    // bottom.
    QCOMPARE(sheet.height(), available.height() - 2 * Sheet::screenMargin);
    // True only if the widget is visible and its whole rectangle, mapped into sheet coordinates,
    // lies inside the sheet.
    const auto wholeInSheet = [&sheet](QWidget *w) {
        return w->isVisible() && sheet.rect().contains(QRect(w->mapTo(&sheet, QPoint(0, 0)), w->size()));
    };
    QVERIFY(wholeInSheet(sheet.doneButton()));
    QVERIFY(wholeInSheet(sheet.copyButton()));
    QVERIFY(wholeInSheet(sheet.closeButton()));
    QCOMPARE(sheet.inviteeRows().size(), 40);
    PersonRow *last = sheet.inviteeRows().last();
    // The last row starts out scrolled out of view.
    QVERIFY(last->visibleRegion().isEmpty());
    sheet.scrollArea()->ensureWidgetVisible(last);
    QTRY_VERIFY(!last->visibleRegion().isEmpty());
    // Scrolling moves only the middle sections. The Done button stays whole.
    QVERIFY(wholeInSheet(sheet.doneButton()));

    state.setSites({siteWith({SiteAccessMode::restricted, {}, ada, {}})});
    QTRY_COMPARE(sheet.inviteeRows().size(), 0);
    // With no invitees the sheet shrinks below the cap and no longer scrolls.
    QTRY_VERIFY(sheet.height() < available.height() - 2 * Sheet::screenMargin);
    QTRY_COMPARE(sheet.scrollArea()->verticalScrollBar()->maximum(), 0);
    QVERIFY(wholeInSheet(sheet.doneButton()));
    // The error line is only checked for fit when it is shown.
    QVERIFY(!sheet.errorLine()->isVisible() || wholeInSheet(sheet.errorLine()));
    QVERIFY(wholeInSheet(sheet.modeButton()));
}

// ---- Helpers and rows ----

void TestShareSheet::normalisedAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("address");

    // Spaces and tabs at the ends are removed and the address is lowercased.
    QTest::newRow("spaces and tabs") << " \t Bob@X.com\t "
                                     << "bob@x.com";
    // A trailing line break is kept, so only spaces and tabs count as trimmable here.
    QTest::newRow("line breaks stay") << "bob@x.com\n"
                                      << "bob@x.com\n";
    // Inner spaces are kept as they are.
    QTest::newRow("inner space stays") << "bob @x.com"
                                       << "bob @x.com";
}

void TestShareSheet::normalisedAddress()
{
    QFETCH(QString, typed);
    QFETCH(QString, address);
    QCOMPARE(ShareSheet::normalisedAddress(typed), address);
}

void TestShareSheet::libSymbolAndTitle_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("title");

    // Symbol choice ignores case. "comment" is checked before "cursor", so "comment-cursor" gets
    // the bubble.
    QTest::newRow("comments") << "Comments"
                              << "bubble.left"
                              << "Comments";
    // The title turns dashes into spaces and capitalises only the first letter. The rest keeps its
    // case, so "live-CURSORS" becomes "Live CURSORS".
    QTest::newRow("cursors") << "live-CURSORS"
                             << "cursorarrow.motionlines"
                             << "Live CURSORS";
    // "presence" gets the same cursor symbol as names containing "cursor".
    QTest::newRow("presence") << "presence"
                              << "cursorarrow.motionlines"
                              << "Presence";
    QTest::newRow("comment before cursor") << "comment-cursor"
                                           << "bubble.left"
                                           << "Comment cursor";
    QTest::newRow("other") << "charts"
                           << "puzzlepiece.extension"
                           << "Charts";
    // A leading "lib-" is dropped before the title is built.
    QTest::newRow("prefixed") << "lib-live-cursors"
                              << "cursorarrow.motionlines"
                              << "Live cursors";
    QTest::newRow("rest keeps its case") << "my-LIB"
                                         << "puzzlepiece.extension"
                                         << "My LIB";
    // A name that is only "lib-" gives an empty title and the generic symbol.
    QTest::newRow("prefix only") << "lib-"
                                 << "puzzlepiece.extension"
                                 << "";
}

void TestShareSheet::libSymbolAndTitle()
{
    QFETCH(QString, name);
    QFETCH(QString, symbol);
    QFETCH(QString, title);
    QCOMPARE(ShareSheet::libSymbol(name), symbol);
    QCOMPARE(ShareSheet::libTitle(name), title);
}

void TestShareSheet::personRow_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("isYou");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("letter");

    // The display name comes from the part before the at sign, with dots turned into spaces and
    // words capitalised. The letter is its first character.
    QTest::newRow("other person") << "john.smith@x.com" << false << "John Smith"
                                  << "J";
    // isYou appends " (you)" to the display name.
    QTest::newRow("you") << "john.smith@x.com" << true << "John Smith (you)"
                         << "J";
    QTest::newRow("underscore and dash") << "mary_ann-lee@x" << false << "Mary Ann Lee"
                                         << "M";
    // Without an at sign, the whole text is the name, left in lower case, while the letter is
    // still uppercased.
    QTest::newRow("no at sign") << "nobody" << false << "nobody"
                                << "N";
    // One character in two UTF-16 units stays whole (its display name is not this row's concern).
    QTest::newRow("outside the basic plane")
        << QString::fromUtf8("\U0001D4B6bc@x") << false << QString() << QString::fromUtf8("\U0001D4B6");
}

void TestShareSheet::personRow()
{
    QFETCH(QString, email);
    QFETCH(bool, isYou);
    QFETCH(QString, name);
    QFETCH(QString, letter);

    // A null role widget: only the name, the letter and the address label are checked.
    PersonRow row(email, isYou, nullptr);
    if (!name.isEmpty())
        QCOMPARE(row.displayName(), name);
    QCOMPARE(row.letter(), letter);
    QCOMPARE(row.addressLabel()->text(), email);
}

void TestShareSheet::longAddressKeepsBothEnds()
{
    // 5 + 190 + 5 characters, which is 200 in all.
    const QString email = QStringLiteral("start") + QString(190, u'x') + QStringLiteral("@tail");
    QCOMPARE(email.size(), 200);
    PersonRow row(email, false, new TextLabel(ShareTexts::owner));
    // 400 pixels is far too narrow for 200 characters, so the address has to elide.
    row.resize(400, row.sizeHint().height());
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    const QString shown = row.addressLabel()->displayedText();
    QVERIFY(shown != email);
    QVERIFY(shown.startsWith(QStringLiteral("start")));
    QVERIFY(shown.endsWith(QStringLiteral("@tail")));
    // The ellipsis U+2026 replaces the middle, which keeps both ends of the address visible.
    QVERIFY(shown.contains(QChar(0x2026)));
}

void TestShareSheet::linkFolderRow()
{
    int runs = 0;
    // The callback only counts its runs, so the test can see whether a click reached it.
    LinkFolderRow row(QDir::homePath() + QStringLiteral("/sites/blog"), false, [&runs] { ++runs; });
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    QCOMPARE(row.titleLabel()->text(), QStringLiteral("Link ~/sites/blog"));
    QTest::mouseClick(row.linkButton(), Qt::LeftButton);
    QCOMPARE(runs, 1);
    // While busy, the button is disabled and a click does not run the callback.
    row.setBusy(true);
    QVERIFY(!row.linkButton()->isEnabled());
    QTest::mouseClick(row.linkButton(), Qt::LeftButton);
    QCOMPARE(runs, 1);

    // Outside the home folder the path shows whole.
    row.setPath(QStringLiteral("/srv/blog"));
    QCOMPARE(row.titleLabel()->text(), QStringLiteral("Link /srv/blog"));
}

void TestShareSheet::settingRowBusy()
{
    // Judging by the checks below, the last two arguments start the row off and busy.
    SettingRow row(QStringLiteral("person.2"), QStringLiteral("Title"), QStringLiteral("Description"), false, true);
    QSignalSpy flips(&row, &SettingRow::flipRequested);
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    const auto opacity = [&row] {
        return static_cast<QGraphicsOpacityEffect *>(row.toggle()->graphicsEffect())->opacity();
    };
    QVERIFY(!row.toggle()->isEnabled());
    // While busy, the switch is dimmed to 0.6 opacity and a click emits nothing.
    QCOMPARE(opacity(), 0.6);
    QTest::mouseClick(row.toggle(), Qt::LeftButton);
    QCOMPARE(flips.count(), 0);

    row.setBusy(false);
    QVERIFY(row.toggle()->isEnabled());
    QCOMPARE(opacity(), 1.0);
    QTest::mouseClick(row.toggle(), Qt::LeftButton);
    QCOMPARE(flips.count(), 1);
    // A click requests the flip to on but does not switch the row itself.
    QCOMPARE(flips.first().first().toBool(), true);
    QVERIFY(!row.isOn()); // the owner decides
}

// The offscreen platform's primary screen is made a laptop's (1366 × 768), so the sheet meets the
// limit people meet; on any other platform the test keeps the real screen.
int main(int argc, char *argv[])
{
    // Holds the screen setup files and is declared before app, so it outlives the QApplication.
    QTemporaryDir screens;
    // Screens must be configured before the QApplication is constructed, because the platform sets
    // them up when the application starts.
    SheetFixture::useLaptopScreens(screens);
    QApplication app(argc, argv);
    // A fixed 96 DPI keeps the pixel sizes used by the layout checks independent of the screen's
    // reported density.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestShareSheet test;
    // Records the source path, so QFINDTESTDATA can find files next to this test.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_sharesheet.moc"
