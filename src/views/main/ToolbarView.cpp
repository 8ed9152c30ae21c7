/*
 * Builds the window's top bar (app mark and title, host pill, a stretch, the filter chip and the
 * avatar) and keeps it in step with AppState. Typing in the filter writes AppState's filter, and
 * filterChanged writes it back to the field and shows the clear button only while the filter is
 * non-empty. Status and config changes update the pill, identity changes update the avatar, and
 * appearance changes recolor the filter. The three update calls at the end of the constructor show
 * the state as it is at creation.
 */
#include "ToolbarView.h"

#include "AppMark.h"
#include "AppState.h"
#include "AvatarView.h"
#include "Button.h"
#include "ChipBackground.h"
#include "HostPill.h"
#include "MainTexts.h"
#include "OV.h"
#include "PlatformClient.h"
#include "SymbolView.h"
#include "TextLabel.h"

#include <QHBoxLayout>
#include <QPainter>

ToolbarView::ToolbarView(AppState &state, QWidget *parent) : QWidget(parent), m_state(state)
{
    setFixedHeight(rowHeight);

    // The 1 px bottom margin leaves the line that paintEvent draws along the bottom edge
    // uncovered.
    auto *row = new QHBoxLayout(this);
    // Native decorations keep the window buttons out of the content: no leading inset for them.
    row->setContentsMargins(20, 0, 20, 1);
    row->setSpacing(16);

    auto *titleGroup = new QHBoxLayout;
    titleGroup->setSpacing(9);
    titleGroup->addWidget(new AppMark(24, this));
    m_title = new TextLabel(title(), 14, QFont::DemiBold, OV::Role::textPrimary, this);
    titleGroup->addWidget(m_title);
    row->addLayout(titleGroup);

    m_pill = new HostPill(this);
    row->addWidget(m_pill, 0, Qt::AlignVCenter);
    // The stretch pushes the filter chip and the avatar to the right edge.
    row->addStretch(1);

    // The filter's rounded chip: the magnifier, the field and its clear button.
    auto *chip = new ChipBackground(8, this);
    chip->setFixedWidth(230);
    auto *chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(11, 7, 11, 7);
    chipRow->setSpacing(8);
    chipRow->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 14, OV::Role::textSecondary, chip));
    m_filter = new QLineEdit(chip);
    m_filter->setObjectName(QStringLiteral("filter"));
    m_filter->setFrame(false);
    m_filter->setFont(OV::font(12.5));
    m_filter->setPlaceholderText(MainTexts::filterPlaceholder());
    // The whole window takes dropped folders; the field must not swallow them as text.
    m_filter->setAcceptDrops(false);
    m_filter->setAttribute(Qt::WA_MacShowFocusRect, false);
    chipRow->addWidget(m_filter, 1);
    // A plain button with no text, showing only the clear symbol; it takes no focus, so clicking
    // it leaves focus where it was.
    m_clear = new Button(QString(), Button::Kind::plain, chip);
    m_clear->setObjectName(QStringLiteral("clearFilter"));
    m_clear->setSymbol(QStringLiteral("xmark.circle.fill"));
    m_clear->setTextRole(OV::Role::textTertiary);
    m_clear->setPixelSize(11);
    m_clear->setButtonHeight(16);
    m_clear->setFocusPolicy(Qt::NoFocus);
    chipRow->addWidget(m_clear);
    row->addWidget(chip, 0, Qt::AlignVCenter);

    m_avatar = new AvatarView(QString(), QString(), 28, this);
    row->addWidget(m_avatar, 0, Qt::AlignVCenter);

    applyFilterColors();
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            &ToolbarView::applyFilterColors);

    // textEdited fires only for user edits, not for the setText in updateFilter, so writing the
    // field back never loops into setFilter.
    connect(m_filter, &QLineEdit::textEdited, this, [this](const QString &text) { m_state.setFilter(text); });
    // Clearing only changes AppState; the field is emptied by updateFilter in response to
    // filterChanged.
    connect(m_clear, &QPushButton::clicked, this, [this] { m_state.setFilter(QString()); });
    connect(&m_state, &AppState::filterChanged, this, &ToolbarView::updateFilter);
    connect(&m_state, &AppState::statusChanged, this, &ToolbarView::updatePill);
    connect(&m_state, &AppState::configChanged, this, &ToolbarView::updatePill);
    connect(&m_state, &AppState::identityChanged, this, &ToolbarView::updateAvatar);
    updatePill();
    updateFilter();
    updateAvatar();
}

QString ToolbarView::title()
{
    // The dev title is picked whenever PlatformClient reports a configuration directory override.
    return PlatformClient::configDirOverride() ? MainTexts::devTitle() : MainTexts::title();
}

void ToolbarView::focusFilter()
{
    // With the shortcut reason QLineEdit selects its existing text on focus, so typing replaces
    // the filter.
    m_filter->setFocus(Qt::ShortcutFocusReason);
}

void ToolbarView::updatePill()
{
    m_pill->set(m_state.status(), MainTexts::hostLabel(m_state.config()));
}

void ToolbarView::updateFilter()
{
    const QString &filter = m_state.filter();
    // Only a change from elsewhere is written back, so typing never moves the cursor.
    if (m_filter->text() != filter)
        m_filter->setText(filter);
    m_clear->setVisible(!filter.isEmpty());
}

void ToolbarView::updateAvatar()
{
    const auto &identity = m_state.identity();
    // No identity hides the avatar and clears its tooltip; name and id are set only when an
    // identity is present.
    m_avatar->setVisible(identity.has_value());
    if (!identity) {
        m_avatar->setToolTip(QString());
        return;
    }
    m_avatar->set(identity->name, identity->id);
    m_avatar->setToolTip(OV::escapedToolTip(MainTexts::avatarToolTip().arg(identity->name, identity->email)));
}

void ToolbarView::applyFilterColors()
{
    QPalette p = m_filter->palette();
    // A transparent base lets the chip's own background show behind the field; text and
    // placeholder colors are read from OV again on every appearance change.
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, OV::textPrimary());
    p.setColor(QPalette::PlaceholderText, OV::textTertiary());
    m_filter->setPalette(p);
    update();
}

void ToolbarView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), OV::toolbar());
    // The 1 px border along the bottom row, kept clear by the layout's bottom margin.
    p.fillRect(QRect(0, height() - 1, width(), 1), OV::border());
}
