#pragma once

#include <QStringList>
#include <QWidget>

// The people a site is shared with: the first three addresses as overlapping letter circles, then
// "+N" for the rest, with every address in the tooltip.
class AvatarStack : public QWidget
{
    Q_OBJECT
public:
    static constexpr int circleSize = 22;
    static constexpr int overlap = 6;
    static constexpr int shownCount = 3;

    explicit AvatarStack(QWidget *parent = nullptr);

    QStringList emails() const { return m_emails; }
    void setEmails(const QStringList &emails);
    // What is drawn: the circles' letters in order, and the overflow text ("" for none).
    QStringList letters() const;
    QString overflowText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QStringList m_emails;
};
