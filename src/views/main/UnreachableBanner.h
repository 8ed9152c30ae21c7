#pragma once

#include <QWidget>

class AppState;
class Button;
class ElidedLabel;
class Spinner;

// The strip above the content while the platform host cannot be reached or the local platform is
// building, starting or has failed; offers to run or start the local platform.
class UnreachableBanner : public QWidget
{
    Q_OBJECT
public:
    explicit UnreachableBanner(AppState &state, QWidget *parent = nullptr);

    // Seconds until the refresh loop's next try (0 while the local platform is on its way).
    void setRetryIn(int seconds);
    int retryIn() const { return m_retryIn; }

    // A local configuration whose platform is idle or has failed.
    bool bootOfferVisible() const;

    ElidedLabel *firstText() const { return m_first; }
    ElidedLabel *secondText() const { return m_second; }
    Button *offerButton() const { return m_offer; }
    Spinner *spinner() const { return m_spinner; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void runOffer();

    AppState &m_state;
    int m_retryIn = 0;
    Spinner *m_spinner;
    QWidget *m_dot;
    ElidedLabel *m_first;
    ElidedLabel *m_second;
    Button *m_offer;
};
