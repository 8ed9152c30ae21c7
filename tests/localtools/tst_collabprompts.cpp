#include "CollabEngine.h"
#include "CollabPrompts.h"

#include <QTest>

using Counterpart = std::optional<QString>;
Q_DECLARE_METATYPE(Counterpart)

class TestCollabPrompts : public QObject
{
    Q_OBJECT

private:
    QByteArray m_savedHome;

private slots:
    void init()
    {
        m_savedHome = qgetenv("HOME");
        qputenv("HOME", "/home/alice");
    }
    void cleanup() { qputenv("HOME", m_savedHome); }

    void conflictGolden()
    {
        QCOMPARE(CollabPrompts::conflict(QStringLiteral("/home/alice/Orrinvale/blog"),
                                         {QStringLiteral("index.html"), QStringLiteral("css/site.css")},
                                         QStringLiteral("Chris")),
                 QStringLiteral(
                     "The folder `~/Orrinvale/blog` has two versions of some files merged together. In `index.html` "
                     "and `css/site.css`, look for blocks marked `<<<<<<<` … `=======` … `>>>>>>>`. The part above "
                     "`=======` is my edit; below it is Chris’s. Combine them so both changes are kept where possible, "
                     "remove all the marker lines, and make sure each file is still valid. Don’t run any git commands "
                     "— just fix the files. Publishing happens automatically once they’re fixed."));
    }

    void needsAttentionGolden()
    {
        QCOMPARE(
            CollabPrompts::needsAttention(QStringLiteral("/srv/site/"),
                                          QStringLiteral("the folder is not on a branch (detached state)")),
            QStringLiteral("The folder `/srv/site` is a project folder managed by the Orrinvale app. It should have "
                           "exactly one branch, `main`, checked out, tracking the `orrinvale` remote — but right now "
                           "the folder is not on a branch (detached state). Using git, carefully put it back on "
                           "`main` with all recent work preserved (merge or cherry-pick if needed), don’t push "
                           "anything, and leave no other branch checked out. The Orrinvale app will take it from "
                           "there."));
    }

    void fileListAndCounterpart_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<Counterpart>("counterpart");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no files, no name")
            << QStringList() << Counterpart()
            << QStringLiteral("In the files it lists, look ‖ below it is a teammate’s. ");
        QTest::newRow("one file") << QStringList{QStringLiteral("a")} << Counterpart(QStringLiteral("Chris"))
                                  << QStringLiteral("In `a`, look ‖ below it is Chris’s. ");
        QTest::newRow("two files, no comma")
            << QStringList{QStringLiteral("a"), QStringLiteral("b")} << Counterpart(QStringLiteral("Jess"))
            << QStringLiteral("In `a` and `b`, look ‖ below it is Jess’s. ");
        QTest::newRow("three files, serial comma")
            << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}
            << Counterpart(QStringLiteral(" Ann "))
            << QStringLiteral("In `a`, `b`, and `c`, look ‖ below it is  Ann ’s. ");
    }
    void fileListAndCounterpart()
    {
        QFETCH(QStringList, files);
        QFETCH(Counterpart, counterpart);
        QFETCH(QString, expected);
        const QString text = CollabPrompts::conflict(QStringLiteral("/srv/x"), files, counterpart);
        const QStringList parts = expected.split(QStringLiteral(" ‖ "));
        QVERIFY2(text.contains(parts.at(0)), qPrintable(text));
        QVERIFY2(text.contains(parts.at(1)), qPrintable(text));
    }

    void folderDisplay_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("shown");
        QTest::newRow("home itself") << "/home/alice"
                                     << "/home/alice"
                                     << "~";
        QTest::newRow("home with slash") << "/home/alice/"
                                         << "/home/alice/"
                                         << "~";
        QTest::newRow("inside home, trailing slash") << "/home/alice"
                                                     << "/home/alice/x/"
                                                     << "~/x";
        QTest::newRow("deeper") << "/home/alice"
                                << "/home/alice/Orrinvale/blog"
                                << "~/Orrinvale/blog";
        QTest::newRow("sibling with the same prefix") << "/home/alice"
                                                      << "/home/alice2"
                                                      << "/home/alice2";
        QTest::newRow("inside the sibling") << "/home/alice"
                                            << "/home/alice2/x"
                                            << "/home/alice2/x";
        QTest::newRow("elsewhere") << "/home/alice"
                                   << "/srv/site"
                                   << "/srv/site";
        QTest::newRow("root") << "/home/alice"
                              << "/"
                              << "/";
    }
    void folderDisplay()
    {
        QFETCH(QString, home);
        QFETCH(QString, folder);
        QFETCH(QString, shown);
        qputenv("HOME", home.toUtf8());
        QCOMPARE(CollabPrompts::folderDisplay(folder), shown);
        QVERIFY(CollabPrompts::needsAttention(folder, QStringLiteral("x"))
                    .startsWith(QStringLiteral("The folder `") + shown + QStringLiteral("` is")));
    }

    void listPhrases_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("phrase");
        QTest::newRow("none") << QStringList() << QString();
        QTest::newRow("one") << QStringList{"a"} << "a";
        QTest::newRow("two") << QStringList{"a", "b"} << "a and b";
        QTest::newRow("three") << QStringList{"a", "b", "c"} << "a, b, and c";
        QTest::newRow("four") << QStringList{"a", "b", "c", "d"} << "a, b, c, and d";
    }
    void listPhrases()
    {
        QFETCH(QStringList, items);
        QFETCH(QString, phrase);
        QCOMPARE(CollabEngine::formattedList(items), phrase);
    }
};

QTEST_GUILESS_MAIN(TestCollabPrompts)
#include "tst_collabprompts.moc"
