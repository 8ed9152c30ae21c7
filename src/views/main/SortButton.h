#pragma once

#include "AppState.h"

#include <QAbstractButton>

// A column title that sorts the list: pressing it sets AppState::sortOrder (pressing the active one
// changes nothing), and the active one shows an up arrow. There is no direction.
class SortButton : public QAbstractButton
{
    Q_OBJECT
public:
    SortButton(AppState &state, const QString &title, AppState::SortOrder order, QWidget *parent = nullptr);

    bool isActive() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppState &m_state;
    QString m_title;
    AppState::SortOrder m_order;
};
