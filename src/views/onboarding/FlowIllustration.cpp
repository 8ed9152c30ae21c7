/*
 * Paints the welcome picture inside the padded content rect in three boxes. The folder column has
 * a fixed folderWidth and sits on the left, the browser has a fixed browserWidth and sits on the
 * right, and both are centred vertically; the connector takes whatever width is left between them.
 * Heights come from font metrics through the same helpers that the size hints use, so the hints
 * and the painting agree. The widget repaints on every appearance change so that the theme colours
 * follow.
 */
#include "FlowIllustration.h"

#include "AppInfo.h"
#include "OV.h"
#include "OnboardingTexts.h"
#include "Symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace {

constexpr int padV = 20;
constexpr int padH = 30;
constexpr int folderSymbol = 36;
constexpr int folderGap = 7;
constexpr int chipGap = 4;
constexpr int connectorGap = 6;
constexpr int markSize = 24;
constexpr int chevronSize = 9;
constexpr int titleBarPadH = 8;
constexpr int titleBarPadV = 6;
constexpr int windowDot = 5;
constexpr int windowDotGap = 3;
constexpr int pagePad = 10;
constexpr int pageGap = 5;

QFont folderNameFont()
{
    return OV::monoFont(11, QFont::Medium);
}
QFont chipFont()
{
    return OV::monoFont(9);
}
QFont addressFont()
{
    return OV::monoFont(8.5, QFont::Medium);
}

// The chip font's line height plus 2 pixels above and below; chipWidth likewise adds 5 pixels on
// each side of the name's advance.
int chipHeight()
{
    return QFontMetrics(chipFont()).height() + 4;
}
int chipWidth(const QString &name)
{
    return QFontMetrics(chipFont()).horizontalAdvance(name) + 10;
}
int capsuleHeight()
{
    return qRound(QFontMetrics(addressFont()).height() + 5.0);
}
// The larger of a window dot and the address capsule sets the bar's height, with titleBarPadV
// above and below.
int titleBarHeight()
{
    return std::max(windowDot, capsuleHeight()) + 2 * titleBarPadV;
}
// Heading bar, two text bars, and the row of blocks with its extra space above.
constexpr int pageHeight = pagePad + 6 + pageGap + 4 + pageGap + 4 + pageGap + 3 + 9 + pagePad;

QPainterPath rounded(const QRectF &r, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// A small chip with a file name.
void paintFileChip(QPainter &p, const QRectF &box, const QString &name)
{
    p.setPen(Qt::NoPen);
    p.setBrush(OV::chip());
    p.drawRoundedRect(box, 4, 4);
    p.setPen(OV::textSecondary());
    p.setFont(chipFont());
    p.drawText(box, Qt::AlignCenter, name);
}

} // namespace

FlowIllustration::FlowIllustration(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(OnboardingTexts::illustrationLabel(exampleAddress()));
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

QString FlowIllustration::exampleAddress()
{
    return OnboardingTexts::exampleAddress(AppInfo::defaultHost());
}

int FlowIllustration::folderHeight() const
{
    // Stacks the parts in the order paintFolder draws them: the symbol, a gap, the name's line, a
    // gap, then the chip row.
    return folderSymbol + folderGap + QFontMetrics(folderNameFont()).height() + folderGap + chipHeight();
}

int FlowIllustration::browserHeight() const
{
    // The added 1 is the divider under the title bar; pageHeight sums to 61 pixels
    // (10+6+5+4+5+4+5+3+9+10).
    return titleBarHeight() + 1 + pageHeight;
}

int FlowIllustration::contentHeight() const
{
    // markSize is a floor, so even with small fonts the content is tall enough for the mark to
    // fit.
    return std::max({folderHeight(), browserHeight(), markSize});
}

QSize FlowIllustration::sizeHint() const
{
    // The preferred width leaves 120 pixels for the connector: after its 45 fixed pixels, each
    // dash run is (120 − 45) / 2 = 37.5 pixels.
    return {2 * padH + folderWidth + browserWidth + 120, contentHeight() + 2 * padV};
}

QSize FlowIllustration::minimumSizeHint() const
{
    // This leaves the connector 42 pixels, below its 45 fixed ones, so dashWidth clamps to zero
    // and only the mark and the chevron show.
    return {2 * padH + folderWidth + browserWidth + markSize + 3 * connectorGap, contentHeight() + 2 * padV};
}

void FlowIllustration::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the 1-pixel border falls on whole pixels instead of straddling the
    // widget's edge.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(OV::border(), 1));
    p.setBrush(OV::surfaceSubtle());
    p.drawRoundedRect(frame, 10, 10);

    const QRectF content = QRectF(rect()).adjusted(padH, padV, -padH, -padV);
    // Folder and browser differ in height, so each is centred on its own within the content's
    // height.
    const qreal folderTop = content.top() + (content.height() - folderHeight()) / 2;
    paintFolder(p, QRectF(content.left(), folderTop, folderWidth, folderHeight()));
    const qreal browserTop = content.top() + (content.height() - browserHeight()) / 2;
    paintBrowser(p, QRectF(content.right() - browserWidth, browserTop, browserWidth, browserHeight()));
    // The gap between the two boxes, over the full content height, so the connector's midline is
    // the content's vertical centre.
    const QRectF connector(content.left() + folderWidth, content.top(), content.width() - folderWidth - browserWidth,
                           content.height());
    paintConnector(p, connector);
}

void FlowIllustration::paintFolder(QPainter &p, const QRectF &box) const
{
    const qreal dpr = devicePixelRatioF();
    const QPixmap folder = Symbols::pixmap(QStringLiteral("folder.fill"),
                                           OV::seedTint(OnboardingTexts::exampleSite()).fg, folderSymbol, dpr);
    p.drawPixmap(QPointF(box.center().x() - folderSymbol / 2.0, box.top()), folder);
    qreal y = box.top() + folderSymbol + folderGap;

    const QFontMetrics nameMetrics(folderNameFont());
    p.setPen(OV::textPrimary());
    p.setFont(folderNameFont());
    p.drawText(QRectF(box.left(), y, box.width(), nameMetrics.height()), Qt::AlignCenter,
               OnboardingTexts::exampleSite());
    y += nameMetrics.height() + folderGap;

    const QString index = OnboardingTexts::exampleIndex();
    const QString style = OnboardingTexts::exampleStyle();
    // The two chips and the gap between them are measured together so the pair is centred as a
    // whole under the name.
    const qreal rowWidth = chipWidth(index) + chipGap + chipWidth(style);
    qreal x = box.center().x() - rowWidth / 2;
    paintFileChip(p, QRectF(x, y, chipWidth(index), chipHeight()), index);
    x += chipWidth(index) + chipGap;
    paintFileChip(p, QRectF(x, y, chipWidth(style), chipHeight()), style);
}

void FlowIllustration::paintConnector(QPainter &p, const QRectF &box) const
{
    // dashes, mark, dashes, chevron; the chevron's negative leading padding closes the second line.
    const qreal fixed = markSize + 3 * connectorGap - connectorGap + chevronSize;
    const qreal dashWidth = std::max<qreal>(0, (box.width() - fixed) / 2);
    const qreal midY = box.center().y();
    qreal x = box.left();
    paintDashes(p, QRectF(x, midY - 0.5, dashWidth, 1));
    x += dashWidth + connectorGap;

    // Static, so the file is loaded once on the first paint and then shared by every instance.
    static QSvgRenderer mark(QStringLiteral(":/resources/Logo.svg"));
    mark.render(&p, QRectF(x, midY - markSize / 2.0, markSize, markSize));
    x += markSize + connectorGap;

    paintDashes(p, QRectF(x, midY - 0.5, dashWidth, 1));
    x += dashWidth;
    // The icon font's chevron fills only the middle of its box: drawn larger, it matches the small
    // bold arrowhead in size.
    const QPixmap chevron =
        Symbols::pixmap(QStringLiteral("chevron.right"), OV::borderStrong(), chevronSize + 4, devicePixelRatioF());
    // The pixmap is 4 pixels larger than chevronSize; moving it 2 pixels left and half its height
    // up keeps it centred where a chevronSize box would sit.
    p.drawPixmap(QPointF(x - 2, midY - (chevronSize + 4) / 2.0), chevron);
}

void FlowIllustration::paintDashes(QPainter &p, const QRectF &box)
{
    if (box.width() <= 0)
        return;
    p.save();
    // The stroke is cut to the one-pixel box, however long the path.
    p.setClipRect(box);
    QPen pen(OV::borderStrong(), 1.5, Qt::CustomDashLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // Qt measures dash patterns in pen widths.
    pen.setDashPattern({1 / 1.5, 5 / 1.5});
    pen.setDashOffset(0);
    p.setPen(pen);
    // The line runs 400 pixels and the clip trims it to the box. A zero offset starts the pattern
    // at the box's left, so the dashes begin in the same place at every width.
    p.drawLine(QPointF(box.left(), box.top() + 0.5), QPointF(box.left() + 400, box.top() + 0.5));
    p.restore();
}

void FlowIllustration::paintBrowser(QPainter &p, const QRectF &box) const
{
    // A soft shadow, black at 6 % spread over a few pixels and moved down.
    p.setPen(Qt::NoPen);
    for (int i = 6; i >= 1; --i) {
        // Each of the six rings has alpha int(255 × 0.06 / 6) = 2. They nest, so the middle,
        // covered by all six, reaches about 12/255 and the outer edge only 2.
        p.setBrush(QColor(0, 0, 0, int(255 * 0.06 / 6)));
        p.drawRoundedRect(box.translated(0, 3).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0), 7 + i / 2.0,
                          7 + i / 2.0);
    }

    p.save();
    const QPainterPath shape = rounded(box, 7);
    // Clipping to the rounded shape rounds the corners of the square title bar and page fills
    // without drawing each one as a path.
    p.setClipPath(shape);
    const qreal barHeight = titleBarHeight();
    p.fillRect(QRectF(box.left(), box.top(), box.width(), barHeight), OV::toolbar());

    // Title bar: three window dots and the address capsule.
    qreal x = box.left() + titleBarPadH;
    const qreal barMid = box.top() + barHeight / 2;
    p.setBrush(OV::borderStrong());
    for (int i = 0; i < 3; ++i) {
        p.drawEllipse(QRectF(x, barMid - windowDot / 2.0, windowDot, windowDot));
        x += windowDot + windowDotGap;
    }
    // Replaces the last dot's 3-pixel gap with 6 pixels before the capsule, which then stretches
    // to the bar's right padding.
    x += 6 - windowDotGap;
    const QRectF capsule(x, barMid - capsuleHeight() / 2.0, box.right() - titleBarPadH - x, capsuleHeight());
    p.setBrush(OV::accentTint());
    p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    p.setPen(OV::accentDark());
    p.setFont(addressFont());
    const QRectF addressBox = capsule.adjusted(6, 0, -6, 0);
    // Elided to the capsule less 6 pixels on each side, so a long host shortens with an ellipsis
    // instead of running past the rounded ends.
    p.drawText(addressBox, Qt::AlignCenter,
               QFontMetrics(addressFont()).elidedText(exampleAddress(), Qt::ElideRight, int(addressBox.width())));

    // The line under the bar, then the page.
    p.fillRect(QRectF(box.left(), box.top() + barHeight, box.width(), 1), OV::border());
    const QRectF page(box.left(), box.top() + barHeight + 1, box.width(), box.bottom() - (box.top() + barHeight + 1));
    p.fillRect(page, OV::card());
    p.setPen(Qt::NoPen);
    qreal y = page.top() + pagePad;
    const qreal left = page.left() + pagePad;
    QColor heading = OV::textPrimary();
    heading.setAlphaF(0.7f);
    p.setBrush(heading);
    p.drawRoundedRect(QRectF(left, y, 64, 6), 2, 2);
    y += 6 + pageGap;
    p.setBrush(OV::borderStrong());
    p.drawRoundedRect(QRectF(left, y, 110, 4), 2, 2);
    y += 4 + pageGap;
    p.drawRoundedRect(QRectF(left, y, 92, 4), 2, 2);
    y += 4 + pageGap + 3;
    p.setBrush(OV::accent());
    p.drawRoundedRect(QRectF(left, y, 28, 9), 3, 3);
    p.setBrush(OV::chip());
    p.drawRoundedRect(QRectF(left + 28 + 4, y, 28, 9), 3, 3);
    p.restore();

    // The outline, inside the shape.
    p.setPen(QPen(OV::border(), 1));
    p.setBrush(Qt::NoBrush);
    // Radius 6.5 on a rect inset by half a pixel follows the 7-pixel clip curve, keeping the
    // stroke just inside the shape.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6.5, 6.5);
}
