#pragma once

#include "FittedSheet.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QPushButton>

class AppState;

// Asks for git before a collaboration feature can be used: "Install" hands the request to the
// desktop's package installer and stays open, "Check again" looks for git (off the GUI thread) and
// closes the sheet when it is there, "Not now" and Esc close it.
class GitInstallSheet : public FittedSheet
{
    Q_OBJECT
public:
    static constexpr int sheetWidth = 440;

    explicit GitInstallSheet(AppState &state, QWidget *parent = nullptr);

protected:
    void onClose() override;

private:
    QCoro::Task<> checkAgain(QPointer<QPushButton> button);

    AppState &m_state;
};
