/*
 * Wraps plain text with QTextLayout, one layout per newline-separated paragraph. The same routine,
 * layOutText, measures and draws: heightForWidth calls it without a painter and paintEvent with
 * one, so the height reserved matches what is painted. Setters ask for new geometry and a repaint
 * only when the value changes. Because the widget reports height-for-width, a parent layout picks
 * the width first and then asks for the height.
 */
#include "WrapLabel.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

qreal WrapLabel::layOutText(const QString &text, const QFont &font, const QPointF &topLeft, qreal width,
                            QPainter *painter, qreal extraSpacing, int maxLines)
{
    // Empty text or a width of zero or less yields height 0 and draws nothing.
    if (text.isEmpty() || width <= 0)
        return 0;
    qreal y = 0;
    int lines = 0;
    const QFontMetricsF fm(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Each paragraph on its own, so a line break in the text starts a new line.
    const QStringList paragraphs = text.split(u'\n');
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString &paragraph = paragraphs.at(p);
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        // The last line allowed, cut with "…", when the text goes on after it.
        QString cut;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // y carries across paragraphs, so spacing also goes before a later paragraph's first
            // line, but never before the very first line.
            if (y > 0)
                y += extraSpacing;
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            // Every line advances by the font's line spacing: with 15 px spacing and 2 px extra,
            // three lines give 15+2+15+2+15 = 49.
            y += fm.lineSpacing();
            // lines is at least 1 here, so a maxLines of 0 never matches and means no limit; the
            // count runs across paragraphs.
            if (++lines == maxLines) {
                // The line is cut only when text follows it, either in this paragraph or in a
                // later one. The rest of the paragraph plus "…" is elided to the width, so the
                // line ends in "…" either way.
                if (line.textStart() + line.textLength() < paragraph.size() || p + 1 < paragraphs.size())
                    cut = fm.elidedText(paragraph.mid(line.textStart()) + u'…', Qt::ElideRight, width);
                break;
            }
        }
        layout.endLayout();
        if (painter) {
            // The cut line is left out here and drawn below as plain text at its baseline, y +
            // ascent.
            const int whole = layout.lineCount() - (cut.isEmpty() ? 0 : 1);
            for (int i = 0; i < whole; ++i)
                layout.lineAt(i).draw(painter, topLeft);
            if (!cut.isEmpty()) {
                const QTextLine last = layout.lineAt(whole);
                painter->save();
                painter->setFont(font);
                painter->drawText(topLeft + QPointF(0, last.y() + last.ascent()), cut);
                painter->restore();
            }
        }
        // Once the cap is reached, later paragraphs are neither measured nor drawn.
        if (lines == maxLines)
            break;
    }
    return y;
}

WrapLabel::WrapLabel(const QString &text, double pixelSize, QFont::Weight weight, OV::Role role, QWidget *parent)
    : QWidget(parent), m_text(OV::shownText(text)), m_role(role)
{
    setFont(OV::font(pixelSize, weight));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void WrapLabel::setText(const QString &text)
{
    const QString shown = OV::shownText(text);
    // Compared after shownText, so setting the same text twice causes no relayout.
    if (m_text == shown)
        return;
    m_text = shown;
    updateGeometry();
    update();
}

void WrapLabel::setRole(OV::Role role)
{
    m_role = role;
    update();
}

void WrapLabel::setMonoFont(double pixelSize, QFont::Weight weight)
{
    setFont(OV::monoFont(pixelSize, weight));
}

void WrapLabel::setLineSpacing(qreal extra)
{
    if (m_lineSpacing == extra)
        return;
    m_lineSpacing = extra;
    updateGeometry();
    update();
}

void WrapLabel::setMaximumLines(int lines)
{
    if (m_maxLines == lines)
        return;
    m_maxLines = lines;
    updateGeometry();
    update();
}

bool WrapLabel::hasHeightForWidth() const
{
    return true;
}

int WrapLabel::heightForWidth(int width) const
{
    // Rounded up so a fractional height never clips the last line.
    return int(std::ceil(layOutText(m_text, font(), QPointF(), width, nullptr, m_lineSpacing, m_maxLines)));
}

QSize WrapLabel::sizeHint() const
{
    // Wide enough for a whole paragraph on one line; the layout narrows it and asks for the height.
    const QFontMetrics fm(font());
    int width = 0;
    for (const QString &paragraph : m_text.split(u'\n'))
        width = std::max(width, fm.horizontalAdvance(paragraph) + 1);
    return {width, heightForWidth(width)};
}

QSize WrapLabel::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    // At least four average characters wide and one line high.
    return {fm.averageCharWidth() * 4, fm.height()};
}

void WrapLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(OV::color(m_role));
    p.setFont(font());
    layOutText(m_text, font(), QPointF(), width(), &p, m_lineSpacing, m_maxLines);
}

void WrapLabel::changeEvent(QEvent *event)
{
    // A new font changes the wrapped height, so the layout must ask again.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}
