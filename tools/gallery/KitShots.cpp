// Pictures of the shared controls.

#include "AvatarView.h"
#include "Button.h"
#include "Card.h"
#include "Gallery.h"
#include "OVToggle.h"
#include "Spinner.h"
#include "SymbolView.h"
#include "TextLabel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

QWidget *controls(GalleryContext &)
{
    auto *page = new QWidget;
    page->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    auto *card = new Card(false);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 16, 16, 16);
    cardLayout->addWidget(new TextLabel(QStringLiteral("Card · primary text"), 15, QFont::DemiBold));
    cardLayout->addWidget(
        new TextLabel(QStringLiteral("Secondary <b>not bold</b> & plain"), 13, QFont::Normal, OV::Role::textSecondary));
    cardLayout->addWidget(new TextLabel(QStringLiteral("Tertiary text"), 12, QFont::Normal, OV::Role::textTertiary));
    column->addWidget(card);
    auto *strong = new Card(true);
    auto *strongLayout = new QHBoxLayout(strong);
    strongLayout->setContentsMargins(16, 12, 16, 12);
    auto *off = new OVToggle(QStringLiteral("Off switch"));
    auto *on = new OVToggle(QStringLiteral("On switch"));
    on->setValue(true);
    strongLayout->addWidget(off);
    strongLayout->addWidget(on);
    strongLayout->addWidget(new Spinner(Spinner::small));
    strongLayout->addWidget(new Spinner(Spinner::mini));
    column->addWidget(strong);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(new Button(QStringLiteral("Primary"), Button::Kind::primary));
    buttons->addWidget(new Button(QStringLiteral("Secondary"), Button::Kind::secondary));
    auto *withSymbol = new Button(QStringLiteral("New project"), Button::Kind::secondary);
    withSymbol->setSymbol(QStringLiteral("plus"));
    buttons->addWidget(withSymbol);
    buttons->addWidget(new Button(QStringLiteral("Plain"), Button::Kind::plain));
    buttons->addWidget(new Button(QStringLiteral("Delete"), Button::Kind::destructive));
    auto *disabled = new Button(QStringLiteral("Disabled"), Button::Kind::primary);
    disabled->setEnabled(false);
    buttons->addWidget(disabled);
    column->addLayout(buttons);
    auto *symbols = new QHBoxLayout;
    for (const char *name : {"folder.badge.plus", "magnifyingglass", "xmark.circle.fill", "exclamationmark.triangle",
                             "antenna.radiowaves.left.and.right", "person.crop.circle.badge.checkmark", "terminal",
                             "globe", "person.badge.plus", "ellipsis", "arrow.uturn.backward", "trash", "link"})
        symbols->addWidget(new SymbolView(QString::fromLatin1(name), 20, OV::Role::accent));
    symbols->addStretch();
    column->addLayout(symbols);
    auto *avatars = new QHBoxLayout;
    avatars->addWidget(new AvatarView(QStringLiteral("Ada Lovelace Byron"), QStringLiteral("u1"), 28));
    avatars->addWidget(new AvatarView(QStringLiteral("grace"), QStringLiteral("u2"), 28));
    avatars->addWidget(new AvatarView(QString(), QStringLiteral("u3"), 28));
    avatars->addWidget(new AvatarView(QStringLiteral("Linus T"), QStringLiteral("u4"), 44));
    avatars->addStretch();
    column->addLayout(avatars);
    return page;
}

const GalleryRegistration registration({{QStringLiteral("kit-controls"), controls, QSize(720, 380)}});

} // namespace
