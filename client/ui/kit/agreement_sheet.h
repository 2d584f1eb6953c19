// The content of an agreement sheet: the product logo, a heading, paragraphs that scroll, and the button
// "同意并继续" at the bottom. Open it in a BottomSheet; agreed() fires on the button. UI thread only.
#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

class AgreementSheet : public QWidget {
    Q_OBJECT
public:
    // Wraps a run of text in bold, escaped, for a paragraph.
    static QString bold(const QString& text);

    QPushButton* agreeButton() const { return _agree; }

signals:
    void agreed();

protected:
    // `paragraphs` are our own fixed texts (rich text, <b> runs allowed).
    AgreementSheet(const QString& heading, const QStringList& paragraphs, QWidget* parent = nullptr);

    // Appends a paragraph below the others (a link, say) and returns it.
    QLabel* addParagraph(const QString& html);

private:
    QVBoxLayout* _texts = nullptr;
    QPushButton* _agree = nullptr;
};
