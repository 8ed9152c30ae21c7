#pragma once

#include "OV.h"

#include <QPushButton>
#include <optional>

// The app's buttons, drawn in its own colours: `primary` (accent fill, the default action of a
// sheet), `secondary` (chip fill with a border), `plain` (text only, no bezel), `destructive` (danger
// fill). None is auto-default: only a sheet's primary button takes Return.
class Button : public QPushButton
{
    Q_OBJECT
public:
    enum class Kind { primary, secondary, plain, destructive };

    explicit Button(const QString &text = {}, Kind kind = Kind::secondary, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    void setKind(Kind kind);
    // A symbol drawn before the text, in the text's colour.
    void setSymbol(const QString &symbolName);
    // Text size in pixels (13 unless set) and the button's height (28 unless set).
    void setPixelSize(double pixelSize, QFont::Weight weight = QFont::Medium);
    void setButtonHeight(int height);
    // Colours other than the kind's own: a tinted fill (an orange confirm) or a text colour (accent
    // text on a plain button). The text stays white on a tinted fill.
    void setFillRole(OV::Role role);
    void setTextRole(OV::Role role);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Kind m_kind;
    QString m_symbol;
    int m_height = 28;
    std::optional<OV::Role> m_fillRole;
    std::optional<OV::Role> m_textRole;
    bool m_hovered = false;
};
