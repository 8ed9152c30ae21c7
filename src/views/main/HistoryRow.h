#pragma once

#include "Models.h"

#include <QWidget>

class AppState;
class Button;
class ElidedLabel;
class TextLabel;

// One entry of a site's version history: its kind ("deploy" or "rollback"), when and by whom, and by
// position the "Current" badge (the newest) or "Roll back" (the one a rollback brings back). The time
// stays current while the row is on screen.
class HistoryRow : public QWidget
{
    Q_OBJECT
public:
    HistoryRow(AppState &state, const LogEntry &entry, int index, const SiteInfo &site, QWidget *parent = nullptr);

    // "rollback" when the detail, lower-cased, begins with "rolled back"; else "deploy".
    static bool isRollback(const LogEntry &entry);
    // The relative time (or the raw ts when it does not parse), " · " and the author.
    static QString whenLine(const LogEntry &entry, const QDateTime &now);

    QString kindText() const;
    QString whenText() const;
    // The when-line as drawn at its width, and the widget that draws it.
    QString shownWhenText() const;
    QWidget *whenLabel() const;
    bool hasCurrentBadge() const;
    // The "Roll back" button, or nullptr where the row offers none.
    Button *rollBackButton() const { return m_rollBack; }

signals:
    void rollbackRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refreshEnabled();
    void refreshWhen(const QDateTime &now);

    AppState &m_state;
    LogEntry m_entry;
    std::optional<QDateTime> m_date;
    QString m_siteName;
    TextLabel *m_kind;
    ElidedLabel *m_when;
    QWidget *m_badge = nullptr;
    Button *m_rollBack = nullptr;
};
