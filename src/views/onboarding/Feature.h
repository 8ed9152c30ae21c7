#pragma once

#include <QWidget>

// One of the welcome step's tiles: a symbol, a title and a detail that wraps onto as many lines as it
// needs. Tiles in a row share its width equally.
class Feature : public QWidget
{
    Q_OBJECT
public:
    Feature(const QString &symbol, const QString &title, const QString &detail, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    QString title() const { return m_title; }
    QString detail() const { return m_detail; }

private:
    QString m_symbol;
    QString m_title;
    QString m_detail;
};
