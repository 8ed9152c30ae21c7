// Stands in for the app in tests of what its children do once it is gone: starts one child the
// way the app does and waits for it, until it is killed.
//   ov-childparent child <program> <arguments…>   through ChildProcess
//   ov-childparent group <program> <arguments…>   likewise, the child leading a group of its own
//   ov-childparent git <folder> <arguments…>      through Git::run
//   ov-childparent localserver <repo> <origin> [shell]   the local platform, as the app starts it
#include "ChildProcess.h"
#include "Git.h"
#include "LocalServerController.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.size() < 2)
        return 2;
    const QString mode = arguments.takeFirst();
    const QString first = arguments.takeFirst();
    if (mode == QLatin1String("localserver")) {
        LocalServerController::Options options;
        options.shell = arguments.value(1);
        LocalServerController controller(options);
        controller.start(first, QUrl(arguments.value(0)));
        return app.exec();
    }
    if (mode == QLatin1String("git"))
        return QCoro::waitFor(Git::run(arguments, first)).code;
    ChildProcessOptions options{
        .program = first, .arguments = arguments, .newProcessGroup = mode == QLatin1String("group")};
    return ChildProcess::runBlocking(options).exitCode;
}
