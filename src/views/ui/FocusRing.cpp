/*
 * Tracks, for each widget, whether its focus came from the keyboard, using a dynamic property
 * written by an application-wide event filter. It also draws the accent ring used by the controls'
 * paint code and by one shared line-edit frame. Window and popup switches keep the property.
 * moveTo carries it across a program move, and showOnly moves focus off displays before hiding
 * them.
 */
#include "FocusRing.h"

#include "OV.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>

namespace {

constexpr char keyboardProperty[] = "ovKeyboardFocus";

// Qt's focus frame follows the field as it moves, resizes and hides; only its look is ours.
class FieldRing : public QFocusFrame
{
public:
    using QFocusFrame::QFocusFrame;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        FocusRing::draw(p, QRectF(rect()), 7);
    }
};

class Watcher : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto type = event->type();
        if ((type == QEvent::FocusIn || type == QEvent::FocusOut) && watched->isWidgetType())
            focusChanged(static_cast<QWidget *>(watched), type == QEvent::FocusIn,
                         static_cast<QFocusEvent *>(event)->reason());
        return QObject::eventFilter(watched, event);
    }

private:
    void focusChanged(QWidget *widget, bool in, Qt::FocusReason reason)
    {
        // Leaving and coming back to the window (or a popup) keeps how the focus came.
        const bool passing = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
        if (!passing) {
            // Focus out, or focus in from a click or from the program, clears the flag.
            const bool keyboard = in && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                                         reason == Qt::ShortcutFocusReason);
            widget->setProperty(keyboardProperty, keyboard);
        }
        widget->update();
        if (!qobject_cast<QLineEdit *>(widget))
            return;
        const bool shown = in && widget->property(keyboardProperty).toBool();
        if (shown) {
            // One frame serves every line edit; it is made on first keyboard focus, and again when
            // the QPointer reads null because the frame was destroyed.
            if (!m_fieldRing)
                m_fieldRing = new FieldRing;
            m_fieldRing->setWidget(widget);
        } else if (m_fieldRing && m_fieldRing->widget() == widget) {
            m_fieldRing->setWidget(nullptr);
            m_fieldRing->hide();
        }
    }

    // Lives among the field's siblings, so it goes when they do; made again when needed.
    QPointer<FieldRing> m_fieldRing;
};

// The first control inside `widget` (or the widget itself) that Tab would reach.
QWidget *firstControl(QWidget *widget)
{
    const QWidget *window = widget->window();
    QWidget *w = widget;
    do {
        if (w->isVisibleTo(window) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            return w;
        w = w->nextInFocusChain();
    } while (w != widget && widget->isAncestorOf(w));
    return nullptr;
}

} // namespace

namespace FocusRing {

void watch()
{
    // A function-local static makes the filter once; it belongs to qApp, so qApp must exist first.
    static Watcher *watcher = [] {
        auto *w = new Watcher(qApp);
        qApp->installEventFilter(w);
        return w;
    }();
    Q_UNUSED(watcher);
}

bool isShown(const QWidget *widget)
{
    return widget->hasFocus() && widget->focusPolicy() != Qt::NoFocus && widget->property(keyboardProperty).toBool();
}

bool holds(const QWidget *widget)
{
    const QWidget *focused = widget->window()->focusWidget();
    return focused && (focused == widget || widget->isAncestorOf(focused));
}

void moveTo(QWidget *to)
{
    const QWidget *from = to->window()->focusWidget();
    // Read before setFocus, while the window's focus widget is still the old one.
    const bool keyboard = from && from->property(keyboardProperty).toBool();
    to->setFocus(Qt::OtherFocusReason);
    // Set after setFocus, because the watcher writes false when it sees the focus-in with
    // OtherFocusReason.
    to->setProperty(keyboardProperty, keyboard);
    to->update();
}

void showOnly(const QList<QWidget *> &displays, QWidget *shown, QWidget *fallback)
{
    // Showing first lets firstControl find its controls, which must be visible to the window.
    if (shown)
        shown->show();
    for (QWidget *display : displays) {
        if (display == shown)
            continue;
        if (holds(display)) {
            QWidget *replacement = shown ? firstControl(shown) : nullptr;
            // Focus moves before the hide, so Qt never passes it on itself. fallback must be
            // non-null when no display is shown or the shown one has no control.
            moveTo(replacement ? replacement : fallback);
        }
        display->hide();
    }
}

void draw(QPainter &painter, const QRectF &rect, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(OV::accent(), 2));
    painter.setBrush(Qt::NoBrush);
    // Pulling in 1 px keeps the 2 px pen, which is centred on the path, inside rect.
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

} // namespace FocusRing
