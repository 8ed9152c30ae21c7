#pragma once

#include <QLineEdit>

// A text field that submits on Return or Enter and keeps the key to itself, so a dialog's default
// button does not fire as well.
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
};
