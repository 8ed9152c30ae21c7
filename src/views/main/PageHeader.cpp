/*
 * Shows the page title, a subtitle that counts the listed projects and the new-project button, and
 * keeps them current from the shared state's signals. The page pushes the shown count through
 * setShownCount, while the total and the filter are read from the state at each refresh. The
 * button is enabled only while deploys are not paused.
 */
#include "PageHeader.h"

#include "AppState.h"
#include "Button.h"
#include "ListTexts.h"
#include "TextLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

// The subtitle and the button are made without a parent and become children of this widget when
// the layout below takes them.
PageHeader::PageHeader(AppState &state, QWidget *parent)
    : QWidget(parent), m_state(state), m_subtitle(new TextLabel({}, 13, QFont::Normal, OV::Role::textSecondary)),
      m_newProject(new Button(ListTexts::newProject(), Button::Kind::primary))
{
    auto *title = new TextLabel(ListTexts::myProjects(), 20, QFont::DemiBold, OV::Role::textPrimary);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(title);
    titles->addWidget(m_subtitle);

    m_newProject->setSymbol(QStringLiteral("plus"));
    m_newProject->setButtonHeight(32);
    m_newProject->setToolTip(ListTexts::chooseFolderToolTip());
    // Ctrl+D itself is the main window's one action; this button only shows it in its tooltip.
    connect(m_newProject, &QAbstractButton::clicked, this, [this] { m_state.chooseFolderAndDeploy(); });

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(titles);
    layout->addStretch();
    layout->addWidget(m_newProject);

    connect(&m_state, &AppState::sitesChanged, this, &PageHeader::refreshSubtitle);
    connect(&m_state, &AppState::filterChanged, this, &PageHeader::refreshSubtitle);
    connect(&m_state, &AppState::configChanged, this, &PageHeader::refreshEnabled);
    connect(&m_state, &AppState::statusChanged, this, &PageHeader::refreshEnabled);
    // Both refreshes run once here so the header is right before any signal arrives.
    refreshSubtitle();
    refreshEnabled();
}

QString PageHeader::subtitle(qsizetype shown, qsizetype total, const QString &filter)
{
    // The filter text itself is not passed on; only whether it is empty, untrimmed, so a filter of
    // spaces still gives the "3 of 12" form.
    return ListTexts::subtitle(shown, total, !filter.isEmpty());
}

bool PageHeader::deploysPaused(const AppState &state)
{
    using Kind = AppState::Status::Kind;
    const Kind kind = state.status().kind;
    // With a configuration and a status of any kind other than these three, the button stays
    // enabled.
    return !state.config() || kind == Kind::unreachable || kind == Kind::notTeam || kind == Kind::signedOut;
}

void PageHeader::setShownCount(qsizetype shown)
{
    // The page calls this on every reload, so an unchanged count skips the redraw.
    if (m_shown == shown)
        return;
    m_shown = shown;
    refreshSubtitle();
}

void PageHeader::refreshSubtitle()
{
    // Example: with 3 shown, 12 sites and the filter "ab", this reads "3 of 12 projects";
    // setTextIfChanged leaves the label alone when the text is the same.
    m_subtitle->setTextIfChanged(subtitle(m_shown, m_state.sites().size(), m_state.filter()));
}

void PageHeader::refreshEnabled()
{
    m_newProject->setEnabled(!deploysPaused(m_state));
}
