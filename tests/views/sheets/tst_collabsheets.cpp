/*
 * Qt Test cases for two sheets: the attention sheet for a site whose project folder needs help,
 * and the developer-tools sheet that asks for git. The init and cleanup slots start and stop a
 * fixture, so each case begins with fresh app state. openAttention seeds one site "blog" as
 * needing attention, makes it the attention target and shows the sheet. Tests then click buttons,
 * press keys or change state, and check labels, the clipboard, visibility and app-state flags. The
 * git cases script git's replies through GitRunLog and read back the commands that were run.
 */
#include "tst_sheet_fixture.h"

#include "AttentionSheet.h"
#include "CollabPrompts.h"
#include "CopyJournal.h"
#include "GitInstallSheet.h"
#include "GitRunLog.h"
#include "SheetServices.h"
#include "SheetTexts.h"
#include "WrapLabel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// Site name used by every test; the expected explanation texts quote it as “blog”.
const QString blog = QStringLiteral("blog");

// Looks up a push button by object name and returns null if there is none, so callers that click
// at once rely on the sheet having created it.
QPushButton *button(QWidget *sheet, const char *name)
{
    return sheet->findChild<QPushButton *>(QString::fromLatin1(name));
}

} // namespace

class TestCollabSheets : public QObject
{
    Q_OBJECT

private:
    // Restarted around each test by init and cleanup; its state member is the app state the sheets
    // are built on and watch.
    SheetFixture::States m_s;

    // Sites, collab state and attention target are all set before the sheet is built, so the sheet
    // opens on a site that already needs attention; the unique_ptr destroys the sheet when the
    // test ends.
    std::unique_ptr<AttentionSheet> openAttention(const QString &detail)
    {
        m_s.state->setSites({AppStateFixture::site(blog)});
        m_s.state->setCollabStates({{blog, CollabState::needsAttention(detail)}});
        m_s.state->setAttentionTarget(blog);
        auto sheet = std::make_unique<AttentionSheet>(*m_s.state, blog);
        sheet->show();
        return sheet;
    }

private slots:
    // Runs before each test function and before each data row of a data-driven test.
    void init() { m_s.start(); }
    void cleanup() { m_s.stop(); }

    // ---- Attention ----

    void explanation_data()
    {
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("agent"); // instructions for an agent are offered
        QTest::newRow("a reason") << "the folder’s history is unreadable"
                                  << "The project folder for “blog” is in a state the app won’t touch: the folder’s "
                                     "history is unreadable. An agent can put it back safely — copy the instructions "
                                     "below and paste them into it."
                                  << true;
        // An empty reason still yields ": ." because the detail goes in verbatim between the colon
        // and the period.
        QTest::newRow("no reason") << ""
                                   << "The project folder for “blog” is in a state the app won’t touch: . An agent "
                                      "can put it back safely — copy the instructions below and paste them into it."
                                   << true;
        // Tags in the reason must appear literally, so the label has to show it as plain text and
        // not as rich text.
        QTest::newRow("markup stays text")
            << "the folder is on branch “<b>x</b>”, not main"
            << "The project folder for “blog” is in a state the app won’t touch: the folder is on branch “<b>x</b>”, "
               "not main. An agent can put it back safely — copy the instructions below and paste them into it."
            << true;
        // The copy journal's waiting text chooses a separate message that points to another
        // deploy, and the agent button is hidden.
        QTest::newRow("a copy cut short, which a deploy settles")
            << CopyJournal::waitingText()
            << "A copy into the project folder for “blog” was cut short before it was finished. Deploy to “blog” "
               "again: the app finishes or undoes that copy first."
            << false;
    }
    void explanation()
    {
        QFETCH(QString, detail);
        QFETCH(QString, text);
        QFETCH(bool, agent);
        auto sheet = openAttention(detail);
        // Exact comparison, so curly quotes and punctuation in the label must match character for
        // character.
        QCOMPARE(sheet->findChild<WrapLabel *>(QStringLiteral("explanation"))->text(), text);
        // isVisibleTo judges visibility relative to the sheet, so the result does not depend on
        // the window being mapped yet.
        QCOMPARE(button(sheet.get(), "copyButton")->isVisibleTo(sheet.get()), agent);
    }

    // The confirmation stays for as long as the sheet is open: no timer takes it back.
    void copyInstructions()
    {
        const QString folder = QDir(QDir::homePath()).filePath(QStringLiteral("Projects/blog"));
        // Saving a folder for the site gives the prompt a path; copyWithoutAFolder covers the case
        // with none.
        PlatformClient::saveFolder(blog, folder);
        const QString detail = QStringLiteral("the folder is not on a branch (detached state)");
        auto sheet = openAttention(detail);
        QPushButton *copy = button(sheet.get(), "copyButton");
        QCOMPARE(copy->text(), SheetTexts::copyInstructions());
        copy->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), CollabPrompts::needsAttention(folder, detail));
        QCOMPARE(copy->text(), SheetTexts::copied());
        // No active timer on the sheet shows that nothing will switch the label back from the
        // copied text.
        for (QTimer *t : sheet->findChildren<QTimer *>())
            QVERIFY(!t->isActive());
        // Overwriting the clipboard shows that a second click copies again even while the button
        // already reads as copied.
        QGuiApplication::clipboard()->setText(QStringLiteral("other"));
        copy->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), CollabPrompts::needsAttention(folder, detail));
        QCOMPARE(copy->text(), SheetTexts::copied());
    }

    void copyWithoutAFolder()
    {
        // With no saved folder, a click leaves the clipboard as it was and the label unchanged.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        auto sheet = openAttention(QStringLiteral("x"));
        button(sheet.get(), "copyButton")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QCOMPARE(button(sheet.get(), "copyButton")->text(), SheetTexts::copyInstructions());
    }

    // Esc or "Close", the folder set right, or the site gone: the sheet closes and clears the target.
    void attentionCloses_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("escape") << "escape";
        QTest::newRow("close button") << "close";
        QTest::newRow("folder fixed") << "fixed";
        QTest::newRow("site gone") << "gone";
    }
    void attentionCloses()
    {
        QFETCH(QString, how);
        auto sheet = openAttention(QStringLiteral("x"));
        // The Escape key press only reaches the sheet once its window is active.
        QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
        // The spy starts after opening, so it counts only the change caused by the close path
        // under test.
        QSignalSpy target(m_s.state.get(), &AppState::attentionTargetChanged);
        if (how == u"escape")
            QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
        else if (how == u"close")
            button(sheet.get(), "closeButton")->click();
        else if (how == u"fixed")
            m_s.state->setCollabStates({{blog, CollabState::upToDate()}});
        else
            m_s.state->setSites({});
        QVERIFY(!sheet->isVisible());
        QVERIFY(!m_s.state->attentionTarget().has_value());
        // Exactly one emission: the target is cleared once, however the sheet was closed.
        QCOMPARE(target.count(), 1);
    }

    // A new reason while open replaces the old one.
    void attentionFollowsTheReason()
    {
        auto sheet = openAttention(QStringLiteral("first"));
        // Waiting for exposure makes the new reason arrive at a sheet that is already on screen.
        QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));
        m_s.state->setCollabStates({{blog, CollabState::needsAttention(QStringLiteral("second"))}});
        QCOMPARE(sheet->detail(), QStringLiteral("second"));
        QVERIFY(sheet->findChild<WrapLabel *>(QStringLiteral("explanation"))->text().contains(u": second."));
    }

    // ---- Developer tools ----

    // Return asks the installer and leaves the sheet open; Esc closes it and lowers the flag.
    void installAndNotNow()
    {
        int installs = 0;
        // A counter replaces the installer, so pressing Return starts no real installation.
        SheetServices::current().promptInstall = [&installs] { ++installs; };
        m_s.state->setShowGitInstallSheet(true);
        GitInstallSheet sheet(*m_s.state);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        // Return triggers the install action, yet the sheet and its flag stay up.
        QTest::keyClick(sheet.windowHandle(), Qt::Key_Return);
        QCOMPARE(installs, 1);
        QVERIFY(sheet.isVisible());
        QVERIFY(m_s.state->showGitInstallSheet());
        QTest::keyClick(sheet.windowHandle(), Qt::Key_Escape);
        QVERIFY(!sheet.isVisible());
        QVERIFY(!m_s.state->showGitInstallSheet());
        QCOMPARE(installs, 1);
    }

    // "Check again" without git changes nothing; with git it closes the sheet and carries out the
    // link that waited for it, once.
    void checkAgain()
    {
        // A config pointing at a local address gives the deep link a platform to use.
        m_s.state->setConfig(PlatformConfig(QStringLiteral("http://127.0.0.1:9")));
        GitRunLog log;
        // First scripted reply: no output, an error text and exit status 1, which the check treats
        // as git not found.
        log.script("", "no git here\n", 1);
        // The link cannot go ahead without git, so it raises the install flag and waits.
        m_s.state->handleDeepLink(QUrl(QStringLiteral("orrinvale://open?site=blog")));
        QVERIFY(m_s.state->showGitInstallSheet());
        GitInstallSheet sheet(*m_s.state);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        // The last wrapping label in the sheet holds the setup instructions.
        const QString text = sheet.findChildren<WrapLabel *>().last()->text();
        QCOMPARE(text, SheetTexts::gitSetupText());

        // Clearing the log leaves only the commands issued by this check.
        log.clear();
        button(&sheet, "checkAgainButton")->click();
        // The button is disabled while the check runs, so a second click cannot start another.
        QVERIFY(!button(&sheet, "checkAgainButton")->isEnabled());
        // The check runs asynchronously, so QTRY polls the event loop until only git --version has
        // been run.
        QTRY_COMPARE(log.commands(), QStringList{QStringLiteral("--version")});
        // Not found: the button comes back for the next try and the sheet stays.
        QTRY_VERIFY(button(&sheet, "checkAgainButton")->isEnabled());
        QVERIFY(sheet.isVisible());
        QVERIFY(m_s.state->showGitInstallSheet());
        QCOMPARE(sheet.findChildren<WrapLabel *>().last()->text(), text);

        log.clear();
        // Second scripted reply: a version line and exit status 0, which counts as git being
        // present.
        log.script("git version 2.39.5\n", "", 0);
        button(&sheet, "checkAgainButton")->click();
        QTRY_VERIFY(!sheet.isVisible());
        QVERIFY(!m_s.state->showGitInstallSheet());
        const auto clones = [&log] {
            return int(log.commands().filter(QRegularExpression(QStringLiteral("^clone "))).size());
        };
        // With git found, the waiting link resumes and clones exactly once.
        QTRY_COMPARE(clones(), 1);
        // A later check finds nothing more waiting.
        m_s.state->recheckGitTools();
        // The pause lets any asynchronous work from the recheck run; an unchanged count shows the
        // waiting link was used up.
        QTest::qWait(50);
        QCOMPARE(clones(), 1);
    }
};

// QTEST_MAIN creates the application object that the clipboard and windows need; the moc include
// is required because the QObject class is declared in this file.
QTEST_MAIN(TestCollabSheets)
#include "tst_collabsheets.moc"
