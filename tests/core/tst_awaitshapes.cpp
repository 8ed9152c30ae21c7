// g++ 12 destroys some temporaries of a co_await's full expression twice: an aggregate built in
// braces (also `{}` and designated initialisers, also inside `value_or(…)`), a lambda whose
// captures are copies, and a class value chosen by a conditional. The crash comes long after the
// await, far from its cause, so the shapes are kept out of every coroutine in the tree: name the
// value in a local first.

#include <QDirIterator>
#include <QFile>
#include <QTest>

namespace {

// Comments, string and character literals blanked, lines kept, so that braces in them count for nothing.
QString withoutLiterals(const QString &source)
{
    // Blanking writes spaces into a copy of the same length and keeps every line feed, so each
    // index and line count taken from the result holds for the source too.
    QString out = source;
    const qsizetype n = source.size();
    const auto blank = [&out](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < to; ++k) {
            if (out[k] != u'\n')
                out[k] = u' ';
        }
    };
    const auto identifierChar = [](QChar c) { return c.isLetterOrNumber() || c == u'_'; };
    // 1'000 is a number; u'x', L'x' and u8'x' are characters.
    const auto digitSeparator = [&](qsizetype at) {
        qsizetype k = at;
        while (k > 0 && identifierChar(source[k - 1]))
            --k;
        const QStringView prefix = QStringView(source).mid(k, at - k);
        return !prefix.isEmpty() && prefix != u"u" && prefix != u"U" && prefix != u"L" && prefix != u"u8";
    };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = source[i];
        // A line comment is blanked up to its line feed, which stays; an unterminated block
        // comment is blanked to the end.
        if (source.mid(i, 2) == u"//") {
            qsizetype end = source.indexOf(u'\n', i);
            end = end < 0 ? n : end;
            blank(i, end);
            i = end;
        } else if (source.mid(i, 2) == u"/*") {
            qsizetype end = source.indexOf(QStringLiteral("*/"), i + 2);
            end = end < 0 ? n : end + 2;
            blank(i, end);
            i = end;
        } else if (c == u'R' && i + 1 < n && source[i + 1] == u'"' && (i == 0 || !identifierChar(source[i - 1]))) {
            const qsizetype open = source.indexOf(u'(', i + 2);
            if (open < 0)
                break;
            const QString close = u')' + source.mid(i + 2, open - i - 2) + u'"';
            qsizetype end = source.indexOf(close, open);
            end = end < 0 ? n : end + close.size();
            blank(i + 1, end);
            i = end;
        } else if (c == u'"' || (c == u'\'' && !digitSeparator(i))) {
            qsizetype j = i + 1;
            while (j < n && source[j] != c && source[j] != u'\n')
                j += source[j] == u'\\' ? 2 : 1;
            blank(i + 1, std::min(j, n));
            i = j + 1;
        } else {
            ++i;
        }
    }
    return out;
}

bool isOpen(QChar c)
{
    return c == u'(' || c == u'[' || c == u'{';
}

bool isClose(QChar c)
{
    return c == u')' || c == u']' || c == u'}';
}

// The word ending just before `at`, and where the character before it sits.
QString wordBefore(const QString &s, qsizetype at, qsizetype *before = nullptr)
{
    // Skips spaces backwards, then identifier characters; before gets the index of the last
    // non-space character, the word's last one when there is a word, or -1. In "Foo f{" at the
    // brace the word is "f".
    qsizetype j = at - 1;
    while (j >= 0 && s[j].isSpace())
        --j;
    qsizetype k = j;
    while (k >= 0 && (s[k].isLetterOrNumber() || s[k] == u'_'))
        --k;
    if (before)
        *before = j;
    return s.mid(k + 1, j - k);
}

// One depth counter serves all three bracket kinds, so open must index an opening bracket; with no
// match the text's size comes back.
qsizetype matchingClose(const QString &s, qsizetype open)
{
    int depth = 0;
    for (qsizetype k = open; k < s.size(); ++k) {
        if (isOpen(s[k]))
            ++depth;
        else if (isClose(s[k]) && --depth == 0)
            return k;
    }
    return s.size();
}

// The full expression around the co_await at `at`: back to the statement's start or the opening
// parenthesis of an if/while/switch/for, forward to its `;` or that parenthesis' end.
std::pair<qsizetype, qsizetype> fullExpression(const QString &s, qsizetype at)
{
    static const QStringList statementHeads{QStringLiteral("if"), QStringLiteral("while"), QStringLiteral("switch"),
                                            QStringLiteral("for"), QStringLiteral("catch")};
    static const QStringList blockHeads{QStringLiteral("else"), QStringLiteral("do"), QStringLiteral("try")};
    // Walks backwards over whole bracket groups and stops at a semicolon or closing brace at the
    // outer level, or at an unmatched opening bracket that heads a statement or a block.
    qsizetype i = at - 1;
    int depth = 0;
    for (; i >= 0; --i) {
        const QChar c = s[i];
        if (depth == 0 && (c == u';' || c == u'}'))
            break;
        if (isClose(c)) {
            ++depth;
        } else if (isOpen(c)) {
            if (depth > 0) {
                --depth;
                continue;
            }
            qsizetype before = -1;
            const QString word = wordBefore(s, i, &before);
            if (c == u'(' && statementHeads.contains(word))
                break;
            // A block's brace (a body, a lambda's body) ends the walk; an initialiser's does not.
            const QChar previous = before >= 0 ? s[before] : u';';
            // A brace after a name, or after one of = ( , < >, builds a value: Foo f{1} and = {
            // are initialisers, while ) { and else { open a body.
            const bool initialiser =
                (!word.isEmpty() && !blockHeads.contains(word)) || QStringLiteral("=(,<>").contains(previous);
            if (c == u'{' && !initialiser)
                break;
        }
    }
    const qsizetype begin = i + 1;
    depth = 0;
    qsizetype end = at;
    // Walks forwards to the first semicolon outside brackets or the first unmatched closing
    // bracket, such as the one closing an if condition; that character is not part of the range.
    for (; end < s.size(); ++end) {
        const QChar c = s[end];
        if (isOpen(c)) {
            ++depth;
        } else if (isClose(c)) {
            if (depth == 0)
                break;
            --depth;
        } else if (c == u';' && depth == 0) {
            break;
        }
    }
    return {begin, end};
}

// A lambda starting at the bracket `at`: its captures and the opening brace of its body.
std::optional<std::pair<QString, qsizetype>> lambdaAt(const QString &s, qsizetype at, qsizetype end)
{
    qsizetype before = -1;
    const QString word = wordBefore(s, at, &before);
    const QChar previous = before >= 0 ? s[before] : u';';
    // After a name, a closing bracket or parenthesis, a bracket is a subscript.
    static const QStringList keywords{QStringLiteral("return"), QStringLiteral("co_await"),
                                      QStringLiteral("co_return")};
    if ((!word.isEmpty() && !keywords.contains(word)) || previous == u')' || previous == u']')
        return std::nullopt;
    // After the captures an optional parameter list is skipped, then anything up to a brace, such
    // as mutable or a -> return type; meeting ; ) , or the expression's end first means no lambda.
    const qsizetype close = matchingClose(s, at);
    qsizetype k = close + 1;
    while (k < end && s[k].isSpace())
        ++k;
    if (k < end && s[k] == u'(')
        k = matchingClose(s, k) + 1;
    while (k < end && s[k] != u'{' && s[k] != u';' && s[k] != u')' && s[k] != u',')
        ++k;
    if (k >= end || s[k] != u'{')
        return std::nullopt;
    return std::pair{s.mid(at + 1, close - at - 1), k};
}

// "line N: what" for every shape found.
QStringList shapesIn(const QString &source)
{
    const QString s = withoutLiterals(source);
    QStringList found;
    static const QRegularExpression await(QStringLiteral("\\bco_await\\b"));
    // A later co_await whose expression has the same end lies in the same expression, so each
    // expression is reported at most once.
    qsizetype lastEnd = -1;
    for (const QRegularExpressionMatch &match : await.globalMatch(s)) {
        const auto [begin, end] = fullExpression(s, match.capturedStart());
        // Two awaits in one expression are looked at once.
        if (end == lastEnd)
            continue;
        lastEnd = end;
        const auto say = [&](qsizetype at, const QString &what) {
            // One plus the line feeds before at; blanking kept them, so this is the source's line.
            found << QStringLiteral("line %1: %2").arg(s.left(at).count(u'\n') + 1).arg(what);
        };
        for (qsizetype i = begin; i < end; ++i) {
            const QChar c = s[i];
            if (c == u'[') {
                if (const auto lambda = lambdaAt(s, i, end)) {
                    // One report per lambda, at the first capture that is neither by reference nor
                    // this; = counts as a copy, so [=] is reported as "(=)".
                    const QStringList captures = lambda->first.split(u',', Qt::SkipEmptyParts);
                    for (const QString &capture : captures) {
                        const QString trimmed = capture.trimmed();
                        if (!trimmed.startsWith(u'&') && trimmed != u"this") {
                            say(i, QStringLiteral("a lambda capturing a copy (") + trimmed + u')');
                            break;
                        }
                    }
                    // A lambda's body is a scope of its own.
                    i = matchingClose(s, lambda->second);
                }
            } else if (c == u'{') {
                // Every brace is reported, empty ones too, and the scan jumps past its match so
                // nested braces are not reported again.
                say(i, QStringLiteral("a value built in braces"));
                i = matchingClose(s, i);
            } else if (c == u'?') {
                say(i, QStringLiteral("a conditional expression"));
            }
        }
    }
    return found;
}

} // namespace

// Checks the detector on small snippets, then runs it over every C++ source and header in the tree
// and fails if any shape is found.
class TestAwaitShapes : public QObject
{
    Q_OBJECT

private slots:
    void findsTheShapes_data();
    void findsTheShapes();
    void noCoroutineHasThem();
};

void TestAwaitShapes::findsTheShapes_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("found");
    const QStringList none;
    const QStringList braces{QStringLiteral("line 1: a value built in braces")};
    QTest::newRow("designated temporary in value_or")
        << QStringLiteral("co_await deploy(flow, site.value_or(SiteInfo{.name = name}), cancel);") << braces;
    QTest::newRow("empty braces") << QStringLiteral("auto r = co_await run(args, {});") << braces;
    QTest::newRow("braced argument over lines")
        << QStringLiteral("const auto r = co_await run(args,\n    Options{.slow = true});")
        << QStringList{QStringLiteral("line 2: a value built in braces")};
    // The whole full expression counts, so braces after the await in the same statement are found.
    QTest::newRow("braces after the await in the same statement")
        << QStringLiteral("const bool ok = co_await step() && check(Limits{});") << braces;
    // The walks stop at the if's parentheses, so Request{} is found and the body's braces are not.
    QTest::newRow("awaited in a condition")
        << QStringLiteral("if (!co_await choose(Request{})) {\n  x();\n}") << braces;
    QTest::newRow("lambda capturing a copy")
        << QStringLiteral("co_await QtConcurrent::run([folder, this] { read(folder); });")
        << QStringList{QStringLiteral("line 1: a lambda capturing a copy (folder)")};
    QTest::newRow("lambda capturing all by copy")
        << QStringLiteral("co_await later([=]() mutable { go(); });")
        << QStringList{QStringLiteral("line 1: a lambda capturing a copy (=)")};
    QTest::newRow("conditional") << QStringLiteral("const int n = (ok ? a : b).size() + co_await count();")
                                 << QStringList{QStringLiteral("line 1: a conditional expression")};
    // The braces sit in a statement of their own with no co_await, so naming the value first
    // passes.
    QTest::newRow("named first") << QStringLiteral("const SiteInfo known = site.value_or(SiteInfo{.name = name});\n"
                                                   "co_await deploy(flow, known, cancel);")
                                 << none;
    QTest::newRow("block after a condition") << QStringLiteral("if (co_await ready()) {\n  Foo f{1};\n}") << none;
    QTest::newRow("block before") << QStringLiteral("{ Foo f{1}; }\nco_await later(f);") << none;
    QTest::newRow("lambda by reference") << QStringLiteral("co_await QtConcurrent::run([&files, this] { scan(files); });")
                                         << none;
    QTest::newRow("coroutine lambda's own await")
        << QStringLiteral("auto task = [this]() -> QCoro::Task<> { co_await step(); };") << none;
    QTest::newRow("subscript") << QStringLiteral("co_await write(paths[index], names[0]);") << none;
    QTest::newRow("in comments and texts")
        << QStringLiteral("co_await say(QStringLiteral(\"{a} ? [b]\"), u'{'); // {x} ? y\n/* {z} */") << none;
    QTest::newRow("in a raw text") << QStringLiteral("co_await say(R\"({\"a\": 1})\");") << none;
}

void TestAwaitShapes::findsTheShapes()
{
    QFETCH(QString, source);
    QFETCH(QStringList, found);
    QCOMPARE(shapesIn(source), found);
}

void TestAwaitShapes::noCoroutineHasThem()
{
    // The scanned folders are looked up beside the folder this variable names; an empty value
    // fails at once.
    const QString tests = qEnvironmentVariable("OV_TEST_SOURCE_DIR");
    QVERIFY(!tests.isEmpty());
    QStringList found;
    int files = 0;
    for (const QString &folder : {QStringLiteral("src"), QStringLiteral("tools"), QStringLiteral("tests"),
                                  QStringLiteral("bench")}) {
        QDirIterator it(tests + QStringLiteral("/../") + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            const QString source = QString::fromUtf8(file.readAll());
            // This file's own examples are texts, not awaits.
            if (path.endsWith(QStringLiteral("tst_awaitshapes.cpp")))
                continue;
            ++files;
            for (const QString &shape : shapesIn(source))
                found << folder + path.mid(path.indexOf(u'/' + folder + u'/') + folder.size() + 1) + u' ' + shape;
        }
    }
    // With a wrong source folder no file would be read and the check below would pass on nothing.
    QVERIFY(files > 0);
    QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("\n") + found.join(u'\n')));
}

QTEST_GUILESS_MAIN(TestAwaitShapes)
#include "tst_awaitshapes.moc"
