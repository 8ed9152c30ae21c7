// A drag source on a real X display: a small window that, pressed, drags the paths given on the
// command line as file URLs (what a file manager offers), so a test can drop a folder on the app
// through the X server's own drag-and-drop protocol.

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

class DragSource : public QWidget
{
public:
    explicit DragSource(QList<QUrl> urls) : m_urls(std::move(urls))
    {
        setWindowTitle(QStringLiteral("ov-dragsource"));
        setFixedSize(120, 120);
    }

protected:
    void mousePressEvent(QMouseEvent *) override
    {
        auto *data = new QMimeData;
        data->setUrls(m_urls);
        auto *drag = new QDrag(this);
        drag->setMimeData(data);
        // What a test waits for before it lets go: the window under the pointer takes the drop.
        connect(drag, &QDrag::actionChanged, this, [](Qt::DropAction action) {
            if (action != Qt::IgnoreAction) {
                std::printf("drag accepted\n");
                std::fflush(stdout);
            }
        });
        const Qt::DropAction result = drag->exec(Qt::CopyAction | Qt::LinkAction);
        std::printf("drag ended: %s\n", result == Qt::IgnoreAction ? "ignored" : "dropped");
        std::fflush(stdout);
        // The target reads the dragged data after the drop, from this process: it stays until the
        // test ends it, as a file manager would.
    }

private:
    QList<QUrl> m_urls;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QList<QUrl> urls;
    for (const QString &path : app.arguments().mid(1))
        urls.append(QUrl::fromLocalFile(path));
    if (urls.isEmpty()) {
        std::fprintf(stderr, "usage: ov-dragsource <path>…\n");
        return 2;
    }
    DragSource source(urls);
    source.move(1120, 300);
    source.show();
    std::printf("drag source: ready\n");
    std::fflush(stdout);
    return app.exec();
}
