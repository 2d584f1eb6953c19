// The change-notifying base of every long-lived model; screens connect to changed() and redraw.
#pragma once

#include <QObject>

class BaseModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Tells every listener, in the order they connected, that the model changed.
    void notifyListeners() { emit changed(); }

signals:
    void changed();
};
