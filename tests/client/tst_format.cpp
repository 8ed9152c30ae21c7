/*
 * Pins down the text helpers in Format: relative and short ages, the moment a relative text next
 * changes, locale- and zone-aware dates and timestamps, initials, actor names from login-like
 * strings, seed colours and file sizes. Most tests fix "now" at kNow and subtract milliseconds, so
 * each row is a pure elapsed-time case. Explicit DateContext values pin the locale and time zone;
 * one test instead reads the runner's TZ and LC_ALL. Others check that case mapping ignores the
 * default QLocale and that timestamp gives the same text from many threads at once.
 */
#include "Format.h"

#include <QFuture>
#include <QLocale>
#include <QTest>
#include <QTimeZone>
#include <QtConcurrent>
#include <limits>

namespace {

// A fixed reference moment, noon UTC on 15 March 2024, so every row's text is the same on every
// run.
const QDateTime kNow(QDate(2024, 3, 15), QTime(12, 0), QTimeZone::utc());
const Format::DateContext kEnUtc{QStringLiteral("en_US"), QStringLiteral("UTC")};
// Tokyo is UTC+9, which the thread test uses to tell the two contexts' outputs apart.
const Format::DateContext kDeTokyo{QStringLiteral("de_DE"), QStringLiteral("Asia/Tokyo")};

QDateTime utc(int year, int month, int day, int hour, int minute, int second)
{
    // All times here are built in UTC, so only the DateContext's zone moves the displayed clock.
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

} // namespace

class TestFormat : public QObject
{
    Q_OBJECT

private slots:
    void relative_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("text");
        QTest::newRow("now") << 0ll << QStringLiteral("just now");
        QTest::newRow("4.9 s truncates to 4") << 4'900ll << QStringLiteral("just now");
        QTest::newRow("10 s in the future") << -10'000ll << QStringLiteral("just now");
        // Any time in the future, however far, shows as "just now".
        QTest::newRow("a year in the future") << -31'536'000'000ll << QStringLiteral("just now");
        QTest::newRow("5 s") << 5'000ll << QStringLiteral("5s ago");
        // Seconds are truncated, not rounded: 59.9 s stays "59s ago".
        QTest::newRow("59.9 s is not rounded up") << 59'900ll << QStringLiteral("59s ago");
        QTest::newRow("60 s") << 60'000ll << QStringLiteral("1m ago");
        QTest::newRow("3599 s") << 3'599'000ll << QStringLiteral("59m ago");
        QTest::newRow("3600 s") << 3'600'000ll << QStringLiteral("1h ago");
        QTest::newRow("86399 s") << 86'399'000ll << QStringLiteral("23h ago");
        // From 24 h up to but not including 48 h the text is "Yesterday".
        QTest::newRow("86400 s") << 86'400'000ll << QStringLiteral("Yesterday");
        QTest::newRow("172799 s") << 172'799'000ll << QStringLiteral("Yesterday");
        QTest::newRow("172800 s") << 172'800'000ll << QStringLiteral("2d ago");
        QTest::newRow("604799 s") << 604'799'000ll << QStringLiteral("6d ago");
        QTest::newRow("604800 s") << 604'800'000ll << QStringLiteral("1w ago");
        // 5443199 s is 62 days 23:59:59, and whole weeks are truncated: 62 / 7 gives 8w.
        QTest::newRow("5443199 s") << 5'443'199'000ll << QStringLiteral("8w ago");
        // At 63 days the date form takes over: 15 March 2024 minus 63 days, across 29 days of
        // leap-year February, is 12 January 2024.
        QTest::newRow("5443200 s gives the date") << 5'443'200'000ll << QStringLiteral("Jan 12, 2024");
        // 3 * 365 days back from 15 March 2024 crosses 29 February 2024, which lands on 16 March
        // 2021, not the 15th.
        QTest::newRow("years ago") << 3'600'000ll * 24 * 365 * 3 << QStringLiteral("Mar 16, 2021");
    }
    void relative()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, text);
        QCOMPARE(Format::relative(kNow.addMSecs(-elapsedMs), kNow, kEnUtc), text);
    }

    void relativeChangesAt_data()
    {
        // How old the time is now, and how old it is when its text next changes (-1: never).
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<qint64>("changeMs");
        // Below 5 s the text stays "just now" until the age reaches 5 s.
        QTest::newRow("now") << 0ll << 5'000ll;
        QTest::newRow("4.9 s") << 4'900ll << 5'000ll;
        QTest::newRow("10 s in the future") << -10'000ll << 5'000ll;
        QTest::newRow("5 s") << 5'000ll << 6'000ll;
        // While seconds are shown, the text changes at the next whole second of age: 30.5 s
        // changes at 31 s.
        QTest::newRow("30.5 s, at the next whole second") << 30'500ll << 31'000ll;
        QTest::newRow("59.9 s") << 59'900ll << 60'000ll;
        // Once minutes show, the next change is a whole minute later, here from "1m" at 60 s to
        // "2m" at 120 s.
        QTest::newRow("60 s waits a whole minute") << 60'000ll << 120'000ll;
        QTest::newRow("90 s") << 90'000ll << 120'000ll;
        QTest::newRow("59m30s") << 3'570'000ll << 3'600'000ll;
        QTest::newRow("1 h waits an hour") << 3'600'000ll << 7'200'000ll;
        QTest::newRow("86399 s") << 86'399'000ll << 86'400'000ll;
        QTest::newRow("Yesterday lasts a day") << 86'400'000ll << 172'800'000ll;
        QTest::newRow("2 d") << 172'800'000ll << 259'200'000ll;
        QTest::newRow("604799 s") << 604'799'000ll << 604'800'000ll;
        QTest::newRow("1 w") << 604'800'000ll << 1'209'600'000ll;
        QTest::newRow("5443199 s") << 5'443'199'000ll << 5'443'200'000ll;
        // The date form is final, so no change time is given and the result is an invalid
        // QDateTime.
        QTest::newRow("the date never changes") << 5'443'200'000ll << -1ll;
    }
    void relativeChangesAt()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(qint64, changeMs);
        const QDateTime date = kNow.addMSecs(-elapsedMs);
        const QDateTime due = Format::relativeChangesAt(date, kNow);
        if (changeMs < 0) {
            QVERIFY(!due.isValid());
            return;
        }
        // The change moment is measured as age from date, the same scale as the data column.
        QCOMPARE(date.msecsTo(due), changeMs);
        // The text holds until that moment and moves on at it.
        const QString shown = Format::relative(date, kNow, kEnUtc);
        // One millisecond before the change moment the text is still the same, and at the moment
        // itself it differs.
        QCOMPARE(Format::relative(date, due.addMSecs(-1), kEnUtc), shown);
        QVERIFY(Format::relative(date, due, kEnUtc) != shown);
    }

    void relativeDateFollowsLocaleAndZone_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("text");
        // 23:30 UTC on 12 January is already 13 January in Tokyo.
        QTest::newRow("en_US, UTC") << QStringLiteral("en_US") << QStringLiteral("UTC")
                                    << QStringLiteral("Jan 12, 2024");
        QTest::newRow("en_US, Tokyo") << QStringLiteral("en_US") << QStringLiteral("Asia/Tokyo")
                                      << QStringLiteral("Jan 13, 2024");
        QTest::newRow("de_DE, UTC") << QStringLiteral("de_DE") << QStringLiteral("UTC")
                                    << QStringLiteral("12. Jan. 2024");
        QTest::newRow("en_GB, UTC") << QStringLiteral("en_GB") << QStringLiteral("UTC")
                                    << QStringLiteral("12 Jan 2024");
    }
    void relativeDateFollowsLocaleAndZone()
    {
        QFETCH(QString, locale);
        QFETCH(QString, zone);
        QFETCH(QString, text);
        const QDateTime date = utc(2024, 1, 12, 23, 30, 0);
        // Seventy days later is past the 63-day limit, so the date form is shown.
        QCOMPARE(Format::relative(date, date.addDays(70), {locale, zone}), text);
    }

    void relativeShort_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("text");
        // The short form never shows zero: anything under 2 s, including the future, is "1s".
        QTest::newRow("0 s is never 0s") << 0ll << QStringLiteral("1s");
        QTest::newRow("5 s in the future") << -5'000ll << QStringLiteral("1s");
        QTest::newRow("1.9 s") << 1'900ll << QStringLiteral("1s");
        QTest::newRow("2 s") << 2'000ll << QStringLiteral("2s");
        QTest::newRow("59 s") << 59'000ll << QStringLiteral("59s");
        QTest::newRow("60 s") << 60'000ll << QStringLiteral("1m");
        QTest::newRow("3599 s") << 3'599'000ll << QStringLiteral("59m");
        QTest::newRow("3600 s") << 3'600'000ll << QStringLiteral("1h");
        QTest::newRow("86399 s") << 86'399'000ll << QStringLiteral("23h");
        // The short form counts plain days and has no "Yesterday".
        QTest::newRow("86400 s has no Yesterday") << 86'400'000ll << QStringLiteral("1d");
        QTest::newRow("604799 s") << 604'799'000ll << QStringLiteral("6d");
        QTest::newRow("604800 s") << 604'800'000ll << QStringLiteral("1w");
        // Weeks carry on without limit and with no date form: 365 / 7 truncates to 52, and 3650 /
        // 7 to 521.
        QTest::newRow("365 days has no date form") << 86'400'000ll * 365 << QStringLiteral("52w");
        QTest::newRow("ten years") << 86'400'000ll * 3650 << QStringLiteral("521w");
    }
    void relativeShort()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, text);
        QCOMPARE(Format::relativeShort(kNow.addMSecs(-elapsedMs), kNow), text);
    }

    void extremeAndInvalidDates()
    {
        const QDateTime ancient(QDate(-200'000, 1, 1), QTime(0, 0), QTimeZone::utc());
        const QDateTime distant(QDate(200'000, 1, 1), QTime(0, 0), QTimeZone::utc());
        // Huge spans still give some text and a week count in the short form.
        QVERIFY(!Format::relative(ancient, distant, kEnUtc).isEmpty());
        QVERIFY(Format::relativeShort(ancient, distant).endsWith(u'w'));
        // With the arguments swapped the time lies in the future, which gives "just now" and "1s".
        QCOMPARE(Format::relative(distant, ancient, kEnUtc), QStringLiteral("just now"));
        QCOMPARE(Format::relativeShort(distant, ancient), QStringLiteral("1s"));

        // An invalid date reads as "just now", has no change time and gives an empty timestamp.
        QCOMPARE(Format::relative(QDateTime(), kNow, kEnUtc), QStringLiteral("just now"));
        QVERIFY(!Format::relativeChangesAt(QDateTime(), kNow).isValid());
        QCOMPARE(Format::timestamp(QDateTime(), kEnUtc), QString());
    }

    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        // At most two initials, from the first two words.
        QTest::newRow("three words") << QStringLiteral("alpha beta gamma") << QStringLiteral("AB");
        QTest::newRow("one word") << QStringLiteral("alpha") << QStringLiteral("A");
        QTest::newRow("leading and repeated spaces") << QStringLiteral("   al   be ") << QStringLiteral("AB");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("only spaces") << QStringLiteral("   ") << QString();
        // Only spaces split words, so "al\tbe" is one word and "co" gives the second initial.
        QTest::newRow("tab is not a separator") << QStringLiteral("al\tbe co") << QStringLiteral("AC");
        // Full case mapping turns ß into "SS", so the result can be longer than two characters.
        QTest::newRow("sharp s lengthens") << QStringLiteral("ßx yo") << QStringLiteral("SSY");
        // The first grapheme cluster is taken whole, so zero-width-joined emoji, flag pairs and
        // combining accents stay intact.
        QTest::newRow("emoji sequence stays whole")
            << QStringLiteral("\U0001F469\u200D\U0001F4BB dev") << QStringLiteral("\U0001F469\u200D\U0001F4BBD");
        QTest::newRow("flag stays whole")
            << QStringLiteral("\U0001F1E9\U0001F1EA x") << QStringLiteral("\U0001F1E9\U0001F1EAX");
        QTest::newRow("combining mark stays attached")
            << QStringLiteral("e\u0301mil zola") << QStringLiteral("E\u0301Z");
        QTest::newRow("already upper") << QStringLiteral("Ada Lovelace") << QStringLiteral("AL");
    }
    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QCOMPARE(Format::initials(name), text);
    }

    void caseMappingIgnoresTheLocale()
    {
        const QLocale previous;
        // Under Turkish rules a lowercase i maps to a dotted capital I; the expected "II" shows
        // the default locale is not used.
        QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
        const QString initials = Format::initials(QStringLiteral("ipek irmak"));
        const QString actor = Format::actor(QStringLiteral("ipek.irmak@example.com"));
        // The previous default is restored before any comparison, because a failing QCOMPARE
        // returns at once and would leave Turkish set for later tests.
        QLocale::setDefault(previous);
        QCOMPARE(initials, QStringLiteral("II"));
        QCOMPARE(actor, QStringLiteral("Ipek Irmak"));
    }

    void seedColor_data()
    {
        QTest::addColumn<QString>("seed");
        QTest::addColumn<int>("hueDegrees");
        // Each seed maps to one fixed hue in whole degrees; these values pin that mapping down.
        QTest::newRow("empty is the offset basis") << QString() << 61;
        QTest::newRow("a") << QStringLiteral("a") << 340;
        QTest::newRow("foobar") << QStringLiteral("foobar") << 160;
        // The row name says the seed is hashed as UTF-8, not UTF-16; "é" has different bytes in
        // the two.
        QTest::newRow("hashes UTF-8, not UTF-16") << QStringLiteral("é") << 297;
        QTest::newRow("name") << QStringLiteral("Ada Lovelace") << 6;
    }
    void seedColor()
    {
        QFETCH(QString, seed);
        QFETCH(int, hueDegrees);
        const Format::HsbColor expected{
            .hue = hueDegrees / 360.0, .saturation = 0.45, .brightness = 0.62, .opacity = 1.0};
        QCOMPARE(Format::seedColor(seed), expected);
        // A separately built copy of the seed gives an equal colour.
        QCOMPARE(Format::seedColor(seed), Format::seedColor(QString(seed)));

        const QColor color = Format::seedColor(seed).toQColor();
        QCOMPARE(color.spec(), QColor::Hsv);
        // QColor stores its components as floats, so they are compared within 1e-4, not exactly.
        QVERIFY(qAbs(color.hsvHueF() - float(expected.hue)) < 1e-4);
        QVERIFY(qAbs(color.hsvSaturationF() - 0.45f) < 1e-4);
        QVERIFY(qAbs(color.valueF() - 0.62f) < 1e-4);
        QCOMPARE(color.alphaF(), 1.0f);
    }

    void actor_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("text");
        // The part before the first '@' is split at '.', '_' and '-', and each word gets an
        // uppercase first letter.
        QTest::newRow("first.last") << QStringLiteral("first.last@example.com") << QStringLiteral("First Last");
        QTest::newRow("all three separators") << QStringLiteral("a_bc-de@x") << QStringLiteral("A Bc De");
        // Only first letters change; the rest of a word keeps its case.
        QTest::newRow("rest is not lowered") << QStringLiteral("ABC.def@x") << QStringLiteral("ABC Def");
        QTest::newRow("doubled separators") << QStringLiteral("a..b@x") << QStringLiteral("A B");
        QTest::newRow("edge separators") << QStringLiteral("_a-@x") << QStringLiteral("A");
        QTest::newRow("first at sign splits") << QStringLiteral("jo.b@c@d") << QStringLiteral("Jo B");
        QTest::newRow("empty domain") << QStringLiteral("jo@") << QStringLiteral("Jo");
        QTest::newRow("full mapping lengthens") << QStringLiteral("ßen.x@y") << QStringLiteral("SSen X");
        QTest::newRow("combining mark") << QStringLiteral("e\u0301mile.zola@x") << QStringLiteral("E\u0301mile Zola");
        // Without an '@' the text comes back as it was.
        QTest::newRow("plain name unchanged") << QStringLiteral("plain name") << QStringLiteral("plain name");
        QTest::newRow("empty local part unchanged") << QStringLiteral("@x.com") << QStringLiteral("@x.com");
        // When no words remain before the '@', the original text is returned unchanged.
        QTest::newRow("separators only unchanged") << QStringLiteral("._-@x") << QStringLiteral("._-@x");
        QTest::newRow("empty") << QString() << QString();
    }
    void actor()
    {
        QFETCH(QString, user);
        QFETCH(QString, text);
        QCOMPARE(Format::actor(user), text);
    }

    void fileSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Units step by 1000, not 1024, and byte counts use singular and plural.
        QTest::newRow("zero") << qint64(0) << QStringLiteral("0 bytes");
        QTest::newRow("one") << qint64(1) << QStringLiteral("1 byte");
        QTest::newRow("bytes") << qint64(512) << QStringLiteral("512 bytes");
        QTest::newRow("last bytes") << qint64(999) << QStringLiteral("999 bytes");
        QTest::newRow("whole kilobytes") << qint64(3000) << QStringLiteral("3 KB");
        QTest::newRow("kilobytes round") << qint64(12499) << QStringLiteral("12 KB");
        // Kilobytes round half up: 1500 bytes is 1.5 KB, shown as "2 KB".
        QTest::newRow("kilobytes round half up") << qint64(1500) << QStringLiteral("2 KB");
        // 999500 bytes would round to 1000 KB, so it moves up to "1 MB".
        QTest::newRow("rounds up into megabytes") << qint64(999500) << QStringLiteral("1 MB");
        QTest::newRow("one decimal") << qint64(1200000) << QStringLiteral("1.2 MB");
        QTest::newRow("another") << qint64(3400000) << QStringLiteral("3.4 MB");
        QTest::newRow("no trailing zero") << qint64(12000000) << QStringLiteral("12 MB");
        // 999.96 MB would round to 1000 MB at one decimal, so it moves up to "1 GB".
        QTest::newRow("rounds up into gigabytes") << qint64(999960000) << QStringLiteral("1 GB");
        // Gigabytes keep two decimals, megabytes one: 1234567890 bytes is "1.23 GB".
        QTest::newRow("two decimals") << qint64(1234567890) << QStringLiteral("1.23 GB");
        QTest::newRow("terabytes") << qint64(2500000000000) << QStringLiteral("2.5 TB");
        // The largest qint64, 9223372036854775807 bytes, is "9.22 EB".
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << QStringLiteral("9.22 EB");
        // Negative sizes keep their sign and are scaled like positive ones.
        QTest::newRow("negative") << qint64(-3000) << QStringLiteral("-3 KB");
    }
    void fileSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(Format::fileSize(bytes), text);
    }

    void timestampEnUs()
    {
        // en_US counts hours in a 12-hour cycle; the marker is left out on purpose.
        QCOMPARE(Format::timestamp(utc(2024, 1, 12, 13, 2, 3), kEnUtc), QStringLiteral("Jan 12, 01:02:03"));
        // The hour keeps its leading zero, and the day has no padding.
        QCOMPARE(Format::timestamp(utc(2024, 1, 5, 9, 2, 3), kEnUtc), QStringLiteral("Jan 5, 09:02:03"));
    }

    void timestamp_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QStringList>("parts");
        // Only parts are checked, since separators and order differ from locale to locale.
        QTest::newRow("en_US") << QStringLiteral("en_US") << QStringLiteral("UTC")
                               << QStringList{QStringLiteral("Jan"), QStringLiteral("12"), QStringLiteral("09:02:03")};
        // Berlin is UTC+1 in January, so 09:02:03 UTC shows as 10:02:03.
        QTest::newRow("en_US, Berlin") << QStringLiteral("en_US") << QStringLiteral("Europe/Berlin")
                                       << QStringList{QStringLiteral("Jan"), QStringLiteral("10:02:03")};
        QTest::newRow("de_DE") << QStringLiteral("de_DE") << QStringLiteral("UTC")
                               << QStringList{QStringLiteral("Jan"), QStringLiteral("12"), QStringLiteral("09:02:03")};
        QTest::newRow("ja_JP pads the hour") << QStringLiteral("ja_JP") << QStringLiteral("UTC")
                                             << QStringList{QStringLiteral("1月"), QStringLiteral("09:02:03")};
    }
    void timestamp()
    {
        QFETCH(QString, locale);
        QFETCH(QString, zone);
        QFETCH(QStringList, parts);
        const QString text = Format::timestamp(utc(2024, 1, 12, 9, 2, 3), {locale, zone});
        for (const QString &part : parts)
            QVERIFY2(text.contains(part), qPrintable(text));
        // No timestamp shows the year.
        QVERIFY2(!text.contains(QStringLiteral("2024")), qPrintable(text));
        // No locale gets an AM or PM marker, even a 12-hour one.
        QVERIFY2(!text.contains(QStringLiteral("AM")) && !text.contains(QStringLiteral("PM")), qPrintable(text));
    }

    void defaultsUseTheProcessLocaleAndZone()
    {
        // The test runner sets TZ=UTC and the C locale, which ICU reads as en_US_POSIX.
        if (qgetenv("TZ") != "UTC" || qgetenv("LC_ALL") != "C.UTF-8")
            QSKIP("needs the test runner's TZ=UTC and LC_ALL=C.UTF-8");
        const QDateTime date = utc(2024, 1, 12, 13, 2, 3);
        // Without a context the runner's C locale and UTC give the same text as en_US in UTC.
        QCOMPARE(Format::timestamp(date), QStringLiteral("Jan 12, 01:02:03"));
        QCOMPARE(Format::relative(date, date.addDays(63)), QStringLiteral("Jan 12, 2024"));
    }

    void timestampFromManyThreads()
    {
        const QDateTime date = utc(2024, 1, 12, 9, 2, 3);
        const QString expected = Format::timestamp(date, kEnUtc);
        // The values are ignored; the list's eight entries only set how many calls run at once.
        QList<int> workers(8);
        const QList<bool> results = QtConcurrent::blockingMapped(workers, [&](int) {
            for (int i = 0; i < 200; ++i) {
                // Alternating contexts so threads use different locales and zones at the same
                // time.
                const Format::DateContext context = i % 2 ? kEnUtc : kDeTokyo;
                if (i % 2 && Format::timestamp(date, context) != expected)
                    return false;
                // The Tokyo calls only need 18:02:03, which is 09:02:03 UTC plus nine hours.
                if (!(i % 2) && !Format::timestamp(date, context).contains(QStringLiteral("18:02:03")))
                    return false;
            }
            return true;
        });
        // Every worker must finish all 200 calls with the expected text.
        QVERIFY(!results.contains(false));
    }
};

QTEST_GUILESS_MAIN(TestFormat)
#include "tst_format.moc"
