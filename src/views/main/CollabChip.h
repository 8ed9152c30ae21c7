#pragma once

#include <QString>
#include <QWidget>

class AppState;

// The small capsule that tells where a site's linked folder stands with its collaborators: "Conflict",
// "Needs attention", "Updates available" or "Publishing…". It follows the site's entry in
// AppState::collabStates and takes no space (and draws nothing) for an up-to-date folder or none.
// It has no action of its own; the row wraps it in a button.
class CollabChip : public QWidget
{
    Q_OBJECT
public:
    CollabChip(AppState &state, const QString &site, QWidget *parent = nullptr);

    QString site() const { return m_site; }
    // Follows another site (rows are reused for other sites).
    void setSite(const QString &site);
    // The text drawn now; empty when the chip shows nothing.
    QString text() const { return m_text; }
    // True for the warning look (conflict, needs attention), false for the accent look.
    bool isWarning() const { return m_warning; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    AppState &m_state;
    QString m_site;
    QString m_text;
    bool m_warning = false;
};
