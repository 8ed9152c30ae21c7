#include "CollabPrompts.h"

#include "CollabEngine.h"

#include <QDir>

namespace {

QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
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
        QStringList quoted;
        for (const QString &file : files)
            quoted << u'`' + file + u'`';
        fileList = CollabEngine::formattedList(quoted);
    }
    return QStringLiteral("The folder `") + folderDisplay(folder) +
           QStringLiteral("` has two versions of some files merged together. In ") + fileList +
           QStringLiteral(", look for blocks marked `<<<<<<<` … `=======` … `>>>>>>>`. The part above `=======` is "
                          "my edit; below it is ") +
           counterpart.value_or(QStringLiteral("a teammate")) +
           QStringLiteral("’s. Combine them so both changes are kept where possible, remove all the marker lines, and "
                          "make sure each file is still valid. Don’t run any git commands — just fix the files. "
                          "Publishing happens automatically once they’re fixed.");
}

QString needsAttention(const QString &folder, const QString &detail)
{
    return QStringLiteral("The folder `") + folderDisplay(folder) +
           QStringLiteral("` is a project folder managed by the Orrinvale app. It should have exactly one branch, "
                          "`main`, checked out, tracking the `orrinvale` remote — but right now ") +
           detail +
           QStringLiteral(". Using git, carefully put it back on `main` with all recent work preserved (merge or "
                          "cherry-pick if needed), don’t push anything, and leave no other branch checked out. The "
                          "Orrinvale app will take it from there.");
}

} // namespace CollabPrompts
