#pragma once

#include <QDateTime>
#include <QSize>
#include <QString>
#include <functional>

class AppState;
class QWidget;
class Updater;

// What a picture is made from: a fresh state object (not started: nothing reaches a host) and
// updater for every picture, filled by the picture's own function.
struct GalleryContext
{
    AppState &state;
    Updater &updater;
};

// One picture of the gallery: `make` builds the widget (a top-level one, owned by the gallery) and
// fills the state as the picture needs; the gallery renders it dark and light.
struct GalleryShot
{
    QString name;
    std::function<QWidget *(GalleryContext &)> make;
    QSize size; // empty: the widget's own size
};

// The moment every picture is taken at: the views read it in place of the wall clock, and fixtures
// date themselves from it, so a picture comes out the same run after run.
QDateTime galleryNow();
// A date the given number of seconds before galleryNow(), written as the host writes dates.
QString galleryAgo(qint64 seconds);

// Adds pictures; each area's file registers its own with a static GalleryRegistration.
void registerGalleryShots(const QList<GalleryShot> &shots);

struct GalleryRegistration
{
    explicit GalleryRegistration(const QList<GalleryShot> &shots) { registerGalleryShots(shots); }
};
