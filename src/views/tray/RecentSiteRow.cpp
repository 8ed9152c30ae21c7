/*
 * Shows one recent site as a clickable row and keeps its trailing text current. The constructor
 * wires a click to opening the site, and the state's deploy signals to refresh(). refresh() picks
 * between the deploying label and the elapsed time, then decides again whether the arrow shows.
 * setSite() swaps the record and refreshes the same widgets.
 */
#include "RecentSiteRow.h"

#include "AppState.h"
#include "ElidedLabel.h"
#include "Format.h"
#include "RelativeTimeTicker.h"
#include "SymbolView.h"
#include "TextLabel.h"
#include "TrayTexts.h"

#include <QHBoxLayout>

RecentSiteRow::RecentSiteRow(AppState &state, const SiteInfo &site, QWidget *parent)
    : HoverRow(5, parent), m_state(state), m_site(site), m_name(new ElidedLabel(site.name, Qt::ElideRight)),
      m_deploying(new TextLabel(TrayTexts::deploying(), 11.5, QFont::Normal, OV::Role::accent)),
      m_time(new TextLabel({}, 11.5, QFont::Normal, OV::Role::textSecondary)),
      m_arrow(new SymbolView(QStringLiteral("arrow.up.right"), 10, OV::Role::textSecondary))
{
    m_name->setFont(OV::font(12.5));
    // Ignored width lets the row, not the name, set the width, so a long name is elided instead of
    // widening the panel.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_time->setMonoFont(11.5);
    addPart(m_name, 1);
    addPart(m_deploying);
    addPart(m_time);
    addPart(m_arrow);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Said in the panel, where it was asked for, and nowhere else.
        if (!m_state.openSiteQuietly(m_site))
            emit openFailed(m_site.url);
    });
    connect(&m_state, &AppState::deployingSiteNameChanged, this, &RecentSiteRow::refresh);
    connect(&m_state, &AppState::isDeployingChanged, this, &RecentSiteRow::refresh);
    refresh();
}

void RecentSiteRow::setSite(const SiteInfo &site)
{
    m_site = site;
    refresh();
}

QString RecentSiteRow::elapsedText(const std::optional<QString> &deployedAt, const QDateTime &now)
{
    // An absent time, or a string fromISO cannot read, gives the dash instead of a relative time.
    const std::optional<QDateTime> at = deployedAt ? Date::fromISO(*deployedAt) : std::nullopt;
    return at ? Format::relativeShort(*at, now) : TrayTexts::noTime();
}

void RecentSiteRow::refresh()
{
    m_name->setText(m_site.name);
    const bool deploying = m_state.isSiteDeploying(m_site.name);
    m_deploying->setVisible(deploying);
    m_time->setVisible(!deploying);
    if (!deploying)
        m_time->setTextIfChanged(elapsedText(m_site.deployedAt, RelativeTimeTicker::shared().now()));
    // Runs last so that the arrow follows the time label's new visibility.
    hoverChanged();
}

void RecentSiteRow::hoverChanged()
{
    // The arrow takes no room while hidden; a site being deployed never shows it.
    m_arrow->setVisible(isHovered() && m_time->isVisibleTo(this));
}

QString RecentSiteRow::nameText() const
{
    return m_name->text();
}

QString RecentSiteRow::trailingText() const
{
    return m_deploying->isVisibleTo(this) ? m_deploying->text() : m_time->text();
}

bool RecentSiteRow::isArrowShown() const
{
    return m_arrow->isVisibleTo(this);
}
