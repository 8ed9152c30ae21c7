#pragma once

#include <QWidget>

// The confirm phase's notice that a deploy replaces a live site: on an orange tint, a stack symbol
// and "Replaces <name>[ — live since …]" in orange, and under it the rollback note, both wrapping.
// One widget, so its height follows its text at any width.
class ReplaceNotice : public QWidget
{
    Q_OBJECT
public:
    explicit ReplaceNotice(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int layOut(int width, QPainter *painter) const;
    QString m_text;
};
