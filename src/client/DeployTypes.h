#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QtGlobal>

// Where a deploy stands. `publishing` is never reported by the client itself: the app state shows it
// once an upload fraction close to 1 arrives.
struct DeployStage
{
    enum class Kind { packing, uploading, publishing };

    Kind kind = Kind::packing;
    double fraction = 0.0; // only meaningful for `uploading`

    static DeployStage packing() { return {Kind::packing, 0.0}; }
    static DeployStage uploading(double fraction) { return {Kind::uploading, fraction}; }
    static DeployStage publishing() { return {Kind::publishing, 0.0}; }

    bool operator==(const DeployStage &other) const
    {
        if (kind != other.kind)
            return false;
        return kind != Kind::uploading || fraction == other.fraction;
    }
};

// The deployable files of a folder: relative '/'-separated paths in code-point order of their NFC
// forms, spelled as they are on disk.
struct FolderScan
{
    qint64 fileCount = 0;
    qint64 byteCount = 0;
    QStringList files;
    // The same paths in the same order as the file system's own bytes. A name that is not valid
    // UTF-8 has no exact text form, so whatever must find the file again uses these.
    QList<QByteArray> nativeFiles;

    bool operator==(const FolderScan &) const = default;
};
