#include "RollbackConfirmSheet.h"

#include "Button.h"
#include "MainTexts.h"
#include "TextLabel.h"

#include <QVBoxLayout>

RollbackConfirmSheet::RollbackConfirmSheet(AppState &, const SiteInfo &site, QWidget *parent)
    : Sheet(420, parent), m_site(site)
{
    contentLayout()->addWidget(new TextLabel(site.name, 15, QFont::DemiBold));
    auto *close = new Button(MainTexts::cancel(), Button::Kind::secondary);
    contentLayout()->addWidget(close, 0, Qt::AlignRight);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}
