#pragma once

#include "OV.h"

#include <QPushButton>
#include <optional>

// The share sheet's own buttons: a label (an optional symbol, then the text) in one colour, on an
// optional rounded fill with an optional hairline, with the padding the sheet asks for. A square
// button whose radius is half its side is a circle. Never auto-default.
class ShareButton : public QPushButton
{
    Q_OBJECT
public:
    explicit ShareButton(const QString &text = {}, QWidget *parent = nullptr);

    void setColors(OV::Role text, std::optional<OV::Role> fill = std::nullopt,
                   std::optional<OV::Role> stroke = std::nullopt);
    // The symbol before the text (after it when `trailing`); empty for none. It takes the text's
    // colour unless given a role of its own.
    void setSymbol(const QString &symbolName, int pixelSize, bool trailing = false);
    void setSymbolRole(OV::Role role);
    QString symbol() const { return m_symbol; }
    void setPixelFont(double pixelSize, QFont::Weight weight);
    void setPadding(int horizontal, int vertical);
    void setRadius(double radius);
    void setSpacing(int spacing);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    OV::Role m_text = OV::Role::accentDark;
    std::optional<OV::Role> m_fill;
    std::optional<OV::Role> m_stroke;
    QString m_symbol;
    int m_symbolSize = 12;
    bool m_trailing = false;
    std::optional<OV::Role> m_symbolRole;
    int m_padX = 0;
    int m_padY = 0;
    double m_radius = 0;
    int m_spacing = 8;
    bool m_hovered = false;
};
