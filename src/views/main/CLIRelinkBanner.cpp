/*
 * Builds a one-row strip of a terminal symbol, a title naming the command, an error label, a
 * spinner and a relink button, and keeps it in step with the application's CLI installer. Relink
 * starts the installer; its busy and error signals both call refresh, which swaps the button for
 * the spinner while busy and shows the error label only while there is an error. paintEvent fills
 * the background and draws a one-pixel line along the bottom, which the layout's bottom margin
 * leaves room for.
 */
#include "CLIRelinkBanner.h"

#include "AppState.h"
#include "Button.h"
#include "CLIInstaller.h"
#include "ElidedLabel.h"
#include "MainTexts.h"
#include "OV.h"
#include "Spinner.h"
#include "SymbolView.h"

#include <QHBoxLayout>
#include <QPainter>

CLIRelinkBanner::CLIRelinkBanner(AppState &state, QWidget *parent) : QWidget(parent), m_state(state)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 8, 20, 9); // the last pixel is the bottom line
    row->setSpacing(8);
    row->addWidget(new SymbolView(QStringLiteral("terminal"), 14, OV::Role::textSecondary, this));
    m_title = new ElidedLabel(MainTexts::relinkTitle().arg(CLIInstaller::commandName()), Qt::ElideRight, this);
    m_title->setFont(OV::font(12, QFont::DemiBold));
    m_title->setRole(OV::Role::textPrimary);
    row->addWidget(m_title);
    m_error = new ElidedLabel(QString(), Qt::ElideRight, this);
    m_error->setFont(OV::font(11.5));
    m_error->setRole(OV::Role::danger);
    // An ignored horizontal policy lets a long error give up its width to the rest of the row,
    // while the minimum of 60 keeps a piece of it visible and the stretch factor of 1 gives it any
    // spare room.
    m_error->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_error->setMinimumWidth(60);
    row->addWidget(m_error, 1);
    row->addStretch(0);
    m_spinner = new Spinner(Spinner::small, this);
    row->addWidget(m_spinner);
    m_relink = new Button(MainTexts::relink(), Button::Kind::secondary, this);
    m_relink->setPixelSize(11.5);
    m_relink->setButtonHeight(22);
    row->addWidget(m_relink);

    // The installer belongs to the state object, which outlives every view: the run goes to its end.
    connect(m_relink, &QPushButton::clicked, this, [this] { m_state.cli()->install(); });
    connect(m_state.cli(), &CLIInstaller::busyChanged, this, &CLIRelinkBanner::refresh);
    connect(m_state.cli(), &CLIInstaller::errorChanged, this, &CLIRelinkBanner::refresh);
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
    // Called once here so a run already going, or an earlier error, shows as soon as the banner
    // exists.
    refresh();
}

void CLIRelinkBanner::refresh()
{
    const bool busy = m_state.cli()->busy();
    const std::optional<QString> error = m_state.cli()->error();
    m_error->setVisible(error.has_value());
    // With no error the text is cleared as well as hidden.
    m_error->setText(error.value_or(QString()));
    m_spinner->setVisible(busy);
    m_relink->setVisible(!busy);
}

void CLIRelinkBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), OV::surfaceSubtle());
    p.fillRect(QRect(0, height() - 1, width(), 1), OV::border());
}
