/*
 * Qt Test cases for the deploy sheet, which shows one widget per phase of a DeployFlow: confirm,
 * deploying, success and failure. Most cases build a flow over a folder under a temporary
 * directory, hand it to the fixture's app state, open a DeploySheet on it and then drive the
 * flow's setters. They then read the phase widget's named children to check texts, roles, colors
 * and visibility. The slower cases start a World with a fake platform host and press Return to run
 * real deploys. Those cases can refuse, hold or release uploads, change the host partway through,
 * or hold the key down. init pins the sheet clock to fixedNow, so every relative time and duration
 * is computed against one known instant.
 */
#include "heldkey_fixture.h"
#include "tst_sheet_fixture.h"

#include "ConfirmPhase.h"
#include "DeployFlow.h"
#include "DeploySheet.h"
#include "DeployingPhase.h"
#include "Desktop.h"
#include "ElidedLabel.h"
#include "FailurePhase.h"
#include "RefusedConfigWrites.h"
#include "ReplaceNotice.h"
#include "RoundedBox.h"
#include "SheetServices.h"
#include "SheetTexts.h"
#include "StageRow.h"
#include "SubmitLineEdit.h"
#include "SuccessPhase.h"
#include "SymbolView.h"
#include "TextLabel.h"
#include "UrlButton.h"
#include "WrapLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace CollabFlowFixture;
using SheetFixture::child;
using Phase = DeployFlow::Phase;

// Registering these types lets them serve as QTest data columns and be read back by QFETCH in the
// data-driven cases below.
Q_DECLARE_METATYPE(DeployStage)
Q_DECLARE_METATYPE(DeployFlow::Phase)
Q_DECLARE_METATYPE(DeployFlow::Phase::Kind)
Q_DECLARE_METATYPE(StageRow::State)
Q_DECLARE_METATYPE(OV::Role)

namespace {

// Every "ago", elapsed and duration text below is computed against this instant, which init
// installs as the sheet clock. For example, a site deployed at 08:30Z reads "2h ago".
const QDateTime fixedNow = QDateTime(QDate(2025, 5, 14), QTime(10, 30), Qt::UTC);

// Collects the addresses handed to the browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Each address the desktop services hand to the catcher, in arrival order. urlButton counts
    // these to tell whether a click really asked for the address to be opened.
    QList<QUrl> opened;
public slots:
    // Registered by name ("open") through QDesktopServices::setUrlHandler, so it must stay a slot
    // with exactly this signature.
    void open(const QUrl &url) { opened.append(url); }
};

// A deploy sheet over a fresh folder against a host that refuses every upload.
struct RefusedDeploy
{
    // Declared first so it is destroyed last: the sheet and the flow go before the host and the
    // state they use.
    World world;
    // Taken from the state after beginDeploy, so the sheet and the state share the same flow
    // object.
    QSharedPointer<DeployFlow> flow;
    // Held by pointer so the sheet can be built only after the world has started and the flow
    // exists.
    std::unique_ptr<DeploySheet> sheet;

    // Returns false when the world cannot start or the sheet never becomes active. Callers wrap it
    // in QVERIFY.
    bool open()
    {
        if (!world.start())
            return false;
        // Set before the deploy begins, so even the first upload of this flow meets the refusal.
        refuseDeploys(world.host);
        world.state->beginDeploy(world.newFolder(QStringLiteral("shop"), {{"index.html", "x"}}));
        flow = world.state->deployFlow();
        sheet = std::make_unique<DeploySheet>(*world.state, flow);
        sheet->show();
        // The active window is needed because the later key clicks go to the sheet's window
        // handle.
        return QTest::qWaitForWindowActive(sheet.get());
    }
};

} // namespace

// Each test gets a fresh fixture state from init, and cleanup stops it. Cases that need a real
// host reset that state and build a World of their own.
class TestDeploySheet : public QObject
{
    Q_OBJECT

private:
    // The app state and its services, restarted for each test by init and stopped by cleanup.
    SheetFixture::States m_s;
    // Parent of the folders openFlow creates. It lives as long as the test object, so folder names
    // may repeat across tests.
    QTemporaryDir m_work;

    // A flow for a folder of that name, held by the state, in a sheet that is shown and active.
    QSharedPointer<DeployFlow> openFlow(const QString &folderName, const QString &name,
                                        std::unique_ptr<DeploySheet> &sheet)
    {
        // Only the folder's existence matters here. The confirm phase reads its path and name, and
        // no files are written.
        const QString folder = m_work.filePath(folderName);
        QDir().mkpath(folder);
        // The flow is a QObject, so the shared pointer frees it with deleteLater. This keeps it
        // alive until control returns to the event loop, even if a signal it emitted is still on
        // the stack.
        QSharedPointer<DeployFlow> flow(new DeployFlow(folder, name), &QObject::deleteLater);
        // The flow must be the state's current flow, because closing the sheet is checked by the
        // state dropping exactly this flow.
        m_s.state->setDeployFlow(flow);
        sheet = std::make_unique<DeploySheet>(*m_s.state, flow);
        // Shown without waiting for activation. Tests that send key clicks wait for the active
        // window themselves.
        sheet->show();
        return flow;
    }

    // The phase widget is swapped when the phase kind changes, so tests fetch it again after each
    // setPhase instead of keeping an old pointer.
    static QWidget *phaseOf(DeploySheet &sheet) { return sheet.phaseView(); }

private slots:
    void init()
    {
        // The fixture is started before the clock is installed, so the clock override lands on the
        // services of this run.
        m_s.start();
        SheetServices::current().now = [] { return fixedNow; };
    }
    // Stops the fixture's state. Tests that reset m_s.state beforehand use a World that cleans up
    // on its own.
    void cleanup() { m_s.stop(); }

    // ---- Confirm ----

    void confirmStatus_data()
    {
        // Name of the folder. With an empty typed name, the title falls back to it, as in "Deploy
        // !!!".
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("typed");
        // Sets the deployedAt of an existing site "blog". When it is set, that site is on the
        // list, and the status shows as the replace box.
        QTest::addColumn<std::optional<QString>>("existingDeployedAt"); // a site "blog" exists when set
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("status");
        QTest::addColumn<OV::Role>("role");
        // Expected alpha of the name field's border: 0 means no border, 0.6 a red one, and 0.7 the
        // accent or replace case.
        QTest::addColumn<double>("borderAlpha");
        QTest::addColumn<bool>("deployEnabled");
        // False leaves the state's site list unset, so the sheet cannot yet know whether the name
        // is taken.
        QTest::addColumn<bool>("listArrived");
        const std::optional<QString> none;

        // An empty name falls back to the folder name in the title only. Deploy stays disabled,
        // and the status uses the neutral secondary role.
        QTest::newRow("empty: folder name, no border")
            << "!!!"
            << "" << none << "Deploy !!!" << SheetTexts::nameEmpty() << OV::Role::textSecondary << 0.0 << false << true;
        // The exact lowercase "api" is refused with its own message naming the reserved word.
        QTest::newRow("reserved") << "x"
                                  << "api" << none << "Deploy api"
                                  << "“api” is reserved" << OV::Role::systemRed << 0.6 << false << true;
        // Uppercase "API" is not matched as reserved. It is refused by the general name rules
        // instead.
        QTest::newRow("reserved names are exact")
            << "x"
            << "API" << none << "Deploy API" << SheetTexts::nameInvalid() << OV::Role::systemRed << 0.6 << false << true;
        // Leading and trailing spaces and tabs are dropped for the title and the check. The test
        // later asserts that the flow still keeps the untrimmed text.
        QTest::newRow("spaces and tabs trimmed")
            << "x"
            << " \tmy-site\t " << none << "Deploy my-site" << SheetTexts::nameFree() << OV::Role::accent << 0.7 << true << true;
        // 63 characters is the longest name accepted. The 64-character row below is refused.
        QTest::newRow("63 characters") << "x" << QString(63, u'a') << none << "Deploy " + QString(63, u'a')
                                       << SheetTexts::nameFree() << OV::Role::accent << 0.7 << true << true;
        QTest::newRow("64 characters") << "x" << QString(64, u'a') << none << "Deploy " + QString(64, u'a')
                                       << SheetTexts::nameInvalid() << OV::Role::systemRed << 0.6 << false << true;
        // Only spaces and tabs are trimmed: a trailing newline stays in the title and makes the
        // name invalid.
        QTest::newRow("a line break is not trimmed")
            << "x"
            << "my-site\n"
            << none << "Deploy my-site\n"
            << SheetTexts::nameInvalid() << OV::Role::systemRed << 0.6 << false << true;
        // The site was deployed at 08:30Z, and the clock says 10:30 UTC, so the notice reads "live
        // since 2h ago".
        QTest::newRow("replaces, live since")
            << "x"
            << "blog" << std::optional<QString>(QStringLiteral("2025-05-14T08:30:00Z")) << "Deploy blog"
            << "Replaces blog — live since 2h ago" << OV::Role::systemOrange << 0.7 << true << true;
        // The leading space is trimmed, so the name matches "blog". A deployedAt that cannot be
        // read as a time drops the "live since" part but keeps the notice.
        QTest::newRow("replaces, unreadable time")
            << "x"
            << " blog" << std::optional<QString>(QStringLiteral("yesterday")) << "Deploy blog"
            << "Replaces blog" << OV::Role::systemOrange << 0.7 << true << true;
        // A live site's name is never called free before the list has come.
        QTest::newRow("list not arrived yet")
            << "x"
            << "blog" << none << "Deploy blog" << SheetTexts::nameBeingChecked() << OV::Role::textSecondary << 0.7
            << true << false;
    }
    void confirmStatus()
    {
        QFETCH(QString, folder);
        QFETCH(QString, typed);
        QFETCH(std::optional<QString>, existingDeployedAt);
        QFETCH(QString, title);
        QFETCH(QString, status);
        QFETCH(OV::Role, role);
        QFETCH(double, borderAlpha);
        QFETCH(bool, deployEnabled);
        QFETCH(bool, listArrived);

        // Three cases: a "blog" site exists; an empty list has arrived; or no list at all, which
        // leaves the sheet waiting.
        if (existingDeployedAt)
            m_s.state->setSites({AppStateFixture::site(QStringLiteral("blog"), existingDeployedAt)});
        else if (listArrived)
            m_s.state->setSites({});
        std::unique_ptr<DeploySheet> sheet;
        const auto flow = openFlow(folder, QStringLiteral("start"), sheet);
        // Set through the flow and not typed, which also shows the sheet follows the flow's
        // changes while it is open.
        flow->setSiteName(typed);
        QWidget *view = phaseOf(*sheet);
        // A name is only typed and checked in the confirm phase, which is the phase a new flow
        // starts in.
        QVERIFY(qobject_cast<ConfirmPhase *>(view));

        QCOMPARE(child<ElidedLabel>(view, "title")->text(), title);
        auto *replaceBox = child<QWidget>(view, "replaceBox");
        // A name taken by a live site hides the status row and moves the status text into the
        // replace notice.
        if (existingDeployedAt) {
            QVERIFY(replaceBox->isVisible());
            QVERIFY(!child<QWidget>(view, "statusRow")->isVisible());
            QCOMPARE(child<ReplaceNotice>(view, "replaceBox")->text(), status);
        } else {
            QVERIFY(!replaceBox->isVisible());
            auto *text = child<TextLabel>(view, "statusText");
            QCOMPARE(text->text(), status);
            QCOMPARE(text->role(), role);
        }
        const QColor border = child<RoundedBox>(view, "nameBox")->borderColor();
        // The alpha is compared within 0.01 because the color stores its channels with limited
        // precision. The message prints the actual alpha when the check fails.
        QVERIFY2(qAbs(border.alphaF() - borderAlpha) < 0.01, qPrintable(QString::number(border.alphaF())));
        // Only the 0.7 rows expect the accent hue, including the orange replace rows. Every other
        // alpha expects red, even the borderless empty case, where only the hue is compared.
        QCOMPARE(border.rgb(), (borderAlpha == 0.7 ? OV::accent() : OV::systemRed()).rgb());
        QCOMPARE(child<QPushButton>(view, "deployButton")->isEnabled(), deployEnabled);
        // The flow keeps the text as typed.
        QCOMPARE(flow->siteName(), typed);
    }

    // The replace box follows the site list while the sheet is open.
    void replaceBoxFollowsTheSites()
    {
        std::unique_ptr<DeploySheet> sheet;
        // The folder and the typed name are both "blog", but no site list is set yet, so the
        // status starts as being checked.
        openFlow(QStringLiteral("blog"), QStringLiteral("blog"), sheet);
        QWidget *view = phaseOf(*sheet);
        QCOMPARE(child<TextLabel>(view, "statusText")->text(), SheetTexts::nameBeingChecked());
        // An empty list arrives and the same label flips to "free" without the sheet being
        // reopened.
        m_s.state->setSites({});
        QCOMPARE(child<TextLabel>(view, "statusText")->text(), SheetTexts::nameFree());
        // Once "blog" shows up on the list, the replace box appears. With no deployedAt given, its
        // text has no "live since" part.
        m_s.state->setSites({AppStateFixture::site(QStringLiteral("blog"))});
        QVERIFY(child<QWidget>(view, "replaceBox")->isVisible());
        QCOMPARE(child<ReplaceNotice>(view, "replaceBox")->text(), QStringLiteral("Replaces blog"));
    }

    void sizeSummary_data()
    {
        QTest::addColumn<std::optional<qint64>>("files");
        QTest::addColumn<std::optional<qint64>>("bytes");
        QTest::addColumn<QString>("text");
        // Both counts are needed: the row keeps its ellipsis until the byte count is known as
        // well.
        QTest::newRow("not scanned") << std::optional<qint64>() << std::optional<qint64>() << "…";
        QTest::newRow("only files") << std::optional<qint64>(3) << std::optional<qint64>() << "…";
        // Singular "file" for one, and byte counts under a thousand are given in bytes.
        QTest::newRow("one file") << std::optional<qint64>(1) << std::optional<qint64>(512) << "1 file · 512 bytes";
        // Decimal units: 3000 bytes reads "3 KB".
        QTest::newRow("files") << std::optional<qint64>(2) << std::optional<qint64>(3000) << "2 files · 3 KB";
        QTest::newRow("twelve") << std::optional<qint64>(12) << std::optional<qint64>(3000) << "12 files · 3 KB";
    }
    void sizeSummary()
    {
        QFETCH(std::optional<qint64>, files);
        QFETCH(std::optional<qint64>, bytes);
        QFETCH(QString, text);
        std::unique_ptr<DeploySheet> sheet;
        const auto flow = openFlow(QStringLiteral("site"), QStringLiteral("site"), sheet);
        auto *label = child<TextLabel>(phaseOf(*sheet), "sizeSummary");
        // A new flow has neither count, so the row starts as the ellipsis.
        QCOMPARE(label->text(), QStringLiteral("…"));
        // Counts that arrive while the sheet is open update the row.
        flow->setFileCount(files);
        flow->setByteCount(bytes);
        QCOMPARE(label->text(), text);
    }

    void folderRowAndSuffix()
    {
        std::unique_ptr<DeploySheet> sheet;
        const QString home = QDir::homePath();
        // The folder name holds markup and an ampersand to show that the labels print it literally
        // and do not render it as rich text.
        QDir().mkpath(home + QStringLiteral("/Sites/<i>x & y"));
        // An empty name makes the title fall back to the folder's own name.
        QSharedPointer<DeployFlow> flow(new DeployFlow(home + QStringLiteral("/Sites/<i>x & y"), QString()),
                                        &QObject::deleteLater);
        m_s.state->setDeployFlow(flow);
        sheet = std::make_unique<DeploySheet>(*m_s.state, flow);
        QWidget *view = phaseOf(*sheet);
        // A path under the home directory is shown with "~" in place of the home path.
        QCOMPARE(child<ElidedLabel>(view, "folderPath")->text(), QStringLiteral("~/Sites/<i>x & y"));
        QCOMPARE(child<ElidedLabel>(view, "title")->text(), QStringLiteral("Deploy <i>x & y"));
        // The host suffix before any config is set.
        QCOMPARE(child<TextLabel>(view, "suffix")->text(), QStringLiteral(".orrinvale"));
        // A new platform config replaces the suffix live, using the URL's host without its scheme.
        m_s.state->setConfig(PlatformConfig(QStringLiteral("https://sites.example")));
        QCOMPARE(child<TextLabel>(view, "suffix")->text(), QStringLiteral(".sites.example"));
    }

    // Typing goes into the flow at every keystroke; the field has the focus when the sheet opens.
    void typingAndFocus()
    {
        std::unique_ptr<DeploySheet> sheet;
        const auto flow = openFlow(QStringLiteral("site"), QStringLiteral("site"), sheet);
        // Key clicks go to the window handle, so the sheet must be the active window first.
        QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
        auto *field = child<SubmitLineEdit>(phaseOf(*sheet), "nameField");
        // Focus moves to the name field asynchronously after activation, so the test polls for it.
        QTRY_VERIFY(field->hasFocus());
        // The keys append to the initial "site" text, which shows the field opens holding the
        // flow's name.
        QTest::keyClick(sheet->windowHandle(), Qt::Key_Minus);
        QTest::keyClick(sheet->windowHandle(), Qt::Key_2);
        QCOMPARE(flow->siteName(), QStringLiteral("site-2"));
        QCOMPARE(child<ElidedLabel>(phaseOf(*sheet), "title")->text(), QStringLiteral("Deploy site-2"));
    }

    // Return with an invalid name does nothing; Esc closes and drops the flow in every phase.
    void returnWithAnInvalidNameDoesNothing()
    {
        std::unique_ptr<DeploySheet> sheet;
        // "API" is refused by the name rules, so a submit from the field must be ignored.
        const auto flow = openFlow(QStringLiteral("x"), QStringLiteral("API"), sheet);
        QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
        QTRY_VERIFY(child<SubmitLineEdit>(phaseOf(*sheet), "nameField")->hasFocus());
        QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
        // The phase stays confirm and the sheet stays open: Return neither starts a deploy nor
        // closes the sheet.
        QCOMPARE(flow->phase().kind, Phase::Kind::confirm);
        QVERIFY(sheet->isVisible());
    }

    void escapeCloses_data()
    {
        QTest::addColumn<Phase>("phase");
        // "Not Valid" in the case below is an invalid name, so Return could not act there, yet
        // Escape still closes.
        QTest::newRow("confirm, invalid name") << Phase::confirm();
        QTest::newRow("deploying") << Phase::deploying();
        QTest::newRow("success") << Phase::success(DeployResponse{.ok = true, .site = QStringLiteral("x")});
        QTest::newRow("failure") << Phase::failure(QStringLiteral("no"));
    }
    void escapeCloses()
    {
        QFETCH(Phase, phase);
        std::unique_ptr<DeploySheet> sheet;
        const auto flow = openFlow(QStringLiteral("x"), QStringLiteral("Not Valid"), sheet);
        // The phase is forced directly so each phase's view receives the Escape key.
        flow->setPhase(phase);
        QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
        QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
        // Closing by Escape clears the state's flow and does not only hide the window.
        QVERIFY(!m_s.state->deployFlow());
        QVERIFY(!sheet->isVisible());
    }

    // The buttons that end the sheet end the flow; a sheet of a replaced flow leaves the new one alone.
    void buttonsEndTheFlow_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QString>("button");
        // Cancel is offered while deploying too, and it ends the flow the same way.
        QTest::newRow("cancel") << Phase::confirm() << "cancelButton";
        QTest::newRow("cancel while deploying") << Phase::deploying() << "cancelButton";
        QTest::newRow("done") << Phase::success(DeployResponse{.ok = true, .site = QStringLiteral("x")})
                              << "doneButton";
        QTest::newRow("close") << Phase::failure(QStringLiteral("no")) << "closeButton";
    }
    void buttonsEndTheFlow()
    {
        QFETCH(Phase, phase);
        QFETCH(QString, button);
        std::unique_ptr<DeploySheet> sheet;
        const auto flow = openFlow(QStringLiteral("x"), QStringLiteral("x"), sheet);
        flow->setPhase(phase);
        // Each phase names its closing button differently, so the button is looked up by the name
        // in the data row.
        child<QPushButton>(phaseOf(*sheet), qPrintable(button))->click();
        QVERIFY(!m_s.state->deployFlow());
        QVERIFY(!sheet->isVisible());

        std::unique_ptr<DeploySheet> stale;
        const auto old = openFlow(QStringLiteral("y"), QStringLiteral("y"), stale);
        // A second flow for the same folder becomes current while the old sheet is still open.
        const QSharedPointer<DeployFlow> current(new DeployFlow(old->folder(), QStringLiteral("z")));
        m_s.state->setDeployFlow(current);
        // Rejecting the stale sheet must clear only its own flow. The state keeps the newer one.
        stale->reject();
        QCOMPARE(m_s.state->deployFlow(), current);
    }

    // Typed with blanks, deployed by Return under the trimmed name; Return goes to the field only.
    void deployByReturn()
    {
        // The fixture's state is dropped so that the World's own state, connected to a fake host,
        // is the one the deploy runs on.
        m_s.state.reset();
        World world;
        QVERIFY(world.start());
        AppState &state = *world.state;
        const QString folder = world.newFolder(QStringLiteral("Blog"), {{"index.html", "<p>hi</p>"}});
        state.beginDeploy(folder);
        const QSharedPointer<DeployFlow> flow = state.deployFlow();
        // beginDeploy suggests the name from the folder: "Blog" becomes "blog".
        QCOMPARE(flow->siteName(), QStringLiteral("blog"));
        DeploySheet sheet(state, flow);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        auto *field = child<SubmitLineEdit>(phaseOf(sheet), "nameField");
        QTRY_VERIFY(field->hasFocus());
        // Setting the text programmatically does not pass through typing, so the next line copies
        // it into the flow.
        field->setText(QStringLiteral("  blog "));
        flow->setSiteName(field->text());
        // The spy shows that Return submits through the field and not by clicking the Deploy
        // button.
        QSignalSpy deployClicked(child<QPushButton>(phaseOf(sheet), "deployButton"), &QPushButton::clicked);

        QTest::keyClick(sheet.windowHandle(), Qt::Key_Return);
        // The flow's name is trimmed from "  blog " to "blog" when the deploy starts.
        QCOMPARE(flow->siteName(), QStringLiteral("blog"));
        QVERIFY(flow->isDeploying());
        QCOMPARE(deployClicked.count(), 0);
        QVERIFY(qobject_cast<DeployingPhase *>(phaseOf(sheet)));
        QCOMPARE(child<WrapLabel>(phaseOf(sheet), "title")->text(), QStringLiteral("Deploying blog"));

        // A real upload to the fake host runs here, so this wait allows up to 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<SuccessPhase *>(phaseOf(sheet)), 30000);
        // Exactly one upload request, so Return did not also fire the button and deploy twice.
        QCOMPARE(world.host.requestsTo(QStringLiteral("/api/deploy")).size(), 1);
        QCOMPARE(child<WrapLabel>(phaseOf(sheet), "title")->text(), QStringLiteral("blog is live"));
        // The link shown is the URL from the host's response, as stored in the success phase.
        QCOMPARE(child<UrlButton>(phaseOf(sheet), "urlButton")->url(), flow->phase().response.url);
        // Return now means "Done".
        QTest::keyClick(sheet.windowHandle(), Qt::Key_Return);
        // In the success phase, Return closes the sheet and clears the flow from the state.
        QVERIFY(!state.deployFlow());
        QVERIFY(!sheet.isVisible());
    }

    // ---- Deploying ----

    void deployingRows_data()
    {
        QTest::addColumn<DeployStage>("stage");
        QTest::addColumn<std::optional<qint64>>("bytes");
        QTest::addColumn<int>("barValue");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<QList<StageRow::State>>("states");
        QTest::addColumn<QString>("upload");
        using S = StageRow::State;
        // 3000 bytes, shown as "3 KB" in the upload row.
        const std::optional<qint64> kb3(3000);
        // While packing, only the first row is active. The upload row names the size in the future
        // tense.
        QTest::newRow("packing") << DeployStage::packing() << kb3 << 800 << "8%"
                                 << QList<S>{S::active, S::pending, S::pending} << "Upload 3 KB";
        QTest::newRow("uploading half") << DeployStage::uploading(0.5) << kb3 << 4750 << "47%"
                                        << QList<S>{S::done, S::active, S::pending} << "Uploading 3 KB · 50%";
        // 0.29 times 100 in floating point falls just under 29, so a truncated percentage reads
        // 28%.
        QTest::newRow("uploading, truncated not rounded")
            << DeployStage::uploading(0.29) << kb3 << 3175 << "31%" << QList<S>{S::done, S::active, S::pending}
            << "Uploading 3 KB · 28%";
        QTest::newRow("publishing") << DeployStage::publishing() << kb3 << 9200 << "92%"
                                    << QList<S>{S::done, S::done, S::active} << "Uploaded 3 KB";
        // With no byte count, the size is empty and leaves two spaces before the dot. The bar and
        // percentage still follow the stage.
        QTest::newRow("uploading, size unknown")
            << DeployStage::uploading(0.5) << std::optional<qint64>() << 4750 << "47%"
            << QList<S>{S::done, S::active, S::pending} << "Uploading  · 50%";
    }
    void deployingRows()
    {
        QFETCH(DeployStage, stage);
        QFETCH(std::optional<qint64>, bytes);
        QFETCH(int, barValue);
        QFETCH(QString, percent);
        QFETCH(QList<StageRow::State>, states);
        QFETCH(QString, upload);
        std::unique_ptr<DeploySheet> sheet;
        const auto flow = openFlow(QStringLiteral("x"), QStringLiteral("blog"), sheet);
        // The byte count is set before the phase change so the deploying view picks it up when it
        // is built.
        flow->setByteCount(bytes);
        flow->setPhase(Phase::deploying());
        QWidget *view = phaseOf(*sheet);
        // The stage changes within the phase: the same view follows it.
        flow->setStage(stage);
        QCOMPARE(phaseOf(*sheet), view);
        QCOMPARE(child<QProgressBar>(view, "progress")->value(), barValue);
        QCOMPARE(child<TextLabel>(view, "percent")->text(), percent);
        const QList<StageRow *> rows{child<StageRow>(view, "packRow"), child<StageRow>(view, "uploadRow"),
                                     child<StageRow>(view, "publishRow")};
        // Index 0 is packing, 1 is uploading and 2 is publishing, matching the order of the states
        // list.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(rows[i]->state(), states[i]);
        QCOMPARE(rows[1]->label(), upload);
        // The publish row names the site under the default host suffix.
        QCOMPARE(rows[2]->label(), QStringLiteral("Publishing to blog.orrinvale"));
    }

    void packLabel_data()
    {
        QTest::addColumn<std::optional<qint64>>("files");
        QTest::addColumn<QString>("label");
        // With no file count the row speaks of packing in progress. With one, it gives the packed
        // count in singular or plural.
        QTest::newRow("unknown") << std::optional<qint64>() << "Packing files";
        QTest::newRow("one") << std::optional<qint64>(1) << "Packed 1 file";
        QTest::newRow("forty") << std::optional<qint64>(40) << "Packed 40 files";
    }
    void packLabel()
    {
        QFETCH(std::optional<qint64>, files);
        QFETCH(QString, label);
        std::unique_ptr<DeploySheet> sheet;
        const auto flow = openFlow(QStringLiteral("x"), QStringLiteral("blog"), sheet);
        flow->setFileCount(files);
        flow->setPhase(Phase::deploying());
        auto *pack = child<StageRow>(phaseOf(*sheet), "packRow");
        QCOMPARE(pack->label(), label);
        QCOMPARE(pack->state(), StageRow::State::active);
        // The publish row follows a config change made while deploying.
        m_s.state->setConfig(PlatformConfig(QStringLiteral("https://sites.example")));
        QCOMPARE(child<StageRow>(phaseOf(*sheet), "publishRow")->label(),
                 QStringLiteral("Publishing to blog.sites.example"));
    }

    void elapsed_data()
    {
        QTest::addColumn<std::optional<int>>("startedSecondsAgo");
        QTest::addColumn<QString>("text");
        QTest::newRow("five seconds") << std::optional<int>(5) << "5s elapsed";
        QTest::newRow("just started") << std::optional<int>(0) << "0s elapsed";
        // A start time ten seconds in the future is clamped to 0s, not shown as negative.
        QTest::newRow("clock set back") << std::optional<int>(-10) << "0s elapsed";
        // No start time hides the elapsed label entirely, so its text is never checked.
        QTest::newRow("not started") << std::optional<int>() << "";
    }
    void elapsed()
    {
        QFETCH(std::optional<int>, startedSecondsAgo);
        QFETCH(QString, text);
        QDateTime now = fixedNow;
        // The lambda reads `now` by reference, so moving `now` below moves the sheet's clock with
        // it.
        SheetServices::current().now = [&now] { return now; };
        std::unique_ptr<DeploySheet> sheet;
        const auto flow = openFlow(QStringLiteral("x"), QStringLiteral("blog"), sheet);
        if (startedSecondsAgo)
            flow->setStartedAt(fixedNow.addSecs(-*startedSecondsAgo));
        flow->setPhase(Phase::deploying());
        auto *label = child<TextLabel>(phaseOf(*sheet), "elapsed");
        // The label is visible exactly when the flow has a start time.
        QCOMPARE(label->isVisible(), startedSecondsAgo.has_value());
        if (!startedSecondsAgo)
            return;
        QCOMPARE(label->text(), text);

        // A tick recomputes from the clock (the clock's interval is the real second).
        auto *clock = child<QTimer>(phaseOf(*sheet), "clock");
        QVERIFY(clock->isActive());
        QCOMPARE(clock->interval(), 1000);
        // 20.5 seconds later: 5 + 20.5 reads "25s", since only whole seconds are shown. The
        // clamped row started 10s ahead, so it reads 10s.
        now = now.addMSecs(20500);
        // The timer's timeout signal is invoked by name, so the test does not wait a real second
        // for a tick.
        QMetaObject::invokeMethod(clock, "timeout");
        QTRY_COMPARE(label->text(), SheetTexts::elapsed(std::max(0, *startedSecondsAgo + 20)));
        // The clock lives only with the deploying phase.
        QPointer<QTimer> gone(clock);
        flow->setPhase(Phase::failure(QStringLiteral("x")));
        QTRY_VERIFY(!gone);
    }

    // ---- Success ----

    void successSummary_data()
    {
        // Milliseconds from start to finish. When unset, the flow has no finish time, and the
        // summary leaves out the duration.
        QTest::addColumn<std::optional<qint64>>("durationMs"); // none: no finish time
        QTest::addColumn<qint64>("files");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("skipped");
        QTest::addColumn<QString>("summary");
        // 400 ms is rounded up to 1s so the summary never says 0s. 1,200,000 bytes reads "1.2 MB".
        QTest::newRow("under a second counts as one") << std::optional<qint64>(400) << qint64(12) << qint64(1200000)
                                                      << qint64(0) << "deployed in 1s · 12 files · 1.2 MB";
        // 59,900 ms is cut down to 59s, not rounded to 60s. Skipped files appear only when the
        // count is above zero.
        QTest::newRow("seconds are cut") << std::optional<qint64>(59900) << qint64(1) << qint64(512) << qint64(2)
                                         << "deployed in 59s · 1 file · 512 bytes · 2 skipped";
        QTest::newRow("no finish time") << std::optional<qint64>() << qint64(3) << qint64(3000) << qint64(0)
                                        << "3 files · 3 KB";
        // Zero counts are still printed, with plural "files".
        QTest::newRow("nothing deployed")
            << std::optional<qint64>() << qint64(0) << qint64(0) << qint64(0) << "0 files · 0 bytes";
    }
    void successSummary()
    {
        QFETCH(std::optional<qint64>, durationMs);
        QFETCH(qint64, files);
        QFETCH(qint64, bytes);
        QFETCH(qint64, skipped);
        QFETCH(QString, summary);
        std::unique_ptr<DeploySheet> sheet;
        const auto flow = openFlow(QStringLiteral("x"), QStringLiteral("blog"), sheet);
        // The response's counts, not the scan's.
        flow->setFileCount(99);
        flow->setByteCount(99);
        flow->setStartedAt(fixedNow);
        if (durationMs)
            flow->setFinishedAt(fixedNow.addMSecs(*durationMs));
        flow->setPhase(Phase::success(DeployResponse{.ok = true,
                                                     .site = QStringLiteral("blog"),
                                                     .url = QStringLiteral("https://blog.example"),
                                                     .bytes = bytes,
                                                     .files = files,
                                                     .skipped = skipped}));
        QCOMPARE(child<WrapLabel>(phaseOf(*sheet), "summary")->text(), summary);
    }

    // The check mark bounces once, briefly, when the success phase appears, and comes to rest at its
    // full size; showing the sheet again does not bounce it again.
    void checkMarkBouncesOnce()
    {
        std::unique_ptr<DeploySheet> sheet;
        const auto flow = openFlow(QStringLiteral("x"), QStringLiteral("blog"), sheet);
        // Exposure is awaited first so the success view appears in a visible window, where the
        // bounce can play.
        QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));
        flow->setPhase(Phase::success(DeployResponse{.ok = true,
                                                     .site = QStringLiteral("blog"),
                                                     .url = QStringLiteral("https://blog.example"),
                                                     .bytes = 1,
                                                     .files = 1,
                                                     .skipped = 0}));
        auto *success = qobject_cast<SuccessPhase *>(phaseOf(*sheet));
        QVERIFY(success);
        BouncingCheckMark *mark = success->checkMark();
        // At rest the mark is 30 by 30 pixels. The bounce is counted separately from the size.
        QCOMPARE(mark->size(), QSize(30, 30));
        QCOMPARE(mark->bounces(), 1);
        QVERIFY(mark->isBouncing());
        // The case polls for the end of the bounce, so this caps its length at 600 ms, well under
        // the 10-second wait.
        QVERIFY(BouncingCheckMark::bounceDuration <= 600);
        QTRY_VERIFY_WITH_TIMEOUT(!mark->isBouncing(), 10000);
        // After bouncing the mark rests at exactly its full scale.
        QCOMPARE(mark->scale(), 1.0);
        // Hiding and showing again must neither start a new bounce nor raise the count.
        sheet->hide();
        sheet->show();
        QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));
        QCOMPARE(mark->bounces(), 1);
        QVERIFY(!mark->isBouncing());
    }

    void urlButton_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://a.b/x"
                               << "a.b/x" << true;
        QTest::newRow("http") << "http://a"
                              << "a" << true;
        // A scheme later in the string is not stripped, and ftp is not opened.
        QTest::newRow("scheme elsewhere stays") << "ftp://x/https://y"
                                                << "ftp://x/https://y" << false;
        QTest::newRow("local file") << "file:///etc/passwd"
                                    << "file:///etc/passwd" << false;
        QTest::newRow("no address") << "not a url"
                                    << "not a url" << false;
        // An address containing markup is shown as written but never opened.
        QTest::newRow("markup") << "https://a.b/<b>x</b>"
                                << "a.b/<b>x</b>" << false;
    }
    void urlButton()
    {
        QFETCH(QString, url);
        QFETCH(QString, label);
        QFETCH(bool, opens);
        UrlCatcher catcher;
        // A handler is set for each scheme tried here, so any attempt to open lands in the catcher
        // instead of starting a real browser.
        for (const char *scheme : {"http", "https", "file", "ftp"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
        std::unique_ptr<DeploySheet> sheet;
        const auto flow = openFlow(QStringLiteral("x"), QStringLiteral("blog"), sheet);
        flow->setPhase(Phase::success(DeployResponse{.ok = true, .site = QStringLiteral("blog"), .url = url}));
        auto *button = child<UrlButton>(phaseOf(*sheet), "urlButton");
        QCOMPARE(button->label(), label);
        // The tooltip is built by OV::escapedToolTip from "Open " and the full address, so markup
        // in the URL is not rendered.
        QCOMPARE(button->toolTip(), OV::escapedToolTip(QStringLiteral("Open ") + url));
        button->click();
        // The handlers are removed before the checks, because a failing QCOMPARE returns early and
        // would otherwise leave them installed for later tests.
        for (const char *scheme : {"http", "https", "file", "ftp"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        QCOMPARE(catcher.opened.size(), opens ? 1 : 0);
        if (opens)
            QCOMPARE(catcher.opened.first(), QUrl(url));
    }

    // The address with no browser to start: the sheet says so under it, and Copy URL still copies.
    void urlWithoutABrowserIsSaid()
    {
        // An opener that always fails stands for a system with no browser.
        Desktop::setUrlOpenerForTesting([](const QUrl &) { return false; });
        // The guard restores the default opener even if a check below fails and returns early.
        const auto restore = qScopeGuard([] { Desktop::setUrlOpenerForTesting({}); });
        std::unique_ptr<DeploySheet> sheet;
        const auto flow = openFlow(QStringLiteral("x"), QStringLiteral("blog"), sheet);
        flow->setPhase(Phase::success(
            DeployResponse{.ok = true, .site = QStringLiteral("blog"), .url = QStringLiteral("https://blog.example")}));
        auto *note = child<WrapLabel>(phaseOf(*sheet), "noBrowserNote");
        // The note stays hidden until an open has actually been attempted and failed.
        QVERIFY(!note->isVisible());
        child<UrlButton>(phaseOf(*sheet), "urlButton")->click();
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("No browser could be opened — copy the address and open it by hand."));
    }

    void copyUrl()
    {
        std::unique_ptr<DeploySheet> sheet;
        const auto flow = openFlow(QStringLiteral("x"), QStringLiteral("blog"), sheet);
        flow->setPhase(Phase::success(
            DeployResponse{.ok = true, .site = QStringLiteral("blog"), .url = QStringLiteral("https://blog.example")}));
        QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
        auto *copy = child<QPushButton>(phaseOf(*sheet), "copyButton");
        QCOMPARE(copy->text(), QStringLiteral("Copy URL"));
        // The click copies the full address, with its scheme, and changes the button's text to a
        // confirmation.
        copy->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://blog.example"));
        QCOMPARE(copy->text(), QStringLiteral("Copied"));
        // Ctrl+C copies again; the confirmation stays.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        QTest::keyClick(sheet->windowHandle(), Qt::Key_C, Qt::ControlModifier);
        // Polled, because the shortcut's copy may land only after the key event has been
        // processed.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://blog.example"));
        QCOMPARE(copy->text(), QStringLiteral("Copied"));
    }

    void skillsNoteFollowsTheFlow()
    {
        std::unique_ptr<DeploySheet> sheet;
        const auto flow = openFlow(QStringLiteral("x"), QStringLiteral("blog"), sheet);
        flow->setPhase(Phase::success(DeployResponse{.ok = true, .site = QStringLiteral("blog")}));
        auto *note = child<QWidget>(phaseOf(*sheet), "skillsNote");
        // The skills note starts hidden and appears as soon as the flow reports skills written,
        // without a phase change.
        QVERIFY(!note->isVisible());
        flow->setSkillsWritten(true);
        QVERIFY(note->isVisible());
    }

    // A deploy whose folder the configuration file refuses to record says so in its success, with the
    // file and the reason, and the sheet grows to show it above its buttons.
    void unsavedLinkIsSaidInTheSuccess()
    {
        World world;
        QVERIFY(world.start());
        // Kept for the whole case, so every config write during this deploy is refused.
        const RefusedConfigWrites refused;
        world.state->beginDeploy(world.newFolder(QStringLiteral("shop"), {{"index.html", "x"}}));
        const QSharedPointer<DeployFlow> flow = world.state->deployFlow();
        DeploySheet sheet(*world.state, flow);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        // In the confirm phase, Return acts as Deploy.
        QTest::keyClick(sheet.windowHandle(), Qt::Key_Return); // "Deploy"

        // skillsWritten is awaited as the sign that the deploy's follow-up work has finished, not
        // just the upload.
        QTRY_VERIFY_WITH_TIMEOUT(flow->skillsWritten(), 30000);
        QVERIFY(qobject_cast<SuccessPhase *>(phaseOf(sheet)));
        auto *note = child<QWidget>(phaseOf(sheet), "linkNotSavedNote");
        QVERIFY(note->isVisible());
        const QString said = note->findChild<WrapLabel *>()->text();
        // Only the start and the end are compared. The reason between the config path and the
        // closing parenthesis comes from the failed write and is not fixed here.
        const QString start =
            QStringLiteral("This folder is linked to the site until the app quits — the link could not be saved (") +
            PlatformClient::configFilePath() + QStringLiteral(": ");
        QVERIFY2(said.startsWith(start) && said.endsWith(QStringLiteral(").")), qPrintable(said));
        auto *done = child<QWidget>(phaseOf(sheet), "doneButton");
        // The sheet grows after the note appears, so this polls until the Done button lies fully
        // inside the sheet.
        QTRY_VERIFY(sheet.rect().contains(QRect(done->mapTo(&sheet, QPoint()), done->size())));
        // The note sits above the buttons, not over or below them.
        QVERIFY(note->geometry().bottom() < done->geometry().top());
    }

    // A deploy keeps naming the host it was confirmed for, to its end, also when the app moves to
    // another host while it uploads or while git publishes a linked folder; its success or its failure
    // then says where it went.
    void deployKeepsNamingItsHost_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("hostChanges");
        QTest::addColumn<bool>("fails");
        // Seven combinations: upload or linked git publish, host kept or changed, success or
        // failure. A linked publish with the host kept and no failure is not among them.
        QTest::newRow("upload, host changed") << false << true << false;
        QTest::newRow("upload, host kept") << false << false << false;
        QTest::newRow("upload fails after a host change") << false << true << true;
        QTest::newRow("upload fails, host kept") << false << false << true;
        QTest::newRow("linked publish, host changed") << true << true << false;
        QTest::newRow("linked publish fails after a host change") << true << true << true;
        QTest::newRow("linked publish fails, host kept") << true << false << true;
    }
    void deployKeepsNamingItsHost()
    {
        QFETCH(bool, linked);
        QFETCH(bool, hostChanges);
        QFETCH(bool, fails);
        World world;
        QVERIFY(world.start());
        // A script with hold set keeps the matching request waiting at the host until release is
        // called.
        FakePlatformHost::Script hold;
        hold.hold = true;
        QString folder;
        QString heldPath = QStringLiteral("/api/deploy");
        if (linked) {
            // A linked clone whose index.html then changes to v2, so the publish has something new
            // to push.
            folder = world.linkedClone(QStringLiteral("shop"), {{"index.html", "v1"}});
            QVERIFY(!folder.isEmpty());
            QVERIFY(writeFile(folder, QStringLiteral("index.html"), "v2"));
            // "shop" is listed as a collaborative site that is up to date, so the deploy goes
            // through git, and the held request is the git ref discovery.
            world.state->setSites({collabSite(QStringLiteral("shop"))});
            world.state->setCollabStates({{QStringLiteral("shop"), CollabState::upToDate()}});
            heldPath = QStringLiteral("/git/shop/info/refs");
            if (fails)
                QVERIFY(world.backend.declinePushes(QStringLiteral("shop"), QStringLiteral("The request timed out.")));
        } else {
            folder = world.newFolder(QStringLiteral("shop"), {{"index.html", "x"}});
            if (fails) {
                // A 413 with an error body makes the upload fail with the message from the body.
                hold.status = 413;
                hold.body = QByteArray(R"({"error":"The request timed out.","code":"too_large"})");
            }
        }
        world.host.setScript(heldPath, hold);
        world.state->beginDeploy(folder);
        const QSharedPointer<DeployFlow> flow = world.state->deployFlow();
        flow->setSiteName(QStringLiteral("shop"));
        DeploySheet sheet(*world.state, flow);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        QTest::keyClick(sheet.windowHandle(), Qt::Key_Return); // "Deploy"
        // Exactly one request is held, which puts the deploy mid-flight before the host changes.
        QTRY_COMPARE_WITH_TIMEOUT(world.host.heldCount(), 1, 30000);

        const QString first = world.config().host();
        // The host is captured before any change. Every later host text is compared against it.
        const QString publishing = QStringLiteral("Publishing to shop.") + first;
        QCOMPARE(child<StageRow>(phaseOf(sheet), "publishRow")->label(), publishing);
        // Loopback and without a token: the pass after the change asks nothing of anyone.
        if (hostChanges)
            world.state->setHost(QStringLiteral("http://127.0.0.3:9"));
        // The publish row keeps naming the host the deploy was confirmed for.
        QCOMPARE(child<StageRow>(phaseOf(sheet), "publishRow")->label(), publishing);

        // The script is cleared before release so any request after the held one goes through
        // normally.
        world.host.clearScript(heldPath);
        world.host.release();
        // A push retry or a slow release can take a while, so this wait allows up to 60 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!flow->isDeploying(), 60000);
        // Said in the sheet, never by closing it.
        QCOMPARE(world.state->deployFlow(), flow);
        QVERIFY(sheet.isVisible());
        auto *note = child<WrapLabel>(phaseOf(sheet), "hostNote");
        // The host note appears only when the host changed during the deploy.
        QCOMPARE(note->isVisible(), hostChanges);
        if (fails) {
            QVERIFY(qobject_cast<FailurePhase *>(phaseOf(sheet)));
            QVERIFY2(child<WrapLabel>(phaseOf(sheet), "message")->text().contains(QStringLiteral("timed out")),
                     qPrintable(child<WrapLabel>(phaseOf(sheet), "message")->text()));
            if (hostChanges)
                QCOMPARE(note->text(), QStringLiteral("This deploy was for ") + first +
                                           QStringLiteral(" — no longer the host this app shows."));
            // A failed publish of a linked folder must not leave a collaboration error behind in
            // the state.
            QCOMPARE(world.state->collabError(), std::nullopt);
            return;
        }
        QVERIFY(qobject_cast<SuccessPhase *>(phaseOf(sheet)));
        if (hostChanges)
            QCOMPARE(note->text(),
                     QStringLiteral("Deployed to ") + first + QStringLiteral(" — no longer the host this app shows."));
        // A linked folder publishes through git, so the host records no upload in that case.
        QCOMPARE(world.host.deploys().size(), linked ? 0 : 1);
    }

    // ---- Failure ----

    void failureAndTryAgain()
    {
        std::unique_ptr<DeploySheet> sheet;
        // The name has a leading space and a trailing tab, which "Try again" must bring back as
        // typed, untrimmed.
        const auto flow = openFlow(QStringLiteral("x"), QStringLiteral(" typed\t"), sheet);
        flow->setFileCount(3);
        flow->setStartedAt(fixedNow);
        flow->setPhase(Phase::deploying());
        flow->setStage(DeployStage::uploading(0.4));
        // The message holds markup and an ampersand to show the failure text is printed literally.
        flow->setPhase(Phase::failure(QStringLiteral("<b>x</b> & the server said no")));
        QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
        QVERIFY(qobject_cast<FailurePhase *>(phaseOf(*sheet)));
        QCOMPARE(child<WrapLabel>(phaseOf(*sheet), "message")->text(), QStringLiteral("<b>x</b> & the server said no"));

        // In the failure phase, Return acts as "Try again".
        QTest::keyClick(sheet->windowHandle(), Qt::Key_Return); // "Try again"
        QVERIFY(qobject_cast<ConfirmPhase *>(phaseOf(*sheet)));
        // Going back resets the stage to packing and clears the finish time. The name, the file
        // count and the start time are kept.
        QCOMPARE(flow->stage(), DeployStage::packing());
        QCOMPARE(flow->siteName(), QStringLiteral(" typed\t"));
        QCOMPARE(flow->fileCount(), std::optional<qint64>(3));
        QCOMPARE(flow->startedAt(), std::optional<QDateTime>(fixedNow));
        QVERIFY(!flow->finishedAt().has_value());
        auto *field = child<SubmitLineEdit>(phaseOf(*sheet), "nameField");
        QCOMPARE(field->text(), QStringLiteral(" typed\t"));
        // The name field takes focus again on return to the confirm phase.
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
        QVERIFY(!m_s.state->deployFlow());
    }

    // After a failed deploy, "Try again" and Return deploy the same flow again, this time for real.
    void tryAgainDeploysAgain()
    {
        // The fixture state is dropped because RefusedDeploy starts a World of its own.
        m_s.state.reset();
        RefusedDeploy refused;
        QVERIFY(refused.open());
        World &world = refused.world;
        const QSharedPointer<DeployFlow> flow = refused.flow;
        DeploySheet &sheet = *refused.sheet;
        QTRY_VERIFY(child<SubmitLineEdit>(phaseOf(sheet), "nameField")->hasFocus());
        QTest::keyClick(sheet.windowHandle(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<FailurePhase *>(phaseOf(sheet)), 30000);
        // The refusal's message from the host is shown verbatim.
        QCOMPARE(child<WrapLabel>(phaseOf(sheet), "message")->text(), QStringLiteral("archive too large"));

        // With the refusal cleared, the next upload succeeds.
        world.host.clearScript(QStringLiteral("/api/deploy"));
        // The first Return leaves the failure phase through "Try again". Only the press after it
        // deploys.
        QTest::keyClick(sheet.windowHandle(), Qt::Key_Return);
        QTRY_VERIFY(child<SubmitLineEdit>(phaseOf(sheet), "nameField")->hasFocus());
        // A new press, as a hand makes it: not at the very millisecond the last one was let go.
        QTest::qWait(5);
        QTest::keyClick(sheet.windowHandle(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<SuccessPhase *>(phaseOf(sheet)), 30000);
        // The host lists only the successful deploy, so the refused attempt is not counted here.
        QCOMPARE(world.host.deploys().size(), 1);
    }

    // Holding Return down presses once: the repeats neither deploy again from the failure phase nor
    // go back with "Try again", with a host that refuses every upload. A plain press after it acts.
    void heldReturnActsOnce_data()
    {
        QTest::addColumn<bool>("fromFailure");
        QTest::addColumn<int>("deploys");
        QTest::addColumn<Phase::Kind>("endsIn");
        // Held from the confirm phase, the key starts one deploy, and its repeats do not restart
        // it after the failure appears.
        QTest::newRow("held from the confirm phase on over its failure: one deploy")
            << false << 1 << Phase::Kind::failure;
        // Held over the failure phase, the key performs "Try again" once, and the repeats then
        // start no deploy from the confirm phase.
        QTest::newRow("held over the failure phase: only \"Try again\"") << true << 0 << Phase::Kind::confirm;
    }
    void heldReturnActsOnce()
    {
        QFETCH(bool, fromFailure);
        QFETCH(int, deploys);
        QFETCH(Phase::Kind, endsIn);

        m_s.state.reset();
        RefusedDeploy refused;
        QVERIFY(refused.open());
        World &world = refused.world;
        const QSharedPointer<DeployFlow> flow = refused.flow;
        DeploySheet &sheet = *refused.sheet;
        QTRY_VERIFY(child<SubmitLineEdit>(phaseOf(sheet), "nameField")->hasFocus());
        // Read through the flow's phase, so it can serve both as a wait condition and as the
        // moment to let go of the key.
        const auto failed = [&] { return flow->phase().kind == Phase::Kind::failure; };
        if (fromFailure) {
            QTest::keyClick(sheet.windowHandle(), Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(failed(), 30000);
            // Requests from the first refused deploy are cleared, so the count below sees only
            // what the held key caused.
            world.host.clearRequests();
        }

        // From the confirm phase the key stays down until the refusal is shown, and a while after.
        HeldKey::hold(sheet.windowHandle(), Qt::Key_Return, fromFailure ? std::function<bool()>() : failed);
        QTRY_VERIFY_WITH_TIMEOUT(!flow->isDeploying(), 30000);
        // One upload from the confirm phase, and none when the key was held over the failure.
        QCOMPARE(world.host.requestsTo(QStringLiteral("/api/deploy")).size(), deploys);
        QCOMPARE(flow->phase().kind, endsIn);
        // Repeats never close the sheet either.
        QVERIFY(sheet.isVisible());

        // A plain press after the hold acts normally: from a failure it goes back to confirm, and
        // from confirm it deploys.
        QTest::keyClick(sheet.windowHandle(), Qt::Key_Return);
        if (endsIn == Phase::Kind::failure)
            QVERIFY(qobject_cast<ConfirmPhase *>(phaseOf(sheet)));
        else {
            // The requests were cleared before the hold, so this waits for exactly one more
            // upload, which the host refuses.
            QTRY_COMPARE_WITH_TIMEOUT(world.host.requestsTo(QStringLiteral("/api/deploy")).size(), deploys + 1, 30000);
            // The refusal ends the deploy it started, and its clean-up with it, before the world goes.
            QTRY_VERIFY_WITH_TIMEOUT(!flow->isDeploying(), 30000);
        }
    }
};

// Generates main() with a QApplication, since the sheet's widgets, focus and clipboard all need a
// GUI application.
QTEST_MAIN(TestDeploySheet)
#include "tst_deploysheet.moc"
