// The settings sheet's page about the program: its icon, version and date.
#include "sheet/AboutPage.h"

#include "core/Translate.h"
#include "graphics/DrawContext.h"
#include "graphics/Envelope.h"

#include <QLabel>
#include <QPixmap>

namespace {

constexpr int kIconSize = 32;

} // namespace

CAboutPage::CAboutPage() : CPropertyPage(QString::fromUtf8(Tr("About")), 213, 91)
{
}

QImage CAboutPage::ProgramIcon()
{
    QImage picture(kViewSize, kViewSize, QImage::Format_RGB32);
    CDrawContext dc(picture);
    DrawEnvelope(dc, MakeColor(128, 128, 255));

    // The silhouette is in frame coordinates; the picture's origin lies at kViewOffset.
    QImage shaped(kViewSize, kViewSize, QImage::Format_ARGB32);
    shaped.fill(Qt::transparent);
    const QRegion silhouette = EnvelopeSilhouette().translated(-kViewOffset, -kViewOffset);
    for (const QRect& rect : silhouette)
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                shaped.setPixel(x, y, picture.pixel(x, y));
    const QImage envelope = shaped.copy(silhouette.boundingRect());
    return envelope.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

bool CAboutPage::OnInitDialog()
{
    auto* pIcon = new QLabel(this);
    pIcon->setPixmap(QPixmap::fromImage(ProgramIcon()));
    pIcon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Place(pIcon, 10, 24, 20, 21);

    const struct
    {
        QString text;
        int nTop;
    } lines[] = {
        {QStringLiteral("Pelmora Version 0.71"), 14},
        // The first line keeps the version the program has always shown; this build's own
        // release is told on the credit line.
        {QString::fromStdString(
             FormatText(Tr("Release %s, built with Qt for Linux"), {PELMORA_VERSION})),
         30},
        {QStringLiteral("2001/10/05"), 70},
    };
    for (const auto& line : lines) {
        auto* pText = new QLabel(line.text, this);
        pText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        Place(pText, 35, line.nTop, 143, 8);
    }
    for (QWidget* pChild : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        pChild->show();
    return CPropertyPage::OnInitDialog();
}
