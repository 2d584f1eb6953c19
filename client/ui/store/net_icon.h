// A small picture from the web (a payment method's icon): a grey square while it loads, the fallback picture when
// it cannot be loaded. Only http and https addresses are fetched. UI thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QLabel>
#include <QUrl>

class PictureLoader;

class NetIcon : public QLabel {
    Q_OBJECT
public:
    // `pictures` outlives the icon.
    NetIcon(PictureLoader& pictures, const QString& url, const QString& fallbackAsset, int size,
            QWidget* parent = nullptr);

    bool loaded() const { return _loaded; }

signals:
    // The picture or its fallback is shown.
    void settled();

private:
    QCoro::Task<> _fetch(QUrl address);
    void _show(const QPixmap& picture);
    void _showFallback();

    PictureLoader& _pictures;
    QString _fallbackAsset;
    int _size;
    bool _loaded = false;
};
