// The hot-sites row of the power panel: opens the service's hot-sites page in a sheet. UI thread only.
#pragma once

#include <QPointer>

#include "ui/home/row_button.h"

class ServerModel;

class HomeWeb : public RowButton {
    Q_OBJECT
public:
    explicit HomeWeb(QWidget* parent = nullptr);

    // The configuration's "popularUrl" once it is held, otherwise the built-in hot-sites address.
    QString url() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPointer<ServerModel> _serverModel;
};
