#pragma once

#include <QLineEdit>
#include <optional>

class QKeyEvent;

// Tells the repeats of a held Return (or Enter) from new presses. The platform marks them, but on X11
// it misses one now and then (the repeat's release and press reach the app apart, under load); that
// release and press then share one time stamp, which no hand can do, after the key has been down
// for longer than any tap.
class ReturnRepeats
{
public:
    // Feed every press and release of Return or Enter; true for a press that repeats a held key.
    bool isRepeat(const QKeyEvent *event);
    // Forgets the key: what comes next may be the end of a press made elsewhere.
    void reset() { *this = {}; }

private:
    quint64 m_pressedAt = 0;
    bool m_down = false;
    std::optional<quint64> m_releasedAt;
};

// A text field that submits on Return or Enter and keeps the key to itself, so a dialog's default
// button does not fire as well. A held key submits once.
class SubmitLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit SubmitLineEdit(QWidget *parent = nullptr);
    // Sets the text only when it differs, so a refresh never moves the cursor.
    void setTextIfChanged(const QString &text);

signals:
    void submitted();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    ReturnRepeats m_repeats;
};
