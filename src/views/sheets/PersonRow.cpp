/*
 * Shows one person as a round letter avatar, a name over an address, and an optional role widget
 * from the caller. The email and the "you" flag are the only state. Each setter returns early on
 * an unchanged value; otherwise it calls apply, which recomputes the avatar's seed and letter, the
 * display name and the address together. LetterAvatar is the local widget that paints the circle
 * and letter.
 */
#include "PersonRow.h"

#include "ElidedLabel.h"
#include "Format.h"
#include "OV.h"
#include "ShareTexts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A 36 × 36 circle in the address's tint with its letter.
class LetterAvatar : public QWidget
{
public:
    explicit LetterAvatar(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(36, 36);
        // The colours are looked up at each paint, so a repaint on appearance change is enough for
        // them to follow.
        connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
                qOverload<>(&QWidget::update));
    }

    void set(const QString &seed, const QString &letter)
    {
        m_seed = seed;
        m_letter = letter;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The tint comes from the seed, the email, so one address always gets the same colours.
        const OV::Tint tint = OV::seedTint(m_seed);
        p.setPen(Qt::NoPen);
        p.setBrush(tint.bg);
        p.drawEllipse(QRectF(rect()));
        p.setPen(tint.fg);
        p.setFont(OV::font(15, QFont::DemiBold));
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_letter);
    }

private:
    QString m_seed;
    QString m_letter;
};

} // namespace

PersonRow::PersonRow(const QString &email, bool isYou, QWidget *role, QWidget *parent)
    : QWidget(parent), m_email(email), m_isYou(isYou), m_avatar(new LetterAvatar(this)),
      m_name(new ElidedLabel({}, Qt::ElideRight, this)), m_address(new ElidedLabel({}, Qt::ElideMiddle, this)),
      m_role(role)
{
    m_name->setFont(OV::font(14, QFont::Medium));
    m_address->setFont(OV::font(12.5));
    m_address->setRole(OV::Role::textSecondary);
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(12);
    row->addWidget(m_avatar, 0, Qt::AlignVCenter);
    auto *column = new QVBoxLayout;
    column->setSpacing(1);
    column->addWidget(m_name);
    column->addWidget(m_address);
    row->addLayout(column, 1);
    if (m_role) {
        // Reparenting gives this row ownership of the role widget. A null role leaves the row
        // without one.
        m_role->setParent(this);
        row->addWidget(m_role, 0, Qt::AlignVCenter);
    }
    apply();
}

void PersonRow::setEmail(const QString &email)
{
    if (m_email == email)
        return;
    m_email = email;
    apply();
}

void PersonRow::setIsYou(bool isYou)
{
    if (m_isYou == isYou)
        return;
    m_isYou = isYou;
    apply();
}

QString PersonRow::displayName() const
{
    // The "you" text is appended to the formatted address only when the flag is set.
    return Format::actor(m_email) + (m_isYou ? ShareTexts::you : QString());
}

QString PersonRow::letter() const
{
    // The first code point, so a character outside the basic plane is not split in two.
    const QList<uint> codePoints = OV::shownText(m_email).toUcs4();
    // An empty shown address gives an empty letter, and the avatar then paints only its circle.
    if (codePoints.isEmpty())
        return {};
    const char32_t first = codePoints.first();
    // fromUcs4 rebuilds the single code point as one or two UTF-16 units before upper-casing it.
    return QString::fromUcs4(&first, 1).toUpper();
}

void PersonRow::apply()
{
    // m_avatar is declared as QWidget but is created as a LetterAvatar in the constructor, which
    // is what makes this cast valid.
    static_cast<LetterAvatar *>(m_avatar)->set(m_email, letter());
    m_name->setText(displayName());
    m_address->setText(m_email);
}
