#pragma once

#include "OV.h"

#include <QWidget>

// Plain text on as many lines as it needs at the width it is given: broken at word boundaries, and
// inside a word only when the word alone is wider than a line (a long site name, path or server
// message never runs out of the sheet). It holds OV::shownText() of the text, so a server's message
// of megabytes lays out as fast as a short one.
class WrapLabel : public QWidget
{
    Q_OBJECT
public:
    explicit WrapLabel(const QString &text = {}, double pixelSize = 12.5, QFont::Weight weight = QFont::Normal,
                       OV::Role role = OV::Role::textSecondary, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    OV::Role role() const { return m_role; }
    void setRole(OV::Role role);
    void setMonoFont(double pixelSize, QFont::Weight weight = QFont::Normal);
    // Extra space between lines (none unless set).
    void setLineSpacing(qreal extra);
    // At most this many lines, the last one cut with "…" when there is more (0, the default: as
    // many as the text needs).
    void setMaximumLines(int lines);

    // Lays `text` out wrapped at `width` (at word boundaries, inside a word only when it is wider
    // than a line) and returns its height; draws it at `topLeft` when a painter is given. `extraSpacing`
    // goes between lines, not after the last. With `maxLines` above 0 the text stops after that many
    // lines, the last one ending in "…" when the text goes on.
    static qreal layOutText(const QString &text, const QFont &font, const QPointF &topLeft, qreal width,
                            QPainter *painter = nullptr, qreal extraSpacing = 0, int maxLines = 0);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_text;
    OV::Role m_role;
    qreal m_lineSpacing = 0;
    int m_maxLines = 0;
};
