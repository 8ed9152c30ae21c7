/*
 * Exercises SheetPresenter and its sheets and alerts. Each shown case is presented under one key,
 * and the dialog under that key is visible. Later keys wait while one is current or while the
 * window is hidden, and a key already shown or waiting drops its new dialog. A close by the user
 * (Escape, reject, OK) runs the sheet's close action or the alert's callback, while dismiss by the
 * owner removes a dialog silently. init builds a fresh 600×400 window and presenter for each test,
 * and cleanup deletes the window.
 */
#include "Button.h"
#include "Sheet.h"
#include "SheetPresenter.h"
#include "SubmitLineEdit.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

// A sheet with a primary button, a second button and a submitting field; counts its close actions.
class CountingSheet : public Sheet
{
public:
    // Only onClose raises this, so it tells a user close (Escape, reject) apart from dismiss by
    // the owner, which must leave it at 0.
    int closes = 0;
    Button *primary;
    Button *other;
    SubmitLineEdit *field;

    // Width 360 goes to Sheet. Field, other and primary are added in that order, and only primary
    // is made the primary button, so Return on "other" must still press it.
    explicit CountingSheet(QWidget *parent = nullptr) : Sheet(360, parent)
    {
        field = new SubmitLineEdit;
        other = new Button(QStringLiteral("Other"));
        primary = new Button(QStringLiteral("Go"), Button::Kind::primary);
        contentLayout()->addWidget(field);
        contentLayout()->addWidget(other);
        contentLayout()->addWidget(primary);
        setPrimaryButton(primary);
    }

protected:
    void onClose() override { ++closes; }
};

} // namespace

// Sheets are created with new and handed to the presenter; tests never delete them and watch their
// deletion through QPointer.
class TestSheetPresenter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void showsOneAtATime();
    void waitsWhileTheWindowIsHidden();
    void dismissTakesBackWithoutCloseAction();
    void escapeRunsTheCloseActionOnce();
    void returnPressesOnlyAnEnabledPrimary();
    void fieldKeepsItsReturn();
    void alertIsPlainAndReportsItsDismissal();
    void alertShowsItsTitleAndMessage_data();
    void alertShowsItsTitleAndMessage();

private:
    std::unique_ptr<QWidget> m_window;
    SheetPresenter *m_presenter = nullptr;
};

void TestSheetPresenter::init()
{
    // The window is shown and exposed before each test, because presented dialogs wait while their
    // window is hidden.
    m_window = std::make_unique<QWidget>();
    m_window->resize(600, 400);
    m_presenter = new SheetPresenter(m_window.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestSheetPresenter::cleanup()
{
    m_window.reset();
}

void TestSheetPresenter::showsOneAtATime()
{
    QPointer<CountingSheet> first = new CountingSheet;
    QPointer<CountingSheet> second = new CountingSheet;
    auto *duplicate = new CountingSheet;
    QPointer<CountingSheet> duplicateGuard = duplicate;
    m_presenter->present(QStringLiteral("a"), first);
    m_presenter->present(QStringLiteral("b"), second);
    m_presenter->present(QStringLiteral("b"), duplicate);
    // The first key shows at once, while "b" waits hidden behind it.
    QCOMPARE(m_presenter->current(), first.data());
    QVERIFY(first->isVisible());
    QVERIFY(!second->isVisible());
    QVERIFY(m_presenter->isQueued(QStringLiteral("b")));
    QTRY_VERIFY_WITH_TIMEOUT(!duplicateGuard, 10000); // a key already waiting drops the new dialog
    QCOMPARE(first->windowModality(), Qt::WindowModal);

    // reject counts as a user close. The presenter then moves on to "b", and the closed sheet is
    // deleted only later, hence the waits.
    first->reject();
    QTRY_COMPARE_WITH_TIMEOUT(m_presenter->current(), second.data(), 10000);
    QVERIFY(second->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!first, 10000);
}

void TestSheetPresenter::waitsWhileTheWindowIsHidden()
{
    // Hiding the window first keeps the new sheet queued, with no current dialog, until the window
    // is shown again.
    m_window->hide();
    QPointer<CountingSheet> sheet = new CountingSheet;
    m_presenter->present(QStringLiteral("a"), sheet);
    QCOMPARE(m_presenter->current(), nullptr);
    QVERIFY(m_presenter->isQueued(QStringLiteral("a")));
    m_window->show();
    QTRY_COMPARE_WITH_TIMEOUT(m_presenter->current(), sheet.data(), 10000);
}

void TestSheetPresenter::dismissTakesBackWithoutCloseAction()
{
    QPointer<CountingSheet> shown = new CountingSheet;
    QPointer<CountingSheet> waiting = new CountingSheet;
    m_presenter->present(QStringLiteral("shown"), shown);
    m_presenter->present(QStringLiteral("waiting"), waiting);
    // A queued dialog dismissed by its key is deleted at once, checked without waiting. The shown
    // one is hidden at once but deleted only later.
    m_presenter->dismiss(QStringLiteral("waiting"));
    QVERIFY(!waiting);
    QCOMPARE(shown->closes, 0);
    m_presenter->dismiss(QStringLiteral("shown"));
    QVERIFY(!shown->isVisible());
    QCOMPARE(shown->closes, 0);
    QCOMPARE(m_presenter->current(), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!shown, 10000);
}

void TestSheetPresenter::escapeRunsTheCloseActionOnce()
{
    auto *sheet = new CountingSheet;
    m_presenter->present(QStringLiteral("a"), sheet);
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    // Escape on the sheet runs its close action exactly once and hides it.
    QTest::keyClick(sheet, Qt::Key_Escape);
    QCOMPARE(sheet->closes, 1);
    QVERIFY(!sheet->isVisible());
}

void TestSheetPresenter::returnPressesOnlyAnEnabledPrimary()
{
    auto *sheet = new CountingSheet;
    m_presenter->present(QStringLiteral("a"), sheet);
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    // "other" is neither auto-default nor default, so Return on it is not taken as its own click
    // and the sheet presses the primary button. With the primary disabled, nothing is clicked and
    // the sheet stays open.
    QVERIFY(!sheet->other->autoDefault());
    QVERIFY(!sheet->other->isDefault());
    QSignalSpy primary(sheet->primary, &QPushButton::clicked);
    QSignalSpy other(sheet->other, &QPushButton::clicked);
    sheet->other->setFocus();
    QTest::keyClick(sheet->other, Qt::Key_Return);
    QCOMPARE(primary.count(), 1);
    QCOMPARE(other.count(), 0);
    sheet->primary->setEnabled(false);
    QTest::keyClick(sheet->other, Qt::Key_Return);
    QCOMPARE(primary.count(), 1);
    QVERIFY(sheet->isVisible());
}

void TestSheetPresenter::fieldKeepsItsReturn()
{
    auto *sheet = new CountingSheet;
    m_presenter->present(QStringLiteral("a"), sheet);
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    QSignalSpy primary(sheet->primary, &QPushButton::clicked);
    QSignalSpy submitted(sheet->field, &SubmitLineEdit::submitted);
    sheet->field->setFocus();
    QTest::keyClick(sheet->field, Qt::Key_Return);
    // The field consumes both Return and keypad Enter as submits; neither reaches the primary
    // button.
    QTest::keyClick(sheet->field, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(submitted.count(), 2);
    QCOMPARE(primary.count(), 0);
}

void TestSheetPresenter::alertIsPlainAndReportsItsDismissal()
{
    int dismissed = 0;
    const QString text = QStringLiteral("<b>x</b> & y");
    QPointer<QMessageBox> box = m_presenter->alert(QStringLiteral("alert"), QStringLiteral("Delete failed"), text,
                                                   [&dismissed] { ++dismissed; });
    QVERIFY(box);
    // A second alert under a key already shown returns nullptr and leaves the first one current.
    QCOMPARE(m_presenter->alert(QStringLiteral("alert"), QStringLiteral("again"), QString()), nullptr);
    QCOMPARE(m_presenter->current(), box.data());
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->informativeText(), text);
    QCOMPARE(box->windowTitle(), QStringLiteral("Delete failed"));
    QCOMPARE(box->buttons().size(), 1);
    QCOMPARE(box->buttons().first()->text(), QStringLiteral("OK"));
    // Clicking the single OK button is a user dismissal, so the callback runs once and the box is
    // deleted later.
    box->buttons().first()->click();
    QCOMPARE(dismissed, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!box, 10000);

    // Taken back by its owner: no dismissal reported.
    box = m_presenter->alert(QStringLiteral("alert"), QStringLiteral("Delete failed"), text,
                             [&dismissed] { ++dismissed; });
    m_presenter->dismiss(QStringLiteral("alert"));
    QCOMPARE(dismissed, 1);
}

void TestSheetPresenter::alertShowsItsTitleAndMessage_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::newRow("delete") << QStringLiteral("Delete failed") << QStringLiteral("HTTP 500");
    QTest::newRow("rollback") << QStringLiteral("Rollback failed") << QStringLiteral("<b>no</b> such version & more");
    QTest::newRow("collaboration") << QStringLiteral("Collaboration hiccup")
                                   << QStringLiteral("fatal: unable to access\nhint: try again");
}

void TestSheetPresenter::alertShowsItsTitleAndMessage()
{
    QFETCH(QString, title);
    QFETCH(QString, message);
    // Called without a callback; the box must still appear under the key.
    QPointer<QMessageBox> box = m_presenter->alert(QStringLiteral("alert"), title, message);
    QVERIFY(box);
    QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), 10000);
    // The title is inside the alert, bold, above the message; a window manager may cut or drop the
    // window title.
    auto *heading = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    auto *text = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    // The labels are found by the object names QMessageBox gives its main and informative labels,
    // so the title must sit in the main label and the message in the informative one.
    QVERIFY(heading && text);
    QVERIFY(heading->isVisible());
    QVERIFY(text->isVisible());
    QCOMPARE(heading->text(), title);
    QCOMPARE(text->text(), message);
    QVERIFY(heading->font().bold());
    QVERIFY(!text->font().bold());
    // The heading's bottom edge at or above the message's top edge keeps the title above the
    // message.
    QVERIFY(heading->geometry().bottom() <= text->geometry().top());
    QCOMPARE(heading->textFormat(), Qt::PlainText);
    QCOMPARE(text->textFormat(), Qt::PlainText);
    // The app's own sizes in pixels, whatever the desktop's font.
    QVERIFY(heading->font().pixelSize() > 0);
    QVERIFY(text->font().pixelSize() > 0);

    // Its owner changes the message, not the title.
    SheetPresenter::setAlertMessage(box, QStringLiteral("HTTP 502"));
    QCOMPARE(heading->text(), title);
    QCOMPARE(text->text(), QStringLiteral("HTTP 502"));
    // Dismissed by key so no alert is left showing when cleanup deletes the window.
    m_presenter->dismiss(QStringLiteral("alert"));
}

QTEST_MAIN(TestSheetPresenter)
#include "tst_sheetpresenter.moc"
