#include "Sheet.h"

#include "OV.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

Sheet::Sheet(int width, QWidget *parent) : QDialog(parent), m_layout(new QVBoxLayout(this))
{
    setWindowModality(Qt::WindowModal);
    setFixedWidth(width);
    m_layout->setContentsMargins(24, 24, 24, 24);
    m_layout->setSpacing(12);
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

bool Sheet::event(QEvent *event)
{
    // The width is fixed; the height follows the content whenever the layout changes.
    const bool result = QDialog::event(event);
    if (event->type() == QEvent::LayoutRequest)
        fitHeight();
    return result;
}

void Sheet::fitHeight()
{
    const int height = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
    if (height > 0 && height != this->height())
        setFixedHeight(height);
}

void Sheet::showEvent(QShowEvent *event)
{
    settleDefaultButtons();
    fitHeight();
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
