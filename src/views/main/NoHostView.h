#pragma once

#include <QWidget>

class AppState;
class Button;
class SubmitLineEdit;
class TextLabel;

// The panel shown while no platform host is configured: asks for one, or offers to run the
// platform locally. Its field starts empty each time the panel is built.
class NoHostView : public QWidget
{
    Q_OBJECT
public:
    explicit NoHostView(AppState &state, QWidget *parent = nullptr);

    // The input trimmed of leading and trailing spaces and tabs (not line breaks) is not empty.
    static bool canConnect(const QString &input);

    SubmitLineEdit *hostField() const { return m_field; }
    Button *connectButton() const { return m_connect; }
    Button *runLocallyButton() const { return m_runLocally; }
    TextLabel *setupError() const { return m_error; }
    // Why the host last typed here was not taken up; hidden until one is refused.
    TextLabel *hostError() const { return m_hostError; }

private:
    void updateError();
    void connectHost();

    AppState &m_state;
    SubmitLineEdit *m_field;
    Button *m_connect;
    Button *m_runLocally;
    TextLabel *m_error;
    TextLabel *m_hostError;
};
