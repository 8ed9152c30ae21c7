/*
 * Draws a list of paths, each as a document symbol and the path wrapped to the available width, on
 * a rounded subtle background. One routine, layOut, both measures and paints. Without a painter it
 * only adds up row heights, which heightForWidth and sizeHint use. With a painter it draws the
 * same rows at the same positions, so the measured height and the drawing agree. setPaths stores
 * the shown form of each path and relays out only when the list changes.
 */
#include "FileListView.h"

#include "OV.h"
#include "Symbols.h"
#include "WrapLabel.h"

#include <QPainter>
#include <cmath>

namespace {

constexpr int padding = 10;
constexpr int rowGap = 4;
constexpr int symbolSize = 11;
constexpr int symbolGap = 7;

} // namespace

FileListView::FileListView(QWidget *parent) : QWidget(parent)
{
    setFont(OV::monoFont(12));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void FileListView::setPaths(const QStringList &paths)
{
    QStringList shown;
    shown.reserve(paths.size());
    for (const QString &path : paths)
        shown.append(OV::shownText(path));
    // Comparing the shown forms means setting the same list again causes no geometry update or
    // repaint.
    if (m_paths == shown)
        return;
    m_paths = shown;
    updateGeometry();
    update();
}

bool FileListView::hasHeightForWidth() const
{
    return true;
}

int FileListView::heightForWidth(int width) const
{
    return layOut(width, nullptr);
}

QSize FileListView::sizeHint() const
{
    const QFontMetrics fm(font());
    int width = 0;
    for (const QString &path : m_paths)
        width = std::max(width, fm.horizontalAdvance(path));
    // The hint's width is the widest path on one line plus the margins, symbol and gap; e.g. a
    // widest path of 200 px gives 200 + 20 + 11 + 7 = 238.
    width += 2 * padding + symbolSize + symbolGap;
    return {width, heightForWidth(width)};
}

QSize FileListView::minimumSizeHint() const
{
    // Leaves room for about four average characters beside the symbol. The height is 0 because
    // heightForWidth decides it.
    return {2 * padding + symbolSize + symbolGap + fontMetrics().averageCharWidth() * 4, 0};
}

int FileListView::layOut(int width, QPainter *painter) const
{
    // An empty list takes no height at all, padding included.
    if (m_paths.isEmpty())
        return 0;
    const QFontMetricsF fm(font());
    const qreal textLeft = padding + symbolSize + symbolGap;
    // Clamped to 1 so a width narrower than the margins still gives layOutText a positive width.
    const qreal textWidth = std::max<qreal>(1, width - textLeft - padding);
    qreal y = padding;
    for (qsizetype i = 0; i < m_paths.size(); ++i) {
        if (i > 0)
            y += rowGap;
        if (painter) {
            const QPixmap symbol = Symbols::pixmap(QStringLiteral("doc.text"), OV::textTertiary(), symbolSize,
                                                   painter->device()->devicePixelRatioF());
            // Centres the symbol on the first line of its row, not on the whole wrapped path.
            painter->drawPixmap(QPointF(padding, y + (fm.lineSpacing() - symbolSize) / 2), symbol);
            painter->setPen(OV::textPrimary());
        }
        y += WrapLabel::layOutText(m_paths.at(i), font(), QPointF(textLeft, y), textWidth, painter);
    }
    // Rounded up; e.g. a y of 57.3 after the last row plus 10 of bottom padding gives ceil(67.3) =
    // 68.
    return int(std::ceil(y + padding));
}

void FileListView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(OV::surfaceSubtle());
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    p.setFont(font());
    // Paints at the widget's current width, the same width heightForWidth was asked about.
    layOut(width(), &p);
}
