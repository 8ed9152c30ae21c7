/*
 * Tests SettingsView, each test on a fresh AppState built by the Form fixture with a gated
 * password runner, a fake login item and an Updater. The tests cover the host field (filled when
 * shown, the change hint, Return and Apply, origins kept by scheme and port, hosts the field
 * cannot show as they are), the account rows and sign-in cancel, token notices, and keyboard focus
 * after account and install buttons. They also cover the command-line row and its footer, the
 * login switch on both the fake and the real autostart backend, and configuration writes that are
 * refused. Most tests set state directly and then find visible children by object name, so
 * renaming a child in the view breaks them.
 */
#include "AppInfo.h"
#include "AppState.h"
#include "CLIInstaller.h"
#include "FakePlatformHost.h"
#include "FocusRing.h"
#include "LoginItem.h"
#include "OVToggle.h"
#include "PlatformClient.h"
#include "SettingsTexts.h"
#include "SettingsView.h"
#include "SubmitLineEdit.h"
#include "Updater.h"

#include "BrowserStandIn.h"
#include "RefusedConfigWrites.h"
#include "tst_appstate_fixture.h"
#include "views_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

using namespace AppStateFixture;
using ViewFixture::visibleChild;
using ViewFixture::visibleTexts;
using Status = CLIInstaller::Status;
using ViewFixture::Config;
using ViewFixture::configure;
using ViewFixture::person;

namespace {

using ViewFixture::FakeLoginItem;

// Returns an empty array when the file cannot be opened, so a missing file shows up as a content
// mismatch in the comparisons.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The host text with its port set to `port` (added when it has none).
QString withPort(QString host, const QString &port)
{
    host.remove(QRegularExpression(QStringLiteral(":\\d+$")));
    return host + u':' + port;
}

void write(const QString &path, const QByteArray &content)
{
    // Parent folders are created first; on open failure QVERIFY records it and returns from this
    // void function.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The harness's services with a password prompt that waits until the test releases it.
AppState::Services gatedServices(Harness &harness)
{
    // The harness's runner is replaced before services() is read, so the services handed to
    // AppState carry the gated runner.
    harness.runner = std::make_shared<GatedRunner>();
    return harness.services();
}

// The settings form on a fresh state object whose services, password prompt and login item are the
// test's.
struct Form
{
    // Members are built in declaration order, so harness exists before state calls
    // gatedServices(harness), and login is set before view reads login.backend().
    explicit Form(FakeLoginItem item = {}) : login(item) {}
    Harness harness;
    AppState state{gatedServices(harness)};
    Updater updater;
    FakeLoginItem login;
    // Built last because it needs state, updater and the login backend.
    SettingsView view{state, updater, login.backend()};
};

} // namespace

class TestSettingsView : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        resetEnvironment();
        // Removes any autostart entry a previous test wrote, so the login switch starts off unless
        // a test writes one itself.
        QFile::remove(LoginItem::entryPath());
    }

    void hostField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("hint");
        // Empty, white-space-only or trimmed-equal text raises no hint; the comparison is
        // case-sensitive, so "OLD.example" counts as a change.
        QTest::newRow("empty") << "" << false;
        QTest::newRow("white space") << " \t  " << false;
        QTest::newRow("the configured host") << "old.example" << false;
        QTest::newRow("the configured host with spaces") << "  old.example " << false;
        QTest::newRow("differs only in case") << "OLD.example" << true;
        QTest::newRow("another host") << "new.example" << true;
    }
    void hostField()
    {
        QFETCH(QString, typed);
        QFETCH(bool, hint);
        Form form;
        // The structured binding names Form's members by reference, in their declaration order.
        auto &[harness, state, updater, login, view] = form;
        state.setConfig(PlatformConfig(QStringLiteral("old.example")));
        state.setStatus(AppState::Status::connected());
        view.show();
        auto *field = view.findChild<SubmitLineEdit *>(QStringLiteral("hostField"));
        QCOMPARE(field->text(), QStringLiteral("old.example")); // filled when the view appears
        QCOMPARE(field->placeholderText(), AppInfo::defaultHost());
        field->setText(typed);
        QCOMPARE(view.hostChanged(), hint);
        QCOMPARE(visibleChild<QWidget>(&view, QStringLiteral("hostHint")) != nullptr, hint);
        // With no hint, Return must leave config, status and the typed text unchanged; this holds
        // even for an empty field, which does not clear the host.
        if (!hint) {
            // Return changes nothing.
            QTest::keyClick(field, Qt::Key_Return);
            QCOMPARE(state.config()->host(), QStringLiteral("old.example"));
            QCOMPARE(state.status(), AppState::Status::connected());
            QCOMPARE(field->text(), typed);
        }
    }

    void applyingSavesTheHostAsTheConfigurationShowsIt_data()
    {
        QTest::addColumn<bool>("byReturn");
        QTest::addColumn<bool>("configured");
        QTest::newRow("Return") << true << true;
        QTest::newRow("Apply") << false << true;
        QTest::newRow("Apply with no configuration yet") << false << false;
    }
    void applyingSavesTheHostAsTheConfigurationShowsIt()
    {
        QFETCH(bool, byReturn);
        QFETCH(bool, configured);
        FakePlatformHost host;
        // Listening first gives the host an origin with a real port to type.
        QVERIFY(host.listen());
        const QString typed = QStringLiteral("  ") + host.origin() + QStringLiteral("/ ");
        const QString shown = host.origin().mid(QStringLiteral("http://").size());
        Form form;
        auto &[harness, state, updater, login, view] = form;
        if (configured)
            state.setConfig(PlatformConfig(QStringLiteral("old.example")));
        view.show();
        auto *field = view.findChild<SubmitLineEdit *>(QStringLiteral("hostField"));
        QCOMPARE(field->text(), configured ? QStringLiteral("old.example") : QString());
        field->setText(typed);
        QVERIFY(visibleChild<QWidget>(&view, QStringLiteral("hostHint")));
        if (byReturn)
            QTest::keyClick(field, Qt::Key_Return);
        else
            view.findChild<QPushButton *>(QStringLiteral("applyButton"))->click();
        QVERIFY(state.config());
        QCOMPARE(state.config()->host(), shown);
        QCOMPARE(readConfig().value(QStringLiteral("host")).toString(), typed.trimmed());
        // The stand-in host is http: the field keeps the scheme, so the origin stays as it is.
        QCOMPARE(field->text(), QStringLiteral("http://") + shown);
        QVERIFY(!visibleChild<QWidget>(&view, QStringLiteral("hostHint")));
    }

    // The field holds the host as it must be typed to keep its origin: left as it is, Return changes
    // nothing; with only the port edited, the scheme stays.
    void theFieldKeepsTheOrigin_data() { addHostFieldRows(); }
    void theFieldKeepsTheOrigin()
    {
        QFETCH(QString, configured);
        QFETCH(QString, shown);
        QFETCH(bool, editPort);
        QFETCH(QString, origin);
        Form form;
        auto &[harness, state, updater, login, view] = form;
        if (!configured.isEmpty())
            state.setConfig(PlatformConfig(configured));
        // An unconfigured state starts in noHost, a configured one in connected; without an edit,
        // Return must leave this status unchanged.
        const AppState::Status before =
            configured.isEmpty() ? AppState::Status::noHost() : AppState::Status::connected();
        state.setStatus(before);
        view.show();
        auto *field = view.findChild<SubmitLineEdit *>(QStringLiteral("hostField"));
        QCOMPARE(field->text(), shown);
        QVERIFY(!view.hostChanged());
        if (editPort)
            field->setText(withPort(field->text(), QStringLiteral("40000")));
        QTest::keyClick(field, Qt::Key_Return);
        // Compares the whole origin text, or an empty string when there is still no configuration.
        QCOMPARE(state.config() ? state.config()->originText() : QString(), origin);
        if (!editPort)
            QCOMPARE(state.status(), before);
        QVERIFY(!view.hostChanged());
    }

    // A configured host the field cannot show as it is (a bidirectional control in it, more characters
    // than the field holds) is shown marked or cut; left unedited, the field never changes the host.
    void anUneditedFieldNeverChangesTheHost_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("shown");
        QTest::newRow("right-to-left override")
            << QStringLiteral("team.\u202Eelpmaxe") << QStringLiteral("team.\uFFFDelpmaxe");
        // QLineEdit's default maximum length is 32767, so the field shows only that many leading
        // characters of the 100,008-character host.
        const QString huge = QString(100000, u'a') + QStringLiteral(".example");
        QTest::newRow("100,000 characters") << huge << huge.left(32767);
    }
    void anUneditedFieldNeverChangesTheHost()
    {
        QFETCH(QString, configured);
        QFETCH(QString, shown);
        Form form;
        auto &[harness, state, updater, login, view] = form;
        state.setConfig(PlatformConfig(configured));
        state.setStatus(AppState::Status::connected());
        view.show();
        auto *field = view.findChild<SubmitLineEdit *>(QStringLiteral("hostField"));
        QCOMPARE(field->text(), shown);
        QVERIFY(!view.hostChanged());
        QVERIFY(!visibleChild<QWidget>(&view, QStringLiteral("hostHint")));
        // Return on the unedited, marked or cut text must keep the configured host and status, and
        // must write no host key to the file.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(state.config()->host(), configured);
        QCOMPARE(state.status(), AppState::Status::connected());
        QVERIFY(!readConfig().contains(QStringLiteral("host")));
        // Edited, it is the user's: what the field then holds is the host offered.
        field->setText(QStringLiteral("new.example"));
        QVERIFY(view.hostChanged());
    }

    void aHostChangedElsewhereLeavesTheFieldUntilItAppearsAgain()
    {
        Form form;
        auto &[harness, state, updater, login, view] = form;
        state.setConfig(PlatformConfig(QStringLiteral("old.example")));
        view.show();
        auto *field = view.findChild<SubmitLineEdit *>(QStringLiteral("hostField"));
        // A change made while the form is visible leaves the field's text alone, and the hint
        // appears because the field no longer matches the configuration.
        state.setConfig(PlatformConfig(QStringLiteral("other.example")));
        QCOMPARE(field->text(), QStringLiteral("old.example"));
        QVERIFY(visibleChild<QWidget>(&view, QStringLiteral("hostHint")));
        view.hide();
        // Hiding and showing refills the field from the current configuration and clears the hint.
        view.show();
        QCOMPARE(field->text(), QStringLiteral("other.example"));
        QVERIFY(!visibleChild<QWidget>(&view, QStringLiteral("hostHint")));
    }

    void accountRow_data()
    {
        QTest::addColumn<Config>("config");
        QTest::addColumn<bool>("identity");
        QTest::addColumn<bool>("signingIn");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("button"); // empty: none
        QTest::addColumn<QString>("text");

        // Signing in outranks a known identity. Local configurations offer no sign-in or sign-out
        // button, and with no configuration the signed-out row has no button.
        QTest::newRow("signing in wins over a known person") << Config::remote << true << true << "signingInRow"
                                                             << "cancelSignInButton"
                                                             << "Waiting for browser…";
        QTest::newRow("signed in") << Config::remote << true << false << "identityRow"
                                   << "signOutButton"
                                   << "ada@h.example";
        QTest::newRow("signed in to a local platform") << Config::local << true << false << "identityRow"
                                                       << ""
                                                       << "Ada Lovelace";
        QTest::newRow("local platform") << Config::local << false << false << "signedOutRow"
                                        << ""
                                        << "Local platform — the dev server supplies the identity.";
        QTest::newRow("signed out") << Config::remote << false << false << "signedOutRow"
                                    << "signInButton"
                                    << "Not signed in";
        QTest::newRow("no configuration") << Config::none << false << false << "signedOutRow"
                                          << ""
                                          << "Not signed in";
    }
    // Once no browser could be opened for a sign-in, nothing says it waits for one: the address to
    // open by hand and Cancel remain.
    void noBrowserLeavesOnlyWhatCanBeDone()
    {
        Form form;
        auto &[harness, state, updater, login, view] = form;
        configure(state, Config::remote);
        view.show();
        state.setIsSigningIn(true);
        QVERIFY(visibleChild<QWidget>(&view, QStringLiteral("waitingText")));
        // Once a manual address is set, the waiting text gives way to the address and Cancel.
        state.setSignInAddress(QUrl(QStringLiteral("https://h.example/auth/login?cli_port=1&cli_state=s")));
        QVERIFY(!visibleChild<QWidget>(&view, QStringLiteral("waitingText")));
        QVERIFY(visibleChild<QWidget>(&view, QStringLiteral("addressToOpen")));
        QVERIFY(visibleChild<QPushButton>(&view, QStringLiteral("cancelSignInButton")));
        // Cancelling clears the address, so a later sign-in shows the waiting text again instead
        // of a stale address.
        state.cancelSignIn();
        QVERIFY(!visibleChild<QWidget>(&view, QStringLiteral("addressToOpen")));
        state.setIsSigningIn(true);
        QVERIFY(visibleChild<QWidget>(&view, QStringLiteral("waitingText")));
    }

    void accountRow()
    {
        QFETCH(Config, config);
        QFETCH(bool, identity);
        QFETCH(bool, signingIn);
        QFETCH(QString, row);
        QFETCH(QString, button);
        QFETCH(QString, text);
        Form form;
        auto &[harness, state, updater, login, view] = form;
        configure(state, config);
        if (identity)
            state.setIdentity(person(QStringLiteral("ada@h.example")));
        state.setIsSigningIn(signingIn);

        // Exactly one of the three rows is visible, and at most one of the three buttons, the one
        // named by the row's data.
        const QStringList rows{"signingInRow", "identityRow", "signedOutRow"};
        for (const QString &name : rows)
            QCOMPARE(visibleChild<QWidget>(&view, name) != nullptr, name == row);
        const QStringList buttons{"cancelSignInButton", "signOutButton", "signInButton"};
        for (const QString &name : buttons)
            QCOMPARE(visibleChild<QPushButton>(&view, name) != nullptr, name == button);
        QVERIFY(visibleTexts(visibleChild<QWidget>(&view, row)).contains(text));
    }

    // A token that cannot be sent is never used: the account says where it is, as plain text.
    void unusableTokenIsNamed_data()
    {
        // A null byte array means OV_TOKEN stays unset; an empty one would set it to an empty
        // value.
        QTest::addColumn<QByteArray>("env");    // OV_TOKEN; null: unset
        QTest::addColumn<QString>("stored");    // the file's token for the host; null: none
        QTest::addColumn<QStringList>("notes"); // "file": the line naming the file
        const QString environment = QStringLiteral("environment");
        const QString file = QStringLiteral("file");
        QTest::newRow("no token") << QByteArray() << QString() << QStringList();
        QTest::newRow("OV_TOKEN with CR LF")
            << QByteArray("abc\r\nX-Injected: yes") << QString() << QStringList{environment};
        QTest::newRow("OV_TOKEN with a control character, good stored token")
            << QByteArray("abc\x01") << QStringLiteral("tok") << QStringList{environment};
        QTest::newRow("stored token with LF") << QByteArray() << QStringLiteral("abc\ndef") << QStringList{file};
        // A non-ASCII character in the stored token counts as unusable just like a line break.
        QTest::newRow("both unusable") << QByteArray("abc\r\n") << QStringLiteral("caf\u00E9")
                                       << QStringList{environment, file};
        // With a usable OV_TOKEN, the bad stored token gets no note.
        QTest::newRow("good OV_TOKEN") << QByteArray("tok") << QStringLiteral("abc\ndef") << QStringList();
    }
    void unusableTokenIsNamed()
    {
        QFETCH(QByteArray, env);
        QFETCH(QString, stored);
        QFETCH(QStringList, notes);
        QStringList expected;
        // The notes are expected in the row's order and joined by line breaks in a single label.
        for (const QString &note : std::as_const(notes))
            expected << (note == QLatin1String("file")
                             ? QStringLiteral("The token saved for this host in ") + PlatformClient::configFilePath() +
                                   QStringLiteral(" isn’t used: it holds a line break, space or other character a "
                                                  "token can’t carry.")
                             : QStringLiteral("The token in OV_TOKEN isn’t used: it holds a line break, space or "
                                              "other character a token can’t carry."));
        // QVERIFY inside the lambda returns only from the lambda; the tokens map is keyed by the
        // config's origin text.
        const auto unusableTokens = [&env, &stored](const PlatformConfig &config) {
            if (!env.isNull())
                qputenv("OV_TOKEN", env);
            if (!stored.isNull())
                QVERIFY(PlatformClient::saveConfig(
                    {{QStringLiteral("tokens"), QJsonObject{{config.originText(), stored}}}}));
        };
        Form form;
        auto &[harness, state, updater, login, view] = form;
        unusableTokens(PlatformConfig(QStringLiteral("h.example")));
        configure(state, Config::remote);
        state.setStatus(AppState::Status::signedOut());
        auto *notice = visibleChild<QLabel>(&view, QStringLiteral("tokenNotice"));
        QCOMPARE(notice != nullptr, !expected.isEmpty());
        if (notice) {
            QCOMPARE(notice->text(), expected.join(u'\n'));
            QCOMPARE(notice->textFormat(), Qt::PlainText);
        }
    }

    void cancellingTheSignInReturnsToTheAccount()
    {
        BrowserStandIn browser;
        Form form;
        auto &[harness, state, updater, login, view] = form;
        configure(state, Config::remote);
        state.setStatus(AppState::Status::signedOut());
        view.findChild<QPushButton *>(QStringLiteral("signInButton"))->click();
        QVERIFY(state.isSigningIn());
        QVERIFY(visibleChild<QWidget>(&view, QStringLiteral("signingInRow")));
        // Sign-in asks BrowserStandIn to open exactly one address; QTRY is used because that
        // request can arrive after the click returns.
        QTRY_COMPARE(browser.opened.size(), 1);
        view.findChild<QPushButton *>(QStringLiteral("cancelSignInButton"))->click();
        QVERIFY(!state.isSigningIn());
        QVERIFY(visibleChild<QWidget>(&view, QStringLiteral("signedOutRow")));

        // A sign-in error set after cancelling shows on the signed-out row as literal text;
        // setting nullopt hides it again.
        state.setSignInError(QStringLiteral("<b>refused</b>"));
        auto *error = visibleChild<QLabel>(&view, QStringLiteral("signInError"));
        QVERIFY(error);
        QCOMPARE(error->text(), QStringLiteral("<b>refused</b>"));
        QCOMPARE(error->textFormat(), Qt::PlainText);
        state.setSignInError(std::nullopt);
        QVERIFY(!visibleChild<QLabel>(&view, QStringLiteral("signInError")));
    }

    // Space on an account button changes the row, and "Install…" gives way to the wait for the
    // password: the focus goes to the button that takes its place, else to the form, never on down
    // the form to the login switch, where the next Space would write an autostart entry.
    void focusNeverRunsOnToTheLoginSwitch_data()
    {
        QTest::addColumn<Config>("config");
        QTest::addColumn<bool>("identity");
        QTest::addColumn<bool>("signingIn");
        QTest::addColumn<QString>("pressed");
        QTest::addColumn<QString>("focused"); // empty: the form itself
        QTest::newRow("Sign Out") << Config::remote << true << false << "signOutButton"
                                  << "signInButton";
        QTest::newRow("Sign In…") << Config::remote << false << false << "signInButton"
                                  << "cancelSignInButton";
        QTest::newRow("Cancel") << Config::remote << false << true << "cancelSignInButton"
                                << "signInButton";
        QTest::newRow("Cancel on a local platform: no button takes its place")
            << Config::local << false << true << "cancelSignInButton"
            << "";
        // Install… on an unconfigured form: the wait for the password replaces the button, so
        // focus must land on the form itself.
        QTest::newRow("Install…, then the wait for the password") << Config::none << false << false << "cliButton"
                                                                  << "";
    }
    void focusNeverRunsOnToTheLoginSwitch()
    {
        QFETCH(Config, config);
        QFETCH(bool, identity);
        QFETCH(bool, signingIn);
        QFETCH(QString, pressed);
        QFETCH(QString, focused);
        BrowserStandIn browser;
        Form form;
        auto &[harness, state, updater, login, view] = form;
        configure(state, config);
        if (identity)
            state.setIdentity(person(QStringLiteral("ada@h.example")));
        state.setIsSigningIn(signingIn);
        // Sets the install button to Install… so the last row has a button to press.
        state.cli()->setStatus(Status::notInstalled());
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        auto *button = visibleChild<QPushButton>(&view, pressed);
        QVERIFY(button);
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Space);
        // Only the tool's button opens a box. Accepting it starts the install, which stays busy
        // because the gated runner holds the password step.
        if (QMessageBox *box = view.findChild<QMessageBox *>()) { // the tool asks first
            for (QAbstractButton *choice : box->buttons()) {
                if (box->buttonRole(choice) == QMessageBox::AcceptRole)
                    choice->click();
            }
            QVERIFY(state.cli()->busy());
            // Waits for the form to become the active window again after the box closes, since the
            // focus widget is read from the active window.
            QTRY_VERIFY(view.isActiveWindow());
        }

        QWidget *expected = focused.isEmpty() ? &view : view.findChild<QWidget *>(focused);
        QVERIFY(expected->isVisible());
        QCOMPARE(QApplication::focusWidget(), expected);
        if (!focused.isEmpty()) // came by the keyboard, so the ring follows
            QVERIFY(FocusRing::isShown(expected));
        // A second Space on whatever holds focus must not reach the login switch: no registration
        // and the switch stays off.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(login.registers, 0);
        QVERIFY(!view.findChild<OVToggle *>(QStringLiteral("loginToggle"))->value());
        // Cancels the sign-in and releases the gate, then waits for the install to finish before
        // the form is destroyed.
        state.cancelSignIn();
        std::static_pointer_cast<GatedRunner>(harness.runner)->release();
        QTRY_VERIFY(!state.cli()->busy());
    }

    void commandLineRow_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<Status>("status");
        QTest::addColumn<std::optional<QString>>("version");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("path");    // empty: no path line
        QTest::addColumn<QString>("control"); // a button's text, "spinner" or empty
        const std::optional<QString> none;

        QTest::newRow("npm") << false << Status::otherInstall(QStringLiteral("/x/node_modules/.bin/ov")) << none << none
                             << "Already installed (npm)"
                             << "/x/node_modules/.bin/ov"
                             << "";
        QTest::newRow("Homebrew") << false << Status::otherInstall(QStringLiteral("/usr/local/Cellar/ov/1/bin/ov"))
                                  << none << none << "Already installed (Homebrew)"
                                  << "/usr/local/Cellar/ov/1/bin/ov"
                                  << "";
        QTest::newRow("linked, version known")
            << false << Status::linkedToThisApp() << std::optional<QString>(QStringLiteral("1.2.3")) << none
            << "Installed — 1.2.3"
            << "/usr/local/bin/ov"
            << "Remove…";
        QTest::newRow("linked, version unknown") << false << Status::linkedToThisApp() << none << none << "Installed"
                                                 << "/usr/local/bin/ov"
                                                 << "Remove…";
        QTest::newRow("old copy") << false << Status::linkedElsewhere(QStringLiteral("/old/libexec/orrinvale/ov"))
                                  << none << none << "Points at an old copy of Orrinvale"
                                  << "/old/libexec/orrinvale/ov"
                                  << "Relink…";
        QTest::newRow("not installed, prompt cancelled")
            << false << Status::notInstalled() << none
            << std::optional<QString>(QStringLiteral("Password prompt cancelled.")) << "Not installed"
            << ""
            << "Install…";
        QTest::newRow("busy") << true << Status::notInstalled() << none << none << "Not installed"
                              << ""
                              << "spinner";
        QTest::newRow("checking") << false << Status::checking() << none << none << "Checking…"
                                  << ""
                                  << "";
        QTest::newRow("unavailable") << false << Status::unavailable() << none << none << "Not in this build"
                                     << ""
                                     << "";
        // An error from a failed removal stays shown beside the installed status until the next
        // command.
        QTest::newRow("a removal's error stays until the next command")
            << false << Status::linkedToThisApp() << none << std::optional<QString>(QStringLiteral("rm: refused"))
            << "Installed"
            << "/usr/local/bin/ov"
            << "Remove…";
    }
    void commandLineRow()
    {
        QFETCH(bool, busy);
        QFETCH(Status, status);
        QFETCH(std::optional<QString>, version);
        QFETCH(std::optional<QString>, error);
        QFETCH(QString, path);
        QFETCH(QString, control);
        Form form;
        auto &[harness, state, updater, login, view] = form;
        state.cli()->setStatus(status);
        state.cli()->setVersion(version);
        state.cli()->setError(error);
        state.cli()->setBusy(busy);

        QTEST(view.findChild<QLabel *>(QStringLiteral("cliTitle"))->text(), "title");
        auto *pathLine = visibleChild<ElidedLabel>(&view, QStringLiteral("cliPath"));
        // The path line holds the full path; the tooltip is on its parent and escaped, so the
        // whole path stays readable when the line is cut.
        QCOMPARE(pathLine ? pathLine->text() : QString(), path);
        if (pathLine) // the whole path, however the line is cut
            QCOMPARE(pathLine->parentWidget()->toolTip(), OV::escapedToolTip(path));
        auto *button = visibleChild<QPushButton>(&view, QStringLiteral("cliButton"));
        const bool spinning = visibleChild<QWidget>(&view, QStringLiteral("cliSpinner")) != nullptr;
        // A visible spinner outranks any button, so a busy row reports "spinner" even if the
        // button still exists.
        QCOMPARE(spinning ? QStringLiteral("spinner") : button ? button->text() : QString(), control);
        auto *errorLine = visibleChild<QLabel>(&view, QStringLiteral("cliError"));
        // The error line, if shown, must match the set error exactly and in plain text; when
        // hidden, the expected error must be nullopt.
        QCOMPARE(errorLine ? std::optional<QString>(errorLine->text()) : std::nullopt, error);
        if (errorLine)
            QCOMPARE(errorLine->textFormat(), Qt::PlainText);
    }

    void commandLineButtonsExplainThePasswordPromptFirst_data()
    {
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("install") << Status::notInstalled() << CLIInstaller::installPrompt(QStringLiteral("ov"));
        QTest::newRow("relink") << Status::linkedElsewhere(QStringLiteral("/x"))
                                << CLIInstaller::installPrompt(QStringLiteral("ov"));
        QTest::newRow("remove") << Status::linkedToThisApp() << CLIInstaller::removePrompt(QStringLiteral("ov"));
    }
    void commandLineButtonsExplainThePasswordPromptFirst()
    {
        QFETCH(Status, status);
        Form form;
        auto &[harness, state, updater, login, view] = form;
        state.cli()->setStatus(status);
        view.show();
        view.findChild<QPushButton *>(QStringLiteral("cliButton"))->click();
        QMessageBox *box = nullptr;
        // The box may open after the click returns, so the test polls for it.
        QTRY_VERIFY((box = view.findChild<QMessageBox *>()));
        QTEST(box->text(), "prompt");
        // Rejecting the explanation must leave the installer idle: no attempt starts without
        // consent.
        box->reject();
        QVERIFY(!state.cli()->busy());
    }

    // The caption under the tool's row says it ships inside the app only when it does.
    void commandLineFooter_data()
    {
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("footer");
        // The same caption serves every status except unavailable.
        const QString ships = QStringLiteral(
            "The `ov` command ships inside the app and is linked from /usr/local/bin, so terminals and coding agents "
            "can deploy, clone and share. Linking asks for your password.");
        QTest::newRow("not in this build")
            << Status::unavailable() << QStringLiteral("This copy was built without the `ov` command.");
        QTest::newRow("checking") << Status::checking() << ships;
        QTest::newRow("not installed") << Status::notInstalled() << ships;
        QTest::newRow("installed") << Status::linkedToThisApp() << ships;
    }
    void commandLineFooter()
    {
        QFETCH(Status, status);
        QFETCH(QString, footer);
        Form form;
        auto &[harness, state, updater, login, view] = form;
        state.cli()->setStatus(status);
        auto *caption = visibleChild<QLabel>(&view, QStringLiteral("cliFooter"));
        QVERIFY(caption);
        // Compares against the footerHtml rendering, since the caption shows the text with its
        // marked words formatted.
        QCOMPARE(caption->text(), SettingsView::footerHtml(footer));
    }

    void updatesInThisBuild()
    {
        Form form;
        auto &[harness, state, updater, login, view] = form;
        // Updates are off in this build: the title names the version, the last-checked line and
        // check button stay hidden, and the development footer replaces the updates footer.
        QVERIFY(!Updater::isEnabled());
        QCOMPARE(view.findChild<QLabel *>(QStringLiteral("versionTitle"))->text(),
                 QStringLiteral("Orrinvale ") + Updater::versionLabel());
        QVERIFY(!visibleChild<QWidget>(&view, QStringLiteral("lastChecked")));
        QVERIFY(!visibleChild<QWidget>(&view, QStringLiteral("checkUpdatesButton")));
        const QStringList texts = visibleTexts(&view);
        QVERIFY(texts.contains(SettingsView::footerHtml(SettingsTexts::developmentFooter())));
        QVERIFY(!texts.contains(SettingsView::footerHtml(SettingsTexts::updatesFooter())));
    }

    void footersShowInlineCode()
    {
        // footerHtml turns backtick-marked words into monospace spans and HTML-escapes everything
        // else.
        const QString html = SettingsView::footerHtml(SettingsTexts::hostFooter());
        QVERIFY(!html.contains(u'`'));
        QVERIFY(html.contains(QStringLiteral("font-family:")));
        QVERIFY(html.contains(QStringLiteral(">ov host</span>")));
        QVERIFY(html.startsWith(QStringLiteral("The platform host the app connects to — the same one <span")));
        // Only the marked words change; anything that looks like markup is escaped.
        QCOMPARE(SettingsView::footerHtml(QStringLiteral("a <b> & `x<y>` c")).remove(QRegularExpression("<span[^>]*>")),
                 QStringLiteral("a &lt;b&gt; &amp; x&lt;y&gt;</span> c"));
        QVERIFY(SettingsView::footerHtml(SettingsTexts::commandLineFooter(QStringLiteral("ov")))
                    .startsWith(QStringLiteral("The <span")));
    }

    void loginSwitchMirrorsTheLoginItem()
    {
        // Designated initializers start the fake login item as already enabled.
        Form form({.enabled = true});
        auto &[harness, state, updater, login, view] = form;
        auto *toggle = view.findChild<OVToggle *>(QStringLiteral("loginToggle"));
        QVERIFY(toggle->value());
        view.show();
        // Showing the form only reads the item and calls neither register nor unregister.
        QCOMPARE(login.registers + login.unregisters, 0); // reading is no change

        toggle->click();
        QVERIFY(!toggle->value());
        QCOMPARE(login.unregisters, 1);

        // Switched on again elsewhere: appearing takes it over, which counts as a change.
        login.enabled = true;
        view.hide();
        view.show();
        QVERIFY(toggle->value());
        QCOMPARE(login.registers, 1);
        QCOMPARE(login.unregisters, 1);
    }

    void aFailedRegistrationTurnsTheSwitchBack_data()
    {
        QTest::addColumn<bool>("unregisterFails");
        QTest::newRow("the restore succeeds") << false;
        QTest::newRow("the restore fails too") << true;
    }
    void aFailedRegistrationTurnsTheSwitchBack()
    {
        QFETCH(bool, unregisterFails);
        // Registration fails, so the switch turns back off and an unregister is attempted once,
        // whether or not that unregister also fails.
        Form form({.registerFails = true, .unregisterFails = unregisterFails});
        auto &[harness, state, updater, login, view] = form;
        auto *toggle = view.findChild<OVToggle *>(QStringLiteral("loginToggle"));
        toggle->click();
        QVERIFY(!toggle->value());
        QCOMPARE(login.registers, 1);
        QCOMPARE(login.unregisters, 1);
    }

    // The real autostart entry: written for a program path that needs quoting, removed again, and a
    // neighbour in the same folder left alone.
    void loginSwitchWritesTheAutostartEntry()
    {
        // The path holds a space, double quotes, an apostrophe and a dollar sign. In the entry,
        // each quote and the dollar sign must be preceded by two backslashes, the apostrophe and
        // space stay as they are, and the whole path is wrapped in double quotes.
        const QString program = QDir::homePath() + QStringLiteral("/My \"Apps\"/it's $HOME/orrinvale");
        const LoginItemMirror::Backend system = LoginItemMirror::Backend::system();
        // A copy of the system backend with only registerItem replaced, so reads and removal go to
        // the real autostart entry.
        LoginItemMirror::Backend backend = system;
        backend.registerItem = [program] { return LoginItem::registerItem(program); };
        // A file beside the entry must survive both the write and the removal byte for byte.
        const QString neighbour = QFileInfo(LoginItem::entryPath()).path() + QStringLiteral("/someone-else.desktop");
        write(neighbour, "[Desktop Entry]\nExec=other\n");

        Harness harness;
        AppState state(harness.services());
        Updater updater;
        SettingsView view(state, updater, backend);
        auto *toggle = view.findChild<OVToggle *>(QStringLiteral("loginToggle"));
        QVERIFY(!toggle->value());
        toggle->click();
        QVERIFY(toggle->value());
        QVERIFY(LoginItem::isEnabled());
        const QByteArray entry = read(LoginItem::entryPath());
        QVERIFY(
            entry.contains("Exec=\"" + QDir::homePath().toUtf8() + "/My \\\\\"Apps\\\\\"/it's \\\\$HOME/orrinvale\""));

        toggle->click();
        QVERIFY(!toggle->value());
        QVERIFY(!QFileInfo::exists(LoginItem::entryPath()));
        QCOMPARE(read(neighbour), QByteArray("[Desktop Entry]\nExec=other\n"));
    }

    void anEntryWeDidNotWriteIsLeftAlone()
    {
        // An entry already present that the form did not write reads as off, and clicking must
        // neither turn the switch on nor change the file.
        const QByteArray theirs = "[Desktop Entry]\nExec=/home/me/bin/orrinvale --flags\n";
        write(LoginItem::entryPath(), theirs);
        Harness harness;
        AppState state(harness.services());
        Updater updater;
        SettingsView view(state, updater);
        auto *toggle = view.findChild<OVToggle *>(QStringLiteral("loginToggle"));
        QVERIFY(!toggle->value());
        toggle->click();
        QVERIFY(!toggle->value());
        QCOMPARE(read(LoginItem::entryPath()), theirs);
    }

    // A change the configuration file refuses is said in the form, in red, with the file and the
    // reason: the account stays signed in, and a typed host serves only this session.
    void refusedWritesAreSaid_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("start");
        QTest::newRow("Sign Out") << "signOutButton"
                                  << "signInError"
                                  << "Could not sign out: ";
        QTest::newRow("Apply a host") << "applyButton"
                                      << "hostSaveError"
                                      << "Used until the app quits — the host could not be saved (";
    }
    void refusedWritesAreSaid()
    {
        QFETCH(QString, action);
        QFETCH(QString, label);
        QFETCH(QString, start);
        Form form;
        auto &[harness, state, updater, login, view] = form;
        configure(state, Config::remote);
        // A token is saved before writes are refused, so sign-out has a token to remove and the
        // test can check it survives.
        QVERIFY(PlatformClient::saveToken(QStringLiteral("tok"), *state.config()).has_value());
        state.setIdentity(person(QStringLiteral("ada@h.example")));
        view.show();
        // Loopback and without a token: the pass after the change asks nothing of anyone.
        const QString typed = QStringLiteral("http://127.0.0.2:9");
        view.findChild<SubmitLineEdit *>(QStringLiteral("hostField"))->setText(typed);
        {
            // Writes are refused only while the click runs, inside this scope.
            const RefusedConfigWrites refused;
            view.findChild<QPushButton *>(action)->click();
        }

        auto *said = visibleChild<QLabel>(&view, label);
        QVERIFY(said);
        // The message is the action's prefix, then the configuration file path, ": " and the
        // reason.
        QVERIFY2(said->text().startsWith(start + PlatformClient::configFilePath() + QStringLiteral(": ")),
                 qPrintable(said->text()));
        if (label == u"signInError") {
            QVERIFY(visibleChild<QWidget>(&view, QStringLiteral("identityRow")));
            QVERIFY(!visibleTexts(&view).contains(QStringLiteral("Not signed in")));
            QCOMPARE(PlatformClient::token(*state.config()), std::optional<QString>(QStringLiteral("tok")));
        } else {
            // The applied host is used by the state for the session, yet no host key reaches the
            // file.
            QCOMPARE(state.config(), std::optional<PlatformConfig>(PlatformConfig(typed)));
            QVERIFY(!readConfig().contains(QStringLiteral("host")));
        }
    }

    void theFormIs440Wide()
    {
        Form form;
        auto &[harness, state, updater, login, view] = form;
        view.adjustSize();
        // Adjusting the size must yield exactly the form's fixed width, so no child may widen the
        // form.
        QCOMPARE(view.width(), SettingsView::formWidth);
    }
};

QTEST_MAIN(TestSettingsView)
#include "tst_settingsview.moc"
