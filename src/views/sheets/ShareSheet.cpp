/*
 * Shows one site's sharing in a sheet: a header, an invite field, the owner and invited people, a
 * menu for general access, a card of library, comment and collaboration switches with an offer to
 * link a folder, an error line, and a footer with copy-link and done. User actions are sent to
 * AppState as requests. The rows only change when AppState signals and refresh reads the state
 * again. Invitee and library rows are kept by key and only placed again when their order changes.
 * The site record captured at construction is used if the state stops listing the site, and the
 * sheet closes itself when a site it saw listed disappears.
 */
#include "ShareSheet.h"

#include "AppState.h"
#include "ElidedLabel.h"
#include "ErrorTexts.h"
#include "LinkFolderRow.h"
#include "OV.h"
#include "PersonRow.h"
#include "PlatformClient.h"
#include "SectionHeading.h"
#include "SettingRow.h"
#include "ShareButton.h"
#include "ShareTexts.h"
#include "Spinner.h"
#include "SubmitLineEdit.h"
#include "SymbolView.h"
#include "Symbols.h"
#include "TextLabel.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Also used in refreshErrorLine to work out the width left for the text, so both must stay the
// same.
constexpr int errorSymbolSize = 13;

// A rounded shape behind its children: an optional fill and an optional hairline inside the edge; a
// top line instead when asked (the footer).
class Backdrop : public QWidget
{
public:
    Backdrop(std::optional<OV::Role> fill, std::optional<OV::Role> stroke, double radius, QWidget *parent = nullptr)
        : QWidget(parent), m_fill(fill), m_stroke(stroke), m_radius(radius)
    {
        // Roles are turned into colours at paint time, so a repaint follows the new appearance.
        connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
                qOverload<>(&QWidget::update));
    }
    // When set, the paint draws only a 1 px line across the top, in the stroke role or the border
    // role, and ignores the fill and the radius.
    void setTopLineOnly(bool topLine) { m_topLine = topLine; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (m_topLine) {
            p.fillRect(QRect(0, 0, width(), 1), OV::color(m_stroke.value_or(OV::Role::border)));
            return;
        }
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(m_stroke ? QPen(OV::color(*m_stroke), 1) : Qt::NoPen);
        p.setBrush(m_fill ? QBrush(OV::color(*m_fill)) : Qt::NoBrush);
        // The half-pixel inset keeps the 1 px hairline inside the widget instead of half clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    }

private:
    std::optional<OV::Role> m_fill;
    std::optional<OV::Role> m_stroke;
    double m_radius;
    bool m_topLine = false;
};

// A section of the sheet: its own padding around a column.
QVBoxLayout *sectionLayout(QWidget *section, int top, int spacing)
{
    auto *layout = new QVBoxLayout(section);
    // The 28 px sides match the header and the footer. The bottom is 0, so the next section's top
    // margin sets the gap between sections.
    layout->setContentsMargins(28, top, 28, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Lays out one row per key in `order`, keeping the rows of keys still present and dropping the rest.
template <typename Row, typename Make>
QHash<QString, Row *> placeRows(QVBoxLayout *layout, const QHash<QString, Row *> &rows, const QStringList &order,
                                Make make)
{
    QHash<QString, Row *> placed;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        // Every row is taken out of the layout first, so adding them again in `order` gives the
        // new order. Example: rows {a, b} with order [b, c] delete a, reuse b and make c, and
        // return {b, c}.
        layout->removeWidget(it.value());
        if (!order.contains(it.key())) {
            // Later: its menu may be the one open right now.
            it.value()->hide();
            it.value()->deleteLater();
        }
    }
    for (const QString &key : order) {
        Row *row = rows.value(key);
        // make is called only for keys that have no row yet.
        if (!row)
            row = make(key);
        layout->addWidget(row);
        placed.insert(key, row);
    }
    return placed;
}

QString firstCharacterRaised(const QString &text)
{
    // Works on code points, so a first character that needs two UTF-16 units is uppercased as a
    // whole. head.size() is then 2, so mid skips both units. Empty text comes back unchanged.
    const QList<uint> codePoints = text.toUcs4();
    if (codePoints.isEmpty())
        return text;
    const char32_t first = codePoints.first();
    const QString head = QString::fromUcs4(&first, 1);
    return head.toUpper() + text.mid(head.size());
}

} // namespace

// m_listed records whether the site was listed when the sheet opened. A site that was never listed
// therefore does not close the sheet by staying absent.
ShareSheet::ShareSheet(AppState &state, const QString &site, QWidget *parent)
    : Sheet(sheetWidth, parent), m_state(state), m_site([&] {
          // The record as it is now is the fallback should the site leave the list.
          if (auto entry = state.existingSite(site))
              return *entry;
          SiteInfo named;
          named.name = site;
          return named;
      }()),
      m_listed(state.existingSite(site).has_value())
{
    setObjectName(QStringLiteral("shareSheet"));
    setWindowTitle(ShareTexts::title(OV::shownText(m_site.name)));
    // The sections lie on a body of the sheet's exact width, so the layout cannot narrow or widen the
    // sheet to its content.
    contentLayout()->setContentsMargins(0, 0, 0, 0);
    contentLayout()->setSpacing(0);
    auto *body = new QWidget(this);
    body->setFixedWidth(sheetWidth);
    contentLayout()->addWidget(body);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The build order matters: each build call creates members that later steps use, such as
    // m_doneButton for setPrimaryButton and every widget read by refresh.
    column->addWidget(buildHeader());
    // Between the header and the footer, which stay: scrolls once the sheet is as tall as its screen
    // allows (many invited people).
    auto *middle = new QWidget;
    auto *middleColumn = new QVBoxLayout(middle);
    middleColumn->setContentsMargins(0, 0, 0, 0);
    middleColumn->setSpacing(0);
    middleColumn->addWidget(buildInviteField());
    middleColumn->addWidget(buildPeople());
    middleColumn->addWidget(buildGeneralAccess());
    middleColumn->addWidget(buildWorkingTogether());
    middleColumn->addWidget(buildErrorLine());
    m_scrollArea = new SheetScrollArea(middle, body);
    m_scrollArea->setObjectName(QStringLiteral("scrollArea"));
    column->addWidget(m_scrollArea);
    column->addWidget(buildFooter());
    setPrimaryButton(m_doneButton);

    // A change to the site list goes through followSiteList, which may close the sheet before
    // refreshing it.
    connect(&m_state, &AppState::sitesChanged, this, &ShareSheet::followSiteList);
    for (const auto signal :
         {&AppState::identityChanged, &AppState::accessInFlightChanged, &AppState::libsChanged,
          &AppState::libTogglesInFlightChanged, &AppState::collabBusyChanged, &AppState::accessErrorChanged,
          &AppState::libToggleErrorChanged, &AppState::collabErrorChanged})
        connect(&m_state, signal, this, &ShareSheet::refresh);
    // The link offer reads the configuration file: only when what it depends on may have changed.
    connect(&m_state, &AppState::collabBusyChanged, this, &ShareSheet::refreshLinkOffer);
    connect(&m_state, &AppState::collabStatesChanged, this, &ShareSheet::refreshLinkOffer);
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this, [this] {
        // Passing true rebuilds the check mark even where it is already shown, because its colour
        // depends on the appearance.
        refreshModeMenu(access().mode, true);
        update();
    });
    refresh();
    refreshLinkOffer();
    // Focus starts in the invite field, so the user can type an address at once.
    m_inviteField->setFocus();
}

SiteInfo ShareSheet::currentSite() const
{
    // Uses the state's live record and falls back to the copy captured at construction.
    return m_state.existingSite(m_site.name).value_or(m_site);
}

SiteAccess ShareSheet::access() const
{
    // A site with no access record is shown with the team default.
    return currentSite().access.value_or(SiteAccess::teamDefault());
}

QString ShareSheet::normalisedAddress(const QString &typed)
{
    // Spaces and tabs only: a line break is part of what was typed.
    qsizetype begin = 0;
    qsizetype end = typed.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(typed.at(begin)))
        ++begin;
    while (end > begin && blank(typed.at(end - 1)))
        --end;
    return typed.mid(begin, end - begin).toLower();
}

bool ShareSheet::canInvite(const QString &typed, const SiteAccess &access)
{
    const QString address = normalisedAddress(typed);
    // Needs an '@' and an address that is neither already invited nor the owner, all compared in
    // normalised form. For example, "bob" fails, and so does the owner typing their own address.
    return address.contains(u'@') && !access.emails.contains(address) && access.owner != address;
}

// ---- Actions ----

void ShareSheet::invite()
{
    // One snapshot both decides whether to invite and supplies the list the change is based on.
    const SiteAccess shown = access();
    if (!canInvite(m_inviteField->text(), shown))
        return;
    const QString address = normalisedAddress(m_inviteField->text());
    // Clearing emits textChanged, which hides the Add button through refreshAddButton.
    m_inviteField->clear();
    // Queued in the state per site, so a second change before this one's answer builds on it.
    m_state.changeInvited(m_site.name, {AppState::InvitedChange::Kind::add, address}, shown.emails);
}

void ShareSheet::remove(const QString &email)
{
    // Sends the current list as the base, in the same way that invite does.
    m_state.changeInvited(m_site.name, {AppState::InvitedChange::Kind::remove, email}, access().emails);
}

void ShareSheet::chooseMode(SiteAccessMode mode)
{
    // Choosing the mode already shown sends nothing.
    if (mode == access().mode)
        return;
    m_state.setAccess(m_site.name, mode, std::nullopt, std::nullopt);
}

void ShareSheet::copyLink()
{
    // Copies the URL from the record captured when the sheet opened.
    QGuiApplication::clipboard()->setText(m_site.url, QClipboard::Clipboard);
    m_copied = true;
    refreshCopyButton();
    // Each click has its own reset; the first to end turns the label back.
    auto *reset = new QTimer(this);
    reset->setObjectName(QStringLiteral("copiedReset"));
    reset->setSingleShot(true);
    connect(reset, &QTimer::timeout, this, [this, reset] {
        m_copied = false;
        refreshCopyButton();
        reset->deleteLater();
    });
    reset->start(copiedDuration);
}

// ---- Sections ----

QWidget *ShareSheet::buildHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(28, 24, 28, 24);
    auto *title = new ElidedLabel(ShareTexts::title(m_site.name), Qt::ElideRight, header);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(OV::font(20, QFont::DemiBold));
    // The ignored horizontal policy stops a long site name from widening the header; the label
    // shortens it with an ellipsis instead.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    row->addWidget(title, 1);
    m_closeButton = new ShareButton({}, header);
    m_closeButton->setObjectName(QStringLiteral("close"));
    m_closeButton->setSymbol(QStringLiteral("xmark"), 14);
    m_closeButton->setColors(OV::Role::textSecondary, OV::Role::surfaceSubtle);
    m_closeButton->setFixedSize(30, 30);
    // A radius of half the 30 px side makes the button a circle.
    m_closeButton->setRadius(15);
    row->addWidget(m_closeButton, 0, Qt::AlignVCenter);
    connect(m_closeButton, &QPushButton::clicked, this, &ShareSheet::reject);
    return header;
}

QWidget *ShareSheet::buildInviteField()
{
    auto *section = new QWidget(this);
    auto *outer = new QVBoxLayout(section);
    outer->setContentsMargins(28, 0, 28, 0);
    // A stroke with no fill gives the field its outline.
    auto *box = new Backdrop(std::nullopt, OV::Role::borderStrong, 10, section);
    box->setFixedHeight(46);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(10);
    row->addWidget(new SymbolView(QStringLiteral("person.badge.plus"), 17, OV::Role::textTertiary, box));

    m_inviteField = new SubmitLineEdit(box);
    m_inviteField->setObjectName(QStringLiteral("inviteField"));
    m_inviteField->setFrame(false);
    m_inviteField->setPlaceholderText(ShareTexts::invitePlaceholder);
    m_inviteField->setFont(OV::font(14));
    // A transparent base lets the outline's background show through. Connecting with the field as
    // context ties the recolouring to the field's lifetime.
    const auto recolour = [this] {
        QPalette p = m_inviteField->palette();
        p.setColor(QPalette::Base, Qt::transparent);
        p.setColor(QPalette::Text, OV::textPrimary());
        p.setColor(QPalette::PlaceholderText, OV::textTertiary());
        m_inviteField->setPalette(p);
    };
    recolour();
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, m_inviteField, recolour);
    row->addWidget(m_inviteField, 1);

    m_addButton = new ShareButton(ShareTexts::add, box);
    m_addButton->setObjectName(QStringLiteral("add"));
    m_addButton->setColors(OV::Role::accentDark);
    m_addButton->setPixelFont(12.5, QFont::Medium);
    m_addButton->setPadding(4, 4);
    row->addWidget(m_addButton);
    outer->addWidget(box);

    connect(m_inviteField, &QLineEdit::textChanged, this, &ShareSheet::refreshAddButton);
    connect(m_addButton, &QPushButton::clicked, this, &ShareSheet::invite);
    // Return in the field invites and is kept from "Done"; in an empty field it is "Done" after all.
    connect(m_inviteField, &SubmitLineEdit::submitted, this, [this] {
        if (m_inviteField->text().isEmpty())
            m_doneButton->click();
        else
            invite();
    });
    return section;
}

QWidget *ShareSheet::buildPeople()
{
    auto *section = new QWidget(this);
    QVBoxLayout *column = sectionLayout(section, 20, 4);
    column->addWidget(new SectionHeading(ShareTexts::peopleHeading, section));

    m_ownerRole = new TextLabel(ShareTexts::owner, 13, QFont::Normal, OV::Role::textTertiary);
    // Starts empty; refreshPeople fills in the owner or hides the row.
    m_ownerRow = new PersonRow({}, false, m_ownerRole, section);
    m_ownerRow->setObjectName(QStringLiteral("owner"));
    column->addWidget(m_ownerRow);

    auto *invitees = new QWidget(section);
    m_inviteeLayout = new QVBoxLayout(invitees);
    m_inviteeLayout->setContentsMargins(0, 0, 0, 0);
    m_inviteeLayout->setSpacing(4);
    // Stays hidden until the first invitee arrives; refreshPeople toggles it.
    invitees->setVisible(false);
    column->addWidget(invitees);

    m_onlyInvitedHint =
        new TextLabel(ShareTexts::onlyInvitedHint, 12.5, QFont::Normal, OV::Role::textTertiary, section);
    m_onlyInvitedHint->setContentsMargins(0, 8, 0, 8);
    column->addWidget(m_onlyInvitedHint);
    m_invitedMatterHint =
        new TextLabel(ShareTexts::invitedMatterHint, 11.5, QFont::Normal, OV::Role::textTertiary, section);
    m_invitedMatterHint->setContentsMargins(0, 2, 0, 0);
    column->addWidget(m_invitedMatterHint);
    return section;
}

PersonRow *ShareSheet::makeInviteeRow(const QString &email)
{
    auto *menuButton = new ShareButton(ShareTexts::viewer);
    menuButton->setObjectName(QStringLiteral("viewerMenu"));
    menuButton->setColors(OV::Role::textPrimary, OV::Role::surfaceSubtle);
    menuButton->setPixelFont(13, QFont::Normal);
    menuButton->setSymbol(QStringLiteral("chevron.down"), 11, true);
    menuButton->setSymbolRole(OV::Role::textSecondary);
    menuButton->setSpacing(5);
    menuButton->setPadding(10, 6);
    menuButton->setRadius(7);
    // The menu is parented to its button.
    auto *menu = new QMenu(menuButton);
    QAction *removeAction = menu->addAction(ShareTexts::removeAccess);
    removeAction->setObjectName(QStringLiteral("removeAccess"));
    // The one item is destructive: drawn in the danger colour.
    const auto recolour = [menu] {
        QPalette p = menu->palette();
        p.setColor(QPalette::Text, OV::danger());
        p.setColor(QPalette::WindowText, OV::danger());
        p.setColor(QPalette::ButtonText, OV::danger());
        menu->setPalette(p);
    };
    recolour();
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, menu, recolour);
    menuButton->setMenu(menu);
    auto *row = new PersonRow(email, isYou(email), menuButton);
    // The row's address is read when the action fires.
    connect(removeAction, &QAction::triggered, this, [this, row] { remove(row->email()); });
    return row;
}

QWidget *ShareSheet::buildGeneralAccess()
{
    auto *section = new QWidget(this);
    QVBoxLayout *column = sectionLayout(section, 22, 10);
    column->addWidget(new SectionHeading(ShareTexts::generalAccessHeading, section));

    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    auto *circle = new Backdrop(OV::Role::accentSoft, std::nullopt, 18, section);
    circle->setFixedSize(36, 36);
    auto *circleLayout = new QHBoxLayout(circle);
    circleLayout->setContentsMargins(0, 0, 0, 0);
    m_modeSymbol = new SymbolView({}, 18, OV::Role::accentDark, circle);
    circleLayout->addWidget(m_modeSymbol, 0, Qt::AlignCenter);
    row->addWidget(circle, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_modeButton = new ShareButton({}, section);
    m_modeButton->setObjectName(QStringLiteral("modeMenu"));
    m_modeButton->setColors(OV::Role::textPrimary);
    m_modeButton->setPixelFont(14, QFont::Medium);
    m_modeButton->setSymbol(QStringLiteral("chevron.down"), 12, true);
    m_modeButton->setSymbolRole(OV::Role::textSecondary);
    m_modeButton->setSpacing(5);
    m_modeMenu = new QMenu(m_modeButton);
    // refreshModeMenu pairs actions to modes by index, so this order must match the list there.
    for (const SiteAccessMode mode : {SiteAccessMode::team, SiteAccessMode::restricted, SiteAccessMode::public_}) {
        QAction *action = m_modeMenu->addAction(ShareTexts::modeTitle(mode));
        connect(action, &QAction::triggered, this, [this, mode] { chooseMode(mode); });
        m_modeActions.append(action);
    }
    m_modeButton->setMenu(m_modeMenu);
    texts->addWidget(m_modeButton, 0, Qt::AlignLeft);
    m_modeExplanation = new TextLabel({}, 12.5, QFont::Normal, OV::Role::textSecondary, section);
    texts->addWidget(m_modeExplanation);
    row->addLayout(texts, 1);

    // Shown while a change to this site's access is in flight.
    m_spinner = new Spinner(Spinner::mini, section);
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    column->addLayout(row);
    return section;
}

QWidget *ShareSheet::buildWorkingTogether()
{
    auto *section = new QWidget(this);
    QVBoxLayout *column = sectionLayout(section, 22, 10);
    column->addWidget(new SectionHeading(ShareTexts::workingTogetherHeading, section));

    auto *card = new Backdrop(OV::Role::surfaceSubtle, OV::Role::border, 10, section);
    card->setObjectName(QStringLiteral("workingTogether"));
    auto *rows = new QVBoxLayout(card);
    rows->setContentsMargins(16, 4, 16, 4);
    rows->setSpacing(0);
    auto *libs = new QWidget(card);
    m_libLayout = new QVBoxLayout(libs);
    m_libLayout->setContentsMargins(0, 0, 0, 0);
    m_libLayout->setSpacing(0);
    rows->addWidget(libs);

    m_commentsRow = new SettingRow(QStringLiteral("bubble.left.and.bubble.right"), ShareTexts::commentsTitle,
                                   ShareTexts::commentsDescription, false, false, card);
    m_commentsRow->setObjectName(QStringLiteral("comments"));
    connect(m_commentsRow, &SettingRow::flipRequested, this,
            [this](bool on) { m_state.setAccess(m_site.name, std::nullopt, std::nullopt, on); });
    rows->addWidget(m_commentsRow);

    m_collabRow = new SettingRow(QStringLiteral("person.2"), ShareTexts::collabTitle, ShareTexts::collabDescription,
                                 false, false, card);
    m_collabRow->setObjectName(QStringLiteral("collaboration"));
    connect(m_collabRow, &SettingRow::flipRequested, this, [this](bool on) { m_state.setCollab(on, m_site.name); });
    rows->addWidget(m_collabRow);

    // Hidden until refreshLinkOffer finds a folder to offer.
    m_linkRow = new LinkFolderRow(
        {}, false, [this] { m_state.linkFolder(m_site.name); }, card);
    m_linkRow->setObjectName(QStringLiteral("linkFolder"));
    m_linkRow->hide();
    rows->addWidget(m_linkRow);
    column->addWidget(card);
    return section;
}

SettingRow *ShareSheet::makeLibRow(const QString &name)
{
    // Created without a title or description; refreshWorkingTogether sets them from the library's
    // manifest.
    auto *row = new SettingRow(libSymbol(name), {}, {}, false, false);
    row->setObjectName(QStringLiteral("lib:") + name);
    connect(row, &SettingRow::flipRequested, this, [this, name](bool on) { m_state.setLib(name, on, m_site.name); });
    return row;
}

QWidget *ShareSheet::buildErrorLine()
{
    m_errorLine = new QWidget(this);
    m_errorLine->setObjectName(QStringLiteral("errorLine"));
    auto *row = new QHBoxLayout(m_errorLine);
    row->setContentsMargins(28, 10, 28, 0);
    row->setSpacing(6);
    row->addWidget(
        new SymbolView(QStringLiteral("exclamationmark.triangle"), errorSymbolSize, OV::Role::warning, m_errorLine), 0,
        Qt::AlignTop);
    m_errorText = new TextLabel({}, 11, QFont::Normal, OV::Role::warning, m_errorLine);
    ErrorTexts::mark(m_errorText);
    m_errorText->setWordWrap(true);
    row->addWidget(m_errorText, 1);
    return m_errorLine;
}

QWidget *ShareSheet::buildFooter()
{
    auto *section = new QWidget(this);
    auto *outer = new QVBoxLayout(section);
    outer->setContentsMargins(0, 22, 0, 0);
    auto *footer = new Backdrop(std::nullopt, OV::Role::border, 0, section);
    // The footer shows only a line along its top edge.
    footer->setTopLineOnly(true);
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(28, 18, 28, 18);

    m_copyButton = new ShareButton({}, footer);
    m_copyButton->setObjectName(QStringLiteral("copyLink"));
    m_copyButton->setColors(OV::Role::accentDark, OV::Role::card, OV::Role::borderStrong);
    m_copyButton->setPixelFont(14, QFont::Medium);
    m_copyButton->setPadding(16, 10);
    m_copyButton->setRadius(10);
    m_copyButton->setSpacing(8);
    // Sets the first symbol and label before any copy has happened.
    refreshCopyButton();
    connect(m_copyButton, &QPushButton::clicked, this, &ShareSheet::copyLink);
    row->addWidget(m_copyButton);
    row->addStretch(1);

    m_doneButton = new ShareButton(ShareTexts::done, footer);
    m_doneButton->setObjectName(QStringLiteral("done"));
    m_doneButton->setColors(OV::Role::white, OV::Role::accent);
    m_doneButton->setPixelFont(14, QFont::DemiBold);
    m_doneButton->setPadding(26, 10);
    m_doneButton->setRadius(10);
    connect(m_doneButton, &QPushButton::clicked, this, &ShareSheet::accept);
    row->addWidget(m_doneButton);
    outer->addWidget(footer);
    return section;
}

// ---- Following the state ----

void ShareSheet::followSiteList()
{
    // Deleted elsewhere (or the team's data went away): nothing is left to share.
    const bool listed = m_state.existingSite(m_site.name).has_value();
    // Example: a site listed when the sheet opened and now gone closes the sheet. A site never
    // listed and still absent just refreshes.
    if (m_listed && !listed) {
        m_listed = false;
        reject();
        return;
    }
    m_listed = listed;
    refresh();
    refreshLinkOffer();
}

void ShareSheet::refresh()
{
    // All sections read one snapshot, so they agree with each other.
    const SiteInfo current = currentSite();
    const SiteAccess shown = current.access.value_or(SiteAccess::teamDefault());
    refreshPeople(shown);
    refreshGeneralAccess(shown);
    refreshWorkingTogether(current, shown);
    refreshErrorLine();
    refreshAddButton();
}

bool ShareSheet::isYou(const QString &email) const
{
    // False when no identity is known. The comparison is exact.
    return m_state.identity() && m_state.identity()->email == email;
}

void ShareSheet::refreshPeople(const SiteAccess &shown)
{
    if (shown.owner) {
        m_ownerRow->setEmail(*shown.owner);
        m_ownerRow->setIsYou(isYou(*shown.owner));
    }
    m_ownerRow->setVisible(shown.owner.has_value());

    // Rows are kept by address; only a changed list touches the layout.
    QStringList order;
    // Removes duplicates and keeps the first occurrence, since rows are kept one per address.
    for (const QString &email : shown.emails) {
        if (!order.contains(email))
            order.append(email);
    }
    if (order != m_inviteeOrder) {
        m_inviteeRows = placeRows(m_inviteeLayout, m_inviteeRows, order,
                                  [this](const QString &email) { return makeInviteeRow(email); });
        m_inviteeOrder = order;
        // An empty list takes no room (not even the column's spacing).
        m_inviteeLayout->parentWidget()->setVisible(!order.isEmpty());
    }
    // Runs on every refresh, because the identity can change while the list stays the same.
    for (auto it = m_inviteeRows.cbegin(); it != m_inviteeRows.cend(); ++it)
        it.value()->setIsYou(isYou(it.key()));

    // The first hint shows only with no owner and no invitees. The second shows when there are
    // invitees and the mode is not restricted.
    m_onlyInvitedHint->setVisible(!shown.owner && shown.emails.isEmpty());
    m_invitedMatterHint->setVisible(!shown.emails.isEmpty() && shown.mode != SiteAccessMode::restricted);
}

QList<PersonRow *> ShareSheet::inviteeRows() const
{
    QList<PersonRow *> rows;
    // Returns rows in their order on screen.
    for (const QString &email : m_inviteeOrder)
        rows.append(m_inviteeRows.value(email));
    return rows;
}

void ShareSheet::refreshGeneralAccess(const SiteAccess &shown)
{
    m_modeSymbol->setSymbol(ShareTexts::modeSymbol(shown.mode));
    m_modeButton->setText(ShareTexts::modeTitle(shown.mode));
    // The button's sizeHint depends on its text, so the layout has to ask again.
    m_modeButton->updateGeometry();
    m_modeExplanation->setTextIfChanged(ShareTexts::modeExplanation(shown.mode));
    refreshModeMenu(shown.mode, false);
    m_spinner->setVisible(m_state.accessInFlight().contains(m_site.name));
}

void ShareSheet::refreshModeMenu(SiteAccessMode mode, bool recolour)
{
    // The current mode's item carries a check mark; the others no icon at all.
    const QList<SiteAccessMode> modes{SiteAccessMode::team, SiteAccessMode::restricted, SiteAccessMode::public_};
    for (int i = 0; i < m_modeActions.size(); ++i) {
        QAction *action = m_modeActions.at(i);
        const bool current = modes.at(i) == mode;
        // Skips an action whose icon already matches whether it is the current mode, unless a
        // recolour forces a rebuild. Example: moving from team to public clears team's icon and
        // sets one on public, while restricted is left alone.
        if (!recolour && current == !action->icon().isNull())
            continue;
        action->setIcon(current ? Symbols::icon(QStringLiteral("checkmark"), OV::textPrimary(), 16) : QIcon());
    }
}

void ShareSheet::refreshWorkingTogether(const SiteInfo &current, const SiteAccess &shown)
{
    QStringList names;
    for (const LibInfo &lib : m_state.libs())
        names.append(lib.name);
    if (names != m_libOrder) {
        m_libRows = placeRows(m_libLayout, m_libRows, names, [this](const QString &name) { return makeLibRow(name); });
        m_libOrder = names;
    }
    // A site with no library list counts as using none.
    const QStringList used = current.libs.value_or(QStringList());
    for (const LibInfo &lib : m_state.libs()) {
        SettingRow *row = m_libRows.value(lib.name);
        if (!row)
            continue;
        row->setTitle(libTitle(lib.manifest.name));
        row->setDescription(lib.manifest.description);
        row->setIsOn(used.contains(lib.name));
        // Libraries in flight are keyed as "site/library".
        row->setBusy(m_state.libTogglesInFlight().contains(m_site.name + u'/' + lib.name));
    }

    m_commentsRow->setIsOn(shown.anyoneCanComment.value_or(false));
    m_commentsRow->setBusy(m_state.accessInFlight().contains(m_site.name));
    const bool collabBusy = m_state.collabBusy().contains(m_site.name);
    // Collaboration shows as on only when the record exists and is enabled.
    m_collabRow->setIsOn(current.collab && current.collab->enabled);
    m_collabRow->setBusy(collabBusy);
    // The link row is busy whenever collaboration is busy.
    m_linkRow->setBusy(collabBusy);
}

QList<SettingRow *> ShareSheet::libRows() const
{
    QList<SettingRow *> rows;
    for (const QString &name : m_libOrder)
        rows.append(m_libRows.value(name));
    return rows;
}

void ShareSheet::refreshLinkOffer()
{
    // linkOffer reads the configuration file, so this runs only on the few signals that may change
    // the result.
    const std::optional<QString> offer = linkOffer();
    if (offer)
        m_linkRow->setPath(*offer);
    m_linkRow->setVisible(offer.has_value());
}

void ShareSheet::refreshErrorLine()
{
    std::optional<QString> shown;
    // The first non-empty error wins, checked in order: access, then libraries, then
    // collaboration.
    for (const std::optional<QString> &error :
         {m_state.accessError(), m_state.libToggleError(), m_state.collabError()}) {
        if (error && !error->isEmpty()) {
            shown = error;
            break;
        }
    }
    // The text and height are reset only when the message changes.
    if (m_errorText->text() != shown.value_or(QString())) {
        m_errorText->setText(shown.value_or(QString()));
        // A long message wraps: its height is fixed for the width it has, which the sheet's own
        // sizing would not ask for.
        const QMargins margins = m_errorLine->layout()->contentsMargins();
        // The width is the sheet width less 28 + 28 margins, the 13 px symbol and the 6 px
        // spacing.
        const int width =
            sheetWidth - margins.left() - margins.right() - errorSymbolSize - m_errorLine->layout()->spacing();
        m_errorText->setFixedHeight(m_errorText->heightForWidth(width));
    }
    // An empty error string counts as no error, so the line is hidden.
    m_errorLine->setVisible(shown.has_value());
}

void ShareSheet::refreshAddButton()
{
    m_addButton->setVisible(canInvite(m_inviteField->text(), access()));
}

void ShareSheet::refreshCopyButton()
{
    // Shows the check mark and the "copied" label while a reset timer is pending.
    m_copyButton->setSymbol(m_copied ? QStringLiteral("checkmark") : QStringLiteral("link"), 14);
    m_copyButton->setText(m_copied ? ShareTexts::copied : ShareTexts::copyLink);
    m_copyButton->updateGeometry();
}

std::optional<QString> ShareSheet::linkOffer() const
{
    const SiteInfo current = currentSite();
    // Offers a folder only when collaboration is enabled, the folder map has this site, and the
    // site is not yet linked.
    if (!current.collab || !current.collab->enabled)
        return std::nullopt;
    const QMap<QString, QString> folders = PlatformClient::folderMap();
    const auto folder = folders.constFind(m_site.name);
    if (folder == folders.cend() || m_state.isFolderLinked(m_site.name))
        return std::nullopt;
    return *folder;
}

QString ShareSheet::libSymbol(const QString &name)
{
    // Matches on case-insensitive substrings, with "comment" checked first. For example,
    // "cursor-comments" gets bubble.left.
    const QString lower = name.toLower();
    if (lower.contains(QLatin1String("comment")))
        return QStringLiteral("bubble.left");
    if (lower.contains(QLatin1String("cursor")) || lower.contains(QLatin1String("presence")))
        return QStringLiteral("cursorarrow.motionlines");
    return QStringLiteral("puzzlepiece.extension");
}

QString ShareSheet::libTitle(const QString &manifestName)
{
    // Example: "lib-live-cursors" becomes "live cursors" and then "Live cursors".
    QString title = manifestName;
    if (title.startsWith(QLatin1String("lib-")))
        title.remove(0, 4);
    title.replace(u'-', u' ');
    return firstCharacterRaised(title);
}

// ---- Painting and showing ----

void ShareSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The whole sheet is filled with the card colour before its children paint.
    p.fillRect(rect(), OV::card());
}

void ShareSheet::showEvent(QShowEvent *event)
{
    // The folder state is read again each time the sheet is shown, since it may have changed while
    // the sheet was hidden.
    refreshLinkOffer();
    Sheet::showEvent(event);
}
