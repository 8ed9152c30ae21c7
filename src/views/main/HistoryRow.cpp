#include "HistoryRow.h"

#include "AppState.h"
#include "Button.h"
#include "ElidedLabel.h"
#include "Format.h"
#include "ListTexts.h"
#include "OV.h"
#include "RelativeTimeTicker.h"
#include "TextLabel.h"

#include <QHBoxLayout>
#include <QPainter>

namespace {

// "Current": accent-dark text on the accent tint, in a small rounded box.
class Badge : public TextLabel
{
public:
    explicit Badge(const QString &text) : TextLabel(text, 10.5, QFont::DemiBold, OV::Role::accentDark)
    {
        setContentsMargins(8, 2, 8, 2);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(OV::accentTint());
        p.drawRoundedRect(QRectF(rect()), 5, 5);
        p.end();
        TextLabel::paintEvent(event);
    }
};

} // namespace

HistoryRow::HistoryRow(AppState &state, const LogEntry &entry, int index, const SiteInfo &site, QWidget *parent)
    : QWidget(parent), m_state(state), m_entry(entry), m_date(Date::fromISO(entry.ts)), m_siteName(site.name),
      m_kind(new TextLabel(isRollback(entry) ? ListTexts::kindRollback() : ListTexts::kindDeploy(), 12, QFont::DemiBold,
                           isRollback(entry) ? OV::Role::warning : OV::Role::textPrimary)),
      m_when(new ElidedLabel(whenLine(entry, RelativeTimeTicker::shared().now())))
{
    // A long author is cut with "…" before the badge or button, as in the site list.
    m_when->setFont(OV::font(12));
    m_when->setRole(OV::Role::textSecondary);
    m_when->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Rows with and without a badge or button stand the same height apart.
    setMinimumHeight(22);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(m_kind);
    layout->addWidget(m_when, 1);
    // The position decides, not the entry: the newest is live, the next one is what a rollback restores.
    if (index == 0) {
        m_badge = new Badge(ListTexts::current());
        layout->addWidget(m_badge);
    } else if (index == 1 && site.hasPrevious) {
        m_rollBack = new Button(ListTexts::rollBack(), Button::Kind::plain);
        m_rollBack->setPixelSize(12, QFont::Medium);
        m_rollBack->setButtonHeight(22);
        m_rollBack->setTextRole(OV::Role::accentDark);
        layout->addWidget(m_rollBack);
        connect(m_rollBack, &QAbstractButton::clicked, this, &HistoryRow::rollbackRequested);
        connect(&m_state, &AppState::rollbacksInFlightChanged, this, &HistoryRow::refreshEnabled);
        refreshEnabled();
    }
}

bool HistoryRow::isRollback(const LogEntry &entry)
{
    return entry.detail.toLower().startsWith(QLatin1String("rolled back"));
}

QString HistoryRow::whenLine(const LogEntry &entry, const QDateTime &now)
{
    const auto date = Date::fromISO(entry.ts);
    const QString time = date ? Format::relative(*date, now) : entry.ts;
    return ListTexts::whenLine(time, Format::actor(entry.user));
}

void HistoryRow::refreshWhen(const QDateTime &now)
{
    m_when->setText(whenLine(m_entry, now));
}

void HistoryRow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Kept current while the sheet is open, by the ticker the site list uses too.
    if (!m_date)
        return;
    RelativeTimeTicker &ticker = RelativeTimeTicker::shared();
    refreshWhen(ticker.now());
    ticker.watch(this, *m_date, [this](const QDateTime &now) { refreshWhen(now); });
}

void HistoryRow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    RelativeTimeTicker::shared().unwatch(this);
}

QString HistoryRow::kindText() const
{
    return m_kind->text();
}

QString HistoryRow::whenText() const
{
    return m_when->text();
}

QString HistoryRow::shownWhenText() const
{
    return m_when->displayedText();
}

QWidget *HistoryRow::whenLabel() const
{
    return m_when;
}

bool HistoryRow::hasCurrentBadge() const
{
    return m_badge != nullptr;
}

void HistoryRow::refreshEnabled()
{
    m_rollBack->setEnabled(!m_state.rollbacksInFlight().contains(m_siteName));
}
