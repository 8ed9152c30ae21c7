/*
 * Builds the sign-in step: a card with a host row and an account row, followed by the host error,
 * the address to open by hand, the sign-in error, a token notice and a session note. The host row
 * switches between a chip with Change and an edit field with Save and Cancel; setEditingHost flips
 * the mode and emits editingHostChanged. accountFor reduces AppState's identity, status and
 * signing-in flag to one of six cases. refreshAccount shows the matching view, sets the row's
 * stretches and updates the address and error lines. AppState signals drive refreshHost,
 * refreshAccount and the token notice, so the step follows the state without polling.
 */
#include "SignInStep.h"

#include "RowsCard.h"

#include "StatusDot.h"

#include "AddressToOpen.h"
#include "AppInfo.h"
#include "AppState.h"
#include "AvatarView.h"
#include "Button.h"
#include "ChipBackground.h"
#include "ElidedLabel.h"
#include "FocusRing.h"
#include "HostInput.h"
#include "OnboardingTexts.h"
#include "PlatformClient.h"
#include "Spinner.h"
#include "StepHeader.h"
#include "SubmitLineEdit.h"
#include "SymbolView.h"
#include "TextLabel.h"
#include "TokenNotice.h"
#include "WrapLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QShowEvent>
#include <QStringList>
#include <QVBoxLayout>

using Kind = AppState::Status::Kind;

namespace {

// Every row label gets this fixed width, so the host and account values line up in one column.
constexpr int labelWidth = 70;
constexpr int rowSpacing = 12;

// Spaces and tabs only: what the Save button looks past (saving also drops line breaks).
QString trimSpacesAndTabs(const QString &text)
{
    // Scans in from both ends, and an all-blank text ends with start meeting end, giving an empty
    // string. Example: " \tabc \t" (size 7) gives start 2 and end 5, so mid(2, 3) is "abc".
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text.at(start) == u' ' || text.at(start) == u'\t'))
        ++start;
    while (end > start && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t'))
        --end;
    return text.mid(start, end - start);
}

QHBoxLayout *rowLayout(QWidget *w, int spacing)
{
    auto *layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

TextLabel *rowLabel(const QString &text, QWidget *parent)
{
    auto *label = new TextLabel(text, 12.5, QFont::Medium, OV::Role::textPrimary, parent);
    label->setFixedWidth(labelWidth);
    return label;
}

Button *smallButton(const QString &text, const char *name, QWidget *parent)
{
    auto *button = new Button(text, Button::Kind::secondary, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setButtonHeight(24);
    button->setPixelSize(12);
    return button;
}

Button *plainAccentButton(const QString &text, const char *name, QWidget *parent)
{
    auto *button = new Button(text, Button::Kind::plain, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setPixelSize(11.5, QFont::Medium);
    button->setTextRole(OV::Role::accentDark);
    button->setButtonHeight(22);
    return button;
}

ElidedLabel *statusText(QWidget *parent)
{
    // Cut in the middle, so a long host in the status line keeps both its start and its end.
    auto *label = new ElidedLabel(QString(), Qt::ElideMiddle, parent);
    label->setFont(OV::font(12.5));
    label->setRole(OV::Role::textSecondary);
    return label;
}

} // namespace

SignInStep::Account SignInStep::accountFor(const AppState &state)
{
    const Kind kind = state.status().kind;
    // An identity counts as signed in under every status except notTeam and signedOut, so an
    // identity with a connecting or unreachable status still reads as signed in.
    if (state.identity() && kind != Kind::notTeam && kind != Kind::signedOut)
        return Account::signedIn;
    // Tested before the status, so a sign-in in progress shows the wait even when the status is
    // signedOut or noHost.
    if (state.isSigningIn())
        return Account::waiting;
    switch (kind) {
    case Kind::unreachable:
        return Account::unreachable;
    case Kind::notTeam:
        return Account::notTeam;
    case Kind::connecting:
    case Kind::connected: // no identity yet
        return Account::connecting;
    case Kind::noHost:
    case Kind::signedOut:
        return Account::notSignedIn;
    }
    // Only reached for a status value outside the listed cases, which then falls back to not
    // signed in.
    return Account::notSignedIn;
}

QString SignInStep::shownHost(const AppState &state)
{
    // With no config the default host is shown, the same text the edit field shows as its
    // placeholder.
    return state.config() ? state.config()->host() : AppInfo::defaultHost();
}

SignInStep::SignInStep(AppState &state, bool editingHost, QWidget *parent)
    : QWidget(parent), m_state(state), m_editingHost(editingHost)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);
    column->addWidget(new StepHeader(OnboardingTexts::signInTitle(), OnboardingTexts::signInSubtitle(), this));

    auto *card = new RowsCard(this);
    card->setObjectName(QStringLiteral("accountCard"));
    auto *cardRows = new QVBoxLayout(card);
    cardRows->setContentsMargins(0, 0, 0, 0);
    cardRows->setSpacing(0);

    // Host row: the host on a chip with "Change", or the field with Save and Cancel.
    auto *hostRow = new QWidget(card);
    QHBoxLayout *host = rowLayout(hostRow, rowSpacing);
    host->setContentsMargins(16, 12, 16, 12);
    host->addWidget(rowLabel(OnboardingTexts::platform(), hostRow));

    // m_hostView and m_hostEdit share the row's stretch slot, and refreshHost keeps only one of
    // them visible.
    m_hostView = new QWidget(hostRow);
    m_hostView->setObjectName(QStringLiteral("hostView"));
    QHBoxLayout *viewRow = rowLayout(m_hostView, rowSpacing);
    auto *chip = new ChipBackground(5, m_hostView);
    QHBoxLayout *chipRow = rowLayout(chip, 0);
    chipRow->setContentsMargins(8, 3, 8, 3);
    m_hostChip = new ElidedLabel(QString(), Qt::ElideMiddle, chip);
    m_hostChip->setObjectName(QStringLiteral("hostChip"));
    m_hostChip->setFont(OV::monoFont(12));
    m_hostChip->setRole(OV::Role::textSecondary);
    chipRow->addWidget(m_hostChip);
    viewRow->addWidget(chip, 0, Qt::AlignVCenter);
    viewRow->addStretch(1);
    Button *changeButton = plainAccentButton(OnboardingTexts::change(), "changeHostButton", m_hostView);
    viewRow->addWidget(changeButton, 0, Qt::AlignVCenter);
    host->addWidget(m_hostView, 1);

    m_hostEdit = new QWidget(hostRow);
    m_hostEdit->setObjectName(QStringLiteral("hostEdit"));
    QHBoxLayout *editRow = rowLayout(m_hostEdit, rowSpacing);
    m_field = new SubmitLineEdit(m_hostEdit);
    m_field->setObjectName(QStringLiteral("hostField"));
    m_field->setFont(OV::monoFont(12));
    m_field->setPlaceholderText(AppInfo::defaultHost());
    editRow->addWidget(m_field, 1);
    m_save = smallButton(OnboardingTexts::save(), "saveHostButton", m_hostEdit);
    editRow->addWidget(m_save);
    Button *cancelEdit = smallButton(OnboardingTexts::cancel(), "cancelHostButton", m_hostEdit);
    editRow->addWidget(cancelEdit);
    host->addWidget(m_hostEdit, 1);
    cardRows->addWidget(hostRow);

    cardRows->addWidget(card->addDivider());

    // Account row: one of six cases after the label.
    auto *accountRow = new QWidget(card);
    QHBoxLayout *account = rowLayout(accountRow, rowSpacing);
    account->setContentsMargins(16, 12, 16, 12);
    account->addWidget(rowLabel(OnboardingTexts::account(), accountRow));

    m_signedIn = new QWidget(accountRow);
    m_signedIn->setObjectName(QStringLiteral("signedInStatus"));
    QHBoxLayout *signedIn = rowLayout(m_signedIn, rowSpacing);
    // Empty name and id for now; refreshAccount fills them in when the account is signed in.
    m_avatar = new AvatarView(QString(), QString(), 22, m_signedIn);
    signedIn->addWidget(m_avatar);
    m_name = new TextLabel(QString(), 12.5, QFont::Medium, OV::Role::textPrimary, m_signedIn);
    m_name->setObjectName(QStringLiteral("identityName"));
    signedIn->addWidget(m_name);
    m_email = new TextLabel(QString(), 11.5, QFont::Normal, OV::Role::textSecondary, m_signedIn);
    m_email->setObjectName(QStringLiteral("identityEmail"));
    m_email->setMonoFont(11.5);
    signedIn->addWidget(m_email);
    // The badge stands in the row itself, after a flexible space of its own, so that space and the
    // row's last one share the free width.
    m_badgeBox = new QWidget(accountRow);
    m_badgeBox->setObjectName(QStringLiteral("badgeBox"));
    QHBoxLayout *badgeRow = rowLayout(m_badgeBox, 4);
    badgeRow->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 12, OV::Role::accent, m_badgeBox));
    m_badge = new TextLabel(QString(), 12, QFont::Medium, OV::Role::accent, m_badgeBox);
    m_badge->setObjectName(QStringLiteral("badge"));
    badgeRow->addWidget(m_badge);

    m_waiting = new QWidget(accountRow);
    m_waiting->setObjectName(QStringLiteral("waitingStatus"));
    QHBoxLayout *waiting = rowLayout(m_waiting, rowSpacing);
    m_waitingSpinner = new Spinner(Spinner::small, m_waiting);
    waiting->addWidget(m_waitingSpinner);
    m_waitingText = new TextLabel(OnboardingTexts::waitingForYourBrowser(), 12.5, QFont::Normal,
                                  OV::Role::textSecondary, m_waiting);
    m_waitingText->setObjectName(QStringLiteral("waitingText"));
    waiting->addWidget(m_waitingText);
    Button *cancelSignIn = plainAccentButton(OnboardingTexts::cancel(), "cancelSignInButton", m_waiting);
    waiting->addWidget(cancelSignIn);

    m_unreachable = new QWidget(accountRow);
    m_unreachable->setObjectName(QStringLiteral("unreachableStatus"));
    QHBoxLayout *unreachable = rowLayout(m_unreachable, rowSpacing);
    unreachable->addWidget(new StatusDot(7, OV::Role::danger, m_unreachable));
    m_unreachableText = statusText(m_unreachable);
    m_unreachableText->setObjectName(QStringLiteral("unreachableText"));
    unreachable->addWidget(m_unreachableText);

    m_notTeam = new QWidget(accountRow);
    m_notTeam->setObjectName(QStringLiteral("notTeamStatus"));
    QHBoxLayout *notTeam = rowLayout(m_notTeam, rowSpacing);
    notTeam->addWidget(
        new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 13, OV::Role::warning, m_notTeam), 0,
        Qt::AlignVCenter);
    auto *notTeamText = new QVBoxLayout;
    notTeamText->setSpacing(2);
    m_notTeamEmail = new TextLabel(QString(), 11.5, QFont::Normal, OV::Role::textSecondary, m_notTeam);
    m_notTeamEmail->setObjectName(QStringLiteral("notTeamEmail"));
    m_notTeamEmail->setMonoFont(11.5);
    notTeamText->addWidget(m_notTeamEmail);
    m_notTeamMessage = new WrapLabel(QString(), 12, QFont::Normal, OV::Role::textPrimary, m_notTeam);
    m_notTeamMessage->setObjectName(QStringLiteral("notTeamMessage"));
    // Ignored width with height-for-width lets the server's message wrap instead of widening the
    // row.
    QSizePolicy messagePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    messagePolicy.setHeightForWidth(true);
    m_notTeamMessage->setSizePolicy(messagePolicy);
    notTeamText->addWidget(m_notTeamMessage);
    notTeam->addLayout(notTeamText, 1);

    m_connecting = new QWidget(accountRow);
    m_connecting->setObjectName(QStringLiteral("connectingStatus"));
    QHBoxLayout *connecting = rowLayout(m_connecting, rowSpacing);
    connecting->addWidget(new Spinner(Spinner::small, m_connecting));
    m_connectingText = statusText(m_connecting);
    m_connectingText->setObjectName(QStringLiteral("connectingText"));
    connecting->addWidget(m_connectingText);

    m_notSignedIn = new QWidget(accountRow);
    m_notSignedIn->setObjectName(QStringLiteral("notSignedInStatus"));
    QHBoxLayout *notSignedIn = rowLayout(m_notSignedIn, rowSpacing);
    notSignedIn->addWidget(
        new SymbolView(QStringLiteral("person.crop.circle"), 14, OV::Role::textTertiary, m_notSignedIn));
    notSignedIn->addWidget(
        new TextLabel(OnboardingTexts::notSignedInYet(), 12.5, QFont::Normal, OV::Role::textSecondary, m_notSignedIn));

    // The order here is their order in the row. refreshAccount picks one of them for
    // FocusRing::showOnly and sets the stretch of each.
    m_accountViews = {m_signedIn, m_waiting, m_unreachable, m_notTeam, m_connecting, m_notSignedIn};
    for (QWidget *view : std::as_const(m_accountViews)) {
        view->hide();
        account->addWidget(view, 0);
    }
    // Fixed and zero-sized until the account is signed in. refreshAccount then makes it Expanding,
    // so it and the row's final stretch share the free width around the badge.
    m_badgeSpace = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    account->addSpacerItem(m_badgeSpace);
    m_badgeBox->hide();
    account->addWidget(m_badgeBox);
    // The row's last item keeps the shown case to the left. Its stretch is turned off for notTeam
    // so the message can take the width.
    account->addStretch(1);
    cardRows->addWidget(accountRow);
    column->addWidget(card);

    m_hostError = new WrapLabel(QString(), 11.5, QFont::Normal, OV::Role::danger, this);
    m_hostError->setObjectName(QStringLiteral("hostError"));
    m_hostError->hide();
    column->addWidget(m_hostError);
    m_address = new AddressToOpen(OnboardingTexts::openByHand(), OnboardingTexts::copyAddress(), this);
    column->addWidget(m_address);
    m_error = new WrapLabel(QString(), 11.5, QFont::Normal, OV::Role::danger, this);
    m_error->setObjectName(QStringLiteral("signInError"));
    column->addWidget(m_error);
    // A token that cannot be sent is never used, so the account would only read as not signed in; this
    // says where the token is.
    auto *tokenNotice = new WrapLabel(QString(), 11.5, QFont::Normal, OV::Role::warning, this);
    tokenNotice->setObjectName(QStringLiteral("tokenNotice"));
    column->addWidget(tokenNotice);
    auto *note = new WrapLabel(OnboardingTexts::sessionNote(), 11.5, QFont::Normal, OV::Role::textTertiary, this);
    note->setObjectName(QStringLiteral("sessionNote"));
    column->addWidget(note);

    connect(changeButton, &QPushButton::clicked, this, &SignInStep::change);
    connect(m_save, &QPushButton::clicked, this, &SignInStep::saveHost);
    // Return in the field saves just as the Save button does; saveHost itself ignores a text that
    // trims to nothing.
    connect(m_field, &SubmitLineEdit::submitted, this, &SignInStep::saveHost);
    connect(m_field, &QLineEdit::textChanged, this, &SignInStep::refreshSaveButton);
    connect(cancelEdit, &QPushButton::clicked, this, &SignInStep::cancelEditing);
    connect(cancelSignIn, &QPushButton::clicked, this, [this] { m_state.cancelSignIn(); });
    // A new config can change both the shown host and the account case; for example, the
    // unreachable and connecting texts name the host.
    connect(&m_state, &AppState::configChanged, this, [this] {
        refreshHost();
        refreshAccount();
    });
    for (auto signal : {&AppState::statusChanged, &AppState::identityChanged, &AppState::isSigningInChanged,
                        &AppState::signInErrorChanged, &AppState::signInAddressChanged})
        connect(&m_state, signal, this, &SignInStep::refreshAccount);

    // Rebuilt whenever the config, status or identity changes; an empty notice hides the label.
    const auto refreshTokenNotice = [this, tokenNotice] {
        // Without a host the sign-in goes to the default one, as the step shows.
        const QString notice = TokenNotice::text(m_state.config().value_or(PlatformConfig(AppInfo::defaultHost())));
        tokenNotice->setText(notice);
        tokenNotice->setVisible(!notice.isEmpty());
    };
    for (auto signal : {&AppState::configChanged, &AppState::statusChanged, &AppState::identityChanged})
        connect(&m_state, signal, tokenNotice, refreshTokenNotice);

    // Each part is filled once here, so the step is correct before any state signal fires.
    refreshHost();
    refreshAccount();
    refreshSaveButton();
    refreshTokenNotice();
}

QString SignInStep::hostInput() const
{
    return m_field->text();
}

void SignInStep::change()
{
    // The shown host as it must be typed to keep its origin, so an unedited Save keeps an http host.
    m_field->setText(m_state.config() ? HostInput::forConfig(*m_state.config()) : shownHost(m_state));
    setEditingHost(true);
}

void SignInStep::saveHost()
{
    // This is a full trim, including line breaks, so a text the Save button allowed can still be
    // empty here, and then nothing is saved.
    const QString trimmed = m_field->text().trimmed();
    if (trimmed.isEmpty())
        return;
    // The configured host saved again changes nothing: no new session, no reconnect.
    if (!m_state.config() || PlatformConfig(trimmed) != *m_state.config()) {
        // A refusal comes back as a reason. It is shown below the card, the field keeps focus, and
        // editing stays open so the text can be corrected.
        if (const std::optional<QString> refused = m_state.setHostIfSaved(trimmed)) {
            m_hostError->setText(OnboardingTexts::hostNotSaved(*refused));
            m_hostError->show();
            m_field->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // Reached on success or when the host is unchanged: any earlier error goes, and the row
    // returns to the chip.
    m_hostError->hide();
    setEditingHost(false);
}

void SignInStep::cancelEditing()
{
    m_hostError->hide();
    setEditingHost(false);
}

void SignInStep::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only for a show the application caused, not one the window system sent, and only while the
    // field is open.
    if (m_editingHost && !event->spontaneous())
        m_field->setFocus(Qt::OtherFocusReason);
}

void SignInStep::setEditingHost(bool editing)
{
    // An unchanged mode returns early, so editingHostChanged fires only on a real switch.
    if (m_editingHost == editing)
        return;
    m_editingHost = editing;
    // The closing field or its buttons would pass the focus on down the chain; it waits on the step,
    // and the guide hands it to its primary button.
    if (!editing && FocusRing::holds(m_hostEdit))
        FocusRing::moveTo(this);
    // refreshHost runs before the focus call, so the field is already visible when it takes focus.
    refreshHost();
    if (editing)
        m_field->setFocus(Qt::OtherFocusReason);
    emit editingHostChanged(editing);
}

void SignInStep::refreshHost()
{
    // The chip is refreshed even while editing, so it is current when editing ends.
    m_hostChip->setText(shownHost(m_state));
    m_hostView->setVisible(!m_editingHost);
    m_hostEdit->setVisible(m_editingHost);
}

void SignInStep::refreshSaveButton()
{
    // Example: a text of two spaces disables Save, while " a " enables it.
    m_save->setEnabled(!trimSpacesAndTabs(m_field->text()).isEmpty());
}

void SignInStep::refreshAccount()
{
    m_account = accountFor(m_state);
    const QString host = shownHost(m_state);
    QWidget *shown = nullptr;
    switch (m_account) {
    case Account::signedIn: {
        // accountFor returns signedIn only when an identity is present, so the optional holds a
        // value here.
        const Identity &who = *m_state.identity();
        m_avatar->set(who.name, who.id);
        m_name->setTextIfChanged(who.name);
        m_email->setTextIfChanged(who.email);
        // A local config swaps the badge text for the local-platform wording.
        const bool local = m_state.config() && m_state.config()->isLocal();
        m_badge->setTextIfChanged(local ? OnboardingTexts::localPlatform() : OnboardingTexts::signedIn());
        shown = m_signedIn;
        break;
    }
    case Account::waiting:
        shown = m_waiting;
        break;
    case Account::unreachable:
        m_unreachableText->setText(OnboardingTexts::cantReach(host));
        shown = m_unreachable;
        break;
    case Account::notTeam:
        // notTeam can come with or without an identity; without one, the email line is blanked and
        // hidden.
        m_notTeamEmail->setTextIfChanged(m_state.identity() ? m_state.identity()->email : QString());
        m_notTeamEmail->setVisible(m_state.identity().has_value());
        m_notTeamMessage->setText(m_state.status().message);
        shown = m_notTeam;
        break;
    case Account::connecting:
        m_connectingText->setText(OnboardingTexts::connectingTo(host));
        shown = m_connecting;
        break;
    case Account::notSignedIn:
        shown = m_notSignedIn;
        break;
    }
    // Every account view is a child of the account row, so the shown view's parent layout is that
    // row's QHBoxLayout.
    auto *row = static_cast<QHBoxLayout *>(shown->parentWidget()->layout());
    // Focus on "Cancel" when the wait ends waits on the step, which the guide hands to its primary.
    FocusRing::showOnly(m_accountViews, shown, this);
    for (QWidget *view : std::as_const(m_accountViews)) {
        // A server's message wraps across the row's whole width; the other cases keep their natural
        // width (a long host is cut in the middle when the row runs out).
        row->setStretchFactor(view, view == shown && m_account == Account::notTeam ? 1 : 0);
    }
    const bool signedIn = m_account == Account::signedIn;
    m_badgeBox->setVisible(signedIn);
    // Example, signed in: the badge spacer becomes Expanding with stretch 1, and the final stretch
    // keeps 1, so the free width splits equally before and after the badge. In every other case
    // the spacer stays fixed at zero with stretch 0.
    m_badgeSpace->changeSize(0, 0, signedIn ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Minimum);
    row->setStretch(row->indexOf(m_badgeSpace), signedIn ? 1 : 0);
    // A server's message wraps across the whole row.
    row->setStretch(row->count() - 1, m_account == Account::notTeam ? 0 : 1);
    // changeSize on a spacer item does not notify its layout, so the row is invalidated to take up
    // the new policy.
    row->invalidate();

    // The address is offered only while a sign-in is running; otherwise an empty optional clears
    // it.
    m_address->setAddress(m_state.isSigningIn() ? m_state.signInAddress() : std::nullopt);
    // Once no browser could be opened, only what the user can do is said: the address, and Cancel.
    const bool noBrowser = m_state.isSigningIn() && m_state.signInAddress();
    m_waitingSpinner->setVisible(!noBrowser);
    m_waitingText->setVisible(!noBrowser);
    const std::optional<QString> &error = m_state.signInError();
    // An absent error clears the text as well as hiding the label, so a later error never briefly
    // shows old text.
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
}
