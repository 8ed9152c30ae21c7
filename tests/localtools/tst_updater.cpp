/*
 * Checks the updater's version label and whether updates are enabled, using app information that
 * each row substitutes through AppInfo's testing override. cleanup clears that override after
 * every row, so the last two tests see the shipped information. The label is checked both through
 * the pure formatter given a JSON object and through the static that reads the overridden
 * information. A build with no feed must never start its controller or change canCheck. A driven
 * framework shows that Updater copies the framework's can-check flag only after the event loop has
 * run.
 */
#include "AppInfo.h"
#include "UpdateFramework.h"
#include "Updater.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {
// A framework whose can-check flag the test drives.
class DrivenFramework : public UpdateFramework
{
public:
    // Each test picks the starting can-check value, and the using-declaration below lets the test
    // call the base's setter on this object.
    explicit DrivenFramework(bool initial) : UpdateFramework(true) { setCanCheckForUpdates(initial); }
    using UpdateFramework::setCanCheckForUpdates;
};
} // namespace

class TestUpdater : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { AppInfo::clearOverrideForTesting(); }

    void versionLabel_data()
    {
        QTest::addColumn<QJsonObject>("info");
        QTest::addColumn<QString>("label");
        const QString shortKey = QStringLiteral("CFBundleShortVersionString");
        const QString buildKey = QStringLiteral("CFBundleVersion");
        // The label is the short version, a space, then the build in parentheses: 1.2 and 34 give
        // "1.2 (34)".
        QTest::newRow("both") << QJsonObject{{shortKey, "1.2"}, {buildKey, "34"}} << QStringLiteral("1.2 (34)");
        // A missing, null or non-string value shows as '?'. A build given as the number 34 is not
        // text, so it also reads '?'.
        QTest::newRow("build missing") << QJsonObject{{shortKey, "1.2"}} << QStringLiteral("1.2 (?)");
        QTest::newRow("build is a number")
            << QJsonObject{{shortKey, "1.2"}, {buildKey, 34}} << QStringLiteral("1.2 (?)");
        QTest::newRow("short version is null")
            << QJsonObject{{shortKey, QJsonValue()}, {buildKey, "7"}} << QStringLiteral("? (7)");
        // Empty strings are kept as they are, so two empty texts give just the space and
        // parentheses, " ()".
        QTest::newRow("empty texts stay empty") << QJsonObject{{shortKey, ""}, {buildKey, ""}} << QStringLiteral(" ()");
        QTest::newRow("no information") << QJsonObject() << QStringLiteral("? (?)");
    }
    void versionLabel()
    {
        QFETCH(QJsonObject, info);
        QFETCH(QString, label);
        QCOMPARE(Updater::versionLabelFor(info), label);
        // With the same information installed as the override, the static reader must give exactly
        // the formatter's label.
        AppInfo::setOverrideForTesting(info);
        QCOMPARE(Updater::versionLabel(), label);
    }

    void enabledOnlyWithAFeed_data()
    {
        QTest::addColumn<QJsonObject>("info");
        QTest::addColumn<bool>("enabled");
        const QString feedKey = QStringLiteral("OVUpdateFeedURL");
        // Only a non-empty string under the feed key enables updates; a missing key, an empty
        // string or a number leave it off.
        QTest::newRow("no feed key") << QJsonObject() << false;
        QTest::newRow("empty feed") << QJsonObject{{feedKey, ""}} << false;
        QTest::newRow("feed is not text") << QJsonObject{{feedKey, 1}} << false;
        QTest::newRow("feed named") << QJsonObject{{feedKey, "https://updates.example/feed.xml"}} << true;
    }
    void enabledOnlyWithAFeed()
    {
        QFETCH(QJsonObject, info);
        QFETCH(bool, enabled);
        AppInfo::setOverrideForTesting(info);
        QCOMPARE(Updater::isEnabledNow(), enabled);
    }

    void thisBuildNeverChecks()
    {
        // The shipped app information names no feed.
        QVERIFY(!Updater::isEnabled());
        Updater updater;
        // No override is installed here, so this reads the shipped information, and the controller
        // must not have started.
        QVERIFY(!updater.controller()->isStarted());
        QSignalSpy spy(&updater, &Updater::canCheckChanged);
        QVERIFY(!updater.canCheck());
        // Asking for a check and waiting 20 ms must leave canCheck false, emit no change signal
        // and record no check date.
        updater.controller()->checkForUpdates();
        QTest::qWait(20);
        QVERIFY(!updater.canCheck());
        QVERIFY(spy.isEmpty());
        QCOMPARE(updater.controller()->lastUpdateCheckDate(), std::optional<QDateTime>());
    }

    void canCheckMirrorsTheFrameworkOneTurnLater()
    {
        auto framework = std::make_unique<DrivenFramework>(true);
        DrivenFramework *driven = framework.get();
        Updater updater(std::move(framework));
        QSignalSpy spy(&updater, &Updater::canCheckChanged);
        // The framework starts true, but Updater still reports false here. QTRY_VERIFY spins the
        // event loop until the queued value lands, and that gives exactly one signal.
        QVERIFY(!updater.canCheck()); // the initial value arrives in a later task
        QTRY_VERIFY(updater.canCheck());
        QCOMPARE(spy.size(), 1);

        // The mirror keeps the old value until the loop runs.
        driven->setCanCheckForUpdates(false);
        QVERIFY(updater.canCheck());
        QTRY_VERIFY(!updater.canCheck());
        // Setting the same false again adds no signal, so after the wait the spy holds two: true,
        // then false.
        driven->setCanCheckForUpdates(false);
        QTest::qWait(20);
        QCOMPARE(spy.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
