/*
 * Builds an alert sheet with a title, an AddressToOpen block holding the message, the address and
 * a copy button, and a right-aligned OK. OK rejects the dialog, and onClose then runs the stored
 * callback if there is one. setFailure can be called again to replace the message and address, and
 * each call resizes the sheet to the new address.
 */
#include "CouldNotOpenAlert.h"

#include <algorithm>

#include "AddressToOpen.h"
#include "Button.h"
#include "MainTexts.h"
#include "OV.h"
#include "TextLabel.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

CouldNotOpenAlert::CouldNotOpenAlert(const QString &message, const QString &address, std::function<void()> onDismiss,
                                     QWidget *parent)
    : Sheet(alertWidth, parent), m_address(new AddressToOpen(message, MainTexts::copyAddress(), this)),
      m_ok(new Button(MainTexts::ok(), Button::Kind::primary, this)), m_onDismiss(std::move(onDismiss))
{
    setObjectName(QStringLiteral("couldNotOpenAlert"));
    setWindowTitle(OV::shownText(MainTexts::couldNotOpen()));
    QVBoxLayout *column = contentLayout();
    column->setSpacing(12);
    auto *title = new TextLabel(MainTexts::couldNotOpen(), 13, QFont::Bold, OV::Role::textPrimary, this);
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title);
    column->addWidget(m_address);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_ok->setObjectName(QStringLiteral("okButton"));
    buttons->addWidget(m_ok);
    column->addLayout(buttons);
    setPrimaryButton(m_ok);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::reject);
    // Ending with setFailure gives the first width the same rule as later updates.
    setFailure(message, address);
}

void CouldNotOpenAlert::setFailure(const QString &message, const QString &address)
{
    m_address->setMessage(message);
    m_address->setAddressText(address);
    // As wide as the whole address needs, within reason; a longer one scrolls in its field.
    QLineEdit *field = m_address->field();
    const QMargins margins = contentLayout()->contentsMargins();
    // Without a copy button it counts as zero width.
    const auto *copy = m_address->findChild<QWidget *>(QStringLiteral("copyAddressButton"));
    const int around = margins.left() + margins.right() + addressSpacing + (copy ? copy->sizeHint().width() : 0);
    // For example margins 20 + 20, a copy button 80 wide and a 300 px address give 300 + 20 + 40 +
    // 6 + 80 = 446, raised to 460; a 900 px address is held at 760.
    const int wanted = field->fontMetrics().horizontalAdvance(field->text()) + fieldPadding + around;
    setFixedWidth(std::clamp(wanted, int(alertWidth), int(widestAlert)));
}

void CouldNotOpenAlert::onClose()
{
    // An empty callback is skipped.
    if (m_onDismiss)
        m_onDismiss();
}
