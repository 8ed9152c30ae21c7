/*
 * Queues dialogs for one window under string keys and shows them one at a time. present() takes
 * the dialog, makes it a window-modal dialog over the window and appends it. showNext() opens the
 * head of the queue only when nothing is current and the window is visible. When the current
 * dialog finishes, or dismiss() takes it back, finished() empties the current slot, deletes the
 * dialog later and calls showNext() again on a later event-loop turn. The window's Show event also
 * calls showNext(), so requests made while the window was hidden appear once it shows.
 */
#include "SheetPresenter.h"

#include "OV.h"
#include "Sheet.h"

#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

SheetPresenter::SheetPresenter(QWidget *window) : QObject(window), m_window(window)
{
    // This filter is what opens requests that waited while the window was hidden; see eventFilter.
    window->installEventFilter(this);
}

SheetPresenter::~SheetPresenter()
{
    // Queued dialogs were never opened and are still owned here. A QPointer reads null for one
    // already destroyed, and deleting null does nothing.
    for (const Entry &e : std::as_const(m_queue))
        delete e.dialog.data();
}

void SheetPresenter::present(const QString &key, QDialog *dialog)
{
    if (!dialog)
        return;
    // On a duplicate key the first request wins. The new dialog is still deleted, because
    // ownership passed in with it.
    if (isPresented(key) || isQueued(key)) {
        dialog->deleteLater();
        return;
    }
    // setParent with flags replaces the window flags, so Qt::Dialog is added to keep the dialog a
    // separate window over m_window rather than a child drawn inside it.
    dialog->setParent(m_window, dialog->windowFlags() | Qt::Dialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->hide();
    m_queue.append({key, dialog});
    showNext();
}

void SheetPresenter::dismiss(const QString &key)
{
    for (qsizetype i = 0; i < m_queue.size(); ++i) {
        if (m_queue[i].key == key) {
            delete m_queue[i].dialog.data();
            m_queue.removeAt(i);
            return;
        }
    }
    if (m_currentKey != key || !m_current)
        return;
    QDialog *dialog = m_current;
    // This drops every connection from the dialog to the presenter, including the onDismiss one
    // that alert() made with the presenter as context. Closing it silently therefore runs no
    // dismiss callback.
    disconnect(dialog, nullptr, this, nullptr);
    if (auto *sheet = qobject_cast<Sheet *>(dialog))
        sheet->closeSilently();
    else
        dialog->hide();
    finished(dialog);
}

QMessageBox *SheetPresenter::alert(const QString &key, const QString &title, const QString &text,
                                   std::function<void()> onDismiss)
{
    if (isPresented(key) || isQueued(key))
        return nullptr;
    const QString shownTitle = OV::shownText(title);
    auto *box = new QMessageBox(QMessageBox::Warning, shownTitle, shownTitle, QMessageBox::NoButton, m_window);
    box->setObjectName(QStringLiteral("alert"));
    // The message label exists only once there is a message; the text format reaches it only then.
    box->setInformativeText(OV::shownText(text));
    box->setTextFormat(Qt::PlainText);
    // Either lookup may find nothing. Then that label simply keeps the box's default styling.
    if (auto *heading = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
        heading->setFont(OV::font(13, QFont::Bold));
    if (auto *message = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
        message->setFont(OV::font(12));
        message->setTextFormat(Qt::PlainText);
        message->setOpenExternalLinks(false);
    }
    // With OK as the only button, in the reject role and also the escape button, Esc and OK end
    // the box the same way.
    QPushButton *ok = box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    if (onDismiss)
        connect(box, &QDialog::finished, this, [onDismiss] { onDismiss(); });
    present(key, box);
    return box;
}

void SheetPresenter::setAlertMessage(QMessageBox *box, const QString &text)
{
    box->setInformativeText(OV::shownText(text));
}

bool SheetPresenter::isPresented(const QString &key) const
{
    return m_current && m_currentKey == key;
}

bool SheetPresenter::isQueued(const QString &key) const
{
    return std::any_of(m_queue.cbegin(), m_queue.cend(), [&key](const Entry &e) { return e.key == key; });
}

bool SheetPresenter::eventFilter(QObject *watched, QEvent *event)
{
    // Deferred so the waiting dialog opens after the window's own show has run, not inside it.
    if (watched == m_window && event->type() == QEvent::Show)
        QTimer::singleShot(0, this, &SheetPresenter::showNext);
    return QObject::eventFilter(watched, event);
}

void SheetPresenter::showNext()
{
    // One at a time, and never over a hidden window. The window's Show event and finished() both
    // call this again later.
    if (m_current || !m_window->isVisible())
        return;
    while (!m_queue.isEmpty()) {
        Entry next = m_queue.takeFirst();
        // Skips an entry whose dialog was deleted elsewhere, and drops its key with it.
        if (!next.dialog)
            continue;
        m_current = next.dialog;
        m_currentKey = next.key;
        QDialog *dialog = next.dialog;
        // The captured pointer lets finished() ignore a signal from a dialog that is no longer
        // current.
        connect(dialog, &QDialog::finished, this, [this, dialog] { finished(dialog); });
        emit currentChanged();
        dialog->open();
        return;
    }
}

void SheetPresenter::finished(QDialog *dialog)
{
    // Only the current dialog may clear the slot, so a repeated or stale finish does nothing.
    if (m_current != dialog)
        return;
    m_current.clear();
    m_currentKey.clear();
    dialog->deleteLater();
    emit currentChanged();
    QTimer::singleShot(0, this, &SheetPresenter::showNext);
}
