#pragma once

#include <QString>
#include <QWidget>

// Stand-in content for a window whose real views are still to come: the logo, a title and a line of text.
class PlaceholderView : public QWidget
{
    Q_OBJECT

public:
    PlaceholderView(const QString &title, const QString &caption, int logoSize, QWidget *parent = nullptr);
};
