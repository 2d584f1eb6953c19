// A node's flag: the picture at the node's address, drawn in a circle. A spinner shows while it loads, an error
// mark when it cannot be loaded (no address, not http or https, a failed fetch, not a picture). Pictures are
// fetched through the service client (its TLS settings and time limits) and kept on disk under a digest of their
// address, so a flag is fetched once. UI thread only.
#pragma once

#include <QPixmap>
#include <QWidget>

#include <qcoro/qcorotask.h>

class PictureLoader;
class Spinner;

class FlagCache {
public:
    static constexpr qint64 maxPictureBytes = 512 * 1024;

    // The picture at `url`, from the disk cache or fetched and then kept. Throws when it cannot be had.
    static QCoro::Task<QPixmap> load(PictureLoader& pictures, QString url);
    // Where the picture of `url` is kept: the cache folder, named by the SHA-256 of the address.
    static QString pathFor(const QString& url);
};

class FlagView : public QWidget {
    Q_OBJECT
public:
    enum class Shows { loading, flag, error };

    // Fetches through `pictures`, which outlives the view.
    FlagView(PictureLoader& pictures, int side, QWidget* parent = nullptr);

    // Loads and shows the flag at `url`; an empty address shows the error mark.
    void setAddress(const QString& url);
    Shows shows() const { return _shows; }

signals:
    // The flag or the error mark is showing.
    void settled();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<> _load(QString url);

    PictureLoader& _pictures;
    void _show(Shows shows, const QPixmap& picture = {});

    QString _url;
    QPixmap _picture;
    Shows _shows = Shows::error;
    Spinner* _spinner = nullptr;
};
