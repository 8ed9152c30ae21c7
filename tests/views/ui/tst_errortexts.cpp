/*
 * Checks that ErrorTextWatch, installed as an application-wide event filter, emits `shown` with a
 * label's text when that label comes into view. Error labels are TextLabels in the danger or
 * systemRed role, an ElidedLabel in the danger role, and a warning-coloured WrapLabel marked with
 * ErrorTexts::mark. A textSecondary label never reports. A repaint with unchanged text does not
 * report again, while new text, or the same text after the label was hidden, reports once more.
 * Alerts from SheetPresenter report their message when shown and again after
 * SheetPresenter::setAlertMessage. labelOfKind builds one label per kind inside a window, and
 * texts() turns the spy's record into a list in emission order.
 */
#include "ElidedLabel.h"
#include "ErrorTexts.h"
#include "SheetPresenter.h"
#include "TextLabel.h"
#include "WrapLabel.h"

#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <memory>

namespace {

// A window showing one text; `set` changes it.
struct Shown
{
    // The window owns the label through its layout, so destroying Shown deletes both.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QWidget *label = nullptr;
    // Captures the concrete label built, so callers can change the text without knowing which
    // label class it is.
    std::function<void(const QString &)> set;
};

Shown labelOfKind(const QString &kind)
{
    Shown shown;
    auto *layout = new QVBoxLayout(shown.window.get());
    // Kinds not named here, such as "marked", fall through to the last branch.
    if (kind == u"danger" || kind == u"systemRed" || kind == u"secondary") {
        // "secondary" is the only other kind that reaches this branch and maps to textSecondary.
        const OV::Role role = kind == u"danger"      ? OV::Role::danger
                              : kind == u"systemRed" ? OV::Role::systemRed
                                                     : OV::Role::textSecondary;
        auto *label = new TextLabel({}, 11, QFont::Normal, role);
        shown.set = [label](const QString &text) { label->setText(text); };
        shown.label = label;
    } else if (kind == u"elided") {
        auto *label = new ElidedLabel;
        label->setRole(OV::Role::danger);
        shown.set = [label](const QString &text) { label->setText(text); };
        shown.label = label;
    } else {
        // An error in the warning colour, marked as one.
        auto *label = new WrapLabel({}, 11.5, QFont::Normal, OV::Role::warning);
        // Marking makes the warning-coloured label count as an error, as the "marked" data row
        // expects.
        ErrorTexts::mark(label);
        shown.set = [label](const QString &text) { label->setText(text); };
        shown.label = label;
    }
    layout->addWidget(shown.label);
    return shown;
}

// Collects the first argument of each emission as a string. An emission without arguments gives an
// empty string, because value(0) returns an empty QVariant.
QStringList texts(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &arguments : spy)
        out.append(arguments.value(0).toString());
    return out;
}

} // namespace

class TestErrorTexts : public QObject
{
    Q_OBJECT

private slots:
    // An error text is reported when it comes into view: once for each text, and anew after its label
    // was hidden; texts in other colours never are.
    void labelsReportTheirErrors_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("error");
        QTest::newRow("danger") << "danger" << true;
        QTest::newRow("system red") << "systemRed" << true;
        QTest::newRow("cut to its width") << "elided" << true;
        QTest::newRow("another colour, marked") << "marked" << true;
        QTest::newRow("another colour") << "secondary" << false;
    }
    void labelsReportTheirErrors()
    {
        QFETCH(QString, kind);
        QFETCH(bool, error);
        ErrorTextWatch watch;
        // Installed on qApp so it sees events for every widget. Qt removes the filter when `watch`
        // is destroyed at the end of the test.
        qApp->installEventFilter(&watch);
        QSignalSpy reported(&watch, &ErrorTextWatch::shown);
        Shown shown = labelOfKind(kind);
        shown.set(QStringLiteral("Could not save: disk full"));
        // The label is hidden before the window shows, so the window's own show must not report
        // it.
        shown.label->hide();
        shown.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown.window.get()));
        // Not in view, not reported.
        QTest::qWait(20);
        QVERIFY(reported.isEmpty());

        shown.label->show();
        // For a non-error kind `first` is empty and the QTRY is skipped. The later QCOMPAREs still
        // check that nothing at all was reported.
        const QStringList first = error ? QStringList{QStringLiteral("Could not save: disk full")} : QStringList();
        if (error)
            QTRY_COMPARE(texts(reported), first);
        // A repaint with unchanged text must not report again, because each text is reported once.
        shown.label->repaint();
        shown.set(QStringLiteral("Could not save: read-only"));
        // Changing the text while the label is in view reports the new text once.
        shown.label->repaint();
        const QStringList second = error ? first + QStringList{QStringLiteral("Could not save: read-only")} : first;
        QCOMPARE(texts(reported), second);
        // Hiding and showing the label again makes the same text count anew, so it is reported a
        // second time.
        shown.label->hide();
        shown.label->show();
        shown.label->repaint();
        QCOMPARE(texts(reported), error ? second + QStringList{QStringLiteral("Could not save: read-only")} : second);
    }

    // An alert reports its message (not its title) when it shows, and a message changed while it shows.
    void alertsReportTheirMessage()
    {
        ErrorTextWatch watch;
        qApp->installEventFilter(&watch);
        QSignalSpy reported(&watch, &ErrorTextWatch::shown);
        QWidget window;
        window.resize(400, 300);
        SheetPresenter presenter(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QMessageBox *box = presenter.alert(QStringLiteral("k"), QStringLiteral("Collaboration hiccup"),
                                           QStringLiteral("demo could not be linked"));
        QVERIFY(box);
        // Only the message reaches the spy. The "Collaboration hiccup" title never does.
        QTRY_COMPARE(texts(reported), QStringList{QStringLiteral("demo could not be linked")});
        SheetPresenter::setAlertMessage(box, QStringLiteral("demo could not be linked again"));
        // Setting a new message on the box while it shows must report that message as well.
        QTRY_COMPARE(texts(reported), (QStringList{QStringLiteral("demo could not be linked"),
                                                   QStringLiteral("demo could not be linked again")}));
        box->reject();
    }
};

QTEST_MAIN(TestErrorTexts)
#include "tst_errortexts.moc"
