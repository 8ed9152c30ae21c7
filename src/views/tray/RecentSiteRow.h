#pragma once

#include "HoverRow.h"
#include "Models.h"

#include <QDateTime>

class AppState;
class ElidedLabel;
class SymbolView;
class TextLabel;

// One recently deployed site in the tray panel: its name, how long ago it was deployed (or that it
// is being deployed now) and, under the pointer, an arrow. A click opens the site in the browser;
// the panel stays open.
class RecentSiteRow : public HoverRow
{
    Q_OBJECT
public:
    RecentSiteRow(AppState &state, const SiteInfo &site, QWidget *parent = nullptr);

    const SiteInfo &site() const { return m_site; }
    // The same row shows the site's newer record.
    void setSite(const SiteInfo &site);
    // Re-reads the state and the clock.
    void refresh();

    // "45s", "3h", … since the deploy; "—" without a readable deploy time.
    static QString elapsedText(const std::optional<QString> &deployedAt, const QDateTime &now);

    QString nameText() const;
    // "deploying…" or the elapsed time.
    QString trailingText() const;
    bool isArrowShown() const;

signals:
    // No browser could be started for the site's address.
    void openFailed(const QString &address);

protected:
    void hoverChanged() override;

private:
    AppState &m_state;
    SiteInfo m_site;
    ElidedLabel *m_name;
    TextLabel *m_deploying;
    TextLabel *m_time;
    SymbolView *m_arrow;
};
