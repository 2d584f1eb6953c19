// A one-line label for text that comes from the service or the user (an e-mail, a device or node name): always
// plain text, never markup, cut with "…" when it does not fit, the whole text in its tooltip then. UI thread only.
#pragma once

#include <QLabel>

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);

    // The whole text (QLabel::text() is what is shown).
    QString fullText() const { return _fullText; }
    void setFullText(const QString& text);

    // As wide as the whole text, but willing to shrink to nothing.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _elide();

    QString _fullText;
};
