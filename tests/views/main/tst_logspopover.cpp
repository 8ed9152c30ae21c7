// The activity popup against the stand-in platform host: its states (loading, empty, entries, error),
// the count, the request it makes, and a popup that goes away while its request is still out.

#include "AppState.h"
#include "FakePlatformHost.h"
#include "ListTexts.h"
#include "LogRow.h"
#include "LogsPopover.h"
#include "tst_appstate_fixture.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace AppStateFixture;

class TestLogsPopover : public QObject
{
    Q_OBJECT

private:
    Harness m_harness;
    std::unique_ptr<FakePlatformHost> m_host;
    std::unique_ptr<AppState> m_state;

    // Points the state at this test's host. Tests that skip this call leave the state without a
    // configuration, which is how withoutConfigurationSaysSo reaches its error.
    void connectHost() { m_state->setConfig(PlatformConfig(m_host->origin())); }

private slots:
    void init()
    {
        resetEnvironment();
        m_host = std::make_unique<FakePlatformHost>();
        // listen() must succeed before origin() and token() are read below; if it fails, the test
        // stops here.
        QVERIFY(m_host->listen());
        // The identity and site "a" are set before the state is built, so every test opens a popup
        // on the same site. The host's token goes into OV_TOKEN for the state to find.
        m_host->setIdentity(QJsonObject{
            {"id", "u1"}, {"name", "Jane"}, {"email", "jane.doe@x.example"}, {"avatar", ""}, {"handle", "jane"}});
        m_host->addSite(QStringLiteral("a"));
        qputenv("OV_TOKEN", m_host->token().toUtf8());
        m_state = std::make_unique<AppState>(m_harness.services());
    }

    void cleanup()
    {
        // Teardown runs in the reverse order of init: the state is released before the host it was
        // configured against.
        m_state.reset();
        m_host.reset();
    }

    void withoutConfigurationSaysSo()
    {
        // Built without a configuration: the popup stays in loading until it is shown.
        LogsPopover popup(*m_state, site(QStringLiteral("a")));
        QCOMPARE(popup.content(), LogsPopover::Content::loading);
        // Showing it with no configuration goes straight to the error view. No request reaches the
        // host and no count is shown.
        popup.show();
        QCOMPARE(popup.content(), LogsPopover::Content::error);
        QCOMPARE(popup.errorText(), QStringLiteral("not connected"));
        QCOMPARE(popup.findChild<QLabel *>(QStringLiteral("errorTitle"))->text(), QStringLiteral("Couldn’t load logs"));
        QCOMPARE(popup.countText(), QString());
        QCOMPARE(m_host->requestCount(), 0);
    }

    void answersAndTheirCount_data()
    {
        // The content is carried as an int and compared as int(popup.content()). The count text is
        // singular only for exactly one entry: 0 gives "0 entries", 1 gives "1 entry", 3 gives "3
        // entries".
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<int>("content");
        QTest::addColumn<QString>("count");
        using C = LogsPopover::Content;
        QTest::newRow("nothing") << QStringList() << int(C::empty) << "0 entries";
        QTest::newRow("one") << QStringList{"api"} << int(C::entries) << "1 entry";
        QTest::newRow("three kinds") << QStringList{"api", "ws", "deploy"} << int(C::entries) << "3 entries";
    }

    void answersAndTheirCount()
    {
        QFETCH(QStringList, kinds);
        QFETCH(int, content);
        QFETCH(QString, count);
        // Each kind adds one entry for site "a" with the same markup-laden detail; only the number
        // of rows is checked.
        for (const QString &kind : kinds)
            m_host->addLog(QStringLiteral("a"), kind, QStringLiteral("<b>detail</b>"));
        connectHost();
        LogsPopover popup(*m_state, site(QStringLiteral("a")));
        popup.show();
        // Right after show() the answer has not come back yet, so the popup is still loading. The
        // next line polls for up to 20 seconds.
        QCOMPARE(popup.content(), LogsPopover::Content::loading);
        QTRY_COMPARE_WITH_TIMEOUT(int(popup.content()), content, 20000);
        QCOMPARE(popup.countText(), count);
        QCOMPARE(popup.shownRowCount(), kinds.size());
        if (kinds.isEmpty())
            QCOMPARE(popup.findChild<QLabel *>(QStringLiteral("emptyText"))->text(),
                     QStringLiteral("No recent activity for a"));
        // requestsTo matches on the path alone, while target holds the full request line with its
        // limit=100 query.
        QCOMPARE(m_host->requestsTo(QStringLiteral("/api/logs/a")).size(), 1);
        QCOMPARE(m_host->requestsTo(QStringLiteral("/api/logs/a")).at(0).target, QByteArray("/api/logs/a?limit=100"));
        // Loaded once: showing it again asks for nothing more.
        popup.hide();
        popup.show();
        // The 50 ms wait gives any second request time to reach the host before the count is
        // checked again.
        QTest::qWait(50);
        QCOMPARE(m_host->requestsTo(QStringLiteral("/api/logs/a")).size(), 1);
    }

    void failuresShowTheErrorView_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Three answers that must end in the error view: a 200 whose one entry has a kind outside
        // ws, api and deploy; a 500 whose error text carries markup; and a 200 body that is not
        // JSON.
        QTest::newRow("unknown kind") << 200
                                      << QByteArray(R"({"site":"a","entries":[{"ts":"2024-01-01T00:00:00Z",)"
                                                    R"("kind":"email","user":"u","detail":"d"}]})");
        QTest::newRow("host error") << 500 << QByteArray(R"({"error":"<i>boom</i>","code":"internal"})");
        QTest::newRow("not json") << 200 << QByteArray("<html>");
    }

    void failuresShowTheErrorView()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // The script replaces the host's answer on this path with the given status and body.
        FakePlatformHost::Script script;
        script.status = status;
        script.body = body;
        m_host->setScript(QStringLiteral("/api/logs/a"), script);
        connectHost();
        LogsPopover popup(*m_state, site(QStringLiteral("a")));
        popup.show();
        QTRY_COMPARE_WITH_TIMEOUT(popup.content(), LogsPopover::Content::error, 20000);
        QVERIFY(!popup.errorText().isEmpty());
        QCOMPARE(popup.countText(), QString());
        QCOMPARE(popup.shownRowCount(), 0);
        // The error label is plain text, so markup from a host's error message shows as
        // characters.
        QCOMPARE(popup.findChild<QLabel *>(QStringLiteral("errorText"))->textFormat(), Qt::PlainText);
    }

    void anErrorBeatsEntries()
    {
        // No show() and no host are involved: setEntries and setError drive the content directly.
        LogsPopover popup(*m_state, site(QStringLiteral("a")));
        popup.setEntries({LogEntry{.ts = QStringLiteral("x"), .kind = LogEntry::Kind::ws, .user = {}, .detail = {}}});
        QCOMPARE(popup.content(), LogsPopover::Content::entries);
        popup.setError(QStringLiteral("gone"));
        QCOMPARE(popup.content(), LogsPopover::Content::error);
        // Entries that arrived keep the count in the header.
        QCOMPARE(popup.countText(), QStringLiteral("1 entry"));
    }

    void aPopupGoneBeforeTheAnswerIsLeftAlone_data()
    {
        QTest::addColumn<bool>("closeFirst");
        QTest::newRow("deleted") << false;
        QTest::newRow("closed") << true;
    }

    void aPopupGoneBeforeTheAnswerIsLeftAlone()
    {
        QFETCH(bool, closeFirst);
        // With hold set, the host keeps the request open until release(). requestHeld fires when
        // the request arrives, so a count of 1 proves the request is out before the popup goes.
        FakePlatformHost::Script hold;
        hold.hold = true;
        m_host->setScript(QStringLiteral("/api/logs/a"), hold);
        QSignalSpy held(m_host.get(), &FakePlatformHost::requestHeld);
        connectHost();
        // QPointer becomes null when the popup is destroyed, so !popup proves the popup is gone in
        // both rows.
        QPointer<LogsPopover> popup = new LogsPopover(*m_state, site(QStringLiteral("a")));
        popup->show();
        QTRY_COMPARE_WITH_TIMEOUT(held.count(), 1, 20000);
        if (closeFirst)
            popup->close(); // deletes itself later
        else
            delete popup.data();
        QTRY_VERIFY(!popup);
        // Releasing only after the popup is gone makes the answer arrive with no popup to receive
        // it.
        m_host->release();
        // The answer (or the cancelled request) comes back to nothing; under ASan a touch would show.
        QTest::qWait(200);
        QVERIFY(!popup);
    }

    void logRowColumns_data()
    {
        QTest::addColumn<QString>("ts");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("shownUser");
        QTest::addColumn<bool>("rawTime");
        QTest::newRow("plain user") << "2024-01-01T00:00:00Z"
                                    << "bob"
                                    << "bob" << false;
        QTest::newRow("address") << "2024-01-01T00:00:00.5Z"
                                 << "a.b@x"
                                 << "a.b" << false;
        QTest::newRow("two at signs") << "2024-01-01T00:00:00Z"
                                      << "a@b@c"
                                      << "a" << false;
        QTest::newRow("at sign first") << "2024-01-01T00:00:00Z"
                                       << "@x"
                                       << "" << false;
        QTest::newRow("unparsable time") << "later"
                                         << ""
                                         << "" << true;
    }

    void logRowColumns()
    {
        QFETCH(QString, ts);
        QFETCH(QString, user);
        QFETCH(QString, shownUser);
        QFETCH(bool, rawTime);
        // The kind deploy is shown as "deploy", and the detail is passed through unchanged.
        LogRow row(LogEntry{.ts = ts, .kind = LogEntry::Kind::deploy, .user = user, .detail = QStringLiteral("d")});
        QCOMPARE(row.userShown(), shownUser);
        QCOMPARE(row.kindShown(), QStringLiteral("deploy"));
        QCOMPARE(row.detailShown(), QStringLiteral("d"));
        if (rawTime)
            QCOMPARE(row.timestampShown(), ts);
        else
            QVERIFY(row.timestampShown() != ts && !row.timestampShown().isEmpty());
    }
};

QTEST_MAIN(TestLogsPopover)
#include "tst_logspopover.moc"
