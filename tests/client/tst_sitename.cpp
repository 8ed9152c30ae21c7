/*
 * Data-driven QtTest cases pin down what SiteName::derive suggests for a folder name and which
 * texts SiteName::isValid accepts. Each *_data slot builds a table, and QtTest runs the matching
 * slot once per row, with QFETCH reading that row's columns. The derive slot also feeds its
 * results back to isValid, and the isValid slot checks SiteName::reserved on every row, so the
 * three must change together.
 */
#include "SiteName.h"

#include <QTest>

class TestSiteName : public QObject
{
    Q_OBJECT

private slots:
    // An empty expected value means no usable name is left. Spaces, underscores, dots and hyphens
    // collapse to one hyphen, and other characters are dropped outright, which is why a tab joins
    // the words instead of splitting them.
    void derive_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("expected");
        // Sixty-two letters, a separator and "bcd" make 66 characters; cut to 63 this leaves the
        // 62 letters and the hyphen, so the hyphen the cut ends on is kept.
        const QString a62(62, QLatin1Char('a'));
        QTest::newRow("space") << QStringLiteral("My Site") << QStringLiteral("my-site");
        QTest::newRow("underscore and dot") << QStringLiteral("my_cool.site") << QStringLiteral("my-cool-site");
        QTest::newRow("runs of spaces at both ends") << QStringLiteral("  a   b  ") << QStringLiteral("a-b");
        QTest::newRow("mixed run of separators") << QStringLiteral("a _._ b") << QStringLiteral("a-b");
        QTest::newRow("parentheses deleted") << QStringLiteral("project (2)") << QStringLiteral("project-2");
        QTest::newRow("spaced hyphen") << QStringLiteral("a - b") << QStringLiteral("a-b");
        QTest::newRow("tab deleted, words joined") << QStringLiteral("a\tb") << QStringLiteral("ab");
        QTest::newRow("no-break space deleted") << QStringLiteral("a\u00a0b") << QStringLiteral("ab");
        // Non-ASCII letters are dropped, not transliterated: "Café" gives "caf", while the
        // decomposed form keeps its plain e and loses only the combining mark.
        QTest::newRow("precomposed e acute") << QStringLiteral("Caf\u00e9") << QStringLiteral("caf");
        QTest::newRow("e + combining acute") << QStringLiteral("Cafe\u0301") << QStringLiteral("cafe");
        QTest::newRow("capital I with dot above") << QStringLiteral("\u0130x") << QStringLiteral("ix");
        QTest::newRow("non-Latin script only") << QStringLiteral("日本") << QString();
        QTest::newRow("emoji between words") << QStringLiteral("a\U0001F600b") << QStringLiteral("ab");
        // Full-width forms are not ASCII letters or digits, so nothing is left.
        QTest::newRow("full-width letters and digits") << QStringLiteral("ａ１") << QString();
        QTest::newRow("separators only") << QStringLiteral("_._") << QString();
        QTest::newRow("hyphens at both ends") << QStringLiteral("--demo--") << QStringLiteral("demo");
        QTest::newRow("deletion joins hyphens") << QStringLiteral("a-!-b") << QStringLiteral("a-b");
        QTest::newRow("70 letters cut to 63") << QString(70, QLatin1Char('a')) << QString(63, QLatin1Char('a'));
        QTest::newRow("cut keeps a final hyphen") << a62 + QStringLiteral(" bcd") << a62 + QLatin1Char('-');
        // Derive still returns reserved words, only lower-cased, so the derive slot skips its
        // validity check for them.
        QTest::newRow("reserved after lower-casing") << QStringLiteral("Admin") << QStringLiteral("admin");
        QTest::newRow("upper-case reserved") << QStringLiteral("WWW") << QStringLiteral("www");
        QTest::newRow("empty") << QString() << QString();
    }
    void derive()
    {
        QFETCH(QString, folder);
        QFETCH(QString, expected);
        // The result must match exactly, and a non-empty, non-reserved result must also pass
        // isValid, so derive never suggests a name that validation rejects.
        const QString derived = SiteName::derive(folder);
        QCOMPARE(derived, expected);
        // Anything non-empty and not reserved that derive suggests must pass the validity test.
        if (!derived.isEmpty() && !SiteName::reserved().contains(derived))
            QVERIFY(SiteName::isValid(derived));
    }

    void isValid_data()
    {
        // Rows expect 1 to 63 lower-case ASCII letters, digits and hyphens, no leading hyphen and
        // no reserved word; the line-feed and NUL rows make the check cover the whole text.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("one letter") << QStringLiteral("a") << true;
        QTest::newRow("one digit") << QStringLiteral("7") << true;
        QTest::newRow("trailing hyphen") << QStringLiteral("a-") << true;
        QTest::newRow("double hyphen") << QStringLiteral("a--b") << true;
        QTest::newRow("63 characters") << QString(63, QLatin1Char('a')) << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("64 characters") << QString(64, QLatin1Char('a')) << false;
        QTest::newRow("leading hyphen") << QStringLiteral("-a") << false;
        QTest::newRow("upper-case letter") << QStringLiteral("aB") << false;
        QTest::newRow("upper-case reserved") << QStringLiteral("API") << false;
        QTest::newRow("space") << QStringLiteral("a b") << false;
        QTest::newRow("underscore") << QStringLiteral("a_b") << false;
        QTest::newRow("dot") << QStringLiteral("a.b") << false;
        QTest::newRow("non-ASCII letter") << QStringLiteral("\u00e9") << false;
        QTest::newRow("letter + combining mark") << QStringLiteral("e\u0301") << false;
        QTest::newRow("final line feed") << QStringLiteral("abc\n") << false;
        QTest::newRow("leading line feed") << QStringLiteral("\nabc") << false;
        QTest::newRow("NUL inside") << QStringLiteral("ab") + QChar(0) + QStringLiteral("c") << false;
        for (const char *name : {"api", "ws", "sdk", "www", "ov", "admin"})
            QTest::addRow("reserved %s", name) << QString::fromLatin1(name) << false;
        QTest::newRow("reserved name with suffix") << QStringLiteral("admin2") << true;
    }
    void isValid()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(SiteName::isValid(text), valid);
        // The deploy sheet words a reserved name differently, so the set must hold exactly these six.
        const bool reservedName = QStringList{QStringLiteral("api"), QStringLiteral("ws"), QStringLiteral("sdk"),
                                              QStringLiteral("www"), QStringLiteral("ov"), QStringLiteral("admin")}
                                      .contains(text);
        // Runs on every row, so reserved() must hold each of the six and none of the other texts,
        // the upper-case "API" included.
        QCOMPARE(SiteName::reserved().contains(text), reservedName);
    }
};

QTEST_GUILESS_MAIN(TestSiteName)
#include "tst_sitename.moc"
