#pragma once

#include <QWidget>

// A circle in the seed's colour with the name's initials in white.
class AvatarView : public QWidget
{
    Q_OBJECT
public:
    AvatarView(const QString &name, const QString &seed, int size, QWidget *parent = nullptr);

    void set(const QString &name, const QString &seed);
    QString initials() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    QString m_seed;
    int m_size;
};
