#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Orrinvale"));
    QApplication::setApplicationName(QStringLiteral("Orrinvale"));
    QApplication::setStyle(QStringLiteral("Fusion"));

    QMainWindow window;
    window.setObjectName(QStringLiteral("main"));
    window.setWindowTitle(QStringLiteral("Orrinvale"));
    window.resize(1000, 760);
    window.show();
    return app.exec();
}
