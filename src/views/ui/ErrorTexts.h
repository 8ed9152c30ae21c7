#pragma once

#include <QObject>
#include <QString>

class QWidget;

// Error texts as they come into view, so a test on a real display can wait for one. A label in an
// error colour (danger, system red) and an alert's message count by themselves; an error text in
// another colour is marked.
namespace ErrorTexts {
void mark(QWidget *label);
// The error text the widget shows, empty when it is no error text.
QString shownBy(const QWidget *widget);
} // namespace ErrorTexts

// Installed on the application: reports an error text when it is painted, once for each text, and
// again after its label was hidden and shows it anew.
class ErrorTextWatch : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void shown(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
