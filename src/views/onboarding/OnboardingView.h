#pragma once

#include "LoginItemMirror.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class AppState;
class Button;
class QAction;
class QVBoxLayout;
class StepDots;

// The first-run guide, shown by the main window in place of all its content while onboarding is due:
// welcome, setup and sign-in on one card, with the step dots, "Back" and one primary button whose
// label and action follow the step and, on the last step, the connection state.
class OnboardingView : public QWidget
{
    Q_OBJECT
public:
    enum class Step { welcome = 0, setup = 1, signIn = 2 };
    // A step from its raw value; none outside 0…2.
    static std::optional<Step> stepFromRaw(int raw);
    static const QList<Step> &allSteps();

    // The primary button, computed from the state whenever it is needed.
    struct Primary
    {
        enum class Kind { advance, waiting, startSignIn, signInAgain, finish };

        Kind kind = Kind::advance;
        QString label;

        bool isEnabled() const { return kind != Kind::waiting; }
        bool operator==(const Primary &) const = default;
    };
    static Primary primaryFor(Step step, bool editingHost, const AppState &state);

    static constexpr int cardWidth = 620;
    static constexpr int stripHeight = 52;
    static constexpr int bottomPadding = 52;
    // How long a step change and the dots' change of colour take.
    static constexpr int stepDuration = 220;
    static constexpr int dotsDuration = 200;

    explicit OnboardingView(AppState &state, QWidget *parent = nullptr);
    OnboardingView(AppState &state, LoginItemMirror::Backend loginItem, QWidget *parent = nullptr);
    ~OnboardingView() override;

    Step step() const { return m_step; }
    bool editingHost() const { return m_editingHost; }
    // The current step's view (WelcomeStep, SetupStep or SignInStep).
    QWidget *stepView() const { return m_stepView; }
    Button *primaryButton() const { return m_primary; }
    Button *backButton() const { return m_back; }
    QWidget *card() const { return m_card; }
    QWidget *dragStrip() const { return m_strip; }

    // Moves by `by` steps; a move below the first or past the last does nothing.
    void go(int by);
    Primary primary() const;
    // Performs the primary case as the state stands now, not as the button last showed it.
    void runPrimary();

    QSize sizeHint() const override;

signals:
    void stepChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layOut();
    QWidget *makeStepView(Step step);
    void showStep(Step step, bool animated);
    void refreshFooter();
    void takeWaitingFocus();

    AppState &m_state;
    LoginItemMirror::Backend m_loginItem;
    Step m_step = Step::welcome;
    bool m_editingHost = false;

    QWidget *m_strip;
    QWidget *m_card;
    QWidget *m_stepArea;
    QVBoxLayout *m_stepLayout;
    QPointer<QWidget> m_stepView;
    StepDots *m_dots;
    Button *m_back;
    Button *m_primary;
    QAction *m_returnAction;
    QMetaObject::Connection m_focusWatch;
};
