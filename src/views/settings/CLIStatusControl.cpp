/*
 * Shows where the command-line tool stands in one settings row and offers the action that fits.
 * The constructor builds six alternative displays, hides them all and wires the installer's busy,
 * status and error signals to refresh(). refresh() shows exactly one display, chosen from the
 * installer's current fields, and records its name in m_display. install() and remove() are static
 * so the settings window can call them too. Each asks in a box first and only calls the installer
 * later, from the box's click handler, through a pointer that is null if the installer is gone.
 */
#include "CLIStatusControl.h"

#include "Rows.h"

#include "AppState.h"
#include "Button.h"
#include "CLIInstaller.h"
#include "FocusRing.h"
#include "SettingsTexts.h"
#include "Spinner.h"
#include "SymbolView.h"
#include "TextLabel.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>

namespace {

// Asks in the app's own window before the system's password prompt, which cannot say what it is for.
void confirmThen(QWidget *window, const QString &text, const QString &action, std::function<void()> proceed)
{
    // The box deletes itself when closed. Without a parent window it falls back to application
    // modality, since window modality has no window to block.
    auto *box = new QMessageBox(QMessageBox::Information, SettingsTexts::cliConfirmTitle(), text, QMessageBox::NoButton,
                                window);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(SettingsTexts::cliConfirmDetail());
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *go = box->addButton(action, QMessageBox::AcceptRole);
    box->addButton(SettingsTexts::cancel(), QMessageBox::RejectRole);
    box->setDefaultButton(go);
    // The ov-done property makes proceed run at most once, even if buttonClicked reaches this
    // handler more than once. Any other button, or closing the box, runs nothing.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [box, go, proceed](QAbstractButton *clicked) {
        if (clicked == go && box->property("ov-done").isNull()) {
            box->setProperty("ov-done", true);
            proceed();
        }
    });
    // open() does not wait for an answer, so confirmThen and its callers return at once. proceed
    // runs later from the handler above.
    box->open();
}

} // namespace

CLIStatusControl::CLIStatusControl(AppState &state, QWidget *parent) : QWidget(parent), m_state(state)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);

    // Every display is made without a parent; adding it to the layout below gives it this control
    // as its parent.
    auto *busyText = new TextLabel(SettingsTexts::waitingForPassword(), 11.5, QFont::Normal, OV::Role::textSecondary);
    m_busyRow = Rows::centred(7, {new Spinner(Spinner::small), busyText});
    m_checking = Rows::centred(0, {new Spinner(Spinner::small)});
    m_installedRow =
        Rows::centred(5, {new SymbolView(QStringLiteral("checkmark.circle.fill"), 12, OV::Role::accent),
                          new TextLabel(SettingsTexts::installed(), 12, QFont::Medium, OV::Role::textSecondary)});
    m_other = new TextLabel({}, 12, QFont::Medium, OV::Role::textSecondary);
    m_unavailable = new TextLabel(SettingsTexts::notInThisBuild(), 12, QFont::Medium, OV::Role::textTertiary);
    m_error = new TextLabel({}, 11.5, QFont::Normal, OV::Role::danger);
    m_error->setWordWrap(true);
    auto *button = new Button(SettingsTexts::installEllipsis(), Button::Kind::secondary);
    button->setButtonHeight(24);
    button->setPixelSize(12);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_action = button;
    m_actionRow = Rows::centred(8, {m_error, m_action});
    // Listing all six here is what lets showOnly hide every display but one. Each starts hidden,
    // so nothing shows until refresh() chooses. Because they sit after the stretch, the chosen
    // display stays at the trailing edge.
    m_displays = {m_busyRow, m_checking, m_installedRow, m_other, m_unavailable, m_actionRow};
    for (QWidget *w : std::as_const(m_displays)) {
        w->hide();
        layout->addWidget(w, 0, Qt::AlignVCenter);
    }

    // window() is looked up at click time, so the confirmation attaches to whatever top-level
    // window holds the control then.
    connect(m_action, &QPushButton::clicked, this, [this] { install(m_state, window()); });
    CLIInstaller *cli = m_state.cli();
    connect(cli, &CLIInstaller::busyChanged, this, &CLIStatusControl::refresh);
    connect(cli, &CLIInstaller::statusChanged, this, &CLIStatusControl::refresh);
    connect(cli, &CLIInstaller::errorChanged, this, &CLIStatusControl::refresh);
    // The first refresh runs here, so the control matches the installer before any signal arrives.
    refresh();
}

void CLIStatusControl::install(AppState &state, QWidget *window)
{
    CLIInstaller *cli = state.cli();
    // A request made while a run is under way is dropped without asking.
    if (cli->busy())
        return;
    // If the installer is destroyed while the box is open, guard becomes null and the later
    // callback does nothing.
    QPointer<CLIInstaller> guard(cli);
    confirmThen(window, CLIInstaller::installPrompt(CLIInstaller::commandName()), SettingsTexts::continueText(),
                [guard] {
                    if (guard)
                        guard->install(); // runs to its end; the views follow the installer's fields
                });
}

void CLIStatusControl::remove(AppState &state, QWidget *window)
{
    CLIInstaller *cli = state.cli();
    if (cli->busy())
        return;
    QPointer<CLIInstaller> guard(cli);
    confirmThen(window, CLIInstaller::removePrompt(CLIInstaller::commandName()), SettingsTexts::continueText(),
                [guard] {
                    if (guard)
                        guard->remove();
                });
}

void CLIStatusControl::showOnly(QWidget *display)
{
    // Focus on the button that gives way to the wait stays with the control, not on down the chain.
    FocusRing::showOnly(m_displays, display, this);
}

QString CLIStatusControl::errorText() const
{
    // Only the install and relink displays contain the error label. In any other display, text
    // left over from an earlier state is not reported.
    return m_display == u"install" || m_display == u"relink" ? m_error->text() : QString();
}

void CLIStatusControl::refresh()
{
    const CLIInstaller *cli = m_state.cli();
    const CLIInstaller::Status status = cli->status();
    using Kind = CLIInstaller::Status::Kind;
    // Busy takes precedence over every status: while a run is going, the wait row shows whatever
    // the status is.
    if (cli->busy()) {
        m_display = QStringLiteral("busy");
        showOnly(m_busyRow);
        return;
    }
    switch (status.kind) {
    case Kind::checking:
        m_display = QStringLiteral("checking");
        showOnly(m_checking);
        break;
    case Kind::linkedToThisApp:
        m_display = QStringLiteral("installed");
        showOnly(m_installedRow);
        break;
    case Kind::otherInstall: {
        // With no known source, the label falls back to the plain "Already installed" text.
        const auto source = status.otherInstallSource();
        m_other->setTextIfChanged(source ? SettingsTexts::alreadyInstalledFrom(*source)
                                         : SettingsTexts::alreadyInstalled());
        m_display = QStringLiteral("other");
        showOnly(m_other);
        break;
    }
    case Kind::unavailable:
        m_display = QStringLiteral("unavailable");
        showOnly(m_unavailable);
        break;
    case Kind::notInstalled:
    case Kind::linkedElsewhere: {
        // Both kinds share the button row and differ only in the recorded name and the label. For
        // example, linkedElsewhere gives "relink" and "Relink…".
        const bool relink = status.kind == Kind::linkedElsewhere;
        m_display = relink ? QStringLiteral("relink") : QStringLiteral("install");
        m_action->setText(relink ? SettingsTexts::relinkEllipsis() : SettingsTexts::installEllipsis());
        // The new text can change the button's size hint; updateGeometry lets the layout resize
        // it.
        m_action->updateGeometry();
        const auto error = cli->error();
        m_error->setTextIfChanged(error.value_or(QString()));
        // A short error stays on one line; a long one wraps instead of widening the row without end.
        m_error->setMinimumWidth(qMin(m_error->fontMetrics().horizontalAdvance(m_error->text()) + 1, 260));
        // Worked example: an error 120 px wide gets a minimum of 121 px and stays on one line,
        // while one 400 px wide is capped at 260 px and wraps. With no error the label is hidden,
        // so the row holds only the button.
        m_error->setVisible(error.has_value());
        showOnly(m_actionRow);
        break;
    }
    }
}
