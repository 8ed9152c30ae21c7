/*
 * Builds a setting row: a symbol, a title over an elided description, and a toggle. The toggle
 * only requests a flip. The row passes that request on as flipRequested unless it is busy, and the
 * owner sets the resulting value through setIsOn. setBusy disables the toggle and dims it through
 * the opacity effect installed in the constructor.
 */
#include "SettingRow.h"

#include "ElidedLabel.h"
#include "OVToggle.h"
#include "SymbolView.h"
#include "TextLabel.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QVBoxLayout>

SettingRow::SettingRow(const QString &symbol, const QString &title, const QString &description, bool isOn, bool busy,
                       QWidget *parent)
    : QWidget(parent), m_symbol(new SymbolView(symbol, 17, OV::Role::textSecondary)),
      m_title(new TextLabel(title, 14, QFont::Medium, OV::Role::textPrimary)),
      m_description(new ElidedLabel({}, Qt::ElideRight)), m_toggle(new OVToggle)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 12, 0, 12);
    row->setSpacing(12);

    // Centred in a 20-wide box: the symbol view draws itself in the middle of its width.
    m_symbol->setFixedWidth(20);
    row->addWidget(m_symbol);

    // The ignored horizontal policy lets the title give up width instead of pushing the toggle out
    // of the row.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_description->setFont(OV::font(12.5));
    m_description->setRole(OV::Role::textSecondary);
    m_description->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The whole description is the tooltip of the text column (the elided label only offers it when cut).
    m_textBox = new QWidget(this);
    auto *column = new QVBoxLayout(m_textBox);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    column->addWidget(m_title);
    column->addWidget(m_description);
    row->addWidget(m_textBox, 1);

    // setBusy casts graphicsEffect() back to this opacity effect, so the toggle must keep it.
    m_toggle->setGraphicsEffect(new QGraphicsOpacityEffect(m_toggle));
    row->addWidget(m_toggle, 0, Qt::AlignVCenter);
    connect(m_toggle, &OVToggle::toggleRequested, this, [this](bool on) {
        // Requests while busy are dropped here, in addition to the toggle being disabled.
        if (!m_busy)
            emit flipRequested(on);
    });

    // Must come after m_textBox is created, because setDescription sets its tooltip.
    setDescription(description);
    m_toggle->setValue(isOn);
    setBusy(busy);
}

void SettingRow::setSymbol(const QString &symbol)
{
    m_symbol->setSymbol(symbol);
}

void SettingRow::setTitle(const QString &title)
{
    m_title->setTextIfChanged(title);
}

void SettingRow::setDescription(const QString &description)
{
    m_description->setText(description);
    m_textBox->setToolTip(OV::escapedToolTip(description));
}

void SettingRow::setIsOn(bool isOn)
{
    m_toggle->setValue(isOn);
}

bool SettingRow::isOn() const
{
    return m_toggle->value();
}

void SettingRow::setBusy(bool busy)
{
    m_busy = busy;
    m_toggle->setEnabled(!busy);
    // While busy the toggle is drawn at 60% opacity, and at full opacity otherwise.
    static_cast<QGraphicsOpacityEffect *>(m_toggle->graphicsEffect())->setOpacity(busy ? 0.6 : 1.0);
}
