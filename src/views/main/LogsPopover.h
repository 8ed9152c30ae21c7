#pragma once

#include "CancelToken.h"
#include "Models.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <optional>

class AppState;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class TextLabel;

// A site's recent activity, in a popup under its row: the only view that asks the platform host
// itself. It loads once, when first shown; the answer (entries or an error) stays for as long as the
// popup lives, and a popup closed before the answer is simply gone when it comes.
class LogsPopover : public QFrame
{
    Q_OBJECT
public:
    static constexpr int popupWidth = 480;
    static constexpr int popupHeight = 300;

    enum class Content { loading, empty, entries, error };

    LogsPopover(AppState &state, const SiteInfo &site, QWidget *parent = nullptr);
    ~LogsPopover() override;

    const SiteInfo &site() const { return m_site; }
    Content content() const;
    // The header's count ("3 entries"); empty until entries arrived.
    QString countText() const;
    QString errorText() const { return m_error.value_or(QString()); }
    qsizetype shownRowCount() const;
    // The load's outcomes; an error wins over entries. Public so previews can show each state.
    void setEntries(const QList<LogEntry> &entries);
    void setError(const QString &error);

    // Shows the popup under `anchor` (above it when the screen has no room below), centred on it.
    void showBelow(QWidget *anchor);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> load();
    void updateContent();

    AppState &m_state;
    SiteInfo m_site;
    std::optional<QList<LogEntry>> m_entries;
    std::optional<QString> m_error;
    bool m_loadStarted = false;
    CancelToken m_cancel;

    TextLabel *m_count;
    QStackedWidget *m_stack;
    TextLabel *m_errorLabel;
    QScrollArea *m_scroll;
    QVBoxLayout *m_rowsLayout;
    qsizetype m_rowCount = 0;
};
