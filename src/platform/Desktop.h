#pragma once

#include <QString>
#include <QUrl>
#include <functional>

// The desktop session: opening addresses in the user's programs.
class Desktop
{
public:
    // Opens a web address in the default browser. Only http and https are handed on, so an address
    // built from outside input never starts some other scheme's handler. False when refused or
    // when the desktop could not open it.
    static bool openUrl(const QUrl &url);

    // Shows a directory in the file manager (the FileManager1 service of the session bus, else the
    // directory opened by itself). Anything but a directory is refused, so no file is ever opened
    // and run through the system opener. False when refused; `failed` hears, perhaps later, that
    // nothing could show it.
    static bool revealInFileManager(const QString &directory, std::function<void()> failed = {});

    // Tests stand in for the system's opener of addresses (QDesktopServices), for instance one that
    // finds no browser; an empty function restores it.
    using UrlOpener = std::function<bool(const QUrl &url)>;
    static void setUrlOpenerForTesting(UrlOpener opener);
};
