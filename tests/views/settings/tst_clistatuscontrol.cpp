/*
 * Tests CLIStatusControl against an AppState whose CLI installer works inside the harness's
 * temporary directory and sends its privileged steps to a LatchedRunner. The display test sets the
 * installer's status, error and busy flag directly, then checks the control's display key, its
 * visible texts, whether the checkmark symbol shows, and that every label is plain text. The
 * install test clicks through the confirmation box and holds the runner latched to observe the
 * busy state. It then releases the runner with a failure and, later, with success, checking the
 * runner's call count and the error line after each attempt.
 */
#include "AppState.h"
#include "CLIInstaller.h"
#include "CLIStatusControl.h"
#include "SymbolView.h"

#include "LatchedRunner.h"
#include "tst_appstate_fixture.h"
#include "views_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace AppStateFixture;
using Status = CLIInstaller::Status;

namespace {

// The state object with an installer whose privilege prompt is the test's: a packaged tool and
// nothing on the search path, so every detection finds "not installed".
struct Installer
{
    Harness harness;
    // Shared with every installer the makeCli factory builds, so the test can read its calls, set
    // its result and release it while the installer waits on it.
    std::shared_ptr<LatchedRunner> runner = std::make_shared<LatchedRunner>();
    // Declared last, so it is built after the harness and runner it needs and destroyed before
    // them; the makeCli lambda captures this and reads runner.
    std::unique_ptr<AppState> state;

    Installer()
    {
        AppState::Services services = harness.services();
        const QString root = harness.dir.path();
        // A small owner-executable script under the temporary root acts as the packaged tool, so
        // the installer finds its helper without touching system paths.
        const QString helper = root + QStringLiteral("/app/libexec/orrinvale/ov");
        QDir().mkpath(QFileInfo(helper).path());
        QFile tool(helper);
        if (tool.open(QIODevice::WriteOnly)) {
            tool.write("#!/bin/sh\necho 1.0\n");
            tool.close();
            tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // Every path the installer uses is rooted in the temporary directory, and the shell points
        // at a file that is never created.
        services.makeCli = [this, root, helper](QObject *parent) {
            CLIInstaller::Setup setup;
            setup.helper = helper;
            setup.linkDirectory = root + QStringLiteral("/bin");
            setup.commandName = QStringLiteral("ov");
            setup.etcRoot = root + QStringLiteral("/etc");
            setup.shell = root + QStringLiteral("/no-shell");
            setup.appPath = QString();
            return new CLIInstaller(setup, runner, parent);
        };
        state = std::make_unique<AppState>(services);
    }
    CLIInstaller *cli() const { return state->cli(); }
};

// QTRY_VERIFY expands to a bare return on failure, which a function returning a pointer cannot
// hold, so the check runs inside a void lambda; the assignment inside the condition keeps the box
// that was found.
QMessageBox *confirmation(QWidget *window)
{
    QMessageBox *box = nullptr;
    [&] { QTRY_VERIFY((box = window->findChild<QMessageBox *>())); }();
    return box;
}

// Buttons are matched by their exact text; when none matches, QFAIL records the failure and
// returns.
void press(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no button ") + text));
}

} // namespace

class TestCLIStatusControl : public QObject
{
    Q_OBJECT

private slots:
    void init() { resetEnvironment(); }

    void display_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<Status>("status");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("symbol");
        const std::optional<QString> none;
        // The same earlier error is reused across rows to show which states hide it and which show
        // it beside their button.
        const std::optional<QString> cancelled = QStringLiteral("Password prompt cancelled.");

        // Together the rows set the precedence: busy outranks any status or old error, and an
        // error is shown only beside the Install… or Relink… button.
        QTest::newRow("busy wins over the status") << true << Status::linkedToThisApp() << none << "busy"
                                                   << QStringList{"Waiting for your password…"} << false;
        QTest::newRow("busy with an old error") << true << Status::notInstalled() << cancelled << "busy"
                                                << QStringList{"Waiting for your password…"} << false;
        QTest::newRow("checking") << false << Status::checking() << none << "checking" << QStringList{} << false;
        // Installed with a leftover error: the error stays hidden and the checkmark symbol is the
        // only row where symbol is true.
        QTest::newRow("installed; a failed removal's error stays out")
            << false << Status::linkedToThisApp() << std::optional<QString>(QStringLiteral("boom")) << "installed"
            << QStringList{"Installed"} << true;
        // For otherInstall, the label is chosen from the path alone; these three rows pair each
        // path with the label the control must show.
        QTest::newRow("Homebrew") << false << Status::otherInstall(QStringLiteral("/opt/homebrew/bin/ov")) << none
                                  << "other" << QStringList{"Already installed (Homebrew)"} << false;
        QTest::newRow("npm") << false << Status::otherInstall(QStringLiteral("/x/node_modules/.bin/ov")) << none
                             << "other" << QStringList{"Already installed (npm)"} << false;
        QTest::newRow("unknown source") << false << Status::otherInstall(QStringLiteral("/usr/bin/ov")) << cancelled
                                        << "other" << QStringList{"Already installed"} << false;
        QTest::newRow("unavailable") << false << Status::unavailable() << none << "unavailable"
                                     << QStringList{"Not in this build"} << false;
        QTest::newRow("not installed") << false << Status::notInstalled() << none << "install"
                                       << QStringList{"Install…"} << false;
        QTest::newRow("not installed after a cancelled prompt")
            << false << Status::notInstalled() << cancelled << "install"
            << QStringList{"Password prompt cancelled.", "Install…"} << false;
        QTest::newRow("linked elsewhere") << false << Status::linkedElsewhere(QStringLiteral("/x")) << none << "relink"
                                          << QStringList{"Relink…"} << false;
        // With labels in plain text, the tags come through literally in the visible texts rather
        // than being rendered.
        QTest::newRow("markup in an error stays text") << false << Status::linkedElsewhere(QStringLiteral("/x"))
                                                       << std::optional<QString>(QStringLiteral("<b>no</b>"))
                                                       << "relink" << QStringList{"<b>no</b>", "Relink…"} << false;
    }
    void display()
    {
        QFETCH(bool, busy);
        QFETCH(Status, status);
        QFETCH(std::optional<QString>, error);
        Installer installer;
        CLIStatusControl control(*installer.state);
        // The control already exists when these setters run, so these checks show that it follows
        // later changes to the installer rather than a snapshot taken at construction.
        installer.cli()->setStatus(status);
        installer.cli()->setError(error);
        installer.cli()->setBusy(busy);
        QTEST(control.display(), "display");
        QTEST(ViewFixture::visibleTexts(&control), "texts");
        bool symbolShown = false;
        // The control is never shown here, so isVisibleTo(&control) is used: it asks whether the
        // symbol would be visible once the control is, which plain isVisible cannot tell.
        for (const SymbolView *symbol : control.findChildren<SymbolView *>())
            symbolShown |= symbol->isVisibleTo(&control) && symbol->symbolName() == u"checkmark.circle.fill";
        QTEST(symbolShown, "symbol");
        // Every label is checked, hidden ones included, so no state can switch a label to rich
        // text.
        for (const QLabel *label : control.findChildren<QLabel *>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    void installAsksFirstThenRunsOnce()
    {
        Installer installer;
        installer.cli()->setStatus(Status::notInstalled());
        installer.cli()->setError(QStringLiteral("Password prompt cancelled."));
        CLIStatusControl control(*installer.state);
        control.show();
        QVERIFY(QTest::qWaitForWindowExposed(&control));
        QPushButton *button = nullptr;
        // Keeps the last visible push button; in the not-installed state this is the button that
        // starts the install.
        for (QPushButton *b : control.findChildren<QPushButton *>())
            if (b->isVisibleTo(&control))
                button = b;
        QVERIFY(button);

        // Declining the app's own explanation asks for nothing.
        button->click();
        QMessageBox *box = confirmation(&control);
        QCOMPARE(box->text(), CLIInstaller::installPrompt(QStringLiteral("ov")));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        press(box, QStringLiteral("Cancel"));
        // Waits for the box to close before checking that declining left the runner with no calls
        // at all.
        QTRY_VERIFY(!control.findChild<QMessageBox *>());
        QVERIFY(installer.runner->calls.isEmpty());

        button->click();
        press(confirmation(&control), QStringLiteral("Continue"));
        // The installer looks at the link path before it asks.
        QTRY_COMPARE_WITH_TIMEOUT(installer.runner->calls.size(), 1, 30000);
        QCOMPARE(control.display(), QStringLiteral("busy"));
        QCOMPARE(control.errorText(), QString()); // cleared when the new attempt starts

        // The result is set before release so the latched call finishes with this failure text,
        // which must then reappear as the control's error.
        installer.runner->result = QStringLiteral("Password prompt cancelled.");
        installer.runner->release();
        QTRY_COMPARE_WITH_TIMEOUT(control.display(), QStringLiteral("install"), 30000);
        QCOMPARE(control.errorText(), QStringLiteral("Password prompt cancelled."));
        // Still one call: the failed attempt made no further privileged step after the cancelled
        // prompt.
        QCOMPARE(installer.runner->calls.size(), 1);

        // A later attempt that succeeds leaves no error behind.
        installer.runner->result.reset();
        // Waits until the earlier box is gone so confirmation() finds the new box, not a closing
        // one.
        QTRY_VERIFY(!control.findChild<QMessageBox *>());
        button->click();
        press(confirmation(&control), QStringLiteral("Continue"));
        QTRY_COMPARE_WITH_TIMEOUT(installer.runner->calls.size(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!installer.cli()->busy(), 30000);
        // After a successful run the display is still "install", because the fixture's detection
        // finds nothing linked; only the error is cleared.
        QCOMPARE(control.display(), QStringLiteral("install"));
        QCOMPARE(control.errorText(), QString());
    }
};

QTEST_MAIN(TestCLIStatusControl)
#include "tst_clistatuscontrol.moc"
