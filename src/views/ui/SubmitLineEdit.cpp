#include "SubmitLineEdit.h"

#include <QKeyEvent>

namespace {
bool isSubmitKey(const QKeyEvent *event)
{
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
           (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}
} // namespace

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
        event->accept();
        emit submitted();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
