// The feedback screen (route "/feedback"): a contact e-mail, the report text, screenshots uploaded as they are
// picked, one or more report types, and "确定". FeedbackPage draws; FeedbackPageState uploads, checks and sends.
// UI thread only.
#pragma once

#include <array>
#include <functional>

#include <QAbstractButton>
#include <QStringList>

#include "core/api/plan_service.h"
#include "ui/kit/plain_page.h"
#include "ui/kit/screen_state.h"

class PictureLoader;
class FeedbackPageState;
class NetPicture;
class QCheckBox;
class QGridLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class UserModel;

// The grey tile that adds a picture: a camera and "图片/视频".
class AddPictureTile : public QAbstractButton {
    Q_OBJECT
public:
    explicit AddPictureTile(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class FeedbackPage : public PlainPage {
    Q_OBJECT
public:
    // The report types in display order.
    static constexpr int typeCount = 6;
    static const std::array<QString, typeCount>& typeLabels();

    explicit FeedbackPage(ScreenContext& screens, QWidget* parent = nullptr);

    FeedbackPageState* state() const { return _state; }
    QLineEdit* contactInput() const { return _contact; }
    QPlainTextEdit* adviceInput() const { return _advice; }
    QCheckBox* typeBox(int index) const { return _types[std::size_t(index)]; }
    QPushButton* submitButton() const { return _submit; }
    AddPictureTile* addTile() const { return _addTile; }
    // The pictures shown, in order.
    QList<NetPicture*> pictureTiles() const;
    // The close icon of the picture tile at `index`.
    QToolButton* removeButton(int index) const;
    // Whether the uploading tile shows.
    bool showsUpload() const;

    QString contact() const;
    QString advice() const;
    void setContact(const QString& text);
    void clearTexts();
    // The picture tiles, an uploading tile while `uploading` (the add tile and "确定" wait meanwhile), the add tile.
    void showPictures(const QStringList& pictures, bool uploading);

signals:
    void addPicturePressed();
    void removePicturePressed(const QString& url);
    void typeToggled(int index, bool on);
    void submitPressed();

private:
    QWidget* _pictureTile(const QString& url);
    QWidget* _uploadingTile();

    PictureLoader& _pictures;
    FeedbackPageState* _state = nullptr;
    QLineEdit* _contact = nullptr;
    QPlainTextEdit* _advice = nullptr;
    QGridLayout* _grid = nullptr;
    AddPictureTile* _addTile = nullptr;
    std::array<QCheckBox*, typeCount> _types{};
    QPushButton* _submit = nullptr;
};

class FeedbackPageState : public ScreenState {
    Q_OBJECT
public:
    // Asks the user for one picture file; empty when cancelled.
    using Picker = std::function<QString(QWidget* context)>;
    // Uploads a file and gives the stored picture's address; throws ServiceRefusal with the service's words.
    using Uploader = std::function<QCoro::Task<QString>(QString filePath)>;
    using Ticks = std::array<bool, FeedbackPage::typeCount>;

    explicit FeedbackPageState(FeedbackPage& page, ScreenContext& screens);

    // The codes of the ticked types (display order) in the order 3, 1, 2, 4, 5, 99, joined with "|".
    static QString feedbackTypeOf(const Ticks& ticked);
    // The picture addresses in order, joined with "|"; empty without pictures.
    static QString imageOf(const QStringList& pictures);
    // "图片不能超过5MB" for a limit of 5 MiB.
    static QString sizeLimitText(qint64 maxBytes);

    void setPicker(Picker picker) { _picker = std::move(picker); }
    void setUploader(Uploader uploader) { _uploader = std::move(uploader); }

    const QStringList& pictures() const { return _pictures; }
    const Ticks& ticked() const { return _ticked; }
    bool isUploading() const { return _uploading; }

    // The add tile: pick, check the size, upload, append.
    QCoro::Task<> onAddPicture();
    // A picture's close icon: every entry equal to `url` goes.
    void onRemovePicture(const QString& url);
    // "确定": the checks in order, then the submission.
    QCoro::Task<> onSubmit();

signals:
    void uploadSettled();
    void submitSettled();

protected:
    void didChangeDependencies() override;

private:
    QCoro::Task<std::optional<QString>> _upload(QString filePath);
    QCoro::Task<> _send(FeedbackReport report);
    QString _firstProblem() const;
    void _render();

    FeedbackPage& _view;
    QPointer<UserModel> _userModel;
    Picker _picker;
    Uploader _uploader;
    QStringList _pictures;
    Ticks _ticked{};
    bool _uploading = false;
};
