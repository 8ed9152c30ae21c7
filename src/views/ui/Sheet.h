#pragma once

#include <QDialog>

class QPushButton;
class QVBoxLayout;

// A sheet: a window-modal dialog of fixed width whose height follows its content. Esc runs its close
// action (`onClose`), Return only its primary button; every other push button is made non-default
// when the sheet shows. Open it through SheetPresenter (never exec()).
class Sheet : public QDialog
{
    Q_OBJECT
public:
    explicit Sheet(int width, QWidget *parent = nullptr);

    // The sheet's content column (margins 24).
    QVBoxLayout *contentLayout() const { return m_layout; }
    // The button Return presses; nullptr for none.
    void setPrimaryButton(QPushButton *button);
    QPushButton *primaryButton() const { return m_primary; }
    // Closes without running the close action: the state that presented the sheet already moved on.
    void closeSilently();

    void reject() override;
    void setVisible(bool visible) override;

protected:
    // What Esc, the window's close button and reject() do; the default only closes.
    virtual void onClose() {}
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void settleDefaultButtons();
    void keepWidth();
    QVBoxLayout *m_layout;
    int m_width;
    int m_strut = 0;
    QPushButton *m_primary = nullptr;
    bool m_silent = false;
};
