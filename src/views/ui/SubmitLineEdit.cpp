#include "SubmitLineEdit.h"

#include <QKeyEvent>

namespace {
bool isSubmitKey(const QKeyEvent *event)
{
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
           (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}
// Longer than a tap and than a slow frame between a press and its release, no longer than desktops
// wait before a held key starts to repeat (from about 500 ms).
constexpr quint64 heldAtLeastMs = 400;
} // namespace

bool ReturnRepeats::isRepeat(const QKeyEvent *event)
{
    if (event->type() == QEvent::KeyRelease) {
        // Only the release of a press seen here counts.
        if (!event->isAutoRepeat() && m_down) {
            m_releasedAt = event->timestamp();
            m_down = false;
        }
        return false;
    }
    if (event->isAutoRepeat())
        return true;
    const quint64 at = event->timestamp();
    m_down = true;
    if (m_releasedAt && *m_releasedAt == at && at - m_pressedAt >= heldAtLeastMs)
        return true;
    m_pressedAt = at;
    return false;
}

SubmitLineEdit::SubmitLineEdit(QWidget *parent) : QLineEdit(parent)
{}

void SubmitLineEdit::setTextIfChanged(const QString &text)
{
    if (this->text() != text)
        setText(text);
}

bool SubmitLineEdit::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride && isSubmitKey(static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void SubmitLineEdit::keyPressEvent(QKeyEvent *event)
{
    if (isSubmitKey(event)) {
        // Holding the key submits once: its repeats are kept here too, so they press nothing else.
        event->accept();
        if (!m_repeats.isRepeat(event))
            emit submitted();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void SubmitLineEdit::keyReleaseEvent(QKeyEvent *event)
{
    if (isSubmitKey(event))
        m_repeats.isRepeat(event);
    QLineEdit::keyReleaseEvent(event);
}

void SubmitLineEdit::focusInEvent(QFocusEvent *event)
{
    // Focus may arrive while Return is down for a button elsewhere; its release is not this field's.
    m_repeats.reset();
    QLineEdit::focusInEvent(event);
}
