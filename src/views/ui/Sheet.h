#pragma once

#include "SubmitLineEdit.h"

#include <QDialog>
#include <QScrollArea>

class QPushButton;
class QVBoxLayout;

// A sheet: a window-modal dialog of fixed width whose height follows its content, up to the height
// of its screen less a margin (a sheet with more content puts a SheetScrollArea between its header
// and footer); one that grows on screen past the bottom of the screen's available area is moved up.
// Esc runs its close action (`onClose`), Return only its primary button; every other push button is
// made non-default when the sheet shows. A held key's repeats never press anything. Open it through
// SheetPresenter (never exec()).
class Sheet : public QDialog
{
    Q_OBJECT
public:
    // Kept free above and below a sheet of the maximum height on its screen's available area, room
    // for a window manager's title bar included.
    static constexpr int screenMargin = 40;

    explicit Sheet(int width, QWidget *parent = nullptr);

    // The tallest the sheet may be on the screen it is on now.
    int maximumSheetHeight() const;

    // The sheet's content column (margins 24).
    QVBoxLayout *contentLayout() const { return m_layout; }
    // The button Return presses; nullptr for none.
    void setPrimaryButton(QPushButton *button);
    QPushButton *primaryButton() const { return m_primary; }
    // Closes without running the close action: the state that presented the sheet already moved on.
    void closeSilently();

    void reject() override;

protected:
    // What Esc, the window's close button and reject() do; the default only closes.
    virtual void onClose() {}
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void settleDefaultButtons();
    void fitHeight();
    void keepWithinScreen();
    QVBoxLayout *m_layout;
    QPushButton *m_primary = nullptr;
    bool m_silent = false;
    ReturnRepeats m_returnRepeats;
};

// The part of a sheet between its header and footer that scrolls once the sheet reaches its maximum
// height, with no scroll bar before. It asks for its content's whole height, so the sheet grows with
// the content until then.
class SheetScrollArea : public QScrollArea
{
    Q_OBJECT
public:
    explicit SheetScrollArea(QWidget *content, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Tells every layout between here and the sheet that the wanted size may have changed.
    void announceSize();
};
