#pragma once

#include "Models.h"

#include <QPointer>
#include <QWidget>

class AppState;
class AvatarStack;
class Button;
class CollabChip;
class ElidedLabel;
class LogsPopover;
class QAbstractButton;
class QMenu;
class Spinner;
class SymbolView;
class TextLabel;

// One row of the site table: letter tile, name and address; what happened last (an operation running
// now, the collaboration state, or the current version's time and author); who may open the site;
// and, while hovered, its actions, with the same menu behind "…" and as the context menu.
//
// A row shows one site at a time and can be given another (the table reuses rows); it follows the
// operations in flight and the collaboration states of AppState by itself, and while on screen the
// shared RelativeTimeTicker keeps its "… ago" current. Sheets are asked for
// through the four request signals, each carrying the row's copy of the site.
class SiteRow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int rowHeight = 56;

    explicit SiteRow(AppState &state, QWidget *parent = nullptr);
    SiteRow(AppState &state, const SiteInfo &site, QWidget *parent = nullptr);
    ~SiteRow() override;

    const SiteInfo &site() const { return m_site; }
    // Shows another site, or the same one with new data; an equal record changes nothing.
    void setSite(const SiteInfo &site);

    bool isHovered() const { return m_hovered; }
    void setHovered(bool hovered);
    // The last row of the table rounds its bottom corners to fit the card.
    void setLastInTable(bool last);
    // A menu or the activity popup of this row is open: the row keeps its site until it closes.
    bool isPinned() const;

    // Closes an open menu or activity popup (the row's site left the list).
    void closePopups();
    // The menu of the "…" button and the context menu: built anew for each opening, owned by the caller.
    QMenu *buildMenu();
    // Opens the activity popup under the row (nothing when one is open already).
    void showLogs();
    LogsPopover *logsPopover() const;

    // "Deleting…" > "Rolling back…" > "Syncing…" > "Deploying…" (to the host shown) > "Syncing…" (its
    // folder held by another operation of this host); empty when the site is not busy.
    static QString busyText(const AppState &state, const QString &site);
    // The url without a leading lower-case "http://" or "https://".
    static QString address(const QString &url);

    // What the cells show now, for tests and previews.
    enum class UpdatedCell { busy, chip, time, none };
    UpdatedCell updatedCell() const;
    QString updatedText() const;
    QString updatedToolTip() const;
    bool updatedIsWarning() const;
    // The hover buttons shown now, by title, left to right ("…" not included).
    QStringList hoverButtons() const;
    QAbstractButton *hoverButton(const QString &title) const;
    QString sharingText() const;
    AvatarStack *avatars() const { return m_avatars; }
    CollabChip *chip() const { return m_chip; }

signals:
    void shareRequested(const SiteInfo &site);
    void historyRequested(const SiteInfo &site);
    void rollbackRequested(const SiteInfo &site);
    void deleteRequested(const SiteInfo &site);
    void pinnedChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void rebuildSiteCells();
    void refreshTime(const QDateTime &now);
    void watchTime();
    void refreshState();
    void refreshHoverControls();
    void openMenu(const QPoint &globalPos);
    void chipClicked();
    void collabActionClicked();

    AppState &m_state;
    SiteInfo m_site;
    bool m_hovered = false;
    bool m_last = false;
    QPointer<QMenu> m_menu;
    QPointer<LogsPopover> m_logs;

    QWidget *m_favicon;
    ElidedLabel *m_name;
    ElidedLabel *m_address;
    QWidget *m_updatedCell;
    QString m_updatedTip;
    std::optional<QDateTime> m_date;
    QWidget *m_busy;
    Spinner *m_spinner;
    TextLabel *m_busyText;
    QAbstractButton *m_chipButton;
    CollabChip *m_chip;
    ElidedLabel *m_time;
    ElidedLabel *m_noDeploys;
    QWidget *m_sharingCell = nullptr;
    AvatarStack *m_avatars;
    QWidget *m_sharingLabel;
    SymbolView *m_globe;
    TextLabel *m_sharingText;
    Button *m_collabButton;
    Button *m_openButton;
    Button *m_shareButton;
    QAbstractButton *m_moreButton;
};
