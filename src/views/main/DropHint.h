#pragma once

#include <QAbstractButton>

class AppState;

// The line under the table: "Drag a folder here to publish a new project", or why deploys are paused
// (and then disabled). A click chooses a folder to deploy.
class DropHint : public QAbstractButton
{
    Q_OBJECT
public:
    explicit DropHint(AppState &state, QWidget *parent = nullptr);

    // The paused text for the current status, or the invitation when not paused.
    static QString hintText(const AppState &state);
    // Kept apart from the button's text, which would take a '&' in a host for a shortcut.
    QString hintShown() const { return m_text; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void measure();
    AppState &m_state;
    QString m_text;
    // Measured when the text, font or width changes, not at every paint or size hint.
    int m_textWidth = 0;
    QString m_elided;
};
