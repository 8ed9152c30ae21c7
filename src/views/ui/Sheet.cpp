#include "Sheet.h"

#include "OV.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

Sheet::Sheet(int width, QWidget *parent) : QDialog(parent), m_layout(new QVBoxLayout(this)), m_width(width)
{
    setWindowModality(Qt::WindowModal);
    setFixedWidth(width);
    m_layout->setContentsMargins(24, 24, 24, 24);
    m_layout->setSpacing(12);
    m_layout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void Sheet::setPrimaryButton(QPushButton *button)
{
    if (m_primary && m_primary != button)
        m_primary->setDefault(false);
    m_primary = button;
    settleDefaultButtons();
}

void Sheet::closeSilently()
{
    m_silent = true;
    QDialog::reject();
}

void Sheet::reject()
{
    if (!m_silent) {
        // The close action may end the state that presented this sheet; that must not close it twice.
        m_silent = true;
        onClose();
    }
    QDialog::reject();
}

void Sheet::setVisible(bool visible)
{
    if (visible)
        keepWidth();
    QDialog::setVisible(visible);
}

void Sheet::keepWidth()
{
    // The layout sets the dialog's minimum and maximum sizes from its content, which would undo the
    // fixed width (a wrapping or elided label asks for little); a strut holds the content to it.
    const QMargins margins = m_layout->contentsMargins();
    const int strut = m_width - margins.left() - margins.right();
    if (strut <= m_strut)
        return;
    m_strut = strut;
    m_layout->addStrut(strut);
}

void Sheet::showEvent(QShowEvent *event)
{
    settleDefaultButtons();
    QDialog::showEvent(event);
}

void Sheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), OV::canvas());
}

void Sheet::keyPressEvent(QKeyEvent *event)
{
    // Return presses only the primary button, and only while it is enabled and shown.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (m_primary && m_primary->isEnabled() && m_primary->isVisible())
            m_primary->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Sheet::settleDefaultButtons()
{
    const auto buttons = findChildren<QPushButton *>();
    for (QPushButton *b : buttons) {
        b->setAutoDefault(false);
        b->setDefault(b == m_primary);
    }
}
