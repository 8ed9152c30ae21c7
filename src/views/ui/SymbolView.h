#pragma once

#include "OV.h"

#include <QWidget>

// One symbol of the icon set, drawn in a colour role (or a fixed colour) at a pixel size.
class SymbolView : public QWidget
{
    Q_OBJECT
public:
    explicit SymbolView(const QString &symbolName = {}, int pixelSize = 16, OV::Role role = OV::Role::textSecondary,
                        QWidget *parent = nullptr);

    QString symbolName() const { return m_name; }
    void setSymbol(const QString &symbolName);
    void setRole(OV::Role role);
    // A colour that is not one of the roles (a tint); cleared by setRole.
    void setColor(const QColor &color);
    void setPixelSize(int pixelSize);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    int m_size;
    OV::Role m_role;
    QColor m_color;
};
