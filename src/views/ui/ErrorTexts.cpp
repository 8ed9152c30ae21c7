/*
 * Finds the error text a widget shows and reports each one as it is painted. A label counts when
 * it is marked through a dynamic property or drawn in an error role. A Qt informative label inside
 * a message box named "alert" counts too. The watch filters every application event and keeps the
 * last reported text on the widget itself, so repeated paints stay quiet and a hide clears it.
 */
#include "ErrorTexts.h"

#include "ElidedLabel.h"
#include "TextLabel.h"
#include "WrapLabel.h"

#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QVariant>

namespace {

const char *const markedProperty = "ovErrorText";
// Holds the text last reported for a widget; an invalid property means nothing was reported since
// it was last shown.
const char *const reportedProperty = "ovErrorTextReported";

bool isErrorRole(OV::Role role)
{
    return role == OV::Role::danger || role == OV::Role::systemRed;
}

} // namespace

void ErrorTexts::mark(QWidget *label)
{
    label->setProperty(markedProperty, true);
}

QString ErrorTexts::shownBy(const QWidget *widget)
{
    const bool marked = widget->property(markedProperty).toBool();
    if (const auto *label = qobject_cast<const TextLabel *>(widget))
        return marked || isErrorRole(label->role()) ? label->text() : QString();
    if (const auto *label = qobject_cast<const WrapLabel *>(widget))
        return marked || isErrorRole(label->role()) ? label->text() : QString();
    if (const auto *label = qobject_cast<const ElidedLabel *>(widget))
        return marked || isErrorRole(label->role()) ? label->text() : QString();
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        // The message of an alert (SheetPresenter::alert), below its title.
        const auto *box = qobject_cast<const QMessageBox *>(widget->window());
        if (marked || (box && box->objectName() == QLatin1String("alert") &&
                       widget->objectName() == QLatin1String("qt_msgbox_informativelabel")))
            return label->text();
    }
    return {};
}

bool ErrorTextWatch::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::Paint && type != QEvent::Hide) || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (type == QEvent::Hide) {
        // Clearing on hide makes the same text count as new the next time the widget is painted.
        if (widget->property(reportedProperty).isValid())
            widget->setProperty(reportedProperty, QVariant());
        return false;
    }
    const QString text = ErrorTexts::shownBy(widget);
    // A changed text on the same widget is reported again; the same text repainted is not.
    if (text.isEmpty() || widget->property(reportedProperty).toString() == text)
        return false;
    widget->setProperty(reportedProperty, text);
    emit shown(text);
    // The filter never consumes an event; it only watches.
    return false;
}
