// The version-history sheet and its rows against a state object filled by hand: the three contents,
// what a row shows by its position, and the rollback request that closes the sheet first.

#include "AppState.h"
#include "Button.h"
#include "Format.h"
#include "HistoryRow.h"
#include "ListTexts.h"
#include "RelativeTimeTicker.h"
#include "TextLabel.h"
#include "VersionHistorySheet.h"
#include "tst_appstate_fixture.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace AppStateFixture;

namespace {

// Builds a deploy-kind log entry. The detail and author have defaults, so most tests only choose
// the timestamp.
LogEntry entry(const QString &ts, const QString &detail = QStringLiteral("deployed 3 files"),
               const QString &user = QStringLiteral("jane.doe@x.example"))
{
    return LogEntry{.ts = ts, .kind = LogEntry::Kind::deploy, .user = user, .detail = detail};
}

// Newest first: entry i gets day 28 − i, zero-padded to two digits, so count 3 gives days 28, 27
// and 26. The sheet treats index 0 as the current version. The counts used here (at most 12) keep
// the days between 28 and 17.
QList<LogEntry> entries(int count)
{
    QList<LogEntry> list;
    for (int i = 0; i < count; ++i)
        list.append(entry(QStringLiteral("2024-05-%1T10:00:00Z").arg(28 - i, 2, 10, QLatin1Char('0'))));
    return list;
}

} // namespace

// Tests the version-history sheet and its rows against an AppState that each test fills by hand
// through setDeployHistoryEntry and the rollback-in-flight set.
class TestVersionHistory : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole test run. Only the state built from its services is replaced for each
    // test.
    Harness m_harness;
    // Recreated in init(), so each test starts with no history entry and no rollback in flight.
    std::unique_ptr<AppState> m_state;

private slots:
    void init()
    {
        // Runs before the state is built, so the new state reads a cleared environment.
        resetEnvironment();
        // No configuration: showing the sheet asks for nothing.
        m_state = std::make_unique<AppState>(m_harness.services());
    }

    void cleanup()
    {
        // The state goes before the shared ticker's clock is reset.
        m_state.reset();
        // Puts back the ticker's default clock. whenLinesMoveOnWhileTheSheetIsOpen installs a
        // lambda that captures a local of that test, and the ticker is shared by every test.
        RelativeTimeTicker::shared().setClock({});
    }

    void contentFollowsTheLoadedHistory_data()
    {
        // A row count of -1 skips setDeployHistoryEntry entirely. That gives "loading", which
        // differs from 0, a stored empty list that gives "empty".
        QTest::addColumn<int>("count"); // -1: nothing loaded
        QTest::addColumn<bool>("hasPrevious");
        QTest::addColumn<int>("content");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("rollBack");
        using C = VersionHistorySheet::Content;
        QTest::newRow("not loaded") << -1 << true << int(C::loading) << 0 << false;
        QTest::newRow("nothing recorded") << 0 << true << int(C::empty) << 0 << false;
        QTest::newRow("one deploy") << 1 << false << int(C::entries) << 1 << false;
        // Twelve entries give eight rows. The roll-back button appears only on the second row, and
        // only when the site has a previous version.
        QTest::newRow("twelve, with a previous version") << 12 << true << int(C::entries) << 8 << true;
        QTest::newRow("twelve, no previous version") << 12 << false << int(C::entries) << 8 << false;
    }

    void contentFollowsTheLoadedHistory()
    {
        QFETCH(int, count);
        QFETCH(bool, hasPrevious);
        QFETCH(int, content);
        QFETCH(int, rows);
        QFETCH(bool, rollBack);
        if (count >= 0)
            m_state->setDeployHistoryEntry(QStringLiteral("a"), entries(count));
        SiteInfo info = site(QStringLiteral("a"));
        info.hasPrevious = hasPrevious;
        VersionHistorySheet sheet(*m_state, info);
        QCOMPARE(int(sheet.content()), content);
        QCOMPARE(sheet.rows().size(), rows);
        for (int i = 0; i < rows; ++i) {
            HistoryRow *row = sheet.rows().at(i);
            // The newest row, and only that one, carries the "Current" badge.
            QCOMPARE(row->hasCurrentBadge(), i == 0);
            // With rollBack false, no row may have a button. With it true, only row 1 has one.
            QCOMPARE(row->rollBackButton() != nullptr, rollBack && i == 1);
        }
    }

    // The open sheet follows changes to its own site's entry, but not to other sites' entries.
    void historyChangesReachTheOpenSheet()
    {
        SiteInfo info = site(QStringLiteral("a"));
        info.hasPrevious = true;
        m_state->setDeployHistoryEntry(QStringLiteral("a"), entries(2));
        VersionHistorySheet sheet(*m_state, info);
        QCOMPARE(sheet.rows().size(), 2);
        // Another site's history changes nothing here.
        m_state->setDeployHistoryEntry(QStringLiteral("b"), {});
        QCOMPARE(sheet.content(), VersionHistorySheet::Content::entries);
        m_state->setDeployHistoryEntry(QStringLiteral("a"), entries(5));
        QCOMPARE(sheet.rows().size(), 5);
        // Dropped (the site deleted, the data cleared): back to the spinner.
        m_state->removeDeployHistoryEntry(QStringLiteral("a"));
        // Removing the entry is distinct from storing an empty list: it puts the sheet back to
        // "loading" and clears its rows.
        QCOMPARE(sheet.content(), VersionHistorySheet::Content::loading);
        QCOMPARE(sheet.rows().size(), 0);
    }

    void rowKindAndWhenLine_data()
    {
        QTest::addColumn<QString>("ts");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("when");
        // Two hours and 30 seconds before now. The elapsed time is already at least 7230 s when
        // the row reads it, and that is at least 7200 s, so the text shows "2h" and not a minute
        // count.
        const QString twoHours = QDateTime::currentDateTimeUtc().addSecs(-2 * 3600 - 30).toString(Qt::ISODate);
        // The author shown for an address is a name made from its part before "@". An author
        // without "@", such as "ops", is shown as typed.
        QTest::newRow("deploy") << twoHours << "deployed 3 files"
                                << "jane.doe@x"
                                << "deploy"
                                << "2h ago · Jane Doe";
        // "rollback" is chosen when the detail begins with "rolled back", in any letter case.
        // "deploy, then rolled back" below stays "deploy", because the phrase is not at the start.
        QTest::newRow("rollback in any case") << twoHours << "Rolled Back to v3"
                                              << "ops"
                                              << "rollback"
                                              << "2h ago · ops";
        QTest::newRow("rollback lower case") << twoHours << "rolled back"
                                             << "ops"
                                             << "rollback"
                                             << "2h ago · ops";
        QTest::newRow("rolled back later in the text") << twoHours << "deploy, then rolled back"
                                                       << "ops"
                                                       << "deploy"
                                                       << "2h ago · ops";
        // A timestamp that does not parse is shown unchanged in place of the relative time.
        QTest::newRow("unparsable time shows itself") << "last tuesday"
                                                      << "x"
                                                      << "bob"
                                                      << "deploy"
                                                      << "last tuesday · bob";
    }

    void rowKindAndWhenLine()
    {
        QFETCH(QString, ts);
        QFETCH(QString, detail);
        QFETCH(QString, user);
        QFETCH(QString, kind);
        QFETCH(QString, when);
        // Index 3 is neither the newest row nor the one after it, so the row gets neither the
        // badge nor the button.
        HistoryRow row(*m_state, entry(ts, detail, user), 3, site(QStringLiteral("a")));
        QCOMPARE(row.kindText(), kind);
        QCOMPARE(row.whenText(), when);
        QVERIFY(!row.hasCurrentBadge());
        QVERIFY(!row.rollBackButton());
    }

    // An author far wider than the row is cut with "…" and ends before whatever stands at the row's
    // trailing end: the "Current" badge, the "Roll back" button or nothing.
    void longAuthorIsElided_data()
    {
        // The chosen index decides what stands at the row's end: 0 gets the badge, 1 the roll-back
        // button (hasPrevious is set below), and 2 nothing.
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("trailing"); // the text of what stands after the when-line
        QTest::newRow("beside Current") << 0 << ListTexts::current();
        QTest::newRow("beside Roll back") << 1 << ListTexts::rollBack();
        QTest::newRow("alone") << 2 << QString();
    }

    void longAuthorIsElided()
    {
        QFETCH(int, index);
        QFETCH(QString, trailing);
        const QString user = QStringLiteral("maximiliana.alexandra.montgomery-fitzwilliam.de.la.vallee@team.example");
        QList<LogEntry> list = entries(3);
        // Only that one entry gets the long author. The other rows keep the default author.
        list[index].user = user;
        m_state->setDeployHistoryEntry(QStringLiteral("a"), list);
        SiteInfo info = site(QStringLiteral("a"));
        info.hasPrevious = true;
        VersionHistorySheet sheet(*m_state, info);
        sheet.open();
        // The sheet must be shown and exposed before its labels have real widths to elide against.
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));

        const HistoryRow *row = sheet.rows().at(index);
        // whenText() keeps the full text. shownWhenText() is what fits the label.
        QVERIFY(row->whenText().endsWith(Format::actor(user)));
        const QWidget *when = row->whenLabel();
        QVERIFY2(row->shownWhenText().endsWith(QStringLiteral("…")), qPrintable(row->shownWhenText()));
        // The shown text, measured in the label's own font, fits its width.
        QVERIFY(when->fontMetrics().horizontalAdvance(row->shownWhenText()) <= when->width());
        // The label carries a tooltip while its text is cut.
        QVERIFY(!when->toolTip().isEmpty());
        // What follows the when-line in the row, in the row's own coordinates.
        int end = row->width();
        if (!trailing.isEmpty()) {
            QWidget *after = nullptr;
            // Finds the badge label or button by its text among all the row's descendants. If
            // several match, the last one found is kept.
            for (QWidget *child : row->findChildren<QWidget *>()) {
                const auto *label = qobject_cast<TextLabel *>(child);
                const auto *button = qobject_cast<Button *>(child);
                if ((label && label->text() == trailing) || (button && button->text() == trailing))
                    after = child;
            }
            QVERIFY(after);
            QVERIFY(after->isVisible());
            // The left edge of the trailing widget becomes the limit. With nothing trailing, the
            // limit is the row's own width.
            end = after->geometry().left();
        }
        // QRect::right() is the last pixel inside the rectangle, so a strict "<" means the label
        // ends before the trailing widget starts.
        QVERIFY2(when->geometry().right() < end,
                 qPrintable(QStringLiteral("%1 ≥ %2").arg(when->geometry().right()).arg(end)));
    }

    void whenLinesMoveOnWhileTheSheetIsOpen()
    {
        // A fixed UTC moment, so the expected relative texts don't depend on when the test runs.
        const QDateTime deployed(QDate(2025, 5, 14), QTime(10, 30), QTimeZone::utc());
        QDateTime now = deployed.addSecs(50);
        RelativeTimeTicker &ticker = RelativeTimeTicker::shared();
        // The ticker reads time from this lambda, and moving `now` below changes the ticker's idea
        // of the present. cleanup() takes the lambda away before `now` goes out of scope.
        ticker.setClock([&now] { return now; });
        m_state->setDeployHistoryEntry(QStringLiteral("a"), {entry(deployed.toString(Qt::ISODate)),
                                                             entry(deployed.addSecs(-3600).toString(Qt::ISODate)),
                                                             entry(QStringLiteral("last tuesday"))});
        VersionHistorySheet sheet(*m_state, site(QStringLiteral("a")));
        sheet.open();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        const auto whens = [&sheet] {
            QStringList texts;
            for (const HistoryRow *row : sheet.rows())
                texts.append(row->whenText());
            return texts;
        };
        // At 50 s after the newest deploy, that row reads in seconds. The hour-old row reads "1h".
        // The unparsable timestamp stays as typed.
        QCOMPARE(whens(), (QStringList{"50s ago · Jane Doe", "1h ago · Jane Doe", "last tuesday · Jane Doe"}));
        // While in seconds, the text changes every second, so the next tick is due at 51 s.
        QCOMPARE(ticker.nextDue(), deployed.addSecs(51));

        now = deployed.addSecs(60);
        ticker.tick();
        QCOMPARE(whens(), (QStringList{"1m ago · Jane Doe", "1h ago · Jane Doe", "last tuesday · Jane Doe"}));
        // At 60 s the text turned to "1m", and the next change comes when the second minute
        // starts, at 120 s.
        QCOMPARE(ticker.nextDue(), deployed.addSecs(120));
        now = deployed.addSecs(120);
        ticker.tick();
        QCOMPARE(whens(), (QStringList{"2m ago · Jane Doe", "1h ago · Jane Doe", "last tuesday · Jane Doe"}));

        // Closed, the sheet's rows are no longer watched.
        sheet.close();
        // Closing the sheet stops the ticker from watching any of its rows.
        QCOMPARE(ticker.watchedCount(), 0);
    }

    // The button is disabled only while this row's own site is rolling back.
    void rollBackIsDisabledWhileTheSiteRollsBack()
    {
        SiteInfo info = site(QStringLiteral("a"));
        info.hasPrevious = true;
        // Row index 1 on a site with a previous version gets the button.
        HistoryRow row(*m_state, entry(QStringLiteral("2024-01-01T00:00:00Z")), 1, info);
        QVERIFY(row.rollBackButton()->isEnabled());
        m_state->insertRollbackInFlight(QStringLiteral("b"));
        QVERIFY(row.rollBackButton()->isEnabled());
        m_state->insertRollbackInFlight(QStringLiteral("a"));
        QVERIFY(!row.rollBackButton()->isEnabled());
        m_state->removeRollbackInFlight(QStringLiteral("a"));
        QVERIFY(row.rollBackButton()->isEnabled());
    }

    void rollBackClosesTheSheetThenAsks()
    {
        SiteInfo info = site(QStringLiteral("a"));
        info.hasPrevious = true;
        m_state->setDeployHistoryEntry(QStringLiteral("a"), entries(3));
        // Built on the heap and watched through a QPointer: deleting guard.data() deletes the
        // sheet, or nothing if the pointer has already been cleared.
        auto *sheet = new VersionHistorySheet(*m_state, info);
        QPointer<VersionHistorySheet> guard(sheet);
        sheet->open();
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        QStringList order;
        // Both handlers append to `order`, so the comparison below checks that `finished` came
        // before the request.
        connect(sheet, &QDialog::finished, this, [&] { order.append(QStringLiteral("closed")); });
        connect(sheet, &VersionHistorySheet::rollbackRequested, this, [&](const SiteInfo &asked) {
            order.append(QStringLiteral("asked"));
            QCOMPARE(asked, info);
            // Checked inside the handler: the sheet is already hidden when the request arrives.
            QVERIFY(!sheet->isVisible());
        });
        // Row 1 is the one that carries the roll-back button.
        QTest::mouseClick(sheet->rows().at(1)->rollBackButton(), Qt::LeftButton);
        QCOMPARE(order, (QStringList{"closed", "asked"}));
        delete guard.data();
    }

    void doneAndReturnClose()
    {
        // An empty history gives the "empty" content, which has no roll-back button.
        m_state->setDeployHistoryEntry(QStringLiteral("a"), {});
        VersionHistorySheet sheet(*m_state, site(QStringLiteral("a")));
        QSignalSpy finished(&sheet, &QDialog::finished);
        QSignalSpy asked(&sheet, &VersionHistorySheet::rollbackRequested);
        sheet.open();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        // Return closes the sheet once and sends no roll-back request.
        QTest::keyClick(&sheet, Qt::Key_Return);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!sheet.isVisible());
        QCOMPARE(asked.count(), 0);
    }
};

QTEST_MAIN(TestVersionHistory)
#include "tst_versionhistory.moc"
