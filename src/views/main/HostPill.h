#pragma once

#include "AppState.h"
#include "OV.h"

#include <QWidget>

// The toolbar's host pill: a dot in the connection status's colour and the host label, on a chip.
// Its tooltip names the status.
class HostPill : public QWidget
{
    Q_OBJECT
public:
    explicit HostPill(QWidget *parent = nullptr);

    void set(const AppState::Status &status, const QString &host);
    // The host as shown: OV::shownText() of the one given.
    QString host() const { return m_host; }
    OV::Role dotRole() const { return m_dotRole; }

    static OV::Role dotRoleFor(const AppState::Status &status);
    // Plain text; the widget escapes it for the tooltip.
    static QString toolTipFor(const AppState::Status &status);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void measure();
    QString m_host;
    OV::Role m_dotRole = OV::Role::textTertiary;
    // Measured when the host, font or width changes, not at every paint or size hint.
    int m_hostWidth = 0;
    QString m_elided;
};
