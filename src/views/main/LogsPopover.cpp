/*
 * Shows a site's recent log entries in a fixed-size popup that loads them from the platform client
 * the first time it is shown. A stacked widget holds four pages (spinner, empty text, scrolling
 * rows, error), and updateContent picks one from the two optional results, with an error taking
 * precedence over entries. load() is a coroutine that passes a cancel token, cancelled when the
 * popup hides or is destroyed, and checks a QPointer after resuming. showBelow places the popup
 * centred under its anchor, flipping above it when the screen has no room below and keeping it
 * within the screen's width.
 */
#include "LogsPopover.h"

#include "AppState.h"
#include "ListTexts.h"
#include "LogRow.h"
#include "OV.h"
#include "PlatformClient.h"
#include "Spinner.h"
#include "SymbolView.h"
#include "TextLabel.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The values are stack indices, so their order must match the order the pages are added in the
// constructor.
enum Page { loadingPage, emptyPage, entriesPage, errorPage };

// The stretches above and below centre the content vertically on its page.
QWidget *centred(QWidget *content)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(content, 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

} // namespace

LogsPopover::LogsPopover(AppState &state, const SiteInfo &site, QWidget *parent)
    : QFrame(parent, Qt::Popup), m_state(state), m_site(site),
      m_count(new TextLabel({}, 10.5, QFont::Normal, OV::Role::textTertiary)), m_stack(new QStackedWidget),
      m_errorLabel(new TextLabel({}, 12, QFont::Normal, OV::Role::textSecondary)), m_scroll(new QScrollArea)
{
    // Closing the popup deletes it, which runs the destructor's cancellation.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(popupWidth, popupHeight);

    auto *name = new TextLabel(site.name, 12.5, QFont::DemiBold, OV::Role::textPrimary);
    auto *caption = new TextLabel(ListTexts::recentActivity(), 11.5, QFont::Normal, OV::Role::textSecondary);
    m_count->setMonoFont(10.5);
    // Hidden until entries arrive; updateContent shows it.
    m_count->hide();
    auto *header = new QHBoxLayout;
    header->setContentsMargins(14, 10, 14, 10);
    header->setSpacing(8);
    header->addWidget(name);
    header->addWidget(caption);
    header->addStretch();
    header->addWidget(m_count);

    auto *divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setObjectName(QStringLiteral("divider"));

    // Loading, empty, entries, error: one page each.
    m_stack->addWidget(centred(new Spinner(Spinner::small)));
    auto *empty = new TextLabel(ListTexts::noRecentActivity(site.name), 12, QFont::Normal, OV::Role::textSecondary);
    empty->setObjectName(QStringLiteral("emptyText"));
    m_stack->addWidget(centred(empty));

    auto *rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 6, 0, 6);
    m_rowsLayout->setSpacing(0);
    // The trailing stretch keeps the rows packed at the top; rows are inserted before it.
    m_rowsLayout->addStretch();
    m_scroll->setWidget(rows);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Transparent, so the card colour painted by paintEvent shows through behind the rows.
    m_scroll->viewport()->setAutoFillBackground(false);
    rows->setAutoFillBackground(false);
    m_stack->addWidget(m_scroll);

    auto *unavailable = new QWidget;
    auto *unavailableLayout = new QVBoxLayout(unavailable);
    unavailableLayout->setSpacing(8);
    unavailableLayout->addStretch();
    unavailableLayout->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), 30, OV::Role::textTertiary),
                                 0, Qt::AlignHCenter);
    auto *title = new TextLabel(ListTexts::logsUnavailable(), 15, QFont::DemiBold, OV::Role::textPrimary);
    title->setObjectName(QStringLiteral("errorTitle"));
    unavailableLayout->addWidget(title, 0, Qt::AlignHCenter);
    m_errorLabel->setObjectName(QStringLiteral("errorText"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignHCenter);
    unavailableLayout->addWidget(m_errorLabel);
    unavailableLayout->addStretch();
    unavailableLayout->setContentsMargins(24, 0, 24, 0);
    m_stack->addWidget(unavailable);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(divider);
    layout->addWidget(m_stack, 1);

    // The divider's colour is reapplied on each appearance change.
    const auto applyColours = [divider] {
        QPalette p = divider->palette();
        p.setColor(QPalette::Window, OV::border());
        divider->setPalette(p);
        divider->setAutoFillBackground(true);
    };
    applyColours();
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this, applyColours);
    // With neither result set yet, this shows the loading page.
    updateContent();
}

LogsPopover::~LogsPopover()
{
    // The request ends as a cancellation; its coroutine resumes later and finds this popup gone.
    m_cancel.cancel();
}

LogsPopover::Content LogsPopover::content() const
{
    // Checked first, so an error wins even when entries are also set.
    if (m_error)
        return Content::error;
    if (m_entries)
        return m_entries->isEmpty() ? Content::empty : Content::entries;
    return Content::loading;
}

QString LogsPopover::countText() const
{
    return m_entries ? ListTexts::entryCount(m_entries->size()) : QString();
}

qsizetype LogsPopover::shownRowCount() const
{
    return m_rowCount;
}

void LogsPopover::setEntries(const QList<LogEntry> &entries)
{
    m_entries = entries;
    updateContent();
}

void LogsPopover::setError(const QString &error)
{
    m_error = error;
    updateContent();
}

void LogsPopover::updateContent()
{
    m_count->setTextIfChanged(countText());
    // The count shows for an empty list too ("0 entries"), not only when there are rows.
    m_count->setVisible(m_entries.has_value());
    switch (content()) {
    case Content::loading:
        m_stack->setCurrentIndex(loadingPage);
        break;
    case Content::empty:
        m_stack->setCurrentIndex(emptyPage);
        break;
    case Content::error:
        m_errorLabel->setTextIfChanged(*m_error);
        m_stack->setCurrentIndex(errorPage);
        break;
    case Content::entries:
        // Rows are built from the first non-empty list that reaches this page; m_rowCount then
        // stays non-zero, and later calls only switch the page.
        if (m_rowCount == 0) {
            // At most 100 entries: plain rows, built once.
            for (const LogEntry &entry : std::as_const(*m_entries))
                m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, new LogRow(entry));
            m_rowCount = m_entries->size();
        }
        m_stack->setCurrentIndex(entriesPage);
        break;
    }
}

void LogsPopover::showBelow(QWidget *anchor)
{
    const QPoint bottomLeft = anchor->mapToGlobal(QPoint(0, anchor->height()));
    // Centred on the anchor: an anchor 100 px wide at x 500 puts the 480 px popup at 500 + (100 −
    // 480) / 2 = 310.
    int x = bottomLeft.x() + (anchor->width() - width()) / 2;
    int y = bottomLeft.y();
    if (const QScreen *screen = anchor->screen()) {
        const QRect room = screen->availableGeometry();
        // No room below: the popup goes above the anchor, its bottom at the anchor's top.
        if (y + height() > room.bottom())
            y = anchor->mapToGlobal(QPoint(0, 0)).y() - height();
        // qMax keeps the upper bound at least the left edge, so on a screen narrower than the
        // popup x is pinned to the left edge.
        x = qBound(room.left(), x, qMax(room.left(), room.right() - width()));
    }
    move(x, y);
    show();
}

void LogsPopover::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    // Results set before the first show, as previews do, mean no load is started.
    if (!m_loadStarted && !m_entries && !m_error) {
        m_loadStarted = true;
        load();
    }
}

void LogsPopover::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    // A hidden popup stops its request; m_loadStarted stays set, so a later show does not start
    // another.
    m_cancel.cancel();
}

void LogsPopover::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), OV::card());
    p.setPen(OV::borderStrong());
    // Shrunk by one pixel so the right and bottom border lines fall inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

QCoro::Task<> LogsPopover::load()
{
    const std::optional<PlatformConfig> config = m_state.config();
    // Without a configuration no request is made; the popup goes straight to the error page.
    if (!config) {
        setError(ListTexts::notConnected());
        co_return;
    }
    // Taken before suspending, because the popup may be deleted while the request is pending and
    // `this` must not be used then.
    QPointer<LogsPopover> self(this);
    const auto answer = co_await m_state.client()->logs(m_site.name, *config, m_cancel);
    // The popup may have closed while the host was answering.
    if (!self)
        co_return;
    // A failed answer shows its error's description on the error page.
    if (answer)
        setEntries(answer->entries);
    else
        setError(answer.error().description());
}
