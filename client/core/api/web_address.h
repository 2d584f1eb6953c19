// The one check of "is this a web address": what the program may open in a browser, fetch a picture from or load in
// a web panel.
#pragma once

#include <QString>
#include <QUrl>

// A valid http or https address with a host.
inline bool isWebAddress(const QUrl& address) {
    const QString scheme = address.scheme().toLower();
    return address.isValid() && !address.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}
