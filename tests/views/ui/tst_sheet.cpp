#include "Button.h"
#include "Sheet.h"
#include "SheetPresenter.h"
#include "SubmitLineEdit.h"
#include "TextLabel.h"
#include "heldkey_fixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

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
    int closes = 0;

protected:
    void onClose() override { ++closes; }
};

} // namespace

class TestSheet : public QObject
{
    Q_OBJECT

private slots:
    void keepsItsWidthAndFollowsItsContentHeight()
    {
        QWidget window;
        window.resize(800, 600);
        window.show();
        auto *sheet = new CountingSheet(440);
        SheetPresenter presenter(&window);
        presenter.present(QStringLiteral("s"), sheet);
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        QCOMPARE(sheet->width(), 440);
        const int before = sheet->height();
        auto *tall = new TextLabel(QStringLiteral("line\nline\nline\nline\nline\nline"));
        sheet->contentLayout()->addWidget(tall);
        QTRY_VERIFY(sheet->height() > before);
        QCOMPARE(sheet->width(), 440);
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
        sheet->other->setFocus();
        QTest::keyClick(sheet->other, Qt::Key_Return);
        QCOMPARE(sheet->primaryClicks, 1);
        QCOMPARE(sheet->otherClicks, 0);
        sheet->primary->setEnabled(false);
        QTest::keyClick(sheet->other, Qt::Key_Return);
        QCOMPARE(sheet->primaryClicks, 1);
        sheet->primary->setEnabled(true);
        sheet->field->setFocus();
        QTest::keyClick(sheet->field, Qt::Key_Return);
        QTest::keyClick(sheet->field, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(sheet->submits, 2);
        QCOMPARE(sheet->primaryClicks, 1);
        QPointer<CountingSheet> guard(sheet);
        QTest::keyClick(sheet->field, Qt::Key_Escape);
        QCOMPARE(sheet->closes, 1);
        QTRY_VERIFY(!guard);
        QVERIFY(!presenter.current());
    }

    // A held Return presses once, wherever the focus is in the sheet (the primary button is the
    // default one and presses itself when focused); a plain press after it acts again.
    void heldReturnPressesOnce_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("primaryClicks");
        QTest::addColumn<int>("submits");
        QTest::newRow("the primary button") << "primary" << 1 << 0;
        QTest::newRow("another button") << "other" << 1 << 0;
        QTest::newRow("the sheet itself") << "sheet" << 1 << 0;
        QTest::newRow("a submit field") << "field" << 0 << 1;
    }
    void heldReturnPressesOnce()
    {
        QFETCH(QString, focus);
        QFETCH(int, primaryClicks);
        QFETCH(int, submits);
        QWidget window;
        window.show();
        auto *sheet = new CountingSheet;
        SheetPresenter presenter(&window);
        presenter.present(QStringLiteral("s"), sheet);
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        QWidget *target = focus == u"primary" ? static_cast<QWidget *>(sheet->primary)
                          : focus == u"other" ? static_cast<QWidget *>(sheet->other)
                          : focus == u"field" ? static_cast<QWidget *>(sheet->field)
                                              : static_cast<QWidget *>(sheet);
        target->setFocus();
        QTRY_VERIFY(target->hasFocus());

        HeldKey::hold(sheet->windowHandle());
        QCOMPARE(sheet->primaryClicks, primaryClicks);
        QCOMPARE(sheet->submits, submits);
        QCOMPARE(sheet->otherClicks, 0);
        QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
        QCOMPARE(sheet->primaryClicks + sheet->submits, primaryClicks + submits + 1);
    }

    // The repeats of a held Return, also one the platform did not mark: its release and press share a
    // time stamp after the key has been down a while. A tap's release and a new press never do.
    void returnRepeats_data()
    {
        QTest::addColumn<QString>("events"); // p/r: press/release, * marked as a repeat, @ms time stamp
        QTest::addColumn<QString>("repeats");
        QTest::newRow("marked repeats") << "p@0 r*@660 p*@660 r*@700 p*@700 r@720"
                                        << "--+-+-";
        QTest::newRow("an unmarked repeat") << "p@0 r*@660 p*@660 r@700 p@700 r*@740 p*@740 r@760"
                                            << "--+-+-+-";
        QTest::newRow("taps") << "p@0 r@90 p@400 r@480"
                              << "----";
        QTest::newRow("a quick tap's release and a press at one time") << "p@0 r@40 p@40 r@40"
                                                                       << "----";
        // Focus came to the field while the key was down for a slow button: that release is not its own.
        QTest::newRow("a release whose press went elsewhere") << "p@0 r@40 r@900 p@900 r@950"
                                                              << "-----";
    }
    void returnRepeats()
    {
        QFETCH(QString, events);
        QFETCH(QString, repeats);
        ReturnRepeats tracker;
        QString seen;
        for (const QString &e : events.split(u' ')) {
            const bool press = e.startsWith(u'p');
            QKeyEvent key(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier,
                          QStringLiteral("\r"), e.contains(u'*'));
            key.setTimestamp(e.section(u'@', 1).toULongLong());
            seen += tracker.isRepeat(&key) ? u'+' : u'-';
        }
        QCOMPARE(seen, repeats);
    }

    // However much it holds, a sheet stays within its screen: the part between header and footer
    // scrolls and both stay whole; with less content it follows the content again.
    void keepsWithinItsScreen()
    {
        QWidget window;
        window.show();
        auto *sheet = new Sheet(440);
        auto *header = new TextLabel(QStringLiteral("Header"));
        auto *list = new QWidget;
        auto *rows = new QVBoxLayout(list);
        auto *scroll = new SheetScrollArea(list);
        auto *footer = new Button(QStringLiteral("Done"), Button::Kind::primary);
        sheet->contentLayout()->addWidget(header);
        sheet->contentLayout()->addWidget(scroll);
        sheet->contentLayout()->addWidget(footer);
        rows->addWidget(new TextLabel(QStringLiteral("first row")));
        SheetPresenter presenter(&window);
        presenter.present(QStringLiteral("s"), sheet);
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        const int natural = sheet->height();
        QCOMPARE(sheet->maximumSheetHeight(), sheet->screen()->availableGeometry().height() - 2 * Sheet::screenMargin);
        QVERIFY(natural < sheet->maximumSheetHeight());

        QList<QWidget *> added;
        for (int i = 0; i < 80; ++i) {
            added.append(new TextLabel(QStringLiteral("row %1").arg(i)));
            rows->addWidget(added.last());
        }
        QTRY_COMPARE(sheet->height(), sheet->maximumSheetHeight());
        const auto wholeInSheet = [sheet](QWidget *w) {
            return w->isVisible() && sheet->rect().contains(QRect(w->mapTo(sheet, QPoint(0, 0)), w->size()));
        };
        QTRY_VERIFY(wholeInSheet(footer));
        QVERIFY(wholeInSheet(header));
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        QVERIFY(added.last()->visibleRegion().isEmpty());
        scroll->ensureWidgetVisible(added.last());
        QTRY_VERIFY(!added.last()->visibleRegion().isEmpty());
        QVERIFY(wholeInSheet(footer));

        qDeleteAll(added);
        QTRY_COMPARE(sheet->height(), natural);
    }

    // A sheet placed for its first content and grown on screen past the bottom of the screen's
    // available area moves up just enough, its top below the margin kept for a title bar; one that
    // still fits stays where it was placed.
    void movesBackWhenItGrows_data()
    {
        QTest::addColumn<int>("past"); // how far the grown sheet would run past the bottom
        QTest::newRow("still fits") << -20;
        QTest::newRow("past the bottom") << 30;
        QTest::newRow("taller than the screen allows") << 2000;
    }
    void movesBackWhenItGrows()
    {
        QFETCH(int, past);
        QWidget window;
        const QRect available = window.screen()->availableGeometry();
        window.setGeometry(available.adjusted(0, Sheet::screenMargin, 0, 0));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *sheet = new Sheet(440);
        auto *filler = new QWidget;
        filler->setFixedHeight(40);
        sheet->contentLayout()->addWidget(filler);
        sheet->contentLayout()->addWidget(new Button(QStringLiteral("Done"), Button::Kind::primary));
        SheetPresenter presenter(&window);
        presenter.present(QStringLiteral("s"), sheet);
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        const QRect placed = sheet->frameGeometry();
        const int placedHeight = sheet->height();
        QVERIFY(available.contains(placed));

        const int growth = available.bottom() - placed.bottom() + past;
        filler->setFixedHeight(filler->height() + growth);
        const int height = std::min(placedHeight + growth, sheet->maximumSheetHeight());
        QTRY_COMPARE(sheet->height(), height);
        const QRect grown = sheet->frameGeometry();
        QVERIFY2(
            available.contains(grown),
            qPrintable(
                QStringLiteral("%1×%2 at %3,%4").arg(grown.width()).arg(grown.height()).arg(grown.x()).arg(grown.y())));
        QCOMPARE(grown.left(), placed.left());
        if (past <= 0)
            QCOMPARE(grown.top(), placed.top());
        else
            QCOMPARE(grown.bottom(), available.bottom());
        QVERIFY(sheet->geometry().top() >= available.top() + Sheet::screenMargin);
    }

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
        QTRY_VERIFY(!duplicate);
        QVERIFY(presenter.isPresented(QStringLiteral("first")));
        QVERIFY(presenter.isQueued(QStringLiteral("second")));
        QVERIFY(!second->isVisible());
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
        auto *box = qobject_cast<QMessageBox *>(presenter.current());
        QVERIFY(box);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->informativeText(), QStringLiteral("<b>x</b> & y"));
        box->buttons().first()->click();
        QCOMPARE(dismissed, 1);
        QTRY_VERIFY(!presenter.current());
        // One taken back by its owner does not count as dismissed by the user.
        presenter.alert(QStringLiteral("b"), QStringLiteral("t"), QStringLiteral("x"), [&dismissed] { ++dismissed; });
        presenter.dismiss(QStringLiteral("b"));
        QCOMPARE(dismissed, 1);
    }
};

QTEST_MAIN(TestSheet)
#include "tst_sheet.moc"
