#pragma once

#include <QWidget>

class QPainter;

// The welcome step's picture, painted: a folder called my-site with two files, a dotted line through
// the app's mark, and a browser window showing the site at its address. Fixed apart from the address,
// which follows the built-in default platform host.
class FlowIllustration : public QWidget
{
    Q_OBJECT
public:
    static constexpr int folderWidth = 140;
    static constexpr int browserWidth = 184;

    explicit FlowIllustration(QWidget *parent = nullptr);

    // The example site's address, in the address bar and the accessible name.
    static QString exampleAddress();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int contentHeight() const;
    int folderHeight() const;
    int browserHeight() const;
    void paintFolder(QPainter &p, const QRectF &box) const;
    void paintConnector(QPainter &p, const QRectF &box) const;
    void paintBrowser(QPainter &p, const QRectF &box) const;
    static void paintDashes(QPainter &p, const QRectF &box);
};
