// A picture from a web address, drawn cropped to fill its rounded box. Pictures come through the program's picture
// loader (its trust, limits and cache). While loading
// it shows a turning ring (or plain white), and when the picture cannot be had an error mark or a fallback
// picture. UI thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPixmap>
#include <QTimer>
#include <QWidget>

class PictureLoader;

class NetPicture : public QWidget {
    Q_OBJECT
public:
    enum class Status { empty, loading, loaded, failed };

    // The largest picture fetched.
    static constexpr qint64 maxBytes = 16 * 1024 * 1024;

    // `pictures` outlives the widget.
    explicit NetPicture(PictureLoader& pictures, QWidget* parent = nullptr);

    void setCornerRadius(int radius) { _radius = radius; }
    // Drawn instead of the error mark when the picture cannot be loaded.
    void setFallback(const QPixmap& picture) { _fallback = picture; }
    // The turning ring while loading; off, the box stays white.
    void setShowsProgress(bool on) { _showsProgress = on; }

    void load(const QString& url);

    QString url() const { return _url; }
    Status status() const { return _status; }

signals:
    // The picture has loaded or failed.
    void settled();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<> _fetch(QString url);
    void _finish(Status status, const QPixmap& picture = {});

    PictureLoader& _pictures;
    QString _url;
    Status _status = Status::empty;
    QPixmap _picture;
    QPixmap _fallback;
    int _radius = 8;
    bool _showsProgress = true;
    int _angle = 0;
    QTimer _turn;
};
