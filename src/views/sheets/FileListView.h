#pragma once

#include <QStringList>
#include <QWidget>

// The unresolved files of a conflict: one row per path, a document symbol and the path in the
// monospaced face, a long path wrapping onto further lines, on a subtle rounded background.
class FileListView : public QWidget
{
    Q_OBJECT
public:
    explicit FileListView(QWidget *parent = nullptr);

    // Each path as shown: OV::shownText() of the one given.
    QStringList paths() const { return m_paths; }
    void setPaths(const QStringList &paths);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int layOut(int width, QPainter *painter) const;
    QStringList m_paths;
};
