#pragma once

#include <QWidget>

class ElidedLabel;

// The layer over the whole window while a folder that can be deployed hovers over it. Lets every
// mouse event through.
class DropOverlayView : public QWidget
{
    Q_OBJECT
public:
    explicit DropOverlayView(QWidget *parent = nullptr);

    void setHost(const QString &host);
    // "live on <host> in about 30 seconds"
    ElidedLabel *liveLine() const { return m_live; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ElidedLabel *m_live;
};
