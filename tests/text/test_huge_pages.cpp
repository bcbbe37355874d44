// The program starts itself again with huge pages for glibc's allocator. This test runs
// itself as that program: the child mode prints the tunables its image was started with (the
// last image's, read before the restart call) beside the environment it hands on to programs
// it starts.

#include "text/huge_pages.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstdio>

namespace {

// Tells an unset variable from one set to nothing: qgetenv gives an empty array for both, so
// without the check the rows "none" and "empty" would print alike.
QByteArray handedOn(const char* name) {
    return qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray("(unset)");
}

} // namespace

class TestHugePages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void restartsOnceAndGivesTheEnvironmentBack_data() {
        QTest::addColumn<QByteArray>("tunables"); // "(unset)" for none
        QTest::addColumn<QByteArray>("started");
        QTest::newRow("none") << QByteArray("(unset)") << QByteArray("glibc.malloc.hugetlb=1");
        QTest::newRow("empty") << QByteArray("") << QByteArray("glibc.malloc.hugetlb=1");
        // Tunables are a list joined by colons, so the new one goes behind what is there and
        // displaces nothing.
        QTest::newRow("others kept")
            << QByteArray("glibc.malloc.arena_max=2")
            << QByteArray("glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1");
        // A hugetlb value that is there already stays as it is, even 0, which is why both columns
        // are equal.
        QTest::newRow("the user's choice")
            << QByteArray("glibc.malloc.hugetlb=0") << QByteArray("glibc.malloc.hugetlb=0");
    }

    void restartsOnceAndGivesTheEnvironmentBack() {
        // The kernel puts the mode in force in brackets; in any other mode the test is skipped.
        QFile mode(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
        if (!mode.open(QIODevice::ReadOnly) || !mode.readAll().contains("[madvise]"))
            QSKIP("huge pages are not given on request here");
        QFETCH(QByteArray, tunables);
        QFETCH(QByteArray, started);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removed first, so a value from the test's own environment cannot reach the row "none".
        environment.remove(QStringLiteral("GLIBC_TUNABLES"));
        if (tunables != "(unset)")
            environment.insert(QStringLiteral("GLIBC_TUNABLES"), QString::fromLatin1(tunables));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
        QCOMPARE(lines.value(0), "started " + started);
        QCOMPARE(lines.value(1), "handed on " + tunables);
        QCOMPARE(lines.value(2), "marker (unset)");
    }
};

int main(int argc, char** argv) {
    if (argc > 1 && QByteArray(argv[1]) == "--child") {
        // Read ahead of the restart call, because the environment may differ behind it.
        const QByteArray started = handedOn("GLIBC_TUNABLES");
        // argv still holds --child, so an image started from it comes into this branch again. Only
        // the image that gets past this call prints.
        restartWithHugePageHeap(argv);
        std::printf("started %s\nhanded on %s\nmarker %s\n", started.constData(),
                    handedOn("GLIBC_TUNABLES").constData(),
                    handedOn("QIJIAN_TUNABLES_BEFORE").constData());
        return 0;
    }
    QCoreApplication application(argc, argv);
    TestHugePages test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_huge_pages.moc"
