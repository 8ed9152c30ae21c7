/*
 * Shown when there are no projects: a centred card with a symbol, a title, a two-line explanation
 * and a Choose folder button beside its shortcut hint. The explanation is split at its newline;
 * the first line is fixed, while the second takes the host as its argument and is rewritten by
 * updateHost at construction and on every config change. The button starts AppState's folder
 * chooser.
 */
#include "EmptyStateView.h"

#include "AppState.h"
#include "Button.h"
#include "ElidedLabel.h"
#include "MainTexts.h"
#include "OV.h"
#include "PanelParts.h"
#include "SymbolView.h"
#include "TextLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

EmptyStateView::EmptyStateView(AppState &state, QWidget *parent) : QWidget(parent), m_state(state)
{
    QVBoxLayout *column = PanelParts::centredCard(this, 12, 70, 56);
    column->addWidget(new SymbolView(QStringLiteral("folder.badge.plus"), 30, OV::Role::textSecondary, this), 0,
                      Qt::AlignHCenter);
    column->addWidget(new TextLabel(MainTexts::noProjects(), 17, QFont::Bold, OV::Role::textPrimary, this), 0,
                      Qt::AlignHCenter);

    // Two lines 3 px apart; the second names the host, which is cut rather than widening the window.
    const QStringList lines = MainTexts::emptyExplanation().split(QLatin1Char('\n'));
    auto *text = new QVBoxLayout;
    text->setSpacing(3);
    // value() gives an empty line when the explanation has fewer lines than asked for.
    text->addWidget(new TextLabel(lines.value(0), 12.5, QFont::Normal, OV::Role::textSecondary, this), 0,
                    Qt::AlignHCenter);
    m_hostLine = new ElidedLabel(QString(), Qt::ElideMiddle, this);
    m_hostLine->setFont(OV::font(12.5));
    m_hostLine->setRole(OV::Role::textSecondary);
    // At most 480 px wide, with the middle of a long host cut out.
    m_hostLine->setMaximumWidth(480);
    text->addWidget(m_hostLine, 0, Qt::AlignHCenter);
    column->addLayout(text);

    column->addSpacing(6);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    m_choose = new Button(MainTexts::chooseFolder(), Button::Kind::secondary, this);
    actions->addWidget(m_choose);
    m_hint = new TextLabel(MainTexts::shortcutHint(), 11, QFont::Normal, OV::Role::textTertiary, this);
    m_hint->setMonoFont(11);
    actions->addWidget(m_hint);
    column->addLayout(actions);
    // Centres the button and hint as one group under the text.
    column->setAlignment(actions, Qt::AlignHCenter);

    // The state object lives as long as the application: the chooser runs to its end.
    connect(m_choose, &QPushButton::clicked, this, [this] { m_state.chooseFolderAndDeploy(); });
    connect(&m_state, &AppState::configChanged, this, &EmptyStateView::updateHost);
    updateHost();
}

void EmptyStateView::updateHost()
{
    const QStringList lines = MainTexts::emptyExplanation().split(QLatin1Char('\n'));
    // The host label comes from the current config, passed as it is, whether or not one is set.
    m_hostLine->setText(lines.value(1).arg(MainTexts::hostLabel(m_state.config())));
}
