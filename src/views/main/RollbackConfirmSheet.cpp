/*
 * Builds the confirmation sheet for rolling back one site and starts the rollback when the user
 * confirms. The explainer is worked out once at construction with the shared ticker's clock, so
 * its relative time stays fixed while the sheet is open. Cancel rejects the dialog; confirm closes
 * the sheet first and then calls the state.
 */
#include "RollbackConfirmSheet.h"

#include "AppState.h"
#include "Button.h"
#include "ConfirmSheetLayout.h"
#include "Format.h"
#include "ListTexts.h"
#include "RelativeTimeTicker.h"
#include "TextLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

RollbackConfirmSheet::RollbackConfirmSheet(AppState &state, const SiteInfo &site, QWidget *parent)
    : Sheet(400, parent), m_state(state), m_site(site),
      m_explainer(explainer(site, RelativeTimeTicker::shared().now())),
      m_confirm(new Button(ListTexts::rollBack(), Button::Kind::primary)),
      m_cancel(new Button(ListTexts::cancel(), Button::Kind::secondary))
{
    m_confirm->setFillRole(OV::Role::systemOrange);
    ConfirmSheetLayout::build(this, QStringLiteral("arrow.uturn.backward"), OV::Role::systemOrange,
                              ListTexts::rollBackTitle(site.name), m_explainer, nullptr, m_cancel, m_confirm);
    connect(m_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QAbstractButton::clicked, this, &RollbackConfirmSheet::confirm);
}

QString RollbackConfirmSheet::explainer(const SiteInfo &site, const QDateTime &now)
{
    // Both a parsable deploy time and an author are needed for the detailed phrase; if either is
    // missing, the generic current-version phrase is used.
    const auto date = site.deployedAt ? Date::fromISO(*site.deployedAt) : std::nullopt;
    if (!date || !site.deployedBy)
        return ListTexts::rollbackExplainer(ListTexts::currentVersion());
    // Only the last action decides whether the phrase says deployed or rolled back.
    const bool rolledBack = site.lastAction == SiteInfo::LastAction::rollback;
    return ListTexts::rollbackExplainer(
        ListTexts::versionPhrase(rolledBack, Format::relative(*date, now), Format::actor(*site.deployedBy)));
}

void RollbackConfirmSheet::confirm()
{
    // State and site are copied into locals before accept(), so the rollback call does not rely on
    // the sheet's members once it has closed.
    AppState &state = m_state;
    const SiteInfo site = m_site;
    accept();
    // Not awaited: the row shows the progress, the main window a failure.
    state.rollback(site);
}
