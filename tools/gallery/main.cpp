// Renders every view in the states that matter, dark and light, to PNG files, so anyone can look at
// all of them at once. Usage: orrinvale-gallery <output folder> [name …]: a picture's whole name picks
// that picture; any other text picks every picture whose name contains it; none picks all.

#include "AppState.h"
#include "Gallery.h"
#include "OV.h"
#include "RelativeTimeTicker.h"
#include "SheetServices.h"
#include "Updater.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QPointer>
#include <QTest>
#include <QTextStream>
#include <QWidget>
#include <algorithm>

namespace {
// This is a function-local static, so registrations made by other files' static objects before
// main find it already constructed.
QList<GalleryShot> &allShots()
{
    static QList<GalleryShot> shots;
    return shots;
}
} // namespace

// This is a fixed instant in UTC. Both the shared ticker and the sheet services are pointed at it,
// so every picture shows the same times.
QDateTime galleryNow()
{
    return QDateTime(QDate(2025, 5, 14), QTime(10, 30), Qt::UTC);
}

// Returns ISO-8601 text for the instant that many seconds before galleryNow; galleryAgo(90) is 90
// seconds earlier.
QString galleryAgo(qint64 seconds)
{
    return galleryNow().addSecs(-seconds).toString(Qt::ISODate);
}

void registerGalleryShots(const QList<GalleryShot> &shots)
{
    allShots().append(shots);
}

int main(int argc, char *argv[])
{
    // The offscreen platform is used when none is set, so rendering needs no display. A platform
    // set explicitly is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setOrganizationName(QStringLiteral("OrrinvaleGallery"));
    QApplication::setApplicationName(QStringLiteral("OrrinvaleGallery"));
    QTextStream err(stderr);
    // Anything that starts with "-" is an option, so "--help" is never taken for the output folder
    // (a folder with such a name can still follow "--").
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Renders every view in the states that matter, light and dark, to PNG files.\n"
                       "A picture's whole name picks that picture; any other text picks every picture\n"
                       "whose name contains it; no name picks all."));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Shows this help."));
    parser.addOption(helpOption);
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("Where the pictures are written."));
    parser.addPositionalArgument(QStringLiteral("name"), QStringLiteral("Pictures to render."),
                                 QStringLiteral("[name …]"));
    // parse is used instead of process so that errors come back here and the run exits with code
    // 2.
    const bool parsed = parser.parse(QApplication::arguments());
    if (parsed && parser.isSet(helpOption)) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }
    // When no folder is given, the help goes to stderr with exit code 2, preceded by the parser's
    // error when the options could not be read.
    if (!parsed || parser.positionalArguments().isEmpty()) {
        if (!parsed)
            err << parser.errorText() << "\n";
        err << parser.helpText();
        return 2;
    }
    const QStringList args = parser.positionalArguments();
    const QDir out(args.at(0));
    if (!QDir().mkpath(out.path())) {
        err << "cannot create " << out.path() << "\n";
        return 1;
    }
    // The clocks are pinned before any widget is built. Sheet pictures reset the services and pin
    // the clock again in fixedClock.
    RelativeTimeTicker::shared().setClock(&galleryNow);
    SheetServices::current().now = &galleryNow;
    const QStringList names = args.mid(1);
    // A name equal to some shot's whole name picks only that shot; any other name matches by
    // substring. So "tray-connected" picks only that picture, not "tray-connected-huge-host",
    // while "tray" picks every tray picture.
    const auto picked = [&names](const QString &shot) {
        if (names.isEmpty())
            return true;
        return std::any_of(names.cbegin(), names.cend(), [&shot](const QString &name) {
            const bool whole = std::any_of(allShots().cbegin(), allShots().cend(),
                                           [&name](const GalleryShot &other) { return other.name == name; });
            return whole ? shot == name : shot.contains(name);
        });
    };
    int written = 0;
    for (const GalleryShot &shot : std::as_const(allShots())) {
        if (!picked(shot.name))
            continue;
        // Each picked shot is rendered twice, light then dark, with a fresh AppState and Updater
        // each time, so no state carries over between pictures.
        for (const auto appearance : {OV::Appearance::light, OV::Appearance::dark}) {
            OV::setAppearance(appearance);
            AppState state(AppState::Services{});
            Updater updater;
            GalleryContext context{state, updater};
            QPointer<QWidget> widget = shot.make(context);
            if (!widget)
                continue;
            widget->setAttribute(Qt::WA_DontShowOnScreen, false);
            // A valid size is applied before show. Otherwise the widget is fitted to its contents
            // after the wait, once timers have filled it.
            if (shot.size.isValid())
                widget->resize(shot.size);
            widget->show();
            QTest::qWait(50); // layouts, timers that fill the view and the first paint
            if (!shot.size.isValid())
                widget->adjustSize();
            QApplication::processEvents();
            // The file name is the shot's name followed by "-light.png" or "-dark.png".
            const QString file =
                out.filePath(QStringLiteral("%1-%2.png")
                                 .arg(shot.name, appearance == OV::Appearance::dark ? QStringLiteral("dark")
                                                                                    : QStringLiteral("light")));
            // The first failed write stops the whole run with exit code 1.
            if (!widget->grab().save(file)) {
                err << "cannot write " << file << "\n";
                return 1;
            }
            ++written;
            // The widget is deleted inside the loop body, so it is gone before the state and
            // updater it was built from are destroyed at the end of the iteration.
            delete widget.data();
        }
    }
    err << written << " pictures in " << out.path() << "\n";
    return 0;
}
