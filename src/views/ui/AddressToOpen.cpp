/*
 * Builds a hidden block with a warning line, a read-only mono field and a copy button, for an
 * address the user must open by hand. setAddress() or setAddressText() fill the field and show or
 * hide the whole block. The copy button puts the raw stored text on the clipboard, not the marked
 * text the field shows. The field's style is rebuilt from the theme colours each time the
 * appearance changes.
 */
#include "AddressToOpen.h"

#include "Button.h"
#include "OV.h"
#include "TextLabel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

AddressToOpen::AddressToOpen(const QString &message, const QString &copyLabel, QWidget *parent)
    : QWidget(parent), m_message(new TextLabel(message, 11.5, QFont::Normal, OV::Role::warning, this)),
      m_field(new QLineEdit(this)), m_copy(new Button(copyLabel, Button::Kind::secondary, this))
{
    setObjectName(QStringLiteral("addressToOpen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_message->setObjectName(QStringLiteral("addressMessage"));
    m_message->setWordWrap(true);
    column->addWidget(m_message);

    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    m_field->setObjectName(QStringLiteral("addressField"));
    m_field->setReadOnly(true);
    m_field->setFont(OV::monoFont(11));
    m_field->setFixedHeight(24);
    // The colours are baked into the style sheet, so the lambda runs now and again on every
    // appearance change; m_field as receiver ends the connection with the field.
    const auto style = [this] {
        m_field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 5px; padding: 0 6px;"
                                              " background: %2; color: %3; }")
                                   .arg(OV::borderStrong().name(), OV::card().name(), OV::textPrimary().name()));
    };
    style();
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, m_field, style);
    row->addWidget(m_field, 1);
    m_copy->setObjectName(QStringLiteral("copyAddressButton"));
    m_copy->setButtonHeight(24);
    m_copy->setPixelSize(11.5);
    row->addWidget(m_copy);
    column->addLayout(row);

    connect(m_copy, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(m_text, QClipboard::Clipboard); });
    // Starts hidden; only a value given to setAddressText shows it.
    hide();
}

void AddressToOpen::setAddress(const std::optional<QUrl> &address)
{
    // No address leaves an empty QUrl and hides the block; a given one is shown fully encoded, so
    // the field and the clipboard get the percent-escaped form.
    m_address = address.value_or(QUrl());
    setAddressText(address ? std::optional<QString>(m_address.toString(QUrl::FullyEncoded)) : std::nullopt);
}

void AddressToOpen::setAddressText(const std::optional<QString> &text)
{
    m_text = text.value_or(QString());
    // Shown whole, with its bidirectional controls marked so that they cannot reorder what is read;
    // the copy button copies the address as it is.
    m_field->setText(OV::bidiControlsMarked(m_text));
    // The beginning names the host; the end is the same for every sign-in.
    m_field->setCursorPosition(0);
    setVisible(text.has_value());
}

QString AddressToOpen::addressText() const
{
    return m_text;
}

void AddressToOpen::setMessage(const QString &message)
{
    m_message->setTextIfChanged(message);
}

QString AddressToOpen::message() const
{
    return m_message->text();
}
