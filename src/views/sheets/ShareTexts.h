/*
 * Fixed texts and small builders for the share sheet: its title, the invite and people hints, the
 * three access modes' titles, explanations and symbol names, the working-together rows and the
 * folder-link row. Names and paths from outside are joined in by the builders; the rest never
 * changes. The three mode functions switch over every SiteAccessMode case and fall back to an
 * empty string for any other value.
 */
#pragma once

#include "Models.h"

#include <QString>

// Every text the share sheet and its rows show.
namespace ShareTexts {

inline QString title(const QString &site)
{
    // The site name is wrapped in curly quotes: "my-site" gives Share “my-site”.
    return QStringLiteral("Share “") + site + QStringLiteral("”");
}
inline const QString invitePlaceholder = QStringLiteral("Add people by email…");
inline const QString add = QStringLiteral("Add");
inline const QString peopleHeading = QStringLiteral("People with access");
inline const QString owner = QStringLiteral("Owner");
inline const QString viewer = QStringLiteral("Viewer");
inline const QString removeAccess = QStringLiteral("Remove access");
inline const QString onlyInvitedHint = QStringLiteral("Only invited people appear here.");
// Repeats modeTitle(SiteAccessMode::restricted) word for word inside its quotes, so changing one
// means changing the other.
inline const QString invitedMatterHint =
    QStringLiteral("Invited people matter once general access is “Invited people only”.");
inline const QString generalAccessHeading = QStringLiteral("General access");

inline QString modeTitle(SiteAccessMode mode)
{
    switch (mode) {
    case SiteAccessMode::team:
        return QStringLiteral("Team");
    case SiteAccessMode::restricted:
        return QStringLiteral("Invited people only");
    case SiteAccessMode::public_:
        return QStringLiteral("Anyone with the link");
    }
    // Reached only for a value outside the three enum cases, such as a cast integer; the caller
    // then gets an empty string.
    return {};
}
inline QString modeExplanation(SiteAccessMode mode)
{
    switch (mode) {
    case SiteAccessMode::team:
        return QStringLiteral("Anyone signed in with a team account can open it.");
    case SiteAccessMode::restricted:
        return QStringLiteral("Only the owner and the people below can open it.");
    case SiteAccessMode::public_:
        return QStringLiteral("Anyone with the link — no sign-in.");
    }
    return {};
}
// Returns a symbol name for the symbol view, not text shown to the user.
inline QString modeSymbol(SiteAccessMode mode)
{
    switch (mode) {
    case SiteAccessMode::team:
        return QStringLiteral("person.2");
    case SiteAccessMode::restricted:
        return QStringLiteral("person.badge.key");
    case SiteAccessMode::public_:
        return QStringLiteral("globe");
    }
    return {};
}

inline const QString workingTogetherHeading = QStringLiteral("Working together");
inline const QString commentsTitle = QStringLiteral("Client comments");
inline const QString commentsDescription = QStringLiteral("Let everyone with access leave comments, not just the team");
inline const QString collabTitle = QStringLiteral("Allow collaboration");
inline const QString collabDescription = QStringLiteral("Let team members open this project and publish changes");
inline const QString copyLink = QStringLiteral("Copy link");
inline const QString copied = QStringLiteral("Copied");
inline const QString done = QStringLiteral("Done");

// Carries its own leading space so it can be appended straight after a name: "Ann" gives "Ann
// (you)".
inline const QString you = QStringLiteral(" (you)");
inline QString linkFolder(const QString &displayPath)
{
    // The path is joined in as given: "~/sites/shop" gives "Link ~/sites/shop".
    return QStringLiteral("Link ") + displayPath;
}
inline const QString linkFolderExplanation =
    QStringLiteral("Deploys from this folder will merge with teammates’ changes instead of replacing them");
inline const QString link = QStringLiteral("Link");

} // namespace ShareTexts
