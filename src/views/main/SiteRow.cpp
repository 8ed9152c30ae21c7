/*
 * Builds one row of the site table and keeps it current: a letter tile, name and address, an
 * updated cell, a sharing cell, and action buttons shown only while hovered. The updated cell is a
 * stacked layout that switches between busy text, the collaboration chip, the relative time and a
 * no-deploys label. The constructor and setSite call rebuildSiteCells for the site's own data and
 * then refreshState, which AppState's change signals also rerun, so the updated cell and hover
 * buttons follow operations in flight and collaboration states. The menu and logs popup are held
 * through QPointer; while either exists the row counts as pinned, and pinnedChanged is emitted
 * when one opens or is destroyed. The time text is renewed by the shared RelativeTimeTicker only
 * while the row is visible.
 */
#include "SiteRow.h"

#include "AppState.h"
#include "AvatarStack.h"
#include "Button.h"
#include "CollabChip.h"
#include "CollabEngine.h"
#include "ElidedLabel.h"
#include "Format.h"
#include "ListTexts.h"
#include "LogsPopover.h"
#include "OV.h"
#include "PlatformClient.h"
#include "RelativeTimeTicker.h"
#include "Spinner.h"
#include "SymbolView.h"
#include "Symbols.h"
#include "TextLabel.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// Fixed column widths and spacings in pixels; the trailing area built below is sharingWidth +
// cellSpacing + actionsWidth = 140 + 16 + 200 = 356 px wide.
constexpr int updatedWidth = 160;
constexpr int sharingWidth = 140;
constexpr int actionsWidth = 200;
constexpr int cellSpacing = 16;
constexpr int actionSpacing = 8;
constexpr int lastRowRadius = 11; // inside the card's 1 px border of radius 12

// Returns the first character upper-cased, or an empty string for empty text. When the first
// UTF-16 unit is a high surrogate followed by another unit, it takes two units, so a character
// outside the Basic Multilingual Plane is not cut in half; "site" gives "S".
QString firstCharacter(const QString &text)
{
    if (text.isEmpty())
        return {};
    const int length = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(length).toUpper();
}

// The letter tile: the name's first character on its seed tint.
class Favicon : public QWidget
{
public:
    // The tile is always 32 by 32 px, so the name column's layout never resizes it.
    explicit Favicon(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(32, 32); }
    // Repaints only when the name really changes, so a row given the same site again costs no
    // paint.
    void setName(const QString &name)
    {
        if (m_name == name)
            return;
        m_name = name;
        update();
    }

protected:
    // The colours come from OV::seedTint of the raw name, while the letter comes from
    // OV::shownText of it, drawn centred on a square rounded by 8 px.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const OV::Tint tint = OV::seedTint(m_name);
        p.setPen(Qt::NoPen);
        p.setBrush(tint.bg);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        p.setPen(tint.fg);
        p.setFont(OV::font(15, QFont::DemiBold));
        p.drawText(rect(), Qt::AlignCenter, firstCharacter(OV::shownText(m_name)));
    }

private:
    QString m_name;
};

// A button without chrome around another widget (the collaboration chip).
class PlainButton : public QAbstractButton
{
public:
    // The content is made transparent for mouse events so presses fall through to this button and
    // produce clicked. No focus policy keeps keyboard focus off the row.
    explicit PlainButton(QWidget *content, QWidget *parent = nullptr) : QAbstractButton(parent), m_content(content)
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        content->setAttribute(Qt::WA_TransparentForMouseEvents);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    // The hint follows the content, so the chip page's layout gives the button exactly the chip's
    // size.
    QSize sizeHint() const override { return m_content->sizeHint(); }

protected:
    // Paints nothing of its own: only the wrapped content is seen.
    void paintEvent(QPaintEvent *) override {}

private:
    QWidget *m_content;
};

// The "…" button: the symbol alone, on a bordered card while the row is hovered.
class MoreButton : public QAbstractButton
{
public:
    explicit MoreButton(QWidget *parent = nullptr) : QAbstractButton(parent)
    {
        setFixedSize(26, 26);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    // The row's hover decides the bordered look, not the button's own hover, so the card appears
    // as soon as the pointer is anywhere on the row; it repaints only on change.
    void setRowHovered(bool hovered)
    {
        if (m_rowHovered == hovered)
            return;
        m_rowHovered = hovered;
        update();
    }

protected:
    // The border rect is inset by half a pixel so the 1 px antialiased stroke lands on whole
    // pixels. The 16 px ellipsis is centred, at (26 − 16) / 2 = 5 px from each edge.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_rowHovered) {
            p.setPen(QPen(OV::borderStrong(), 1));
            p.setBrush(OV::card());
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        }
        const QColor colour = m_rowHovered ? OV::textPrimary() : OV::textTertiary();
        const int size = 16;
        p.drawPixmap((width() - size) / 2, (height() - size) / 2,
                     Symbols::pixmap(QStringLiteral("ellipsis"), colour, size, devicePixelRatioF()));
    }

private:
    bool m_rowHovered = false;
};

// Every hover action button starts hidden; refreshHoverControls shows it only while the row is
// hovered. All share a 12.5 px medium font, a 27 px height and no keyboard focus.
Button *rowButton(const QString &title, Button::Kind kind)
{
    auto *button = new Button(title, kind);
    button->setPixelSize(12.5, QFont::Medium);
    button->setButtonHeight(27);
    button->setFocusPolicy(Qt::NoFocus);
    button->hide();
    return button;
}

} // namespace

// Delegates with an empty SiteInfo; setSite gives the row its real site later.
SiteRow::SiteRow(AppState &state, QWidget *parent) : SiteRow(state, SiteInfo(), parent)
{}

SiteRow::SiteRow(AppState &state, const SiteInfo &site, QWidget *parent)
    : QWidget(parent), m_state(state), m_site(site), m_favicon(new Favicon), m_name(new ElidedLabel),
      m_address(new ElidedLabel({}, Qt::ElideMiddle)), m_updatedCell(new QWidget), m_busy(new QWidget),
      m_spinner(new Spinner(Spinner::mini)), m_busyText(new TextLabel({}, 13, QFont::Normal, OV::Role::textSecondary)),
      m_chip(new CollabChip(state, site.name)), m_time(new ElidedLabel),
      m_noDeploys(new ElidedLabel(ListTexts::noDeploysYet())), m_avatars(new AvatarStack), m_sharingLabel(new QWidget),
      m_globe(new SymbolView(QStringLiteral("globe"), 11, OV::Role::textTertiary)),
      m_sharingText(new TextLabel({}, 13, QFont::Normal, OV::Role::textSecondary)),
      m_collabButton(rowButton({}, Button::Kind::secondary)),
      m_openButton(rowButton(ListTexts::open(), Button::Kind::secondary)),
      m_shareButton(rowButton(ListTexts::share(), Button::Kind::primary)), m_moreButton(new MoreButton)
{
    setFixedHeight(rowHeight);
    setAttribute(Qt::WA_Hover);
    // Right-clicks are routed to customContextMenuRequested, which opens the same menu as the "…"
    // button.
    setContextMenuPolicy(Qt::CustomContextMenu);
    // Made here rather than in the initializer list because m_chipButton is declared before
    // m_chip, and members are initialised in declaration order, so m_chip would not exist yet
    // there.
    m_chipButton = new PlainButton(m_chip);

    // Name cell: tile, then name over address.
    m_name->setFont(OV::font(14, QFont::Medium));
    m_name->setRole(OV::Role::textPrimary);
    m_address->setFont(OV::font(12));
    m_address->setRole(OV::Role::textSecondary);
    auto *nameCell = new QHBoxLayout;
    nameCell->setSpacing(12);
    nameCell->addWidget(m_favicon);
    auto *nameLines = new QVBoxLayout;
    nameLines->setSpacing(2);
    nameLines->addStretch();
    nameLines->addWidget(m_name);
    nameLines->addWidget(m_address);
    nameLines->addStretch();
    // Stretch factor 1 gives the name and address the width left over once the fixed cells are
    // placed.
    nameCell->addLayout(nameLines, 1);

    // Updated cell: one of busy, chip, time, nothing yet.
    m_updatedCell->setFixedWidth(updatedWidth);
    auto *busyLayout = new QHBoxLayout(m_busy);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    busyLayout->setSpacing(7);
    busyLayout->addWidget(m_spinner);
    busyLayout->addWidget(m_busyText);
    busyLayout->addStretch();
    auto *chipPage = new QWidget;
    auto *chipLayout = new QHBoxLayout(chipPage);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->addWidget(m_chipButton);
    chipLayout->addStretch();
    m_time->setFont(OV::font(13));
    m_noDeploys->setFont(OV::font(13));
    m_noDeploys->setRole(OV::Role::textTertiary);
    // The order of pages matters: updatedCell() maps index 0 to busy, 1 to the chip page, 2 to
    // time and 3 to no deploys, and refreshState selects the chip page by index 1.
    auto *stack = new QStackedLayout(m_updatedCell);
    stack->addWidget(m_busy);
    stack->addWidget(chipPage);
    stack->addWidget(m_time);
    stack->addWidget(m_noDeploys);

    // Sharing cell: the people, or a label.
    auto *sharingCell = new QWidget;
    sharingCell->setFixedWidth(sharingWidth);
    // Kept so refreshHoverControls can hide the whole sharing cell when the buttons need its
    // space.
    m_sharingCell = sharingCell;
    auto *sharingLabelLayout = new QHBoxLayout(m_sharingLabel);
    sharingLabelLayout->setContentsMargins(0, 0, 0, 0);
    sharingLabelLayout->setSpacing(6);
    sharingLabelLayout->addWidget(m_globe);
    sharingLabelLayout->addWidget(m_sharingText);
    sharingLabelLayout->addStretch();
    auto *sharingLayout = new QHBoxLayout(sharingCell);
    sharingLayout->setContentsMargins(0, 0, 0, 0);
    sharingLayout->addWidget(m_avatars);
    sharingLayout->addWidget(m_sharingLabel);
    sharingLayout->addStretch();

    // The sharing and actions cells share one trailing area, so the hover buttons may reach into the
    // sharing column when they need more than their 200 px.
    auto *trailing = new QWidget;
    trailing->setFixedWidth(sharingWidth + cellSpacing + actionsWidth);
    auto *trailingLayout = new QHBoxLayout(trailing);
    trailingLayout->setContentsMargins(0, 0, 0, 0);
    trailingLayout->setSpacing(actionSpacing);
    trailingLayout->addWidget(sharingCell);
    // This stretch pushes the buttons to the right edge, leaving the sharing cell on the left.
    trailingLayout->addStretch();
    m_shareButton->setSymbol(QStringLiteral("person.badge.plus"));
    for (QWidget *w : {static_cast<QWidget *>(m_collabButton), static_cast<QWidget *>(m_openButton),
                       static_cast<QWidget *>(m_shareButton), static_cast<QWidget *>(m_moreButton)})
        trailingLayout->addWidget(w);

    auto *row = new QHBoxLayout(this);
    // 20 px left and right margins; the name cell takes the remaining width and the updated and
    // trailing cells keep their fixed widths.
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(cellSpacing);
    row->addLayout(nameCell, 1);
    row->addWidget(m_updatedCell);
    row->addWidget(trailing);

    connect(m_chipButton, &QAbstractButton::clicked, this, &SiteRow::chipClicked);
    connect(m_collabButton, &QAbstractButton::clicked, this, &SiteRow::collabActionClicked);
    // Reads m_site at click time, so a reused row opens the site it shows now.
    connect(m_openButton, &QAbstractButton::clicked, this, [this] { m_state.openSite(m_site); });
    connect(m_shareButton, &QAbstractButton::clicked, this, [this] { emit shareRequested(m_site); });
    // The menu opens at the "…" button's bottom-left corner, mapped to global coordinates.
    connect(m_moreButton, &QAbstractButton::clicked, this,
            [this] { openMenu(m_moreButton->mapToGlobal(QPoint(0, m_moreButton->height()))); });
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { openMenu(mapToGlobal(pos)); });

    // Any of these changes can alter the busy text, the chip or the collaboration button, so each
    // reruns the whole of refreshState.
    connect(&m_state, &AppState::deployingSiteNameChanged, this, &SiteRow::refreshState);
    connect(&m_state, &AppState::rollbacksInFlightChanged, this, &SiteRow::refreshState);
    connect(&m_state, &AppState::deletesInFlightChanged, this, &SiteRow::refreshState);
    connect(&m_state, &AppState::collabBusyChanged, this, &SiteRow::refreshState);
    connect(&m_state, &AppState::collabStatesChanged, this, &SiteRow::refreshState);
    connect(&m_state, &AppState::unpublishedKeepsChanged, this, &SiteRow::refreshState);
    connect(&m_state, &AppState::folderUseChanged, this, &SiteRow::refreshState);
    // Colours are read from OV at paint time, so an appearance change only needs a repaint.
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));

    // rebuildSiteCells sets m_date before refreshState reads it to choose the time or no-deploys
    // page, so this order is needed.
    rebuildSiteCells();
    refreshState();
}

SiteRow::~SiteRow()
{
    // Their going must not reach back into a row that is half gone.
    for (QObject *popup : {static_cast<QObject *>(m_menu.data()), static_cast<QObject *>(m_logs.data())}) {
        if (popup) {
            // Dropping the row's connections before deleting keeps the destroyed handlers set up
            // by openMenu and showLogs from running during the row's own destruction.
            disconnect(popup, nullptr, this, nullptr);
            delete popup;
        }
    }
}

void SiteRow::setSite(const SiteInfo &site)
{
    // SiteInfo equality covers the whole record, so only an identical record returns early.
    if (site == m_site)
        return;
    const bool otherSite = site.name != m_site.name;
    m_site = site;
    // The chip is retargeted only when the name differs, while the cells and state are rebuilt for
    // any change in the record.
    if (otherSite)
        m_chip->setSite(site.name);
    rebuildSiteCells();
    refreshState();
}

// The first match wins: a site both rolling back and being deleted reads as deleting. The folder
// check comes last, so it shows only when none of the site's own operations matches.
QString SiteRow::busyText(const AppState &state, const QString &site)
{
    if (state.deletesInFlight().contains(site))
        return ListTexts::deleting();
    if (state.rollbacksInFlight().contains(site))
        return ListTexts::rollingBack();
    if (state.collabBusy().contains(site))
        return ListTexts::syncing();
    if (state.isSiteDeploying(site))
        return ListTexts::deploying();
    // Another operation of this host holds the site's folder.
    if (state.isFolderInUse(site))
        return ListTexts::syncing();
    return {};
}

QString SiteRow::address(const QString &url)
{
    for (const QLatin1String scheme : {QLatin1String("https://"), QLatin1String("http://")}) {
        if (url.startsWith(scheme, Qt::CaseSensitive))
            return url.mid(scheme.size());
    }
    return url;
}

// Rebuilds everything that depends only on m_site: tile, name, address, deploy date and sharing. A
// site without access data is shown as SiteAccess::teamDefault().
void SiteRow::rebuildSiteCells()
{
    static_cast<Favicon *>(m_favicon)->setName(m_site.name);
    m_name->setText(m_site.name);
    m_address->setText(address(m_site.url));

    // A site without deployedAt leaves m_date empty, which refreshTime and refreshState treat as
    // no deploys yet.
    m_date = m_site.deployedAt ? Date::fromISO(*m_site.deployedAt) : std::nullopt;
    refreshTime(RelativeTimeTicker::shared().now());
    // The text is filled in at once, then watchTime registers or drops the ticker callback for the
    // new date.
    watchTime();

    const SiteAccess access = m_site.access.value_or(SiteAccess::teamDefault());
    // Any email shows the avatars and hides the label; with none, the label text follows the
    // access mode and the globe appears only for public access.
    const bool people = !access.emails.isEmpty();
    m_avatars->setEmails(access.emails);
    m_avatars->setVisible(people);
    m_sharingLabel->setVisible(!people);
    if (!people) {
        switch (access.mode) {
        case SiteAccessMode::team:
            m_sharingText->setTextIfChanged(ListTexts::team());
            break;
        case SiteAccessMode::restricted:
            m_sharingText->setTextIfChanged(ListTexts::onlyYou());
            break;
        case SiteAccessMode::public_:
            m_sharingText->setTextIfChanged(ListTexts::anyoneWithLink());
            break;
        }
        m_globe->setVisible(access.mode == SiteAccessMode::public_);
    }
}

// Builds the time text from the relative time. A rollback gets the rolled-back prefix in front,
// and a known author wraps the result with the actor through ListTexts::whenLine. The rollback
// case also switches the role to warning, which updatedIsWarning reports.
void SiteRow::refreshTime(const QDateTime &now)
{
    if (!m_date) {
        m_time->setText({});
        return;
    }
    const bool rolledBack = m_site.lastAction == SiteInfo::LastAction::rollback;
    QString text = Format::relative(*m_date, now);
    if (rolledBack)
        text.prepend(ListTexts::rolledBackPrefix());
    if (m_site.deployedBy)
        text = ListTexts::whenLine(text, Format::actor(*m_site.deployedBy));
    m_time->setText(text);
    m_time->setRole(rolledBack ? OV::Role::warning : OV::Role::textSecondary);
}

void SiteRow::watchTime()
{
    // One ticker renews the times of all rows on screen; a row out of view (or waiting for reuse) costs
    // nothing and reads the time afresh when it is shown again.
    RelativeTimeTicker &ticker = RelativeTimeTicker::shared();
    // Only a visible row with a date is watched. Otherwise any earlier watch is dropped, so a
    // reused row given a site without a date stops being ticked.
    if (m_date && isVisible())
        ticker.watch(this, *m_date, [this](const QDateTime &now) { refreshTime(now); });
    else
        ticker.unwatch(this);
}

void SiteRow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Ticks were missed while hidden, so the time is read afresh before the row starts watching
    // again.
    if (m_date)
        refreshTime(RelativeTimeTicker::shared().now());
    watchTime();
}

void SiteRow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Unwatching here means rows out of view cost the ticker nothing.
    RelativeTimeTicker::shared().unwatch(this);
}

// Chooses the updated page by precedence: busy text, then chip, then time, then no deploys. The
// chip shows when the site has a collaboration state other than upToDate, or when a keep is
// unpublished.
void SiteRow::refreshState()
{
    const QString busy = busyText(m_state, m_site.name);
    const auto collab = m_state.collabStates().constFind(m_site.name);
    const bool hasChip = (collab != m_state.collabStates().cend() && collab->kind != CollabState::Kind::upToDate) ||
                         m_state.isKeepUnpublished(m_site.name);
    auto *stack = static_cast<QStackedLayout *>(m_updatedCell->layout());
    QString tip;
    if (!busy.isEmpty()) {
        m_busyText->setTextIfChanged(busy);
        stack->setCurrentWidget(m_busy);
    } else if (hasChip) {
        // The chip page has no member pointer, so it is chosen by its index in the stack.
        stack->setCurrentIndex(1);
    } else if (m_date) {
        stack->setCurrentWidget(m_time);
        if (m_site.deployedBy)
            tip = ListTexts::byActor(Format::actor(*m_site.deployedBy));
    } else {
        stack->setCurrentWidget(m_noDeploys);
    }
    // The tooltip is set only when it changes, and only the time page with a known author has one;
    // an empty tip clears it.
    if (m_updatedTip != tip) {
        m_updatedTip = tip;
        m_updatedCell->setToolTip(tip.isEmpty() ? QString() : OV::escapedToolTip(tip));
    }
    // The hover controls also depend on collaboration states and folder use, so they are refreshed
    // with every state change.
    refreshHoverControls();
}

// Derives the collaboration button's title from the site's state; an empty title, as for resolved
// or no state at all, keeps the button hidden even while hovered.
void SiteRow::refreshHoverControls()
{
    QString collabTitle;
    if (const auto it = m_state.collabStates().constFind(m_site.name); it != m_state.collabStates().cend()) {
        switch (it->kind) {
        case CollabState::Kind::conflict:
            collabTitle = ListTexts::resolve();
            break;
        case CollabState::Kind::needsAttention:
            collabTitle = ListTexts::details();
            break;
        case CollabState::Kind::updatesAvailable:
            // While an operation has the folder, the row offers no other one on it (the sheets behind
            // the other buttons hold theirs back by themselves).
            if (!m_state.isFolderInUse(m_site.name))
                collabTitle = ListTexts::updateFolderButton();
            break;
        case CollabState::Kind::upToDate:
            if (m_state.isKeepUnpublished(m_site.name))
                collabTitle = ListTexts::details();
            break;
        case CollabState::Kind::resolved:
            break;
        }
    }
    if (m_collabButton->text() != collabTitle)
        m_collabButton->setText(collabTitle);
    m_collabButton->setVisible(m_hovered && !collabTitle.isEmpty());
    m_openButton->setVisible(m_hovered);
    m_shareButton->setVisible(m_hovered);
    static_cast<MoreButton *>(m_moreButton)->setRowHovered(m_hovered);

    // Hover buttons wider than their column cover the sharing cell rather than overlap it.
    int needed = m_moreButton->width();
    for (const Button *b : {m_collabButton, m_openButton, m_shareButton}) {
        if (!b->isHidden())
            needed += b->sizeHint().width() + actionSpacing;
    }
    m_sharingCell->setVisible(needed <= actionsWidth);
}

void SiteRow::setHovered(bool hovered)
{
    // Returns early on no change, so repeated enter events cost nothing.
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    refreshHoverControls();
    // The highlight is drawn in paintEvent, so a change of hover needs a repaint.
    update();
}

void SiteRow::setLastInTable(bool last)
{
    if (m_last == last)
        return;
    m_last = last;
    // Only the last row rounds its bottom corners, so a change of position needs a repaint.
    update();
}

void SiteRow::closePopups()
{
    if (m_menu)
        m_menu->close();
    if (m_logs)
        m_logs->close();
}

bool SiteRow::isPinned() const
{
    // QPointer becomes null once the menu or popup is destroyed, so the row is unpinned when both
    // are gone.
    return m_menu || m_logs;
}

void SiteRow::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void SiteRow::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    // An open menu takes the pointer away; the row stays lit until the menu is gone.
    if (!m_menu)
        setHovered(false);
}

void SiteRow::paintEvent(QPaintEvent *)
{
    // An unhovered row paints nothing and lets the table's card show through.
    if (!m_hovered)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!m_last) {
        p.fillRect(rect(), OV::accentTint());
        return;
    }
    // Top corners stay square and the bottom corners are arcs of radius 11 px; d = 22 is the
    // diameter of each corner's bounding square.
    QPainterPath path;
    const QRectF r(rect());
    const qreal d = 2 * lastRowRadius;
    path.moveTo(r.topLeft());
    path.lineTo(r.topRight());
    path.lineTo(r.right(), r.bottom() - lastRowRadius);
    // Qt angles run counter-clockwise from 3 o'clock, so a −90° sweep from 0° turns clockwise from
    // the right edge down to the bottom; the next arc continues from −90° to the left edge.
    path.arcTo(QRectF(r.right() - d, r.bottom() - d, d, d), 0, -90);
    path.lineTo(r.left() + lastRowRadius, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - d, d, d), -90, -90);
    path.closeSubpath();
    p.fillPath(path, OV::accentTint());
}

QMenu *SiteRow::buildMenu()
{
    auto *menu = new QMenu(this);
    // Actions capture this copy of the site, so each acts on the site shown when the menu opened,
    // even if the row is given another site meanwhile.
    const SiteInfo site = m_site;
    AppState *state = &m_state;
    menu->addAction(ListTexts::openInBrowser(), menu, [state, site] { state->openSite(site); });
    menu->addAction(ListTexts::copyLink(), menu, [site] { QGuiApplication::clipboard()->setText(site.url); });
    menu->addAction(ListTexts::shareMenu(), this, [this, site] { emit shareRequested(site); });
    // Read now, at each opening: only an entry for the name counts, not whether the folder exists.
    if (PlatformClient::folderMap().contains(site.name)) {
        menu->addSeparator();
        menu->addAction(ListTexts::revealFolder(), menu, [state, site] { state->revealFolder(site.name); });
        // A folder whose failed step waits to be put back is still updated: the update puts it back first.
        const auto collab = state->collabStates().constFind(site.name);
        const bool updatable =
            collab != state->collabStates().cend() &&
            (collab->kind == CollabState::Kind::updatesAvailable ||
             (collab->kind == CollabState::Kind::needsAttention &&
              collab->detail == CollabEngine::waitsToBePutBackText()));
        // The update entry is left out while another operation holds the folder.
        if (updatable && !state->isFolderInUse(site.name))
            menu->addAction(ListTexts::updateFolderMenu(), menu, [state, site] { state->updateFolder(site.name); });
    }
    menu->addSeparator();
    menu->addAction(ListTexts::versionHistory(), this, [this, site] { emit historyRequested(site); });
    menu->addAction(ListTexts::logs(), this, [this, site] {
        // The popup is built from the row's current m_site, so if the row now shows another site,
        // nothing opens.
        if (m_site.name == site.name)
            showLogs();
    });
    menu->addSeparator();
    QAction *rollBack =
        menu->addAction(ListTexts::rollBackMenu(), this, [this, site] { emit rollbackRequested(site); });
    // Rollback needs a previous version; delete is disabled while a delete of this site is already
    // in flight.
    rollBack->setEnabled(site.hasPrevious);
    QAction *remove = menu->addAction(ListTexts::deleteProject(), this, [this, site] { emit deleteRequested(site); });
    remove->setIcon(Symbols::icon(QStringLiteral("trash"), OV::danger(), 16));
    remove->setEnabled(!state->deletesInFlight().contains(site.name));
    return menu;
}

void SiteRow::openMenu(const QPoint &globalPos)
{
    // One menu at a time: a second right-click or "…" press while one is open does nothing.
    if (m_menu)
        return;
    QMenu *menu = buildMenu();
    m_menu = menu;
    // Deleted once its action (if any) has run.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    // leaveEvent kept the row lit while the menu was open, so here the row unlights itself if the
    // pointer is no longer over it, then signals that the pin may have ended.
    connect(menu, &QObject::destroyed, this, [this] {
        if (!rect().contains(mapFromGlobal(QCursor::pos())))
            setHovered(false);
        emit pinnedChanged();
    });
    // Emitted before the popup, so listeners see the row pinned while its menu is up.
    emit pinnedChanged();
    menu->popup(globalPos);
}

LogsPopover *SiteRow::logsPopover() const
{
    return m_logs;
}

void SiteRow::showLogs()
{
    if (m_logs)
        return;
    // The row is the popup's parent, and the popup's destruction emits pinnedChanged, just as the
    // menu's does.
    auto *popup = new LogsPopover(m_state, m_site, this);
    m_logs = popup;
    connect(popup, &QObject::destroyed, this, &SiteRow::pinnedChanged);
    emit pinnedChanged();
    popup->showBelow(this);
}

void SiteRow::chipClicked()
{
    // Without a collaboration state for the site the click does nothing.
    const auto it = m_state.collabStates().constFind(m_site.name);
    if (it == m_state.collabStates().cend())
        return;
    // The conflict sheet also shows the version a keep settled and could not publish, to publish it.
    if (it->kind == CollabState::Kind::conflict || m_state.isKeepUnpublished(m_site.name))
        m_state.setConflictTarget(m_site.name);
    else if (it->kind == CollabState::Kind::needsAttention)
        m_state.setAttentionTarget(m_site.name);
}

// Acts on each state exactly as refreshHoverControls titled the button, so the title and the
// action stay in step.
void SiteRow::collabActionClicked()
{
    const auto it = m_state.collabStates().constFind(m_site.name);
    if (it == m_state.collabStates().cend())
        return;
    switch (it->kind) {
    case CollabState::Kind::conflict:
        m_state.setConflictTarget(m_site.name);
        break;
    case CollabState::Kind::needsAttention:
        m_state.setAttentionTarget(m_site.name);
        break;
    case CollabState::Kind::updatesAvailable:
        // Not awaited: a second press starts a second update, which the operation under way refuses.
        if (!m_state.isFolderInUse(m_site.name))
            m_state.updateFolder(m_site.name);
        break;
    case CollabState::Kind::upToDate:
        if (m_state.isKeepUnpublished(m_site.name))
            m_state.setConflictTarget(m_site.name);
        break;
    case CollabState::Kind::resolved:
        break;
    }
}

SiteRow::UpdatedCell SiteRow::updatedCell() const
{
    // Relies on the page order set in the constructor; index 3 falls to the default and reads as
    // none.
    auto *stack = static_cast<QStackedLayout *>(m_updatedCell->layout());
    switch (stack->currentIndex()) {
    case 0:
        return UpdatedCell::busy;
    case 1:
        return UpdatedCell::chip;
    case 2:
        return UpdatedCell::time;
    default:
        return UpdatedCell::none;
    }
}

QString SiteRow::updatedText() const
{
    switch (updatedCell()) {
    case UpdatedCell::busy:
        return m_busyText->text();
    case UpdatedCell::chip:
        return m_chip->text();
    case UpdatedCell::time:
        return m_time->text();
    case UpdatedCell::none:
        return m_noDeploys->text();
    }
    return {};
}

QString SiteRow::updatedToolTip() const
{
    return m_updatedTip;
}

bool SiteRow::updatedIsWarning() const
{
    // Only the time page counts, so a rolled-back site that is busy or shows a chip is not
    // reported as a warning.
    return updatedCell() == UpdatedCell::time && m_site.lastAction == SiteInfo::LastAction::rollback;
}

QStringList SiteRow::hoverButtons() const
{
    QStringList titles;
    // isHidden is true only for a button hidden explicitly, so this lists the same titles even
    // while the row itself is not on screen.
    for (const Button *b : {m_collabButton, m_openButton, m_shareButton}) {
        if (!b->isHidden())
            titles.append(b->text());
    }
    return titles;
}

QAbstractButton *SiteRow::hoverButton(const QString &title) const
{
    for (Button *b : {m_collabButton, m_openButton, m_shareButton}) {
        if (!b->isHidden() && b->text() == title)
            return b;
    }
    return nullptr;
}

QString SiteRow::sharingText() const
{
    // Empty while the avatars stand in for the label.
    return m_sharingLabel->isHidden() ? QString() : m_sharingText->text();
}
