#pragma once

#include "OV.h"

#include <QWidget>

// One line of plain text cut with an ellipsis (in the middle or at the end) to fit its width, with
// the whole text as an escaped tooltip when it is cut. It holds OV::shownText() of the text.
class ElidedLabel : public QWidget
{
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = {}, Qt::TextElideMode mode = Qt::ElideRight, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    void setRole(OV::Role role);
    OV::Role role() const { return m_role; }
    void setElideMode(Qt::TextElideMode mode);
    // A tooltip shown whether or not the text is cut (the whole of a text shown flattened to one
    // line, say); plain text, escaped here. Empty: the automatic tooltip.
    void setFixedToolTip(const QString &text);
    // The text as drawn at the current width.
    QString displayedText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateToolTip();
    QString m_text;
    QString m_fixedToolTip;
    Qt::TextElideMode m_mode;
    OV::Role m_role = OV::Role::textPrimary;
};
