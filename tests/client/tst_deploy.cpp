/*
 * Runs PlatformClient::deploy end to end against a FakePlatformHost listening locally, with TMPDIR
 * pointed at a per-test folder so every test can check that no temporary files stay behind. Each
 * test fills a site folder and may swap in a shell script as the archiver through
 * setArchiverForTesting. It then calls deploy synchronously through QCoro::waitFor and inspects
 * four things: the host's recorded request, the gzip'd ustar archive it received, the error
 * returned, and the DeployStage reports gathered by the progress callback. Archives are read back
 * both with /usr/bin/tar and by parsing ustar headers directly, so raw name bytes can be compared.
 */
#include "FakePlatformHost.h"
#include "HostileNames.h"
#include "PlatformClient.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using HostileNames::readNative;
using HostileNames::writeNative;

void writeFile(const QString &path, const QByteArray &content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Checks that the whole content went out in a single write; a short write fails the test here
    // rather than surfacing later as a content mismatch.
    QCOMPARE(file.write(content), content.size());
}

void writeScript(const QString &path, const QByteArray &body)
{
    // The shebang makes the body run under /bin/sh when the client executes the path directly.
    writeFile(path, "#!/bin/sh\n" + body);
    // Owner-only read, write and execute is enough for the test process to exec the script.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Entry names in archive order, spelled literally (tar -t escapes backslashes by default).
QStringList entriesOf(const QByteArray &archive)
{
    // Lists the archive by piping it to tar's stdin ("-" as the file); -1 on the waits means no
    // timeout.
    QProcess tar;
    tar.start(QStringLiteral("/usr/bin/tar"),
              {QStringLiteral("--quoting-style=literal"), QStringLiteral("-tzf"), QStringLiteral("-")});
    // If tar cannot start, the empty list makes the caller's comparison fail instead of blocking
    // on a process that never ran.
    if (!tar.waitForStarted(-1))
        return {};
    tar.write(archive);
    // Closing stdin gives tar its end of input; without it tar would keep waiting and
    // waitForFinished would never return.
    tar.closeWriteChannel();
    tar.waitForFinished(-1);
    QStringList entries = QString::fromUtf8(tar.readAllStandardOutput()).split(u'\n');
    // Output ends in a newline, so the split leaves one empty last element: "a\nb\n" gives ["a",
    // "b", ""], trimmed to ["a", "b"].
    if (!entries.isEmpty() && entries.last().isEmpty())
        entries.removeLast();
    return entries;
}

QByteArray gunzip(const QByteArray &archive)
{
    QProcess gzip;
    // gzip is found on PATH, unlike tar above, which is called by absolute path.
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc")});
    if (!gzip.waitForStarted(-1))
        return {};
    gzip.write(archive);
    gzip.closeWriteChannel();
    gzip.waitForFinished(-1);
    return gzip.readAllStandardOutput();
}

// One member of a ustar archive, read from its header blocks directly so names keep their raw bytes.
struct Member
{
    // Raw header bytes, joined as prefix + '/' + name when the ustar prefix field is set; never
    // decoded, so non-UTF-8 names compare exactly.
    QByteArray name;
    // The ustar typeflag byte: '0' or NUL for a regular file and '5' for a directory are the
    // values the tests check.
    char type = '0';
    // Exactly size bytes taken after the header, without the padding up to the next 512-byte
    // block.
    QByteArray content;
};

QList<Member> membersOf(const QByteArray &archive)
{
    // The archive arrives gzip'd, so it is decompressed before the 512-byte header blocks can be
    // walked.
    const QByteArray tar = gunzip(archive);
    // Reads a fixed-width header field and cuts it at the first NUL; a field that fills its whole
    // width has no NUL and is kept whole.
    const auto field = [&tar](qsizetype at, qsizetype size) {
        const QByteArray bytes = tar.mid(at, size);
        const qsizetype end = bytes.indexOf('\0');
        return end < 0 ? bytes : bytes.left(end);
    };
    QList<Member> members;
    // Stops when fewer than 512 bytes remain, so a truncated archive cannot read past its end.
    for (qsizetype at = 0; at + 512 <= tar.size();) {
        // An all-zero header block is the ustar end-of-archive marker.
        if (tar.mid(at, 512).count('\0') == 512)
            break;
        Member member;
        // The ustar prefix field (155 bytes at offset 345) holds the leading folders of a long
        // path; the name field (100 bytes at offset 0) holds the rest.
        const QByteArray prefix = field(at + 345, 155);
        member.name = prefix.isEmpty() ? field(at, 100) : prefix + '/' + field(at, 100);
        member.type = tar.at(at + 156);
        // The size field is 12 bytes of octal at offset 124; trimmed() drops padding spaces, and
        // "00000000012" parses as 10.
        const qsizetype size = field(at + 124, 12).trimmed().toLongLong(nullptr, 8);
        member.content = tar.mid(at + 512, size);
        members.append(member);
        // Skips the header plus the data rounded up to whole blocks: size 10 advances 512 + 512 =
        // 1024, size 0 advances 512, size 512 advances 1024.
        at += 512 + (size + 511) / 512 * 512;
    }
    return members;
}

template <class T> QString failureText(const std::expected<T, PlatformError> &result)
{
    // Empty on success, so it only serves as the message of a failing QVERIFY2.
    return result ? QString() : result.error().description();
}

} // namespace

class TestDeploy : public QObject
{
    Q_OBJECT

    HostileNames::TemporaryDir m_root;
    QString m_tmp;    // TMPDIR of the deploys
    QString m_folder; // the folder deployed
    QString m_bin;    // stand-in archivers
    // Recreated for every test row in init, so scripts, held requests and request counts never
    // carry over.
    std::unique_ptr<FakePlatformHost> m_host;
    std::unique_ptr<PlatformClient> m_client;
    // Every stage passed to deploy's progress callback, in call order; cleared in init.
    QList<DeployStage> m_stages;

    // Built from the host's origin, so the token saved in init and every deploy refer to the same
    // platform.
    PlatformConfig config() const { return PlatformConfig(m_host->origin()); }

    std::expected<DeployResponse, PlatformError> deploy(const QString &site = QStringLiteral("my-site"),
                                                        CancelToken cancel = {})
    {
        // waitFor runs an event loop until the coroutine finishes, letting the host answer while
        // the test blocks here.
        return QCoro::waitFor(m_client->deploy(
            m_folder, site, config(), [this](const DeployStage &stage) { m_stages.append(stage); }, cancel));
    }

    QStringList leftovers() const
    {
        // Hidden is included so dot-named temporary files count too; every test expects this list
        // to be empty.
        return QDir(m_tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

private slots:
    void init()
    {
        QVERIFY(m_root.isValid());
        // Each function and data row gets its own folder; spaces in the data tag become
        // underscores, so rows never share files.
        const QString run = m_root.path() + u'/' + QString::fromLatin1(QTest::currentTestFunction()) + u'-' +
                            QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
        m_tmp = run + QStringLiteral("/tmp");
        m_folder = run + QStringLiteral("/site");
        m_bin = run + QStringLiteral("/bin");
        QVERIFY(QDir().mkpath(m_tmp) && QDir().mkpath(m_folder) && QDir().mkpath(m_bin));
        // TMPDIR is set before the client is created, and the next line checks that QDir::tempPath
        // follows it, which leftovers() relies on.
        qputenv("TMPDIR", QFile::encodeName(m_tmp));
        QCOMPARE(QDir::tempPath(), m_tmp);

        m_host = std::make_unique<FakePlatformHost>();
        QVERIFY(m_host->listen());
        // The host's token is saved under the same config deploy uses;
        // deploysTheListedFilesInOrder checks that it comes back as a Bearer header.
        QVERIFY(PlatformClient::saveToken(m_host->token(), config()).has_value());
        m_client = std::make_unique<PlatformClient>();
        m_stages.clear();
    }

    void cleanup()
    {
        m_client.reset();
        m_host.reset();
        qunsetenv("TMPDIR");
    }

    void deploysTheListedFilesInOrder()
    {
        const QByteArray noise = [] {
            // 3 MiB of seeded random bytes: compression barely shrinks them, so the upload stays
            // large enough to report progress several times, and seed 7 keeps every run identical.
            QByteArray bytes(3 * 1024 * 1024, Qt::Uninitialized);
            QRandomGenerator generator(7);
            // fillRange counts 32-bit words, so the byte size is divided by 4: 3 * 1024 * 1024 / 4
            // = 786432 words.
            generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
            return bytes;
        }();
        writeFile(m_folder + QStringLiteral("/index.html"), "<html></html>");
        writeFile(m_folder + QStringLiteral("/css/site.css"), "body{}");
        writeFile(m_folder + QStringLiteral("/big.bin"), noise); // several progress reports
        writeFile(m_folder + QStringLiteral("/.env"), "SECRET=1");
        writeFile(m_folder + QStringLiteral("/node_modules/x.js"), "x");
        // Names a list file could misread: an option, a backslash escape, a leading dash, spaces.
        writeFile(m_folder + QStringLiteral("/--checkpoint-action=exec=touch PWNED"), "not an option");
        writeFile(m_folder + QStringLiteral("/-C"), "dash");
        writeFile(m_folder + QStringLiteral("/back\\nslash.txt"), "b");
        writeFile(m_folder + QStringLiteral("/with space.txt"), "s");

        const auto scan = PlatformClient::scan(m_folder);
        QVERIFY(scan.has_value());
        // Nine files were written; the scan keeps seven, leaving out .env and node_modules/x.js.
        QCOMPARE(scan->fileCount, 7);

        const auto response = deploy();
        QVERIFY2(response.has_value(), qPrintable(failureText(response)));
        QVERIFY(response->ok);
        QCOMPARE(response->site, QStringLiteral("my-site"));
        QCOMPARE(response->files, 7);

        QCOMPARE(m_host->requestCount(), 1);
        const FakePlatformHost::Request request = m_host->lastRequest();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/api/deploy?site=my-site"));
        QCOMPARE(request.header("content-type").value_or(QByteArray()), QByteArray("application/gzip"));
        QCOMPARE(request.header("authorization").value_or(QByteArray()), "Bearer " + m_host->token().toUtf8());
        // The body must start with the gzip magic bytes.
        QVERIFY(request.body.startsWith("\x1f\x8b"));
        // Offset 257 of the first ustar header holds the "ustar\0" magic, which confirms the
        // format the client asked for.
        QCOMPARE(gunzip(request.body).mid(257, 6), QByteArray("ustar\0", 6));
        // tar's own listing must match the scan's list entry for entry and in the same order.
        QCOMPARE(entriesOf(request.body), scan->files);
        QCOMPARE(response->bytes, scan->byteCount); // what the scan counted, not the archive's size

        // Nothing was run on behalf of a file name.
        QVERIFY(!QFile::exists(m_folder + QStringLiteral("/PWNED")));
        // The working folder is checked too, since a command run by tar would create the file
        // where tar runs.
        QVERIFY(!QFile::exists(QDir::currentPath() + QStringLiteral("/PWNED")));

        QVERIFY(m_stages.size() >= 2);
        QCOMPARE(m_stages.at(0), DeployStage::packing());
        // Upload progress starts at exactly 0.0 right after packing, before any byte is reported
        // sent.
        QCOMPARE(m_stages.at(1), DeployStage::uploading(0.0));
        double last = 0.0;
        // All later stages must be uploading, with fractions never falling and never above 1.0.
        for (qsizetype i = 2; i < m_stages.size(); ++i) {
            QCOMPARE(m_stages.at(i).kind, DeployStage::Kind::uploading);
            QVERIFY(m_stages.at(i).fraction >= last && m_stages.at(i).fraction <= 1.0);
            last = m_stages.at(i).fraction;
        }
        QVERIFY2(m_stages.size() > 3, "a 3 MB upload reports its progress");
        QCOMPARE(leftovers(), QStringList());
    }

    // What tar gets: its argument vector, a private temporary folder and the list file's exact bytes.
    void archiverCall_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QByteArray>("list");
        // A single name is written without any separator after it.
        QTest::newRow("one file, no separator")
            << QStringList{QStringLiteral("index.html")} << QByteArray("index.html");
        // The list is sorted by bytes: 'A' (0x41) sorts before 'a' (0x61), and "a.html" before
        // "a/x.html" because '.' (0x2E) is below '/' (0x2F). Its length is 6+1+6+1+8+1+6 = 29,
        // with NULs only between names.
        QTest::newRow("sorted, NUL-separated") << QStringList{QStringLiteral("b.html"), QStringLiteral("a/x.html"),
                                                              QStringLiteral("A.html"), QStringLiteral("a.html")}
                                               << QByteArray("A.html\0a.html\0a/x.html\0b.html", 29);
    }
    void archiverCall()
    {
        QFETCH(QStringList, files);
        QFETCH(QByteArray, list);
        for (const QString &file : files)
            writeFile(m_folder + u'/' + file, "x");
        const QString record = m_bin + QStringLiteral("/record");
        QVERIFY(QDir().mkpath(record));
        // Writes each argument on its own line, copies the file that follows -T, records the octal
        // mode of that file's folder, then execs the real tar with the same arguments.
        writeScript(m_bin + QStringLiteral("/tar"),
                    "printf '%s\\n' \"$@\" > '" + record.toUtf8() +
                        "/args'\n"
                        "prev=\n"
                        "for a in \"$@\"; do\n"
                        "  if [ \"$prev\" = -T ]; then cp \"$a\" '" +
                        record.toUtf8() + "/files.txt'; stat -c %a \"$(dirname \"$a\")\" > '" + record.toUtf8() +
                        "/mode'; fi\n"
                        "  prev=$a\n"
                        "done\n"
                        "exec /usr/bin/tar \"$@\"\n");
        m_client->setArchiverForTesting(m_bin + QStringLiteral("/tar"));

        const auto response = deploy();
        QVERIFY2(response.has_value(), qPrintable(failureText(response)));

        QFile argsFile(record + QStringLiteral("/args"));
        QVERIFY(argsFile.open(QIODevice::ReadOnly));
        const QStringList args = QString::fromUtf8(argsFile.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // Eleven arguments exactly, so no extra option can slip in unnoticed.
        QCOMPARE(args.size(), 11);
        // The temporary folder is ov-deploy- followed by an uppercase hexadecimal UUID, directly
        // inside TMPDIR.
        const QRegularExpression folderPattern(QRegularExpression::escape(m_tmp) +
                                               QStringLiteral("/ov-deploy-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                                              "[0-9A-F]{4}-[0-9A-F]{12}"));
        // Argument 6 is the archive path after -czf; dropping its last component gives the
        // temporary folder.
        const QString temporary = args.at(6).section(u'/', 0, -2);
        QVERIFY2(folderPattern.match(temporary).hasMatch(), qPrintable(temporary));
        QCOMPARE(args, (QStringList{QStringLiteral("--format"), QStringLiteral("ustar"),
                                    QStringLiteral("--verbatim-files-from"), QStringLiteral("--null"),
                                    QStringLiteral("--no-recursion"), QStringLiteral("-czf"),
                                    temporary + QStringLiteral("/site.tgz"), QStringLiteral("-C"), m_folder,
                                    QStringLiteral("-T"), temporary + QStringLiteral("/files.txt")}));

        QFile listFile(record + QStringLiteral("/files.txt"));
        QVERIFY(listFile.open(QIODevice::ReadOnly));
        QCOMPARE(listFile.readAll(), list);
        QFile mode(record + QStringLiteral("/mode"));
        QVERIFY(mode.open(QIODevice::ReadOnly));
        // Mode 700 means only the owner can enter the folder that holds the list and the archive.
        QCOMPARE(mode.readAll().trimmed(), QByteArray("700"));
        // The temporary folder is gone once deploy returns.
        QVERIFY(!QFileInfo::exists(temporary));
    }

    // The archive holds exactly the listed files, each with its own bytes from inside the folder, whatever
    // the names hold and whatever changes between the scan and tar.
    void archiveHoldsExactlyTheListedFiles_data()
    {
        QTest::addColumn<QByteArrayList>("files");    // inside the folder; each holds its own path
        QTest::addColumn<QByteArrayList>("outside");  // beside the folder; each holds "outside"
        QTest::addColumn<QByteArrayList>("links");    // "link=target" inside the folder
        QTest::addColumn<QByteArray>("beforeTar");    // shell lines run in the folder just before tar
        QTest::addColumn<QByteArrayList>("expected"); // the members, in order
        // One row for each folder in HostileNames::folders, none of them with a script before tar.
        for (const HostileNames::Folder &folder : HostileNames::folders())
            QTest::newRow(folder.row) << folder.files << folder.outside << folder.links << QByteArray()
                                      << folder.expected;
        // Between the scan and tar, the script turns the listed file "data" into a folder holding
        // a hidden file, node_modules and y.txt. Only "data" and index.html may still appear,
        // because the listed names are what get archived.
        QTest::newRow("file that turns into a folder")
            << QByteArrayList{"data", "index.html"} << QByteArrayList{} << QByteArrayList{}
            << QByteArray("rm data && mkdir -p data/node_modules && echo S=1 > data/.env && echo x > "
                          "data/node_modules/x.js && echo y > data/y.txt\n")
            << QByteArrayList{"data", "index.html"};
    }
    void archiveHoldsExactlyTheListedFiles()
    {
        QFETCH(QByteArrayList, files);
        QFETCH(QByteArrayList, outside);
        QFETCH(QByteArrayList, links);
        QFETCH(QByteArray, beforeTar);
        QFETCH(QByteArrayList, expected);
        // Paths are built as native bytes, so names that are not valid UTF-8 reach the file system
        // unchanged.
        const QByteArray folder = QFile::encodeName(m_folder);
        // The folder's parent: files written here lie outside what is deployed and hold "outside".
        const QByteArray beside = QFile::encodeName(QFileInfo(m_folder).path());
        for (const QByteArray &file : files)
            writeNative(folder + '/' + file, file);
        for (const QByteArray &file : outside)
            writeNative(beside + '/' + file, "outside");
        for (const QByteArray &link : links) {
            const QByteArrayList parts = link.split('=');
            // The link name is inside the folder, and its target is used exactly as given,
            // relative or absolute.
            QCOMPARE(::symlink(parts.at(1).constData(), (folder + '/' + parts.at(0)).constData()), 0);
        }
        if (!beforeTar.isEmpty()) {
            writeScript(m_bin + QStringLiteral("/tar"),
                        "cd '" + folder + "' || exit 9\n" + beforeTar + "cd / && exec /usr/bin/tar \"$@\"\n");
            m_client->setArchiverForTesting(m_bin + QStringLiteral("/tar"));
        }

        const auto response = deploy();
        QVERIFY2(response.has_value(), qPrintable(failureText(response)));
        QCOMPARE(m_host->deploys().size(), 1);
        // Members are parsed from the first deploy's archive, keeping raw name bytes.
        const QList<Member> members = membersOf(m_host->deploys().first().archive);
        QByteArrayList names;
        for (const Member &member : members) {
            // Directory members end in '/', which is cut so their names compare with the expected
            // list.
            const QByteArray name =
                member.type == '5' && member.name.endsWith('/') ? member.name.chopped(1) : member.name;
            names.append(name);
            if (member.type == '5') {
                // A listed file that became a folder may show as an empty folder entry, nothing of its own.
                QVERIFY2(member.content.isEmpty(), name.constData());
                // The folder entry must match a folder that really exists at that name now.
                QVERIFY2(QFileInfo(m_folder + u'/' + QFile::decodeName(name)).isDir(), name.constData());
                continue;
            }
            // Any type other than a regular file, such as a link, fails with the member's name.
            QVERIFY2(member.type == '0' || member.type == '\0', name.constData());
            // A member not readable in the folder compares against "(not in the folder)", so
            // archived content from outside it fails.
            QCOMPARE(member.content, readNative(folder + '/' + name).value_or("(not in the folder)"));
        }
        // Names are compared in archive order, not as a set.
        QCOMPARE(names, expected);
        QCOMPARE(leftovers(), QStringList());
    }

    void nothingToDeploy_data()
    {
        QTest::addColumn<QStringList>("entries");
        // Each row leaves only entries the scan skips, so the deploy fails before any upload.
        QTest::newRow("empty") << QStringList{};
        QTest::newRow("only hidden") << QStringList{QStringLiteral(".env"), QStringLiteral(".git/config")};
        QTest::newRow("only node_modules") << QStringList{QStringLiteral("node_modules/a.js")};
        QTest::newRow("only skills") << QStringList{QStringLiteral("skills/s/SKILL.md")};
        QTest::newRow("only CLAUDE.md") << QStringList{QStringLiteral("CLAUDE.md")};
    }
    void nothingToDeploy()
    {
        QFETCH(QStringList, entries);
        for (const QString &entry : entries)
            writeFile(m_folder + u'/' + entry, "x");
        const auto response = deploy();
        QVERIFY(!response.has_value());
        QCOMPARE(response.error(), PlatformError::api(QStringLiteral("folder has no deployable files")));
        // Packing is reported, then the empty list stops the deploy before any upload stage.
        QCOMPARE(m_stages, QList<DeployStage>{DeployStage::packing()});
        QCOMPARE(m_host->requestCount(), 0);
        QCOMPARE(leftovers(), QStringList());
    }

    void missingFolder()
    {
        // The folder is never created, so the scan cannot read it.
        m_folder += QStringLiteral("/missing");
        const auto response = deploy();
        QVERIFY(!response.has_value());
        // The error text ends with the full missing path.
        QCOMPARE(response.error(), PlatformError::api(QStringLiteral("cannot read ") + m_folder));
        QCOMPARE(leftovers(), QStringList());
    }

    // Every failure after the temporary folder exists still removes it.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("archiver"); // stand-in tar script; empty: the real one
        QTest::addColumn<QString>("path");        // stand-in host answer for /api/deploy
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("requestMade");
        QTest::addColumn<PlatformError::Kind>("kind");
        QTest::addColumn<QString>("text"); // empty: any non-empty text
        // The row's shell body replaces tar, so tar's exit status reaches the client.
        QTest::newRow("tar exits 2") << QByteArray("exit 2\n") << QString() << 0 << false << PlatformError::Kind::api
                                     << QStringLiteral("tar exited with status 2");
        // The script kills its own shell with signal 9, and the error reports it as status 9.
        QTest::newRow("tar killed by a signal")
            << QByteArray("kill -9 $$\n") << QString() << 0 << false << PlatformError::Kind::api
            << QStringLiteral("tar exited with status 9");
        // "missing" marks a row where the archiver path is set but no script is written, so
        // starting it fails as a system error.
        QTest::newRow("tar missing") << QByteArray("missing") << QString() << 0 << false << PlatformError::Kind::system
                                     << QString();
        QTest::newRow("host answers 500") << QByteArray() << QStringLiteral("/api/deploy") << 500 << true
                                          << PlatformError::Kind::api << QStringLiteral("HTTP 500");
        QTest::newRow("host answers 401") << QByteArray() << QStringLiteral("/api/deploy") << 401 << true
                                          << PlatformError::Kind::unauthenticated << QStringLiteral("Not signed in");
        QTest::newRow("connection dropped mid-upload")
            << QByteArray() << QStringLiteral("drop") << 0 << true << PlatformError::Kind::unreachable << QString();
    }
    void failures()
    {
        QFETCH(QByteArray, archiver);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(bool, requestMade);
        QFETCH(PlatformError::Kind, kind);
        QFETCH(QString, text);
        // 256 KiB of content keeps the upload running well past the 10 body bytes after which the
        // drop row closes the connection.
        writeFile(m_folder + QStringLiteral("/index.html"), QByteArray(256 * 1024, 'x'));
        if (archiver == "missing") {
            m_client->setArchiverForTesting(m_bin + QStringLiteral("/tar"));
        } else if (!archiver.isEmpty()) {
            writeScript(m_bin + QStringLiteral("/tar"), archiver);
            m_client->setArchiverForTesting(m_bin + QStringLiteral("/tar"));
        }
        if (status != 0) {
            FakePlatformHost::Script script;
            script.status = status;
            // An HTML error body checks that the error texts come from the status alone: "HTTP
            // 500" and "Not signed in".
            script.body = "<html><body>Internal error</body></html>";
            script.contentType = "text/html";
            m_host->setScript(path, script);
        } else if (path == QLatin1String("drop")) {
            FakePlatformHost::Script script;
            script.dropAfterBodyBytes = 10;
            m_host->setScript(QStringLiteral("/api/deploy"), script);
        }

        const auto response = deploy();
        QVERIFY(!response.has_value());
        QCOMPARE(response.error().kind, kind);
        // An empty expected text only asks for some non-empty description.
        if (text.isEmpty())
            QVERIFY(!response.error().description().isEmpty());
        else
            QCOMPARE(response.error().description(), text);
        // Exactly one upload at most, even after a dropped connection: a deploy is never sent twice.
        QCOMPARE(m_host->requestCount(), requestMade ? 1 : 0);
        QCOMPARE(m_stages.first(), DeployStage::packing());
        // The uploading(0.0) stage shows up exactly in the rows where a request reached the host.
        QCOMPARE(m_stages.contains(DeployStage::uploading(0.0)), requestMade);
        QCOMPARE(leftovers(), QStringList());
    }

    // A cancel while tar runs lets tar finish, then stops before any request.
    void cancelWhilePacking()
    {
        writeFile(m_folder + QStringLiteral("/index.html"), "<html>");
        const QString done = m_bin + QStringLiteral("/tar-finished");
        writeScript(m_bin + QStringLiteral("/tar"),
                    "sleep 0.4\n/usr/bin/tar \"$@\" || exit $?\ntouch '" + done.toUtf8() + "'\n");
        m_client->setArchiverForTesting(m_bin + QStringLiteral("/tar"));
        CancelToken cancel;
        // The cancel fires at 100 ms, while the script is still sleeping before tar.
        QTimer::singleShot(100, [cancel] { cancel.cancel(); });

        const auto response = deploy(QStringLiteral("my-site"), cancel);
        QVERIFY(!response.has_value());
        QVERIFY(response.error().isCancellation());
        // The marker shows tar ran to its end after the cancel instead of being cut short.
        QVERIFY(QFile::exists(done));
        QCOMPARE(m_host->requestCount(), 0);
        QCOMPARE(m_stages, QList<DeployStage>{DeployStage::packing()});
        QCOMPARE(leftovers(), QStringList());
    }

    void cancelWhileUploading()
    {
        writeFile(m_folder + QStringLiteral("/index.html"), "<html>");
        FakePlatformHost::Script script;
        // The host holds the request unanswered, which keeps deploy in its upload stage.
        script.hold = true;
        m_host->setScript(QStringLiteral("/api/deploy"), script);
        CancelToken cancel;
        // The cancel fires only once the host reports the request as held, so it always lands
        // mid-upload.
        connect(m_host.get(), &FakePlatformHost::requestHeld, this, [cancel] { cancel.cancel(); });

        const auto response = deploy(QStringLiteral("my-site"), cancel);
        QVERIFY(!response.has_value());
        QVERIFY(response.error().isCancellation());
        QCOMPARE(m_host->heldCount(), 1);
        QCOMPARE(leftovers(), QStringList());
        // Releases the held request after the checks, so the host is not left waiting when cleanup
        // destroys it.
        m_host->release();
    }

    void siteNameIsOneQueryValue()
    {
        writeFile(m_folder + QStringLiteral("/index.html"), "<html>");
        const auto response = deploy(QStringLiteral("a&b=c"));
        QVERIFY(!response.has_value()); // the stand-in host refuses the name
        // '&' and '=' are percent-encoded as %26 and %3D, so the whole name stays one value of the
        // site parameter.
        QCOMPARE(m_host->lastRequest().target, QByteArray("/api/deploy?site=a%26b%3Dc"));
        QCOMPARE(leftovers(), QStringList());
    }
};

// Only a core application and its event loop are needed, no GUI.
QTEST_GUILESS_MAIN(TestDeploy)
#include "tst_deploy.moc"
