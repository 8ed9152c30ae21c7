#pragma once

#include <QWidget>

class AppState;
class SortButton;

// The column titles of the site table, lined up with the row's cells: "Name" and "Last updated" sort,
// "Sharing" does not, and the action column has none.
class TableHeader : public QWidget
{
    Q_OBJECT
public:
    explicit TableHeader(AppState &state, QWidget *parent = nullptr);

    SortButton *nameButton() const { return m_name; }
    SortButton *updatedButton() const { return m_updated; }

private:
    SortButton *m_name;
    SortButton *m_updated;
};
