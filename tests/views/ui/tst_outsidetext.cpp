#include "ElidedLabel.h"
#include "OV.h"
#include "SheetPresenter.h"
#include "TextLabel.h"
#include "WrapLabel.h"

#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTextDocument>

namespace {

enum class View { wrapLabel, wrappingTextLabel, textLabel, elidedLabel, alert, toolTip };

// Gives the text to one view and returns what the view holds to show (a tooltip as its plain text).
QString heldBy(View view, const QString &text)
{
    switch (view) {
    case View::wrapLabel: {
        WrapLabel label;
        label.setText(text);
        return label.text();
    }
    case View::wrappingTextLabel: {
        TextLabel label;
        label.setWordWrap(true);
        label.setText(text);
        return label.text();
    }
    case View::textLabel:
        return TextLabel(text).text();
    case View::elidedLabel: {
        ElidedLabel label;
        label.setText(text);
        return label.text();
    }
    case View::alert: {
        QWidget window;
        window.show();
        SheetPresenter presenter(&window);
        QMessageBox *box = presenter.alert(QStringLiteral("a"), QStringLiteral("Delete failed"), text);
        return box ? box->informativeText() : QString();
    }
    case View::toolTip: {
        // Cut to a narrow width, the label offers the whole text as its tooltip.
        ElidedLabel label(QStringLiteral("x"));
        label.resize(1, 20);
        label.setText(text);
        QTextDocument document;
        document.setHtml(label.toolTip());
        return document.toPlainText();
    }
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(View)

class TestOutsideText : public QObject
{
    Q_OBJECT

private slots:
    void boundedInEveryView_data();
    void boundedInEveryView();
    void shortTextsStayWhole_data();
    void shortTextsStayWhole();
    void bidiControlsShowAsThemselves_data();
    void bidiControlsShowAsThemselves();
};

void TestOutsideText::boundedInEveryView_data()
{
    QTest::addColumn<View>("view");
    QTest::addColumn<QString>("text");

    QString oneLine;
    while (oneLine.size() < 1'000'000)
        oneLine += QStringLiteral("error text ");
    QString shortLines;
    for (int i = 0; i < 10'000; ++i)
        shortLines += QStringLiteral("line %1\n").arg(i);
    const QString longWord(50'000, u'w');
    // A surrogate pair across the cut must not be split in two.
    const QString astral = QString(OV::maxShownCharacters - 1, u'a') + QString::fromUtf8("😀😀😀");

    const QList<std::pair<const char *, View>> views{
        {"wrap label", View::wrapLabel}, {"wrapping text label", View::wrappingTextLabel},
        {"text label", View::textLabel}, {"elided label", View::elidedLabel},
        {"alert", View::alert},          {"tooltip", View::toolTip}};
    for (const auto &[name, view] : views) {
        QTest::addRow("%s: 1 MB on one line", name) << view << oneLine;
        QTest::addRow("%s: 10,000 short lines", name) << view << shortLines;
        QTest::addRow("%s: a long word without a break", name) << view << longWord;
        QTest::addRow("%s: a pair of surrogates at the cut", name) << view << astral;
    }
}

void TestOutsideText::boundedInEveryView()
{
    QFETCH(View, view);
    QFETCH(QString, text);
    const QString held = heldBy(view, text);
    QVERIFY(held.endsWith(u'…'));
    QVERIFY2(held.size() <= OV::maxShownCharacters + 1, qPrintable(QString::number(held.size())));
    QVERIFY(held.count(u'\n') < OV::maxShownLines);
    // What is shown of it is the text's own beginning, whole characters only (a rich-text tooltip
    // folds line breaks into spaces).
    const QString shown = held.chopped(1);
    QVERIFY(!shown.isEmpty());
    if (view == View::toolTip)
        QVERIFY(text.simplified().startsWith(shown.simplified()));
    else
        QVERIFY(text.startsWith(shown));
    QVERIFY(!shown.back().isHighSurrogate());
}

void TestOutsideText::shortTextsStayWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("message") << QStringLiteral("HTTP 500: upstream timed out");
    QTest::newRow("markup stays text") << QStringLiteral("<b>x</b> & y");
    QTest::newRow("several lines") << QStringLiteral("fatal: could not read\nhint: try again\n\nhint: or not");
    QTest::newRow("just at the bounds") << (QString(OV::maxShownLines - 1, u'\n') +
                                            QString(OV::maxShownCharacters - OV::maxShownLines + 1, u'x'));
}

void TestOutsideText::shortTextsStayWhole()
{
    QFETCH(QString, text);
    QCOMPARE(text.size(), qMin(text.size(), OV::maxShownCharacters));
    for (View view : {View::wrapLabel, View::wrappingTextLabel, View::textLabel, View::elidedLabel, View::alert})
        QCOMPARE(heldBy(view, text), text);
}

void TestOutsideText::bidiControlsShowAsThemselves_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    const QString mark(QChar::ReplacementCharacter);
    QTest::newRow("right-to-left override in a file name")
        << QStringLiteral("abc\u202Eexe.txt") << QStringLiteral("abc") + mark + QStringLiteral("exe.txt");
    QTest::newRow("embeddings and pop") << QStringLiteral("\u202Aa\u202Bb\u202Cc\u202Dd")
                                        << mark + u'a' + mark + u'b' + mark + u'c' + mark + u'd';
    QTest::newRow("isolates in an address")
        << QStringLiteral("ada@\u2067moc.elpmaxe\u2069\u2066x\u2068y")
        << QStringLiteral("ada@") + mark + QStringLiteral("moc.elpmaxe") + mark + mark + u'x' + mark + u'y';
    QTest::newRow("Hebrew letters stay") << QStringLiteral("אתר שלום") << QStringLiteral("אתר שלום");
    QTest::newRow("Arabic letters stay") << QStringLiteral("موقع-1") << QStringLiteral("موقع-1");
    QTest::newRow("left-to-right mark stays") << QStringLiteral("a\u200Eb") << QStringLiteral("a\u200Eb");
}

void TestOutsideText::bidiControlsShowAsThemselves()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    for (View view : {View::wrapLabel, View::textLabel, View::elidedLabel, View::alert, View::toolTip})
        QCOMPARE(heldBy(view, text), shown);
}

QTEST_MAIN(TestOutsideText)
#include "tst_outsidetext.moc"
