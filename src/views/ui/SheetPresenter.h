#pragma once

#include <QDialog>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QDialog;
class QMessageBox;
class QWidget;

// Shows one sheet or alert at a time on a window: a request made while another is up waits and
// shows when that one closes, and requests wait while the window is hidden. Each request has a key
// so its owner can take it back when the state that asked for it moves on.
class SheetPresenter : public QObject
{
    Q_OBJECT
public:
    explicit SheetPresenter(QWidget *window);
    ~SheetPresenter() override;

    // Takes ownership of the dialog. A request with a key already shown or waiting replaces nothing:
    // the new dialog is dropped.
    void present(const QString &key, QDialog *dialog);
    // Closes the dialog of that key without its close action (a Sheet closes silently), or drops it
    // from the queue.
    void dismiss(const QString &key);
    // A window-modal alert with one "OK" button; onDismiss runs when it is dismissed (not when it is
    // taken back with dismiss()). The title is its bold first line (and its window title, which a
    // window manager may cut or not show), the text its message below; both plain text, the message
    // bounded by OV::shownText(). Returns the box so its owner can change the message with
    // setAlertMessage() while it waits or shows; nullptr when the key is already taken.
    QMessageBox *alert(const QString &key, const QString &title, const QString &text,
                       std::function<void()> onDismiss = {});
    static void setAlertMessage(QMessageBox *box, const QString &text);

    bool isPresented(const QString &key) const;
    bool isQueued(const QString &key) const;
    QDialog *current() const { return m_current.data(); }
    QString currentKey() const { return m_currentKey; }

signals:
    void currentChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry
    {
        QString key;
        QPointer<QDialog> dialog;
    };
    void showNext();
    void finished(QDialog *dialog);

    QWidget *m_window;
    QList<Entry> m_queue;
    QPointer<QDialog> m_current;
    QString m_currentKey;
};
