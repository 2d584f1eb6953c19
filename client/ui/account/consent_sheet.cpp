/*
 * Builds the privacy consent sheet as an AgreementSheet with a fixed title and four paragraphs,
 * the middle two with a bolded phrase each, and opens it as a bottom sheet over a given widget at
 * a fixed fraction of its height.
 */
#include "consent_sheet.h"

#include "ui/kit/bottom_sheet.h"

namespace {

// Only the lead paragraph depends on the variant: the login wording ends its first sentence with a
// comma before the list, while registration and reset end it with a full stop.
QString opening(ConsentSheet::Variant variant) {
    return variant == ConsentSheet::Variant::login
               ? QStringLiteral("因此，我们会完全透明化处理您同意提供的数据。我们仅按照最低的基本要求收集数据，"
                                "以便为您提供顺畅稳定的VPN体验，具体要求包括：")
               : QStringLiteral("因此，我们会完全透明化处理您同意提供的数据。我们仅按照最低的基本要求收集数据，"
                                "以便为您提供顺畅稳定的VPN体验。具体要求包括：");
}

} // namespace

ConsentSheet::ConsentSheet(Variant variant, QWidget* parent)
    : AgreementSheet(QStringLiteral("我们重视您的隐私"),
                     {opening(variant),
                      QStringLiteral("服务器会记录") + bold(QStringLiteral("您的电子邮箱地址")) +
                          QStringLiteral("，便于让您正常登录，帮助您修改密码，以及给您发送重要的服务通知。"),
                      QStringLiteral("应用在请求服务时，会发送汇总的匿名应用使用数据，如") +
                          bold(QStringLiteral("您的设备和操作系统版本")) +
                          QStringLiteral("给服务器，便于高效的排除故障和改进我们的应用。"),
                      QStringLiteral("除此之外，我们不再获取其他任何数据。我们不会记录您的在线活动和任何身份信息。"
                                     "我们将确保您的私人数据完全保持私密性。")},
                     parent) {
    setObjectName(QStringLiteral("ConsentSheet"));
}

ConsentSheet* ConsentSheet::open(QWidget* context, Variant variant) {
    auto* content = new ConsentSheet(variant);
    BottomSheet::open(context, content, {heightFraction, true});
    return content;
}
