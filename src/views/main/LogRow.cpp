/*
 * Builds one log line as four monospaced labels side by side: fixed-width timestamp, kind and user
 * columns, and a detail that takes the rest of the width. The timestamp and user are reduced by
 * the static helpers before they are shown, and the detail is shown as given. The kind's colour is
 * applied once and again on every appearance change, because ws entries use a colour set straight
 * on the palette rather than a role.
 */
#include "LogRow.h"

#include "ElidedLabel.h"
#include "Format.h"
#include "OV.h"
#include "TextLabel.h"

#include <QHBoxLayout>

namespace {
constexpr double rowFontSize = 11;

// "ws" in the system's cyan, which the palette does not name.
QColor cyan()
{
    // Light or dark is read at each call, so a later appearance change picks the other shade.
    return OV::hexColor(OV::isDark() ? u"#64D2FF" : u"#0F8FB8");
}
} // namespace

LogRow::LogRow(const LogEntry &entry, QWidget *parent)
    : QWidget(parent),
      m_time(new TextLabel(timestampText(entry.ts), rowFontSize, QFont::Normal, OV::Role::textTertiary)),
      m_kind(new TextLabel(rawValue(entry.kind), rowFontSize, QFont::DemiBold, OV::Role::textSecondary)),
      m_user(new ElidedLabel(userText(entry.user))), m_detail(new ElidedLabel(entry.detail))
{
    m_time->setMonoFont(rowFontSize);
    m_kind->setMonoFont(rowFontSize, QFont::DemiBold);
    m_user->setFont(OV::monoFont(rowFontSize));
    m_detail->setFont(OV::monoFont(rowFontSize));
    m_user->setRole(OV::Role::textSecondary);
    m_detail->setRole(OV::Role::textPrimary);
    // Fixed widths keep the columns lined up from row to row.
    m_time->setFixedWidth(118);
    m_kind->setFixedWidth(44);
    m_user->setFixedWidth(90);
    // Ignored lets a long detail take only the space left over instead of widening the row.
    m_detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    // The kind is captured by value; deploy entries take the accent role and other kinds other
    // than ws take the secondary text role.
    const auto applyKindColour = [this, kind = entry.kind] {
        if (kind == LogEntry::Kind::ws) {
            QPalette p = m_kind->palette();
            p.setColor(QPalette::WindowText, cyan());
            m_kind->setPalette(p);
        } else {
            m_kind->setRole(kind == LogEntry::Kind::deploy ? OV::Role::accent : OV::Role::textSecondary);
        }
    };
    applyKindColour();
    // The row is the connection's context, so the connection ends when the row is destroyed.
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this, applyKindColour);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 4, 14, 3);
    layout->setSpacing(8);
    layout->addWidget(m_time, 0, Qt::AlignVCenter);
    layout->addWidget(m_kind, 0, Qt::AlignVCenter);
    layout->addWidget(m_user, 0, Qt::AlignVCenter);
    layout->addWidget(m_detail, 1, Qt::AlignVCenter);
}

QString LogRow::timestampText(const QString &ts)
{
    // A timestamp that does not parse is shown as given.
    if (const auto date = Date::fromISO(ts))
        return Format::timestamp(*date);
    return ts;
}

QString LogRow::userText(const QString &user)
{
    const qsizetype at = user.indexOf(u'@');
    // "ana@host" gives "ana", "@host" gives an empty name, and a user without "@" is kept whole.
    return at < 0 ? user : user.left(at);
}

QString LogRow::timestampShown() const
{
    return m_time->text();
}

QString LogRow::kindShown() const
{
    return m_kind->text();
}

QString LogRow::userShown() const
{
    return m_user->text();
}

QString LogRow::detailShown() const
{
    return m_detail->text();
}
