#pragma once

#include <QWidget>

class AppState;
class Button;
class TextLabel;

// "My projects", the count of projects (or of those the filter shows) and "New project".
class PageHeader : public QWidget
{
    Q_OBJECT
public:
    explicit PageHeader(AppState &state, QWidget *parent = nullptr);

    // "12 projects", "1 project", "3 of 12 projects" while a filter is typed (untrimmed).
    static QString subtitle(qsizetype shown, qsizetype total, const QString &filter);
    // No deploy can start without a configuration, or while unreachable, not a team member or signed out.
    static bool deploysPaused(const AppState &state);

    TextLabel *subtitleLabel() const { return m_subtitle; }
    Button *newProjectButton() const { return m_newProject; }
    // The shown count changes with the list; the page tells the header.
    void setShownCount(qsizetype shown);

private:
    void refreshSubtitle();
    void refreshEnabled();

    AppState &m_state;
    TextLabel *m_subtitle;
    Button *m_newProject;
    qsizetype m_shown = 0;
};
