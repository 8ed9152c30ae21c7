#pragma once

// Shared pieces of the sheet tests: a state object on the stand-in services (not started), the
// sheets' services back at their defaults, an empty clipboard, named parts of a view, and the screens
// people meet.

#include "tst_collabflow_fixture.h"

#include "SheetServices.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>

namespace SheetFixture {

template <typename T = QWidget> T *child(QWidget *parent, const char *name)
{
    return parent ? parent->findChild<T *>(QString::fromLatin1(name)) : nullptr;
}

struct States
{
    std::unique_ptr<AppStateFixture::Harness> harness;
    std::unique_ptr<AppState> state;

    void start()
    {
        SheetServices::reset();
        QGuiApplication::clipboard()->clear();
        harness = std::make_unique<AppStateFixture::Harness>();
        state = std::make_unique<AppState>(harness->services());
    }
    void stop()
    {
        state.reset();
        harness.reset();
        SheetServices::reset();
        QFile::remove(PlatformClient::configFilePath());
    }
};

// The offscreen platform's screens made those of the small laptops sheets must fit: 1366 × 768, the
// primary one, and 1280 × 720 to its right. Called before the application is made; `dir` keeps the
// screens' file for the run. On any other platform the real screens stay.
inline void useLaptopScreens(QTemporaryDir &dir)
{
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen" || !dir.isValid())
        return;
    const auto screen = [](const char *name, int x, int width, int height) {
        return QJsonObject{{"name", name},     {"x", x},           {"y", 0},  {"width", width},
                           {"height", height}, {"logicalDpi", 96}, {"dpr", 1}};
    };
    const QJsonArray screens{screen("laptop", 0, 1366, 768), screen("small", 1366, 1280, 720)};
    const QString path = dir.filePath(QStringLiteral("screens.json"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(QJsonObject{{"screens", screens}}).toJson()) > 0) {
        file.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
    }
}

} // namespace SheetFixture
