#pragma once

#include "OV.h"

#include <QWidget>

// A filled circle in one of the theme's colours, e.g. the status dot before a status text.
class StatusDot : public QWidget
{
public:
    StatusDot(int diameter, OV::Role role, QWidget *parent = nullptr);

    void setRole(OV::Role role);
    OV::Role role() const { return m_role; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    OV::Role m_role;
};
