/*
 * Shows a QR picture whose address comes from the server configuration, and lets the user save it.
 * AntiLostPage starts empty. AntiLostPageState re-reads the configured link on each dependency
 * change and calls showCode when the link is non-empty and new. The save button runs onSave as a
 * detached task, and the _saving flag together with the disabled button stops a second save from
 * starting while one is running.
 */
#include "anti_lost_page.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "core/app_context.h"
#include "core/connection/server_model.h"
#include "core/base/detach.h"
#include "ui/kit/img_util.h"
#include "ui/kit/look.h"
#include "ui/kit/net_picture.h"

namespace {

constexpr int codeSide = 240;

} // namespace

AntiLostPage::AntiLostPage(ScreenContext& screens, QWidget* parent)
    : PlainPage(QStringLiteral("防丢失二维码"), TitleBar::Back::arrow, parent), _pictures(screens.app.pictures()) {
    setObjectName(QStringLiteral("AntiLostPage"));
    _state = new AntiLostPageState(*this, screens);
}

// The first call builds the picture, the button and the body layout; later calls only reload the
// picture, so the body gets its layout once.
void AntiLostPage::showCode(const QString& url) {
    if (_picture != nullptr) {
        _picture->load(url);
        return;
    }
    _picture = new NetPicture(_pictures);
    _picture->setFixedSize(codeSide, codeSide);
    _picture->setCornerRadius(14);
    _picture->setShowsProgress(false);
    _picture->setFallback(Look::picture(QStringLiteral("assets/geren_bg.png")));
    _picture->load(url);
    _save = Look::accentButton(QStringLiteral("保存二维码到相册"), QStringLiteral("saveButton"));
    connect(_save, &QPushButton::clicked, this, &AntiLostPage::savePressed);
    auto* column = new QVBoxLayout(body());
    column->setContentsMargins(30, 40, 30, 30);
    column->setSpacing(36);
    column->addWidget(_picture, 0, Qt::AlignHCenter);
    column->addWidget(_save);
    column->addStretch(1);
}

// Before the first code is shown there is no button, so nothing happens.
void AntiLostPage::setSaving(bool saving) {
    if (_save != nullptr) {
        _save->setEnabled(!saving);
    }
}

AntiLostPageState::AntiLostPageState(AntiLostPage& page, ScreenContext& screens)
    : ScreenState(page, screens), _view(page) {
    connect(&page, &AntiLostPage::savePressed, this, [this] { detach(onSave(), "saving the QR code"); });
}

// A link that vanishes or becomes empty leaves the last code on screen, since only a non-empty,
// changed link is taken.
void AntiLostPageState::didChangeDependencies() {
    _serverModel = model<ServerModel>();
    const std::optional<ConfigEntity> config = _serverModel ? _serverModel->configEntity() : std::nullopt;
    const QString link = config && config->antiLostLink ? QString::fromStdString(*config->antiLostLink) : QString();
    if (!link.isEmpty() && link != _link) {
        _link = link;
        _view.showCode(_link);
    }
}

QCoro::Task<> AntiLostPageState::onSave() {
    // Guards the member writes after the await, in case the state is destroyed while the save
    // runs.
    QPointer<AntiLostPageState> self(this);
    if (_link.isEmpty() || _saving) {
        co_return;
    }
    _saving = true;
    _view.setSaving(true);
    const std::optional<QString> saved =
        co_await run(GalleryUtil::saveNetworkImage(app().pictures(), _link),
                     logOnly(QStringLiteral("saving the QR code failed")), Loading::none);
    // A failed save gives no value here; the logOnly argument asks run() only to log it.
    if (saved) {
        qInfo("QR code saved to %s", qUtf8Printable(*saved));
        toast(QStringLiteral("保存二维码到相册成功"), false);
    }
    // The flag is reset and saveSettled is emitted after every save that got past the early
    // return, whether or not it succeeded.
    if (self) {
        _saving = false;
        _view.setSaving(false);
        emit saveSettled();
    }
}
