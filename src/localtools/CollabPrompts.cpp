#include "CollabPrompts.h"

#include "CollabEngine.h"
#include "FolderRules.h"

#include <QDir>

#include <algorithm>

namespace {

QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// The code point at i, a surrogate pair read whole: i is left on its last unit.
char32_t codePointAt(const QString &text, qsizetype &i)
{
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        ++i;
        return QChar::surrogateToUcs4(text[i - 1], text[i]);
    }
    return text[i].unicode();
}

bool holdsHidden(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (FolderRules::hidesText(codePointAt(text, i)))
            return true;
    }
    return false;
}

// The escapes git writes in quoted paths where it has them (\t, \n, …), else \uXXXX, or \UXXXXXXXX
// beyond the basic plane; backslashes doubled, and double quotes too when the text goes between them.
QString escaped(const QString &text, bool quoteMarks)
{
    QString out;
    out.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype start = i;
        const char32_t c = codePointAt(text, i);
        if (c == u'\\' || (quoteMarks && c == u'"')) {
            out += u'\\';
            out += QChar(c);
        } else if (!FolderRules::hidesText(c)) {
            out += QStringView(text).sliced(start, i - start + 1);
        } else {
            static constexpr char named[] = "abtnvfr";
            if (c >= 0x07 && c <= 0x0D)
                out += u'\\' + QChar::fromLatin1(named[c - 0x07]);
            else if (c <= 0xFFFF)
                out += QStringLiteral("\\u") + QString::number(c, 16).toUpper().rightJustified(4, u'0');
            else
                out += QStringLiteral("\\U") + QString::number(c, 16).toUpper().rightJustified(8, u'0');
        }
    }
    return out;
}

// A name or path as git quotes one: unchanged when it is plain, else between double quotes with its
// hidden characters escaped. A plain text never starts with a double quote, so the two cannot be mixed up.
QString quoted(const QString &text)
{
    if (!holdsHidden(text) && !text.startsWith(u'"'))
        return text;
    return u'"' + escaped(text, true) + u'"';
}

// A code span the text cannot end: fenced by more backticks than its longest run of them, with a space
// inside each fence when the text starts or ends with a backtick (markdown strips one such pair).
QString codeSpan(const QString &text)
{
    qsizetype longest = 0;
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c == u'`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const QString fence(longest + 1, u'`');
    const QString pad = text.startsWith(u'`') || text.endsWith(u'`') ? QStringLiteral(" ") : QString();
    return fence + pad + text + pad + fence;
}

QString folderSpan(const QString &folder)
{
    return codeSpan(quoted(CollabPrompts::folderDisplay(folder)));
}

} // namespace

namespace CollabPrompts {

QString folderDisplay(const QString &folder)
{
    const QString path = withoutTrailingSlashes(folder);
    const QString home = withoutTrailingSlashes(QDir::homePath());
    if (home.isEmpty() || home == QStringLiteral("/"))
        return path;
    if (path == home)
        return QStringLiteral("~");
    // By whole path components: /home/alice2 is not inside /home/alice.
    if (path.startsWith(home + u'/'))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

QString conflict(const QString &folder, const QStringList &files, const std::optional<QString> &counterpart)
{
    QString fileList = QStringLiteral("the files it lists");
    if (!files.isEmpty()) {
        QStringList spans;
        for (const QString &file : files)
            spans << codeSpan(quoted(file));
        fileList = CollabEngine::formattedList(spans);
    }
    return QStringLiteral("The folder ") + folderSpan(folder) +
           QStringLiteral(" has two versions of some files merged together. In ") + fileList +
           QStringLiteral(", look for blocks marked `<<<<<<<` … `=======` … `>>>>>>>`. The part above `=======` is "
                          "my edit; below it is ") +
           (counterpart ? quoted(*counterpart) : QStringLiteral("a teammate")) +
           QStringLiteral("’s. Combine them so both changes are kept where possible, remove all the marker lines, and "
                          "make sure each file is still valid. Don’t run any git commands — just fix the files. "
                          "Publishing happens automatically once they’re fixed.");
}

QString needsAttention(const QString &folder, const QString &detail)
{
    // The detail is the engine's own sentence around a branch name: its hidden characters are escaped in
    // place (backslashes doubled only then, so an ordinary sentence stays as worded).
    return QStringLiteral("The folder ") + folderSpan(folder) +
           QStringLiteral(" is a project folder managed by the Orrinvale app. It should have exactly one branch, "
                          "`main`, checked out, tracking the `orrinvale` remote — but right now ") +
           (holdsHidden(detail) ? escaped(detail, false) : detail) +
           QStringLiteral(". Using git, carefully put it back on `main` with all recent work preserved (merge or "
                          "cherry-pick if needed), don’t push anything, and leave no other branch checked out. The "
                          "Orrinvale app will take it from there.");
}

} // namespace CollabPrompts
