#pragma once

// Shared pieces of the sheet tests: a state object on the stand-in services (not started), the
// sheets' services back at their defaults, an empty clipboard, and named parts of a view.

#include "tst_collabflow_fixture.h"

#include "SheetServices.h"

#include <QClipboard>
#include <QGuiApplication>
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

} // namespace SheetFixture
