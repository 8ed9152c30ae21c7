/*
 * Tests Sheet and SheetPresenter together: a sheet keeps the width it was given while its height
 * follows its content, and Return, keypad Enter and Esc each reach their one intended target. The
 * presenter shows one sheet at a time in the order asked, drops a repeated key, holds sheets back
 * while its window is hidden, and shows alerts as plain text. CountingSheet counts every click,
 * submit and close, so each test can check exactly how often each path ran. The tests create
 * sheets with new and never delete them; QPointer guards observe that a closed sheet gets deleted.
 */
#include "Button.h"
#include "Sheet.h"
#include "SheetPresenter.h"
#include "SubmitLineEdit.h"
#include "TextLabel.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

// A sheet with a submit field, a plain button and a primary button, each wired to its own counter;
// the onClose override counts runs of the close action.
class CountingSheet : public Sheet
{
public:
    explicit CountingSheet(int width = 400) : Sheet(width)
    {
        primary = new Button(QStringLiteral("Deploy"), Button::Kind::primary);
        other = new Button(QStringLiteral("Cancel"));
        field = new SubmitLineEdit;
        contentLayout()->addWidget(field);
        contentLayout()->addWidget(other);
        contentLayout()->addWidget(primary);
        // Registers `primary` as the button Return presses. keys() expects Return pressed in
        // `other` to raise primaryClicks, not otherClicks.
        setPrimaryButton(primary);
        connect(primary, &QPushButton::clicked, this, [this] { ++primaryClicks; });
        connect(other, &QPushButton::clicked, this, [this] { ++otherClicks; });
        connect(field, &SubmitLineEdit::submitted, this, [this] { ++submits; });
    }
    Button *primary;
    Button *other;
    SubmitLineEdit *field;
    int primaryClicks = 0;
    int otherClicks = 0;
    int submits = 0;
    // Raised only by onClose. reject and Esc take it to 1, but a presenter dismiss must leave it
    // at 0.
    int closes = 0;

protected:
    void onClose() override { ++closes; }
};

} // namespace

class TestSheet : public QObject
{
    Q_OBJECT

private slots:
    // The width 440 differs from the default 400, so the check shows the constructor's width is
    // kept. A six-line label must make the sheet taller and, once deleted, let it return to its
    // old height. The width stays 440 throughout. QTRY_ is needed because the height changes only
    // after posted layout requests run.
    void keepsItsWidthAndFollowsItsContentHeight()
    {
        QWidget window;
        window.resize(800, 600);
        window.show();
        auto *sheet = new CountingSheet(440);
        SheetPresenter presenter(&window);
        presenter.present(QStringLiteral("s"), sheet);
        // Sizes are only checked once the sheet is shown and exposed.
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        QCOMPARE(sheet->width(), 440);
        const int before = sheet->height();
        auto *tall = new TextLabel(QStringLiteral("line\nline\nline\nline\nline\nline"));
        sheet->contentLayout()->addWidget(tall);
        QTRY_VERIFY(sheet->height() > before);
        QCOMPARE(sheet->width(), 440);
        // Deleting the label takes it out of the layout, so the sheet can shrink back.
        delete tall;
        QTRY_COMPARE(sheet->height(), before);
    }

    // Return presses the primary button only, and never while it is disabled; in the submit field
    // it submits and nothing else; Esc runs the close action once.
    void keys()
    {
        QWidget window;
        window.show();
        auto *sheet = new CountingSheet;
        SheetPresenter presenter(&window);
        presenter.present(QStringLiteral("s"), sheet);
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        // Focus sits on the plain button, yet Return must press the primary one and leave
        // otherClicks at 0.
        sheet->other->setFocus();
        QTest::keyClick(sheet->other, Qt::Key_Return);
        QCOMPARE(sheet->primaryClicks, 1);
        QCOMPARE(sheet->otherClicks, 0);
        sheet->primary->setEnabled(false);
        // With the primary button disabled, Return does nothing, so the count stays at 1.
        QTest::keyClick(sheet->other, Qt::Key_Return);
        QCOMPARE(sheet->primaryClicks, 1);
        sheet->primary->setEnabled(true);
        sheet->field->setFocus();
        QTest::keyClick(sheet->field, Qt::Key_Return);
        // A keypad Enter carries KeypadModifier as a real keypad sends it. Both keys must count as
        // submits, and neither may press the primary button.
        QTest::keyClick(sheet->field, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(sheet->submits, 2);
        QCOMPARE(sheet->primaryClicks, 1);
        // The guard turns null once the sheet is deleted. This shows Esc both ran onClose and
        // closed and freed the sheet, leaving the presenter with no current sheet.
        QPointer<CountingSheet> guard(sheet);
        QTest::keyClick(sheet->field, Qt::Key_Escape);
        QCOMPARE(sheet->closes, 1);
        QTRY_VERIFY(!guard);
        QVERIFY(!presenter.current());
    }

    // The first sheet shows while the second waits hidden in the queue. Closing the first brings
    // up the second and deletes the first.
    void oneAtATimeInOrder()
    {
        QWidget window;
        window.show();
        SheetPresenter presenter(&window);
        auto *first = new CountingSheet;
        auto *second = new CountingSheet;
        QPointer<CountingSheet> firstGuard(first);
        presenter.present(QStringLiteral("first"), first);
        presenter.present(QStringLiteral("second"), second);
        // A second request for a key already there is dropped.
        QPointer<CountingSheet> duplicate(new CountingSheet);
        presenter.present(QStringLiteral("second"), duplicate);
        // The repeated sheet is deleted rather than queued, so its guard goes null.
        QTRY_VERIFY(!duplicate);
        QVERIFY(presenter.isPresented(QStringLiteral("first")));
        QVERIFY(presenter.isQueued(QStringLiteral("second")));
        QVERIFY(!second->isVisible());
        // reject runs the close action once, then the presenter moves on to the queued sheet.
        first->reject();
        QCOMPARE(first->closes, 1);
        QTRY_VERIFY(presenter.isPresented(QStringLiteral("second")));
        QTRY_VERIFY(second->isVisible());
        QTRY_VERIFY(!firstGuard);
        // Taking a sheet back closes it without its close action.
        presenter.dismiss(QStringLiteral("second"));
        QCOMPARE(second->closes, 0);
        QVERIFY(!presenter.current());
    }

    // While the window is hidden, present only queues the sheet and current() stays null. The
    // sheet appears once the window is shown.
    void waitsWhileTheWindowIsHidden()
    {
        QWidget window;
        SheetPresenter presenter(&window);
        auto *sheet = new CountingSheet;
        presenter.present(QStringLiteral("s"), sheet);
        QVERIFY(!presenter.current());
        window.show();
        QTRY_VERIFY(presenter.isPresented(QStringLiteral("s")));
    }

    void alertsArePlainTextAndReportTheirDismissal()
    {
        QWidget window;
        window.show();
        SheetPresenter presenter(&window);
        int dismissed = 0;
        presenter.alert(QStringLiteral("a"), QStringLiteral("Delete failed"), QStringLiteral("<b>x</b> & y"),
                        [&dismissed] { ++dismissed; });
        // For an alert, the presenter's current widget is the QMessageBox it made.
        auto *box = qobject_cast<QMessageBox *>(presenter.current());
        QVERIFY(box);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->text(), QStringLiteral("<b>x</b> & y"));
        // Clicking the box's own button is a user dismissal, so the callback runs exactly once.
        box->buttons().first()->click();
        QCOMPARE(dismissed, 1);
        QTRY_VERIFY(!presenter.current());
        // One taken back by its owner does not count as dismissed by the user.
        presenter.alert(QStringLiteral("b"), QStringLiteral("t"), QStringLiteral("x"), [&dismissed] { ++dismissed; });
        presenter.dismiss(QStringLiteral("b"));
        QCOMPARE(dismissed, 1);
    }
};

// QTEST_MAIN creates the QApplication the widgets need and runs each private slot as a test.
QTEST_MAIN(TestSheet)
#include "tst_sheet.moc"
