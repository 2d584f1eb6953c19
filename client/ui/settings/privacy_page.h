// The privacy agreement a first start must pass: agree to go on, or refuse and end the program.
// Answered once; further presses do nothing.
#pragma once

#include <QWidget>

class QPushButton;

class PrivacyPage : public QWidget {
    Q_OBJECT
public:
    // The two linked pages are deployment settings.
    PrivacyPage(const QString& termsUrl, const QString& privacyUrl, QWidget* parent = nullptr);

    bool isAnswered() const { return _answered; }
    QPushButton* agreeButton() const { return _agreeButton; }
    QPushButton* refuseButton() const { return _refuseButton; }

signals:
    void agreed();
    void refused();

private:
    void _answer(bool agree);

    bool _answered = false;
    QPushButton* _agreeButton = nullptr;
    QPushButton* _refuseButton = nullptr;
};
