#include "GitInstallSheet.h"

#include "AppState.h"
#include "Button.h"
#include "SheetParts.h"
#include "SheetServices.h"
#include "SheetTexts.h"
#include "WrapLabel.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

GitInstallSheet::GitInstallSheet(AppState &state, QWidget *parent) : FittedSheet(sheetWidth, parent), m_state(state)
{
    setObjectName(QStringLiteral("gitInstallSheet"));
    QVBoxLayout *column = contentLayout();
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    column->addLayout(SheetParts::header(QStringLiteral("wrench.and.screwdriver"), OV::Role::accentDark,
                                         SheetTexts::gitSetupTitle(), this)
                          .layout);
    column->addWidget(new WrapLabel(SheetTexts::gitSetupText(), 12.5, QFont::Normal, OV::Role::textSecondary, this));

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 2, 0, 0);
    buttons->setSpacing(8);
    auto *check = new Button(SheetTexts::checkAgain(), Button::Kind::secondary, this);
    check->setObjectName(QStringLiteral("checkAgainButton"));
    buttons->addWidget(check);
    buttons->addStretch(1);
    auto *notNow = new Button(SheetTexts::notNow(), Button::Kind::secondary, this);
    notNow->setObjectName(QStringLiteral("notNowButton"));
    buttons->addWidget(notNow);
    auto *install = new Button(SheetTexts::install(), Button::Kind::primary, this);
    install->setObjectName(QStringLiteral("installButton"));
    buttons->addWidget(install);
    column->addLayout(buttons);
    setPrimaryButton(install);

    connect(check, &QPushButton::clicked, this, [this, check] { checkAgain(check); });
    connect(notNow, &QPushButton::clicked, this, &GitInstallSheet::reject);
    // The installer takes over in its own window; this sheet stays for "Check again".
    connect(install, &QPushButton::clicked, this, [] { SheetServices::current().promptInstall(); });
    // Git found (here or by any other check): the sheet has done its job.
    connect(&m_state, &AppState::showGitInstallSheetChanged, this, [this] {
        if (!m_state.showGitInstallSheet() && isVisible())
            closeSilently();
    });
}

void GitInstallSheet::onClose()
{
    m_state.setShowGitInstallSheet(false);
}

QCoro::Task<> GitInstallSheet::checkAgain(QPointer<QPushButton> button)
{
    // One check at a time, and the button says so; when git is found the state lowers its flag,
    // which takes this sheet away.
    if (!button->isEnabled())
        co_return;
    button->setEnabled(false);
    AppState &state = m_state;
    co_await state.recheckGitToolsInBackground();
    if (button)
        button->setEnabled(true);
}
