/*
 * Builds the sign-in panel once as a centred card and redraws it from the shared state. Nothing is
 * added or removed later: refresh only changes texts and visibility. Whether a not-team message is
 * set picks the not-team form over the signed-out form, and the state's signing-in flag picks the
 * waiting row over the buttons. A separate token notice follows config, status and identity
 * changes on its own.
 */
#include "SignInView.h"

#include "AddressToOpen.h"
#include "AppState.h"
#include "AvatarView.h"
#include "Button.h"
#include "ChipBackground.h"
#include "ElidedLabel.h"
#include "MainTexts.h"
#include "OV.h"
#include "PanelParts.h"
#include "PlatformClient.h"
#include "Spinner.h"
#include "SymbolView.h"
#include "TextLabel.h"
#include "TokenNotice.h"

#include <QHBoxLayout>
#include <QStringList>
#include <QVBoxLayout>

SignInView::SignInView(AppState &state, const std::optional<QString> &notTeamMessage, QWidget *parent)
    : QWidget(parent), m_state(state), m_notTeamMessage(notTeamMessage)
{
    // The card column has items 14 apart, 44 px side margins and 40 px top and bottom margins.
    QVBoxLayout *column = PanelParts::centredCard(this, 14, 44, 40);
    m_symbol = new SymbolView(QString(), 30, OV::Role::textSecondary, this);
    column->addWidget(m_symbol, 0, Qt::AlignHCenter);
    m_title = new ElidedLabel(QString(), Qt::ElideMiddle, this);
    m_title->setFont(OV::font(16, QFont::Bold));
    m_title->setRole(OV::Role::textPrimary);
    m_title->setMaximumWidth(420);
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    // The explanation wraps within 320 px, and its text must go through setWrappedText so that its
    // height follows its lines.
    m_explanation = PanelParts::wrapped(12, OV::Role::textSecondary, 320, this);
    m_explanation->setObjectName(QStringLiteral("explanation"));
    column->addWidget(m_explanation, 0, Qt::AlignHCenter);

    // The signed-in account: avatar and e-mail address on a capsule.
    m_chip = new ChipBackground(-1, this);
    auto *chipRow = new QHBoxLayout(m_chip);
    chipRow->setContentsMargins(10, 5, 10, 5);
    chipRow->setSpacing(7);
    // The avatar and the e-mail are made empty; refresh fills them whenever an identity is known.
    m_avatar = new AvatarView(QString(), QString(), 20, m_chip);
    chipRow->addWidget(m_avatar);
    m_email = new ElidedLabel(QString(), Qt::ElideMiddle, m_chip);
    m_email->setFont(OV::monoFont(11.5));
    m_email->setRole(OV::Role::textSecondary);
    m_email->setMaximumWidth(300);
    chipRow->addWidget(m_email);
    column->addWidget(m_chip, 0, Qt::AlignHCenter);

    column->addSpacing(2);
    // The waiting row holds a spinner, a text and Cancel, and is shown only while signing in.
    m_waiting = new QWidget(this);
    auto *waitingRow = new QHBoxLayout(m_waiting);
    waitingRow->setContentsMargins(0, 0, 0, 0);
    waitingRow->setSpacing(8);
    m_waitingSpinner = new Spinner(Spinner::small, m_waiting);
    waitingRow->addWidget(m_waitingSpinner);
    m_waitingText =
        new TextLabel(MainTexts::waitingForBrowser(), 12.5, QFont::Normal, OV::Role::textSecondary, m_waiting);
    m_waitingText->setObjectName(QStringLiteral("waitingText"));
    waitingRow->addWidget(m_waitingText);
    m_cancel = new Button(MainTexts::cancel(), Button::Kind::plain, m_waiting);
    m_cancel->setPixelSize(12, QFont::Normal);
    m_cancel->setTextRole(OV::Role::accentDark);
    waitingRow->addWidget(m_cancel);
    column->addWidget(m_waiting, 0, Qt::AlignHCenter);
    // Fixed at 320 px, the same width limit as the wrapped labels, so that heightForWidth in
    // refresh has a known width.
    m_address = new AddressToOpen(MainTexts::openByHand(), MainTexts::copyAddress(), this);
    m_address->setFixedWidth(320);
    column->addWidget(m_address, 0, Qt::AlignHCenter);
    m_signIn = new Button(MainTexts::signIn(), Button::Kind::primary, this);
    column->addWidget(m_signIn, 0, Qt::AlignHCenter);
    m_signOut = new Button(MainTexts::signOut(), Button::Kind::secondary, this);
    column->addWidget(m_signOut, 0, Qt::AlignHCenter);

    // A token that cannot be sent is never used, so the panel would not say why; this says where it is.
    auto *tokenNotice = PanelParts::wrapped(11, OV::Role::warning, 320, this);
    // The object names here and on the error label identify these otherwise identical wrapped
    // labels.
    tokenNotice->setObjectName(QStringLiteral("tokenNotice"));
    column->addWidget(tokenNotice, 0, Qt::AlignHCenter);
    m_error = PanelParts::wrapped(11, OV::Role::danger, 320, this);
    m_error->setObjectName(QStringLiteral("signInError"));
    column->addWidget(m_error, 0, Qt::AlignHCenter);
    // The footnote is fixed markup from the texts, so it goes through fixedHtml rather than
    // wrapped.
    column->addWidget(PanelParts::fixedHtml(MainTexts::signInFootnoteHtml(), 11, OV::Role::textTertiary, this), 0,
                      Qt::AlignHCenter);

    // The buttons only forward to the state; the panel changes when the state's signals lead back
    // to refresh.
    connect(m_signIn, &QPushButton::clicked, this, [this] { m_state.signIn(); });
    connect(m_signOut, &QPushButton::clicked, this, [this] { m_state.signOut(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_state.cancelSignIn(); });
    // Any of these five signals redraws the whole panel, because each of them can change the
    // title, the chip, the waiting row or the error.
    for (auto signal : {&AppState::configChanged, &AppState::identityChanged, &AppState::isSigningInChanged,
                        &AppState::signInErrorChanged, &AppState::signInAddressChanged})
        connect(&m_state, signal, this, &SignInView::refresh);
    // The notice is empty without a config, and the label is hidden whenever its text is empty.
    const auto refreshTokenNotice = [this, tokenNotice] {
        const auto &config = m_state.config();
        const QString notice = config ? TokenNotice::text(*config) : QString();
        PanelParts::setWrappedText(tokenNotice, notice);
        tokenNotice->setVisible(!notice.isEmpty());
    };
    // tokenNotice is the context of these connections, so they end when that label is destroyed.
    for (auto signal : {&AppState::configChanged, &AppState::statusChanged, &AppState::identityChanged})
        connect(&m_state, signal, tokenNotice, refreshTokenNotice);
    // Both run once at the end so the panel is right before any signal arrives.
    refresh();
    refreshTokenNotice();
}

void SignInView::setNotTeamMessage(const std::optional<QString> &message)
{
    // An equal value, whether both are empty or both hold the same text, skips the redraw.
    if (m_notTeamMessage == message)
        return;
    m_notTeamMessage = message;
    refresh();
}

void SignInView::refresh()
{
    // Only whether a message is present counts, not its text, so even an empty message gives the
    // not-team form.
    const bool notTeam = m_notTeamMessage.has_value();
    m_symbol->setSymbol(notTeam ? QStringLiteral("person.crop.circle.badge.exclamationmark")
                                : QStringLiteral("person.crop.circle.badge.checkmark"));
    m_symbol->setRole(notTeam ? OV::Role::warning : OV::Role::textSecondary);
    // Only the signed-out title uses the config, for its host label.
    m_title->setText(notTeam ? MainTexts::notTeamTitle()
                             : MainTexts::signInTitle().arg(MainTexts::hostLabel(m_state.config())));
    // The server's message is shown verbatim, as plain text.
    PanelParts::setWrappedText(m_explanation, notTeam ? *m_notTeamMessage : MainTexts::signInExplanation());

    const auto &identity = m_state.identity();
    // The chip shows whenever an identity is known, in either form.
    m_chip->setVisible(identity.has_value());
    if (identity) {
        m_avatar->set(identity->name, identity->id);
        m_email->setText(identity->email);
    }

    const bool signingIn = m_state.isSigningIn();
    m_waiting->setVisible(signingIn);
    // Once no browser could be opened, only what the user can do is said: the address, and Cancel.
    const bool noBrowser = signingIn && m_state.signInAddress();
    m_waitingSpinner->setVisible(!noBrowser);
    m_waitingText->setVisible(!noBrowser);
    // Outside signing in, the address is cleared with nullopt.
    m_address->setAddress(signingIn ? m_state.signInAddress() : std::nullopt);
    // A centred card gives its items their one-line height; the message may take two.
    m_address->setFixedHeight(m_address->heightForWidth(m_address->width()));
    // While signing in, both buttons are hidden and Cancel in the waiting row stands in for them;
    // otherwise exactly one shows, Sign out for a non-team account and Sign in for a signed-out
    // user.
    m_signIn->setVisible(!signingIn && !notTeam);
    m_signOut->setVisible(!signingIn && notTeam);

    const auto &error = m_state.signInError();
    // With no error, the label gets an empty text, so its fixed size shrinks to one line while it
    // is hidden.
    PanelParts::setWrappedText(m_error, error.value_or(QString()));
    m_error->setVisible(error.has_value());
}
