// Pictures of the share sheet and its rows.

#include "AppState.h"
#include "Gallery.h"
#include "LinkFolderRow.h"
#include "PersonRow.h"
#include "SectionHeading.h"
#include "SettingRow.h"
#include "ShareSheet.h"
#include "SubmitLineEdit.h"
#include "TextLabel.h"

#include <QDir>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The signed-in user's email. It is reused as the owner and inside invite lists, so the sheets see
// the user among the people.
const QString you = QStringLiteral("ada.lovelace@team.example");

// The name is copied into both the info and its manifest; no other fields are set.
LibInfo lib(const QString &name, const QString &description)
{
    LibInfo info;
    info.name = name;
    info.manifest.name = name;
    info.manifest.description = description;
    return info;
}

// A signed-in team with two platform libraries and one site in the given access state.
void fill(AppState &state, const SiteAccess &access, const QStringList &libs = {}, bool collab = false)
{
    // Designated initializers must follow the member order of Identity, as C++20 requires, which
    // is why avatar is listed though left empty.
    state.setIdentity(Identity{.id = QStringLiteral("u1"),
                               .name = QStringLiteral("Ada Lovelace"),
                               .email = you,
                               .avatar = {},
                               .handle = QStringLiteral("ada")});
    // Two libraries, lib-live-cursors and comments. The second has a description long enough to
    // wrap.
    state.setLibs({lib(QStringLiteral("lib-live-cursors"), QStringLiteral("Show where teammates are pointing")),
                   lib(QStringLiteral("comments"), QStringLiteral("Threaded comments pinned to any element of a "
                                                                  "page, with mentions and e-mail notifications"))});
    SiteInfo site;
    site.name = QStringLiteral("spring-launch");
    site.url = QStringLiteral("https://spring-launch.sites.example/");
    // site.libs holds names that match the libraries above; the pictures pass comments or
    // lib-live-cursors.
    site.libs = libs;
    site.access = access;
    // collab is set only when asked, enabled and with no head.
    if (collab)
        site.collab = SiteCollabInfo{.enabled = true, .head = std::nullopt};
    // Exactly one site, spring-launch, which every sheet below opens by name.
    state.setSites({site});
}

QWidget *teamSite(GalleryContext &context)
{
    fill(context.state, SiteAccess{.mode = SiteAccessMode::team, .emails = {}, .owner = you, .anyoneCanComment = {}});
    auto *sheet = new ShareSheet(context.state, QStringLiteral("spring-launch"));
    SubmitLineEdit *field = sheet->inviteField();
    // Two leading spaces and capital letters, as a pasted address might have.
    field->setText(QStringLiteral("  Grace.Hopper@team.example"));
    // As typed: the cursor at the end, nothing selected by the focus the sheet gets when it shows.
    QTimer::singleShot(20, field, [field] { field->deselect(); });
    return sheet;
}

QWidget *restrictedWithPeople(GalleryContext &context)
{
    // Three invited emails, including the user and a very long partner address, with an owner who
    // is someone else and commenting open to anyone.
    fill(context.state,
         SiteAccess{.mode = SiteAccessMode::restricted,
                    .emails = {QStringLiteral("grace_hopper@team.example"), you,
                               QStringLiteral("a.very.long.address.of.someone.who.works.with.the.team.on.the."
                                              "launch@partner-agency.example")},
                    .owner = QStringLiteral("linus-t@team.example"),
                    .anyoneCanComment = true},
         {QStringLiteral("comments")}, true);
    return new ShareSheet(context.state, QStringLiteral("spring-launch"));
}

QWidget *publicSite(GalleryContext &context)
{
    fill(context.state,
         SiteAccess{.mode = SiteAccessMode::public_,
                    .emails = {QStringLiteral("grace_hopper@team.example")},
                    .owner = you,
                    .anyoneCanComment = false},
         {QStringLiteral("lib-live-cursors")});
    auto *sheet = new ShareSheet(context.state, QStringLiteral("spring-launch"));
    // copyLink() is called before the sheet is shown, so it is pictured in its copied state.
    sheet->copyLink();
    return sheet;
}

QWidget *inFlight(GalleryContext &context)
{
    fill(context.state,
         SiteAccess{.mode = SiteAccessMode::team, .emails = {}, .owner = you, .anyoneCanComment = std::nullopt}, {},
         true);
    // Access, the comments toggle and collaboration are all marked in flight for the one site. The
    // toggle key joins the site and library names with a slash.
    context.state.setAccessInFlight({QStringLiteral("spring-launch")});
    context.state.setLibTogglesInFlight({QStringLiteral("spring-launch/comments")});
    context.state.setCollabBusy({QStringLiteral("spring-launch")});
    return new ShareSheet(context.state, QStringLiteral("spring-launch"));
}

QWidget *errors(GalleryContext &context)
{
    fill(context.state,
         SiteAccess{.mode = SiteAccessMode::team, .emails = {}, .owner = std::nullopt, .anyoneCanComment = {}});
    context.state.setAccessError(QStringLiteral("The platform host could not save the access settings: "
                                                "<b>storage is read-only</b> (try again in a minute)"));
    context.state.setCollabError(QStringLiteral("Collaboration could not be switched on"));
    return new ShareSheet(context.state, QStringLiteral("spring-launch"));
}

// So many invited people that the sheet stops at its screen's height and the middle scrolls.
QWidget *manyPeople(GalleryContext &context)
{
    QStringList emails;
    // 40 addresses, teammate-1 through teammate-40.
    for (int i = 1; i <= 40; ++i)
        emails.append(QStringLiteral("teammate-%1@team.example").arg(i));
    fill(context.state,
         SiteAccess{.mode = SiteAccessMode::restricted, .emails = emails, .owner = you, .anyoneCanComment = true},
         {QStringLiteral("comments")}, true);
    return new ShareSheet(context.state, QStringLiteral("spring-launch"));
}

QWidget *rows(GalleryContext &)
{
    auto *page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette p = page->palette();
    // The card colour is used as the page background, so the rows sit on that colour rather than
    // the default window colour.
    p.setColor(QPalette::Window, OV::card());
    page->setPalette(p);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(28, 20, 28, 20);
    column->setSpacing(4);
    column->addWidget(new SectionHeading(QStringLiteral("Section heading")));
    // An owner row with a trailing label, followed by a row that passes nullptr as its trailing
    // widget.
    column->addWidget(new PersonRow(QStringLiteral("john.smith@x.example"), true,
                                    new TextLabel(QStringLiteral("Owner"), 13, QFont::Normal, OV::Role::textTertiary)));
    column->addWidget(new PersonRow(QStringLiteral("nobody"), false, nullptr));
    // The two setting rows differ only in their last flag: false here, true for the busy row.
    column->addWidget(new SettingRow(QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("Switch on"),
                                     QStringLiteral("Its description"), true, false));
    column->addWidget(new SettingRow(QStringLiteral("person.2"), QStringLiteral("Switch busy"),
                                     QStringLiteral("Dimmed while the change is under way"), true, true));
    // One folder inside the home folder and one long path outside it, with opposite flags and
    // empty callbacks.
    column->addWidget(new LinkFolderRow(QDir::homePath() + QStringLiteral("/Sites/spring-launch"), false, [] {}));
    column->addWidget(new LinkFolderRow(QStringLiteral("/srv/www/a-folder-outside-the-home-folder/with/a/long/path/"
                                                       "that/does/not/fit/on/one/line/spring-launch"),
                                        true, [] {}));
    return page;
}

// share-rows is the only share entry with a fixed size, 620 by 420.
const GalleryRegistration registration({
    {QStringLiteral("share-team"), teamSite, {}},
    {QStringLiteral("share-restricted-people"), restrictedWithPeople, {}},
    {QStringLiteral("share-public-copied"), publicSite, {}},
    {QStringLiteral("share-in-flight"), inFlight, {}},
    {QStringLiteral("share-errors"), errors, {}},
    {QStringLiteral("share-many-people"), manyPeople, {}},
    {QStringLiteral("share-rows"), rows, QSize(620, 420)},
});

} // namespace
