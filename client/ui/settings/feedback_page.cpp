/*
 * Builds the feedback form inside a scroll area: a contact field, the advice text, a picture grid,
 * six type boxes and a submit button. FeedbackPageState holds the data and drives the page. The
 * page only emits signals for add, remove, toggle and submit. The state keeps the uploaded
 * addresses, the tick flags and the uploading flag, and after each change it calls _render, which
 * makes the page rebuild the picture grid from that list. Picking and uploading go through the
 * replaceable _picker and _uploader functions. Submission checks the fields in a fixed order, then
 * sends a FeedbackReport through the plan service. The coroutine handlers run detached and hold a
 * QPointer to themselves across each await.
 */
#include "feedback_page.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/account/user_model.h"
#include "core/api/plan_service.h"
#include "core/app_context.h"
#include "core/base/deployment_settings.h"
#include "core/base/detach.h"
#include "core/base/errors.h"
#include "ui/kit/look.h"
#include "ui/kit/net_picture.h"

namespace {

// Grid width in tiles: picture tiles, the uploading tile and the add tile all wrap after four.
constexpr int tilesPerRow = 4;
constexpr int tileSide = 82;
constexpr int tileRadius = 8;
const QColor tileGrey = QColor::fromRgba(0xFFF0F1F5);

// The code each report type contributes, in display order.
constexpr std::array<int, FeedbackPage::typeCount> typeCodes{1, 4, 2, 3, 5, 99};
// The order the codes are sent in.
constexpr std::array<int, FeedbackPage::typeCount> sendOrder{3, 1, 2, 4, 5, 99};

// Reuses the centred label helper, then realigns it to the left for section headings.
QLabel* sectionLabel(const QString& text) {
    QLabel* label = Look::centredLabel(text, Look::font(54, true), Look::text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QString inputStyle() {
    return QStringLiteral("background: white; border: 1px solid #E4E7ED; border-radius: 8px; padding: 6px 8px;");
}

// Runs a modal file dialog that starts in the user's pictures folder; Qt returns an empty string
// when it is cancelled.
QString pickPicture(QWidget* context) {
    return QFileDialog::getOpenFileName(context, QStringLiteral("选择图片"),
                                        QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                                        QStringLiteral("图片 (*.png *.jpg *.jpeg *.gif *.bmp *.webp)"));
}

} // namespace

// The caption is stored with setText only so that paintEvent can draw it under the camera.
AddPictureTile::AddPictureTile(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("addPictureTile"));
    setText(QStringLiteral("图片/视频"));
    setFont(Look::font(40));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(tileSide, tileSide);
}

// While disabled (during an upload) both the background and the ink are lightened. In an 82 px
// tile the camera body spans x 27–55 and y 21–41, and the caption is drawn in the 20 px band
// starting at y 47.
void AddPictureTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isEnabled() ? tileGrey : tileGrey.lighter(104));
    painter.drawRoundedRect(QRectF(rect()), tileRadius, tileRadius);
    // A camera: body, lens and the raised top.
    const QColor ink = isEnabled() ? Look::textMuted : Look::textMuted.lighter(130);
    const QRectF body(width() / 2.0 - 14, height() / 2.0 - 20, 28, 20);
    painter.setPen(QPen(ink, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(body, 4, 4);
    painter.drawEllipse(body.center() + QPointF(0, 1), 5.5, 5.5);
    painter.drawLine(body.topLeft() + QPointF(9, 0), body.topLeft() + QPointF(11, -3));
    painter.drawLine(body.topLeft() + QPointF(11, -3), body.topLeft() + QPointF(17, -3));
    painter.drawLine(body.topLeft() + QPointF(17, -3), body.topLeft() + QPointF(19, 0));
    painter.setFont(font());
    painter.drawText(QRectF(0, height() / 2.0 + 6, width(), 20), Qt::AlignCenter, text());
}

// Built once and shared; the index of each label matches the index in typeCodes and the index of
// its check box.
const std::array<QString, FeedbackPage::typeCount>& FeedbackPage::typeLabels() {
    static const std::array<QString, typeCount> labels{QStringLiteral("节点问题"), QStringLiteral("速度问题"),
                                                       QStringLiteral("稳定性"),   QStringLiteral("产品问题"),
                                                       QStringLiteral("充值问题"), QStringLiteral("其他")};
    return labels;
}

FeedbackPage::FeedbackPage(ScreenContext& screens, QWidget* parent)
    : PlainPage(QStringLiteral("意见反馈"), TitleBar::Back::arrow, parent), _pictures(screens.app.pictures()) {
    setObjectName(QStringLiteral("FeedbackPage"));
    _contact = new QLineEdit;
    _contact->setObjectName(QStringLiteral("contactInput"));
    _contact->setPlaceholderText(QStringLiteral("email"));
    _contact->setFont(Look::font(52));
    _contact->setFixedHeight(40);
    _contact->setStyleSheet(u"QLineEdit { " + inputStyle() + u" }");

    _advice = new QPlainTextEdit;
    _advice->setObjectName(QStringLiteral("adviceInput"));
    _advice->setPlaceholderText(
        QStringLiteral("请描述您遇到的问题和意见，若功能异\n常，上传页面截图可以更快的解决哦！"));
    _advice->setFont(Look::font(52));
    _advice->setTabChangesFocus(true);
    // The advice box height is five text lines plus 20 px for padding and border.
    _advice->setFixedHeight(QFontMetrics(_advice->font()).lineSpacing() * 5 + 20);
    _advice->setStyleSheet(u"QPlainTextEdit { " + inputStyle() + u" }");

    auto* pictures = new QWidget;
    _grid = new QGridLayout(pictures);
    _grid->setContentsMargins(0, 0, 0, 0);
    _grid->setHorizontalSpacing(10);
    _grid->setVerticalSpacing(10);
    _grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    _addTile = new AddPictureTile;
    connect(_addTile, &AddPictureTile::clicked, this, &FeedbackPage::addPicturePressed);

    auto* types = new QGridLayout;
    types->setHorizontalSpacing(8);
    types->setVerticalSpacing(10);
    // Three boxes per row: index 4 goes to row 1, column 1. Each toggle is forwarded with its
    // index so that the state can keep _ticked.
    for (int index = 0; index < typeCount; ++index) {
        auto* box = new QCheckBox(typeLabels()[std::size_t(index)]);
        box->setObjectName(QStringLiteral("typeBox"));
        box->setFont(Look::font(50));
        box->setCursor(Qt::PointingHandCursor);
        connect(box, &QCheckBox::toggled, this, [this, index](bool on) { emit typeToggled(index, on); });
        types->addWidget(box, index / 3, index % 3);
        _types[std::size_t(index)] = box;
    }

    _submit = Look::accentButton(QStringLiteral("确定"), QStringLiteral("submitButton"));
    connect(_submit, &QPushButton::clicked, this, &FeedbackPage::submitPressed);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 14, 16, 20);
    column->setSpacing(8);
    column->addWidget(sectionLabel(QStringLiteral("您的邮箱：")));
    column->addWidget(_contact);
    column->addSpacing(8);
    column->addWidget(sectionLabel(QStringLiteral("您的建议：")));
    column->addWidget(_advice);
    column->addSpacing(6);
    column->addWidget(pictures);
    column->addSpacing(8);
    column->addWidget(sectionLabel(QStringLiteral("反馈类型：")));
    column->addLayout(types);
    column->addSpacing(18);
    column->addWidget(_submit);
    column->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* layout = new QVBoxLayout(body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    // Puts the add tile into the empty grid before the state exists; this must come after _submit
    // is created, because showPictures enables it.
    showPictures({}, false);
    _state = new FeedbackPageState(*this, screens);
}

// A plain tile holding a NetPicture that fills it and a 20×20 close button 3 px from the top-right
// corner (x = 82 − 20 − 3 = 59). The close button emits the url, not a position.
QWidget* FeedbackPage::_pictureTile(const QString& url) {
    auto* tile = new QWidget;
    tile->setObjectName(QStringLiteral("pictureTile"));
    tile->setFixedSize(tileSide, tileSide);
    auto* picture = new NetPicture(_pictures, tile);
    picture->setCornerRadius(tileRadius);
    picture->setGeometry(tile->rect());
    picture->load(url);
    auto* remove = new QToolButton(tile);
    remove->setObjectName(QStringLiteral("removePicture"));
    remove->setAutoRaise(true);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setIcon(QIcon(Look::picture(QStringLiteral("assets/round_close.png"))));
    remove->setIconSize(QSize(16, 16));
    remove->setStyleSheet(QStringLiteral("QToolButton { background: rgba(0, 0, 0, 120); border-radius: 10px; "
                                         "border: none; }"));
    remove->setFixedSize(20, 20);
    remove->move(tileSide - remove->width() - 3, 3);
    connect(remove, &QToolButton::clicked, this, [this, url] { emit removePicturePressed(url); });
    return tile;
}

// A range of 0 to 0 turns the QProgressBar into a busy indicator with no fixed value.
QWidget* FeedbackPage::_uploadingTile() {
    auto* tile = new QWidget;
    tile->setObjectName(QStringLiteral("uploadingTile"));
    tile->setFixedSize(tileSide, tileSide);
    tile->setAttribute(Qt::WA_StyledBackground);
    tile->setStyleSheet(QStringLiteral("#uploadingTile { background: #F0F1F5; border-radius: 8px; }"));
    QLabel* text = Look::centredLabel(QStringLiteral("上传中"), Look::font(40), Look::textMuted);
    auto* progress = new QProgressBar;
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    auto* layout = new QVBoxLayout(tile);
    layout->setContentsMargins(10, 0, 10, 0);
    layout->addStretch(1);
    layout->addWidget(text);
    layout->addWidget(progress);
    layout->addStretch(1);
    return tile;
}

void FeedbackPage::showPictures(const QStringList& pictures, bool uploading) {
    // The add tile stays; every other tile is made afresh.
    _grid->removeWidget(_addTile);
    while (QLayoutItem* item = _grid->takeAt(0)) {
        // Later: the close icon that asked for this may still be inside its click.
        QWidget* tile = item->widget();
        tile->hide();
        tile->setParent(nullptr);
        tile->deleteLater();
        delete item;
    }
    QList<QWidget*> tiles;
    for (const QString& url : pictures) {
        tiles << _pictureTile(url);
    }
    if (uploading) {
        tiles << _uploadingTile();
    }
    // The add tile always comes last. With three pictures and an upload in progress, indices 0–3
    // fill row 0 and the add tile lands at row 1, column 0.
    tiles << _addTile;
    for (int index = 0; index < tiles.size(); ++index) {
        _grid->addWidget(tiles[index], index / tilesPerRow, index % tilesPerRow);
    }
    // While uploading, neither another pick nor a submission can start from the page.
    _addTile->setEnabled(!uploading);
    _submit->setEnabled(!uploading);
}

// Only picture tiles contain a NetPicture, so the uploading tile and the add tile are skipped and
// grid order is kept.
QList<NetPicture*> FeedbackPage::pictureTiles() const {
    QList<NetPicture*> found;
    for (int index = 0; index < _grid->count(); ++index) {
        if (auto* picture = _grid->itemAt(index)->widget()->findChild<NetPicture*>()) {
            found << picture;
        }
    }
    return found;
}

// An index past the last picture gives null.
QToolButton* FeedbackPage::removeButton(int index) const {
    const QList<NetPicture*> tiles = pictureTiles();
    return index < tiles.size() ? tiles[index]->parentWidget()->findChild<QToolButton*>() : nullptr;
}

// The old tiles are unparented when the grid is rebuilt, so only a current uploading tile is
// found.
bool FeedbackPage::showsUpload() const {
    return findChild<QWidget*>(QStringLiteral("uploadingTile")) != nullptr;
}

QString FeedbackPage::contact() const {
    return _contact->text();
}

QString FeedbackPage::advice() const {
    return _advice->toPlainText();
}

void FeedbackPage::setContact(const QString& text) {
    _contact->setText(text);
}

void FeedbackPage::clearTexts() {
    _contact->clear();
    _advice->clear();
}

// By default the picker is the file dialog and the uploader is the plan service's image upload;
// setPicker and setUploader can replace either.
FeedbackPageState::FeedbackPageState(FeedbackPage& page, ScreenContext& screens)
    : ScreenState(page, screens), _view(page), _picker(pickPicture),
      _uploader([this](QString filePath) { return app().planService().uploadImage(std::move(filePath)); }) {
    connect(&page, &FeedbackPage::addPicturePressed, this, [this] { detach(onAddPicture(), "picture upload"); });
    connect(&page, &FeedbackPage::removePicturePressed, this, &FeedbackPageState::onRemovePicture);
    connect(&page, &FeedbackPage::typeToggled, this, [this](int index, bool on) { _ticked[std::size_t(index)] = on; });
    connect(&page, &FeedbackPage::submitPressed, this, [this] { detach(onSubmit(), "feedback"); });
}

// The account e-mail fills the contact field only while it is empty, so later dependency changes
// never overwrite what was typed.
void FeedbackPageState::didChangeDependencies() {
    _userModel = model<UserModel>();
    if (_userModel && _userModel->userEntity() && _view.contact().isEmpty()) {
        _view.setContact(QString::fromStdString(_userModel->userEntity()->email));
    }
}

// For each code in sendOrder it finds that code's display index in typeCodes and keeps the code if
// that box is ticked. Ticking display 0 (code 1) and display 3 (code 3) gives "3|1". Every code in
// sendOrder appears in typeCodes, so the search always finds one.
QString FeedbackPageState::feedbackTypeOf(const Ticks& ticked) {
    QStringList codes;
    for (int code : sendOrder) {
        const auto at = std::find(typeCodes.begin(), typeCodes.end(), code);
        if (ticked[std::size_t(at - typeCodes.begin())]) {
            codes << QString::number(code);
        }
    }
    return codes.join(u'|');
}

QString FeedbackPageState::imageOf(const QStringList& pictures) {
    return pictures.join(u'|');
}

// Bytes are divided by 1,048,576 and printed to three significant digits: 5,242,880 gives "5" and
// 1,572,864 gives "1.5".
QString FeedbackPageState::sizeLimitText(qint64 maxBytes) {
    const double megabytes = double(maxBytes) / (1024 * 1024);
    return u"图片不能超过" + QString::number(megabytes, 'g', 3) + u"MB";
}

// A press while an upload runs returns without emitting uploadSettled.
QCoro::Task<> FeedbackPageState::onAddPicture() {
    QPointer<FeedbackPageState> self(this);
    if (_uploading) {
        co_return;
    }
    const QString filePath = _picker(context());
    // The picker can sit in a modal dialog, and the state may be destroyed meanwhile.
    if (!self) {
        co_return;
    }
    if (!filePath.isEmpty()) {
        const qint64 limit = app().settings().feedbackUploadMaxBytes;
        if (QFileInfo(filePath).size() > limit) {
            // Refused here, before minutes of upload that the service would refuse anyway.
            toast(sizeLimitText(limit));
        } else if (const std::optional<QString> address = co_await _upload(filePath)) {
            // The address is appended only after a successful upload, so the list holds nothing
            // unfinished.
            _pictures << *address;
            _render();
        }
    }
    if (self) {
        emit uploadSettled();
    }
}

// Sets the uploading flag and shows the uploading tile before awaiting. withAddress turns an empty
// address into a DecodeError, so it takes the same path through run() as a failed upload.
QCoro::Task<std::optional<QString>> FeedbackPageState::_upload(QString filePath) {
    QPointer<FeedbackPageState> self(this);
    _uploading = true;
    _render();
    auto withAddress = [](QCoro::Task<QString> upload) -> QCoro::Task<QString> {
        QString address = co_await std::move(upload);
        if (address.isEmpty()) {
            throw DecodeError("the upload gave no address");
        }
        co_return address;
    };
    std::optional<QString> address =
        co_await run(withAddress(_uploader(filePath)), QStringLiteral("上传失败"), Loading::none);
    // If the state has gone, it returns without touching any member.
    if (!self) {
        co_return std::nullopt;
    }
    // The flag is cleared and the grid redrawn whether the upload succeeded or not.
    _uploading = false;
    _render();
    co_return address;
}

// The grid is rebuilt at once, so the tile whose button was pressed is removed on this call.
void FeedbackPageState::onRemovePicture(const QString& url) {
    _pictures.removeAll(url);
    _render();
}

// Checks contact, then advice, then types, and gives only the first problem; an empty string means
// none.
QString FeedbackPageState::_firstProblem() const {
    if (_view.contact().isEmpty()) {
        return QStringLiteral("请输入可用邮箱号，以便我们回复您。");
    }
    if (_view.advice().isEmpty()) {
        return QStringLiteral("请描述您发现的问题或建议。");
    }
    if (feedbackTypeOf(_ticked).isEmpty()) {
        return QStringLiteral("请勾选一个或多个反馈类型");
    }
    return {};
}

// While an upload runs, nothing is checked or sent, but submitSettled is still emitted.
QCoro::Task<> FeedbackPageState::onSubmit() {
    QPointer<FeedbackPageState> self(this);
    const QString problem = _uploading ? QString() : _firstProblem();
    if (!problem.isEmpty()) {
        toast(problem);
    } else if (!_uploading) {
        const std::optional<UserEntity>& user = _userModel ? _userModel->userEntity() : std::optional<UserEntity>();
        // Report fields in order: the joined picture addresses, the account e-mail, the typed
        // contact, the advice and the joined type codes.
        FeedbackReport report{imageOf(_pictures), user ? QString::fromStdString(user->email) : QString(),
                              _view.contact(), _view.advice(), feedbackTypeOf(_ticked)};
        if (user) {
            co_await _send(std::move(report));
        } else {
            // Nothing is sent without a user record.
            toast(QStringLiteral("[网络错误]反馈失败"));
        }
    }
    if (self) {
        emit submitSettled();
    }
}

// On success only the two text fields are cleared; the pictures and the ticks stay as they are.
QCoro::Task<> FeedbackPageState::_send(FeedbackReport report) {
    QPointer<FeedbackPageState> self(this);
    // A refused report shows the service's words (run() does) and keeps what was typed, so that nothing is lost.
    const bool sent = co_await run(app().planService().feedback(std::move(report)), QStringLiteral("反馈失败"));
    if (self && sent) {
        _view.clearTexts();
        toast(QStringLiteral("反馈成功，我们会尽快解决您的问题"), false);
    }
}

// The only place the grid is rebuilt from the state's list and flag.
void FeedbackPageState::_render() {
    _view.showPictures(_pictures, _uploading);
}
