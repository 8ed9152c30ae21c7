/*
 * Checks that text from outside the app (messages, hosts, paths, addresses, names) is bounded and
 * has its bidi controls replaced by U+FFFD. The checks cover each kit view and each place that
 * sets such text among the app's own words. heldBy puts a text into one view and reads back what
 * the view holds. shownAt builds one place on fresh SheetFixture::States, reads what it shows, and
 * stops the states through a scope guard on every return. Bounds come from OV::maxShownCharacters
 * and OV::maxShownLines, and most expected strings from OV::shownText. The last test checks that
 * an '&' from outside on a button makes no mnemonic, so Alt with the following letter brings no
 * shortcut, click or opened address.
 */
#include "tst_sheet_fixture.h"

#include "BrowserStandIn.h"

#include "AvatarStack.h"
#include "AvatarView.h"
#include "ConflictSheet.h"
#include "DeleteConfirmSheet.h"
#include "DeployFlow.h"
#include "DeploySheet.h"
#include "DropHint.h"
#include "ElidedLabel.h"
#include "FileListView.h"
#include "FolderDialog.h"
#include "HostPill.h"
#include "OV.h"
#include "PersonRow.h"
#include "ReplaceNotice.h"
#include "ShareSheet.h"
#include "SheetPresenter.h"
#include "SheetServices.h"
#include "SheetTexts.h"
#include "TextLabel.h"
#include "UrlButton.h"
#include "WrapLabel.h"
#include "views_fixture.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

namespace {

// Each value names one kit widget whose held text heldBy reads back.
enum class View { wrapLabel, wrappingTextLabel, textLabel, elidedLabel, alert, toolTip };

// Gives the text to one view and returns what the view holds to show (a tooltip as its plain text).
QString heldBy(View view, const QString &text)
{
    // Each case builds its view locally, so nothing outlives the call.
    switch (view) {
    case View::wrapLabel: {
        WrapLabel label;
        label.setText(text);
        return label.text();
    }
    // A TextLabel with word wrap on is checked as its own case, apart from one without.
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
    // The window is shown first, because the presenter holds back what it presents while its
    // window is hidden. A null box yields an empty string, which fails every check.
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
        // At 1 pixel wide the text has to be cut, so the label gives the whole text as its
        // tooltip.
        label.resize(1, 20);
        label.setText(text);
        QTextDocument document;
        // Parsing the tooltip as HTML and taking its plain text gives what a person reads.
        document.setHtml(label.toolTip());
        return document.toPlainText();
    }
    }
    // Reached only by a View value outside the enum.
    return {};
}

// The places of the app that show a piece of outside text among their own words.
enum class Place {
    dropHint,
    hostPill,
    urlButton,
    shareTitle,
    keepTheirs,
    folderChooserTitle,
    conflictedFile,
    replaceNotice,
    deletePlaceholder,
    avatarInitials,
    avatarStackLetter,
    personLetter
};

using ViewFixture::openFolderDialog;

// A conflict sheet for "blog" whose teammate, asked for after the sheet is built, is `teammate`.
std::unique_ptr<ConflictSheet> conflictWith(AppState &state, const QString &teammate)
{
    // The counterpart arrives through a coroutine after the sheet is built. `teammate` is captured
    // by value so the lambda can outlive this call.
    SheetServices::current().mergeCounterpart = [teammate](QString) -> QCoro::Task<std::optional<QString>> {
        co_return teammate;
    };
    SheetServices::current().unresolvedFiles = [](QString) -> QCoro::Task<std::optional<QStringList>> {
        co_return QStringList{QStringLiteral("index.html")};
    };
    // Sets up a site "blog" in conflict with a saved folder before the sheet is built on that
    // state.
    state.setSites({AppStateFixture::site(QStringLiteral("blog"))});
    state.setConflictTarget(QStringLiteral("blog"));
    PlatformClient::saveFolder(QStringLiteral("blog"), QDir::home().filePath(QStringLiteral("Projects/blog")));
    return std::make_unique<ConflictSheet>(state, QStringLiteral("blog"));
}

// The "Keep <teammate>’s" button once the teammate is known, or null.
QPushButton *keepTheirsOnceNamed(ConflictSheet &sheet)
{
    auto *keep = sheet.findChild<QPushButton *>(QStringLiteral("keepTheirsButton"));
    // Waits up to 10 seconds for the button's text to move away from the unnamed
    // SheetTexts::keepTheirs() text. That change shows the teammate has arrived. On timeout it
    // returns null, so callers can report it.
    return QTest::qWaitFor([keep] { return keep->text() != SheetTexts::keepTheirs(); }, 10000) ? keep : nullptr;
}

// Gives `text` to one place as the host, site, address, teammate or path it shows, and returns what
// the place shows of it.
QString shownAt(Place place, const QString &text)
{
    // Each data row gets fresh states with SheetServices reset and an empty clipboard; the guard
    // stops them whichever case returns.
    SheetFixture::States s;
    s.start();
    const auto stop = qScopeGuard([&s] { s.stop(); });
    AppState &state = *s.state;
    switch (place) {
    case Place::dropHint: {
        state.setConfig(PlatformConfig(text));
        // With an unreachable status the hint names the configured host, as in "Deploys are paused
        // while … is unreachable".
        state.setStatus(AppState::Status::unreachable(3));
        return DropHint(state).hintShown();
    }
    case Place::hostPill: {
        HostPill pill;
        pill.set(AppState::Status::unreachable(3), text);
        return pill.host();
    }
    case Place::urlButton: {
        UrlButton button;
        button.setUrl(QStringLiteral("https://site1.sites.test/") + text);
        return button.label();
    }
    case Place::shareTitle:
        return ShareSheet(state, text).windowTitle();
    case Place::keepTheirs: {
        const auto sheet = conflictWith(state, text);
        sheet->show();
        QPushButton *keep = keepTheirsOnceNamed(*sheet);
        if (!keep)
            return QStringLiteral("(no teammate named)");
        // The button text doubles each '&' so it is no mnemonic. Undoing that gives the text a
        // person sees, for example "Keep Tom&&Yara’s" becomes "Keep Tom&Yara’s".
        return keep->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
    }
    case Place::folderChooserTitle: {
        AppState::FolderRequest request{.acceptLabel = QStringLiteral("Deploy"),
                                        .message = QStringLiteral("Choose a folder to deploy to ") + text,
                                        .startDirectory = std::nullopt};
        // choose returns a task, and the dialog opens asynchronously. The title is read, the
        // dialog rejected, and the task awaited so it ends before the states stop.
        auto choosing = FolderDialog::choose(std::move(request));
        if (!QTest::qWaitFor([] { return openFolderDialog() != nullptr; }, 10000))
            return QStringLiteral("(no folder chooser)");
        QFileDialog *dialog = openFolderDialog();
        const QString title = dialog->windowTitle();
        dialog->reject();
        QCoro::waitFor(std::move(choosing));
        return title;
    }
    case Place::conflictedFile: {
        FileListView list;
        list.setPaths({text});
        return list.paths().value(0);
    }
    case Place::replaceNotice: {
        ReplaceNotice notice;
        notice.setText(SheetTexts::replaces(text));
        return notice.text();
    }
    case Place::deletePlaceholder: {
        DeleteConfirmSheet sheet(state, AppStateFixture::site(text));
        return sheet.findChild<QLineEdit *>()->placeholderText();
    }
    case Place::avatarInitials:
        return AvatarView(text, text, 24).initials();
    case Place::avatarStackLetter: {
        AvatarStack stack;
        stack.setEmails({text});
        return stack.letters().value(0);
    }
    case Place::personLetter:
        return PersonRow(text, false, new QWidget).letter();
    }
    return {};
}

// Matches the embedding and override controls U+202A–U+202E and the isolates U+2066–U+2069. It
// does not match U+200E, which the "left-to-right mark stays" row keeps.
bool holdsBidiControl(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
    });
}

// Counts the shortcut events a widget receives: a button's mnemonic reaches it as one, at once, and
// the click it starts follows later.
class ShortcutCounter : public QObject
{
public:
    int count = 0;

protected:
    // Only counts. It passes every event on, so the widget behaves as without the filter.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Shortcut)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// Registers View and Place with the metatype system so they can be QTest data columns.
Q_DECLARE_METATYPE(View)
Q_DECLARE_METATYPE(Place)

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
    void everyPlaceShowsOutsideTextThroughTheKit_data();
    void everyPlaceShowsOutsideTextThroughTheKit();
    void ampersandInAButtonIsNoShortcut_data();
    void ampersandInAButtonIsNoShortcut();
};

void TestOutsideText::boundedInEveryView_data()
{
    QTest::addColumn<View>("view");
    QTest::addColumn<QString>("text");

    // Each piece is 11 characters, and the loop stops at the first size of 1,000,000 or more:
    // 90,910 pieces make 1,000,010 characters.
    QString oneLine;
    while (oneLine.size() < 1'000'000)
        oneLine += QStringLiteral("error text ");
    // There are 10,000 lines of "line N", far more than the line bound lets through, so the cut
    // must come from the line count.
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
    // Four rows for each of the six views give 24 rows.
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
    // The cut text ends in a single "…", which is why the size may be one more than
    // maxShownCharacters.
    QVERIFY(held.endsWith(u'…'));
    QVERIFY2(held.size() <= OV::maxShownCharacters + 1, qPrintable(QString::number(held.size())));
    // Fewer newlines than maxShownLines means at most maxShownLines lines are shown.
    QVERIFY(held.count(u'\n') < OV::maxShownLines);
    // What is shown of it is the text's own beginning, whole characters only (a rich-text tooltip
    // folds line breaks into spaces).
    const QString shown = held.chopped(1);
    QVERIFY(!shown.isEmpty());
    if (view == View::toolTip)
        QVERIFY(text.simplified().startsWith(shown.simplified()));
    else
        QVERIFY(text.startsWith(shown));
    // A trailing high surrogate would mean half of a pair was shown.
    QVERIFY(!shown.back().isHighSurrogate());
}

void TestOutsideText::shortTextsStayWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("message") << QStringLiteral("HTTP 500: upstream timed out");
    QTest::newRow("markup stays text") << QStringLiteral("<b>x</b> & y");
    QTest::newRow("several lines") << QStringLiteral("fatal: could not read\nhint: try again\n\nhint: or not");
    // maxShownLines − 1 newlines plus maxShownCharacters − maxShownLines + 1 x's add up to exactly
    // maxShownCharacters characters on exactly maxShownLines lines. The text sits on both bounds
    // at once and must stay uncut.
    QTest::newRow("just at the bounds") << (QString(OV::maxShownLines - 1, u'\n') +
                                            QString(OV::maxShownCharacters - OV::maxShownLines + 1, u'x'));
}

void TestOutsideText::shortTextsStayWhole()
{
    QFETCH(QString, text);
    // Guards the data: the text must be no longer than the character bound.
    QCOMPARE(text.size(), qMin(text.size(), OV::maxShownCharacters));
    for (View view : {View::wrapLabel, View::wrappingTextLabel, View::textLabel, View::elidedLabel, View::alert})
        QCOMPARE(heldBy(view, text), text);
}

void TestOutsideText::bidiControlsShowAsThemselves_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    // Each control is replaced one for one by U+FFFD, so the text keeps its length.
    const QString mark(QChar::ReplacementCharacter);
    QTest::newRow("right-to-left override in a file name")
        << QStringLiteral("abc\u202Eexe.txt") << QStringLiteral("abc") + mark + QStringLiteral("exe.txt");
    QTest::newRow("embeddings and pop") << QStringLiteral("\u202Aa\u202Bb\u202Cc\u202Dd")
                                        << mark + u'a' + mark + u'b' + mark + u'c' + mark + u'd';
    QTest::newRow("isolates in an address")
        << QStringLiteral("ada@\u2067moc.elpmaxe\u2069\u2066x\u2068y")
        << QStringLiteral("ada@") + mark + QStringLiteral("moc.elpmaxe") + mark + mark + u'x' + mark + u'y';
    // Letters of right-to-left scripts and the left-to-right mark are not among the replaced
    // controls and pass through unchanged.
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

void TestOutsideText::everyPlaceShowsOutsideTextThroughTheKit_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    const QString mark(QChar::ReplacementCharacter);
    const QString huge(100'000, u'x');
    // Expectations are computed with OV::shownText, so they follow the kit's own bound rather than
    // a fixed count.
    const QString hugeShown = OV::shownText(huge);
    QTest::newRow("drop hint: override in the host")
        << Place::dropHint << QStringLiteral("exe.\u202Etxt.test")
        << "Deploys are paused while exe." + mark + "txt.test is unreachable";
    QTest::newRow("drop hint: 100,000-character host")
        << Place::dropHint << huge << "Deploys are paused while " + hugeShown + " is unreachable";
    QTest::newRow("host pill: override in the host")
        << Place::hostPill << QStringLiteral("exe.\u202Etxt.test") << "exe." + mark + "txt.test";
    QTest::newRow("host pill: 100,000-character host") << Place::hostPill << huge << hugeShown;
    QTest::newRow("address button: override in the path")
        << Place::urlButton << QStringLiteral("\u202Elmth.exe") << "site1.sites.test/" + mark + "lmth.exe";
    // The bound applies to the whole label, host included, not just to the path.
    QTest::newRow("address button: 100,000-character path")
        << Place::urlButton << huge << OV::shownText("site1.sites.test/" + huge);
    QTest::newRow("share title: override in the site")
        << Place::shareTitle << QStringLiteral("abc\u202Elmth.exe") << "Share “abc" + mark + "lmth.exe”";
    QTest::newRow("share title: 100,000-character site") << Place::shareTitle << huge << "Share “" + hugeShown + "”";
    QTest::newRow("keep theirs: override in the teammate")
        << Place::keepTheirs << QStringLiteral("Ann\u202Eeinna") << "Keep Ann" + mark + "einna’s";
    QTest::newRow("keep theirs: 100,000-character teammate") << Place::keepTheirs << huge << "Keep " + hugeShown + "’s";
    QTest::newRow("folder chooser: override in the host")
        << Place::folderChooserTitle << QStringLiteral("exe.\u202Etxt.test")
        << "Choose a folder to deploy to exe." + mark + "txt.test";
    // The bound covers the whole title, the app's words included.
    QTest::newRow("folder chooser: 100,000-character host")
        << Place::folderChooserTitle << huge << OV::shownText("Choose a folder to deploy to " + huge);
    QTest::newRow("conflicted file: override in the path")
        << Place::conflictedFile << QStringLiteral("src/\u202Esj.exe") << "src/" + mark + "sj.exe";
    QTest::newRow("conflicted file: 100,000-character path") << Place::conflictedFile << huge << hugeShown;
    QTest::newRow("replace notice: override in the site")
        << Place::replaceNotice << QStringLiteral("abc\u202Elmth.exe") << "Replaces abc" + mark + "lmth.exe";
    QTest::newRow("replace notice: 100,000-character site")
        << Place::replaceNotice << huge << OV::shownText("Replaces " + huge);
    QTest::newRow("delete placeholder: override in the site")
        << Place::deletePlaceholder << QStringLiteral("abc\u202Elmth.exe")
        << "Type “abc" + mark + "lmth.exe” to confirm";
    QTest::newRow("delete placeholder: 100,000-character site")
        << Place::deletePlaceholder << huge << "Type “" + hugeShown + "” to confirm";
    // A lone letter drawn from a name that begins with an override.
    QTest::newRow("avatar initials: override first")
        << Place::avatarInitials << QStringLiteral("\u202Eada lovelace") << mark + "L";
    QTest::newRow("shared-with letter: override first")
        << Place::avatarStackLetter << QStringLiteral("\u202Emoc.elpmaxe@ada") << mark;
    QTest::newRow("person letter: override first")
        << Place::personLetter << QStringLiteral("\u202Emoc.elpmaxe@ada") << mark;
}

void TestOutsideText::everyPlaceShowsOutsideTextThroughTheKit()
{
    QFETCH(Place, place);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    const QString held = shownAt(place, text);
    // On failure, the first 80 characters are printed.
    QVERIFY2(!holdsBidiControl(held), qPrintable(held.left(80)));
    // The app's own words around it are short.
    QVERIFY2(held.size() <= OV::maxShownCharacters + 64, qPrintable(QString::number(held.size())));
    QCOMPARE(held, shown);
}

void TestOutsideText::ampersandInAButtonIsNoShortcut_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<Qt::Key>("key"); // the letter after the "&"

    QTest::newRow("address button: & in the query")
        << Place::urlButton << QStringLiteral("https://site1.sites.test/?x=1&y=2")
        << QStringLiteral("site1.sites.test/?x=1&y=2") << Qt::Key_Y;
    // "&&" and "&c" are both in the path. Alt+C is tried because "&c" is the candidate a button
    // would read as a mnemonic.
    QTest::newRow("address button: && in the path")
        << Place::urlButton << QStringLiteral("https://site1.sites.test/a&&b&c")
        << QStringLiteral("site1.sites.test/a&&b&c") << Qt::Key_C;
    QTest::newRow("keep theirs: & in the teammate's name")
        << Place::keepTheirs << QStringLiteral("Tom&Yara") << QStringLiteral("Keep Tom&Yara’s") << Qt::Key_Y;
}

void TestOutsideText::ampersandInAButtonIsNoShortcut()
{
    QFETCH(Place, place);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(Qt::Key, key);

    SheetFixture::States s;
    s.start();
    QTemporaryDir folder;
    // Each records the addresses it is asked to open for its scheme, so the test can check that
    // none were opened.
    BrowserStandIn http(QStringLiteral("http"));
    BrowserStandIn https(QStringLiteral("https"));
    std::unique_ptr<QWidget> window;
    QAbstractButton *button = nullptr;
    QString held;
    QSharedPointer<DeployFlow> flow;
    // The window goes before the flow and the states, so the sheet never outlives the flow and
    // state it was built on.
    const auto stop = qScopeGuard([&] {
        window.reset();
        flow.reset();
        s.stop();
    });
    if (place == Place::urlButton) {
        // The success phase of a deploy sheet, as a finished deploy shows it.
        flow.reset(new DeployFlow(folder.path(), QStringLiteral("site1")), &QObject::deleteLater);
        s.state->setDeployFlow(flow);
        // A finished deploy whose address is the row's text puts that address on the sheet's
        // urlButton.
        flow->setPhase(
            DeployFlow::Phase::success(DeployResponse{.ok = true, .site = QStringLiteral("site1"), .url = text}));
        auto sheet = std::make_unique<DeploySheet>(*s.state, flow);
        auto *address = sheet->findChild<UrlButton *>(QStringLiteral("urlButton"));
        QVERIFY(address);
        held = address->label();
        button = address;
        window = std::move(sheet);
    } else {
        auto sheet = conflictWith(*s.state, text);
        sheet->show();
        QPushButton *keep = keepTheirsOnceNamed(*sheet);
        QVERIFY(keep);
        held = keep->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
        button = keep;
        window = std::move(sheet);
    }
    QCOMPARE(held, shown);

    window->show();
    window->activateWindow();
    // Alt shortcuts reach only an active window, so the key is sent only once it is active.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    ShortcutCounter shortcuts;
    button->installEventFilter(&shortcuts);
    // The key goes to the window handle, the way a real key press arrives, so any mnemonic in the
    // window could catch it.
    QTest::keyClick(window->windowHandle(), key, Qt::AltModifier);
    // A shortcut would have arrived at once, and processing events also lets a queued click
    // through before the counts are read.
    QCoreApplication::processEvents();
    QCOMPARE(shortcuts.count, 0);
    QVERIFY(!button->isDown());
    QCOMPARE(clicked.count(), 0);
    // Neither scheme's BrowserStandIn has an opened address, and the visible window shows no
    // button closed the sheet.
    QVERIFY(http.opened.isEmpty() && https.opened.isEmpty());
    QVERIFY(window->isVisible());
}

// QTEST_MAIN creates the application on the platform it is given and runs each data-driven slot
// once per row.
QTEST_MAIN(TestOutsideText)
#include "tst_outsidetext.moc"
