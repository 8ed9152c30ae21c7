#pragma once

#include <QWidget>

// A row of the setup step's card: an icon tile, a title over a wrapping detail, and a control at the
// end, which the row takes over as it is.
class SetupRow : public QWidget
{
    Q_OBJECT
public:
    SetupRow(const QString &symbol, const QString &title, const QString &detail, QWidget *trailing,
             QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    QString title() const { return m_title; }
    QString detail() const { return m_detail; }
    QWidget *trailing() const { return m_trailing; }

private:
    QString m_symbol;
    QString m_title;
    QString m_detail;
    QWidget *m_trailing;
};

// The rounded tile behind a row's symbol.
class IconTile : public QWidget
{
    Q_OBJECT
public:
    explicit IconTile(const QString &symbol, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
};
