#include "NextSignal.h"

#include <QCoro/QCoroTask>
#include <QTest>

#include <memory>

namespace {

class Emitter : public QObject
{
    Q_OBJECT
signals:
    void changed(int value);
};

// Waits for one emission and counts how often the wait was resumed.
QCoro::Task<std::optional<int>> waitOnce(Emitter *emitter, int *resumed)
{
    const std::optional<int> value = co_await nextSignal(emitter, &Emitter::changed);
    ++*resumed;
    co_return value;
}

} // namespace

class TestNextSignal : public QObject
{
    Q_OBJECT

private slots:
    void takesTheFirstEmissionOnce_data();
    void takesTheFirstEmissionOnce();
    void objectGoneBeforeTheWait();
};

void TestNextSignal::takesTheFirstEmissionOnce_data()
{
    QTest::addColumn<QList<int>>("emissions");
    QTest::addColumn<bool>("nested");
    QTest::newRow("one") << QList<int>{7} << false;
    QTest::newRow("twice in a row") << QList<int>{7, 8} << false;
    QTest::newRow("many in a row") << QList<int>{7, 8, 9, 10} << false;
    QTest::newRow("again while the first is delivered") << QList<int>{7} << true;
}

void TestNextSignal::takesTheFirstEmissionOnce()
{
    QFETCH(QList<int>, emissions);
    QFETCH(bool, nested);
    // The emitter outlives the wait, as a dialog deleted later does.
    auto emitter = std::make_unique<Emitter>();
    int resumed = 0;
    auto task = waitOnce(emitter.get(), &resumed);
    if (nested) {
        connect(emitter.get(), &Emitter::changed, emitter.get(), [&emitter](int value) {
            if (value == 7)
                emit emitter->changed(99);
        });
    }
    for (int value : emissions)
        emit emitter->changed(value);
    const std::optional<int> value = QCoro::waitFor(std::move(task));
    // Anything else queued for the finished wait is delivered now; it must not resume it again.
    QTest::qWait(20);
    QCOMPARE(value, std::optional<int>(7));
    QCOMPARE(resumed, 1);
}

void TestNextSignal::objectGoneBeforeTheWait()
{
    QPointer<Emitter> emitter = new Emitter;
    delete emitter.data();
    int resumed = 0;
    QCOMPARE(QCoro::waitFor(waitOnce(emitter.data(), &resumed)), std::nullopt);
    QCOMPARE(resumed, 1);
}

QTEST_GUILESS_MAIN(TestNextSignal)
#include "tst_nextsignal.moc"
