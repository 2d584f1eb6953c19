// Saves pictures from the web into the user's picture collection (the Pictures folder). UI thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>

class PictureLoader;

class GalleryUtil {
public:
    static constexpr int quality = 60;

    // Downloads the picture at `url` (http or https only) with a plain client and saves it, re-encoded at
    // quality 60, in the Pictures folder under the file name the address ends with. Returns the saved file's
    // path. Throws AppError with the message to show when it cannot.
    static QCoro::Task<QString> saveNetworkImage(PictureLoader& pictures, QString url);

    // The file name taken from the address: the last segment of its path, reduced to a plain name. An address that
    // gives no usable name ("", ".", "..") gets a generated one, so that the picture is never written under an
    // empty name or outside the folder.
    static QString fileNameFor(const QString& url);

    // The user's picture collection; created when missing.
    static QString picturesFolder();
};
