#include "Sheet.h"

#include "OV.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace {
bool isReturnKey(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}
} // namespace

Sheet::Sheet(int width, QWidget *parent) : QDialog(parent), m_layout(new QVBoxLayout(this))
{
    setWindowModality(Qt::WindowModal);
    setFixedWidth(width);
    m_layout->setContentsMargins(24, 24, 24, 24);
    m_layout->setSpacing(12);
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

void Sheet::setPrimaryButton(QPushButton *button)
{
    if (m_primary && m_primary != button)
        m_primary->setDefault(false);
    m_primary = button;
    settleDefaultButtons();
}

void Sheet::closeSilently()
{
    m_silent = true;
    QDialog::reject();
}

void Sheet::reject()
{
    if (!m_silent) {
        // The close action may end the state that presented this sheet; that must not close it twice.
        m_silent = true;
        onClose();
    }
    QDialog::reject();
}

bool Sheet::event(QEvent *event)
{
    // The width is fixed; the height follows the content whenever the layout changes.
    const bool result = QDialog::event(event);
    if (event->type() == QEvent::LayoutRequest)
        fitHeight();
    return result;
}

int Sheet::maximumSheetHeight() const
{
    const QScreen *shownOn = screen();
    if (!shownOn)
        return QWIDGETSIZE_MAX;
    return std::max(0, shownOn->availableGeometry().height() - 2 * screenMargin);
}

void Sheet::fitHeight()
{
    int height = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
    height = std::min(height, maximumSheetHeight());
    if (height > 0 && height != this->height())
        setFixedHeight(height);
    keepWithinScreen();
}

void Sheet::keepWithinScreen()
{
    // One being shown is placed by the dialog, within its screen; one already on screen that grew
    // down past the bottom is moved up just enough, its top never nearer the screen's top than the
    // margin that leaves room for a title bar.
    const QWindow *window = windowHandle();
    const QScreen *shownOn = screen();
    if (!window || !window->isVisible() || !shownOn)
        return;
    const QRect available = shownOn->availableGeometry();
    const int overflow = frameGeometry().bottom() - available.bottom();
    if (overflow <= 0)
        return;
    const int rise = std::min(overflow, std::max(0, geometry().top() - (available.top() + screenMargin)));
    if (rise == 0)
        return;
    move(pos().x(), pos().y() - rise);
    // Not a place the user chose: shown again, the sheet is placed afresh.
    setAttribute(Qt::WA_Moved, false);
}

void Sheet::showEvent(QShowEvent *event)
{
    settleDefaultButtons();
    fitHeight();
    QDialog::showEvent(event);
    if (QWindow *window = windowHandle()) {
        // Every key of the sheet passes its window first, before any field or button sees it.
        window->installEventFilter(this);
        connect(window, &QWindow::screenChanged, this, &Sheet::fitHeight, Qt::UniqueConnection);
    }
}

void Sheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), OV::canvas());
}

void Sheet::keyPressEvent(QKeyEvent *event)
{
    // Return presses only the primary button, and only while it is enabled and shown; a held key's
    // repeats press nothing.
    if (isReturnKey(event) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (!event->isAutoRepeat() && m_primary && m_primary->isEnabled() && m_primary->isVisible())
            m_primary->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool Sheet::eventFilter(QObject *watched, QEvent *event)
{
    // Holding Return must not press a button again and again (a focused default button presses
    // itself, a field submits, and the primary may be a new phase's by then): only the press that
    // went down counts.
    if (watched == windowHandle() && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (isReturnKey(key) && m_returnRepeats.isRepeat(key))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

void Sheet::settleDefaultButtons()
{
    const auto buttons = findChildren<QPushButton *>();
    for (QPushButton *b : buttons) {
        b->setAutoDefault(false);
        b->setDefault(b == m_primary);
    }
}

SheetScrollArea::SheetScrollArea(QWidget *content, QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setWidget(content);
    // The sheet's own background shows through.
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    content->installEventFilter(this);
}

QSize SheetScrollArea::sizeHint() const
{
    const QWidget *content = widget();
    if (!content)
        return QScrollArea::sizeHint();
    const QSize hint = content->sizeHint();
    return {hint.width(), hasHeightForWidth() ? heightForWidth(hint.width()) : hint.height()};
}

QSize SheetScrollArea::minimumSizeHint() const
{
    // Gives way down to a few lines when the sheet is at its maximum height.
    return {0, std::min(sizeHint().height(), 3 * fontMetrics().height())};
}

bool SheetScrollArea::hasHeightForWidth() const
{
    return widget() && widget()->hasHeightForWidth();
}

int SheetScrollArea::heightForWidth(int width) const
{
    return widget() ? widget()->heightForWidth(width) : QScrollArea::heightForWidth(width);
}

bool SheetScrollArea::eventFilter(QObject *watched, QEvent *event)
{
    // The content changed its size (its layout has run by the time this filter sees the request):
    // every layout up to the sheet learns the new size, so the sheet fits its height again, and the
    // content takes its new height inside the area.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        announceSize();
        const int width = viewport()->width();
        const int height = hasHeightForWidth() ? heightForWidth(width) : widget()->sizeHint().height();
        widget()->resize(width, std::max(height, viewport()->height()));
    }
    return QScrollArea::eventFilter(watched, event);
}

void SheetScrollArea::showEvent(QShowEvent *event)
{
    // Before the sheet's own show fits its height: what was added while it was hidden counts.
    announceSize();
    QScrollArea::showEvent(event);
}

void SheetScrollArea::resizeEvent(QResizeEvent *event)
{
    // No scroll bar until the sheet is as tall as it may be: till then the sheet grows to show the
    // whole content, and a bar that came while it grew would leave the text narrower, and taller.
    const auto *sheet = qobject_cast<const Sheet *>(window());
    const bool atMost = !sheet || sheet->height() >= sheet->maximumSheetHeight();
    setVerticalScrollBarPolicy(atMost ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    QScrollArea::resizeEvent(event);
}

void SheetScrollArea::announceSize()
{
    for (QWidget *w = this; w && !w->isWindow(); w = w->parentWidget())
        w->updateGeometry();
}
