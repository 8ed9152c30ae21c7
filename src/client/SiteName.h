#pragma once

#include <QSet>
#include <QString>

// Rules for the names under which sites are published: lower-case ASCII letters, digits and "-",
// 1 to 63 characters, not starting with "-", and none of the reserved names.
namespace SiteName {

// The names the platform keeps for itself. Membership is exact: "API" is not in the set (nor valid).
const QSet<QString> &reserved();

// True exactly for a valid name; the whole text must conform, so a trailing line feed makes it invalid.
bool isValid(const QString &text);

// A suggested name for a folder. It may be empty or reserved: callers check it with isValid().
QString derive(const QString &fromFolderName);

} // namespace SiteName
