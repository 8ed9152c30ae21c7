/*
 * Exercises the client's JSON model decoding, enum helpers, model equality and ISO time parsing
 * through Qt Test. Each data-driven slot pairs an `_data` method that adds named rows with a test
 * method that reads them through QFETCH, and QTest runs the test once per row. The
 * anonymous-namespace helpers build JSON bodies so that each row changes only the field under
 * test. Most rows check only whether Models::decodeBody or decodeOptionalBody returns a value.
 * They treat the models as a strict schema: wrong types, case changes, nulls in required fields
 * and unknown enum text must fail, while unknown keys are ignored.
 */
#include "Models.h"

#include <QTest>

namespace {

// A site object with the three required fields; `extra` is spliced in as further members.
QByteArray site(const QByteArray &extra = {})
{
    // The three required keys, with hasPrevious false, so rows that add members test only those
    // members; the object is left unclosed so `extra` can be appended before the final brace.
    QByteArray json = R"({"name": "demo", "url": "demo.example.test", "hasPrevious": false)";
    // With no extra the result ends right after hasPrevious, with no stray comma that a strict
    // parser would reject.
    if (!extra.isEmpty())
        json += ", " + extra;
    return json + "}";
}

// Fixed values 1, 2, 3, 4 and 6 surround deploysLast7d, which receives `deploys` as raw unquoted
// text, so integers() can probe one numeric field while the others show that the rest of the body
// still decodes.
QByteArray stats(const QByteArray &deploys)
{
    return R"({"sites": 1, "libs": 2, "docs": 3, "kvKeys": 4, "deploysLast7d": )" + deploys +
           R"(, "wsConnections": 6})";
}

// Builds expected instants in UTC so fromISO rows compare by epoch milliseconds whatever the
// machine's zone; ms defaults to 0 for rows without a fraction.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

} // namespace

// Moc finds the private slots and QTest runs them in declaration order; a slot named X_data
// supplies the rows for slot X.
class TestModels : public QObject
{
    Q_OBJECT

private slots:
    // Rows pair a body with whether SiteInfo decoding must succeed; the first rows show that name,
    // url and hasPrevious are required with exact types, with no coercion of null, 0 or "true"
    // into a bool.
    void siteInfoDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("minimal") << site() << true;
        QTest::newRow("missing hasPrevious") << QByteArray(R"({"name": "demo", "url": "u"})") << false;
        QTest::newRow("null hasPrevious")
            << QByteArray(R"({"name": "demo", "url": "u", "hasPrevious": null})") << false;
        QTest::newRow("hasPrevious as 0") << QByteArray(R"({"name": "demo", "url": "u", "hasPrevious": 0})") << false;
        QTest::newRow("hasPrevious as text")
            << QByteArray(R"({"name": "demo", "url": "u", "hasPrevious": "true"})") << false;
        QTest::newRow("null url") << QByteArray(R"({"name": "demo", "url": null, "hasPrevious": true})") << false;
        QTest::newRow("name as number") << QByteArray(R"({"name": 7, "url": "u", "hasPrevious": true})") << false;
        // Key lookup is case-sensitive, so "Name" does not satisfy the required "name".
        QTest::newRow("key differing in case")
            << QByteArray(R"({"Name": "demo", "url": "u", "hasPrevious": true})") << false;
        // Unknown keys are skipped even when one differs from a real key only by case or holds a
        // nested null.
        QTest::newRow("extra keys ignored") << site(R"("Name": 1, "extra": {"deep": [null]}, "libz": 3)") << true;
        // Every optional member accepts explicit null as absent; the two adjacent literals join
        // into one member list.
        QTest::newRow("every optional null") << site(R"("deployedAt": null, "deployedBy": null, "lastAction": null, )"
                                                     R"("libs": null, "access": null, "collab": null)")
                                             << true;
        QTest::newRow("lastAction rollback") << site(R"("lastAction": "rollback")") << true;
        // Enum text must match exactly: "Deploy" differs from a valid value only by case and still
        // fails, as does an unknown word.
        QTest::newRow("lastAction capitalised") << site(R"("lastAction": "Deploy")") << false;
        QTest::newRow("lastAction unknown") << site(R"("lastAction": "merge")") << false;
        // deployedAt must be a JSON string; a number is a type error and is not converted.
        QTest::newRow("deployedAt as number") << site(R"("deployedAt": 1714557600)") << false;
        QTest::newRow("libs empty") << site(R"("libs": [])") << true;
        QTest::newRow("libs with a number") << site(R"("libs": ["kv", 1])") << false;
        QTest::newRow("libs as text") << site(R"("libs": "kv")") << false;
        // libs may itself be null, but a null element inside the array fails.
        QTest::newRow("libs with null element") << site(R"("libs": [null])") << false;
        // Inside access, emails is required but may be empty, while anyoneCanComment and owner may
        // be absent or null yet must have the right type when present.
        QTest::newRow("access with empty emails") << site(R"("access": {"mode": "team", "emails": []})") << true;
        QTest::newRow("access without emails") << site(R"("access": {"mode": "team"})") << false;
        QTest::newRow("access mode in capitals") << site(R"("access": {"mode": "TEAM", "emails": []})") << false;
        QTest::newRow("access as array") << site(R"("access": [])") << false;
        QTest::newRow("access comment flag null")
            << site(R"("access": {"mode": "public", "emails": [], "anyoneCanComment": null})") << true;
        QTest::newRow("access comment flag as text")
            << site(R"("access": {"mode": "public", "emails": [], "anyoneCanComment": "yes"})") << false;
        QTest::newRow("access owner as bool")
            << site(R"("access": {"mode": "public", "emails": [], "owner": false})") << false;
        // collab needs enabled; head may be null but not a number.
        QTest::newRow("collab without enabled") << site(R"("collab": {"head": "abc"})") << false;
        QTest::newRow("collab head as number") << site(R"("collab": {"enabled": true, "head": 5})") << false;
        QTest::newRow("collab head null") << site(R"("collab": {"enabled": true, "head": null})") << true;
        // The top level must be an object; an array or null fails.
        QTest::newRow("not an object") << QByteArray(R"(["demo"])") << false;
        QTest::newRow("null") << QByteArray("null") << false;
    }
    void siteInfoDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        // decodeBody returns an expected-like result; the QVERIFY2 message shows error() on
        // failure and uses fixed text when there is a value, because error() is read only on the
        // failing branch.
        const auto decoded = Models::decodeBody<SiteInfo>(json);
        QVERIFY2(decoded.has_value() == decodes, qPrintable(decoded ? QStringLiteral("decoded") : decoded.error()));
    }

    void minimalSiteHasEveryOptionalAbsent()
    {
        // Even with libs given as null, the result must equal a SiteInfo built from name and url
        // alone, so decoded nulls compare equal to default-constructed optionals and the expected
        // value's default hasPrevious must match the decoded false.
        const auto decoded = Models::decodeBody<SiteInfo>(site(R"("libs": null)"));
        QVERIFY(decoded);
        const SiteInfo expected{.name = QStringLiteral("demo"), .url = QStringLiteral("demo.example.test")};
        QCOMPARE(*decoded, expected);
        QVERIFY(!decoded->deployedAt && !decoded->deployedBy && !decoded->lastAction && !decoded->libs &&
                !decoded->access && !decoded->collab);
        // For this site, id() yields the name.
        QCOMPARE(decoded->id(), QStringLiteral("demo"));
    }

    void fullSiteKeepsEveryField()
    {
        // Every optional member is set; libs keeps the duplicate "kv" and emails keep "b@x" before
        // "a@x", so decoding must keep order and duplicates, and anyoneCanComment false must be
        // kept rather than dropped as absent.
        const auto decoded = Models::decodeBody<SiteInfo>(
            R"({ )"
            R"("name": "shop", "url": "shop.example.test", "deployedAt": "2024-05-01T10:00:00Z", )"
            R"("deployedBy": "ann@example.com", "lastAction": "rollback", "hasPrevious": true, "libs": ["kv", "kv", "ai"], )"
            R"("access": {"mode": "restricted", "emails": ["b@x", "a@x"], "owner": "ann@example.com", )"
            R"("anyoneCanComment": false}, )"
            R"("collab": {"enabled": true, "head": "0123abc"}})");
        // error() is reached only when decoding failed.
        QVERIFY2(decoded, qPrintable(decoded ? QString() : decoded.error()));
        const SiteInfo expected{
            .name = QStringLiteral("shop"),
            .url = QStringLiteral("shop.example.test"),
            .deployedAt = QStringLiteral("2024-05-01T10:00:00Z"),
            .deployedBy = QStringLiteral("ann@example.com"),
            .lastAction = SiteInfo::LastAction::rollback,
            .hasPrevious = true,
            .libs = QStringList{QStringLiteral("kv"), QStringLiteral("kv"), QStringLiteral("ai")},
            .access = SiteAccess{.mode = SiteAccessMode::restricted,
                                 .emails = {QStringLiteral("b@x"), QStringLiteral("a@x")},
                                 .owner = QStringLiteral("ann@example.com"),
                                 .anyoneCanComment = false},
            .collab = SiteCollabInfo{.enabled = true, .head = QStringLiteral("0123abc")},
        };
        QCOMPARE(*decoded, expected);
    }

    void oneBadSiteFailsTheWholeList()
    {
        // Two valid sites decode with their own libs, the first absent and the second ["kv"],
        // which shows per-element fields are kept apart.
        const QByteArray good = "{\"sites\": [" + site() + ", " + site(R"("libs": ["kv"])") + "]}";
        const auto list = Models::decodeBody<SitesResponse>(good);
        QVERIFY(list);
        QCOMPARE(list->sites.size(), 2);
        QVERIFY(!list->sites.at(0).libs);
        QCOMPARE(list->sites.at(1).libs, QStringList{QStringLiteral("kv")});

        // Decoding is all-or-nothing: one site with a bad lastAction makes the whole SitesResponse
        // fail instead of that site being dropped.
        const QByteArray bad = "{\"sites\": [" + site() + ", " + site(R"("lastAction": "Deploy")") + "]}";
        QVERIFY(!Models::decodeBody<SitesResponse>(bad));
        // An empty array is valid, but sites must be an array: null and an object fail.
        QVERIFY(Models::decodeBody<SitesResponse>(R"({"sites": []})"));
        QVERIFY(!Models::decodeBody<SitesResponse>(R"({"sites": null})"));
        QVERIFY(!Models::decodeBody<SitesResponse>(R"({"sites": {}})"));
    }

    // Integral values decode in any JSON spelling, so "3.0" gives 3 and "1e2" gives 100, while
    // fractions, out-of-range magnitudes, strings, bools, null and arrays fail.
    void integers_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("3") << QByteArray("3") << true << qint64(3);
        QTest::newRow("3.0") << QByteArray("3.0") << true << qint64(3);
        QTest::newRow("1e2") << QByteArray("1e2") << true << qint64(100);
        QTest::newRow("negative") << QByteArray("-7") << true << qint64(-7);
        QTest::newRow("zero") << QByteArray("0") << true << qint64(0);
        QTest::newRow("one, the other probe value") << QByteArray("1") << true << qint64(1);
        // Must decode exactly; the nearest double to this value is 2^63, one past the maximum, so
        // a conversion through double alone would fail this row.
        QTest::newRow("int64 max") << QByteArray("9223372036854775807") << true << std::numeric_limits<qint64>::max();
        // One past the qint64 maximum must fail rather than wrap or clamp.
        QTest::newRow("int64 max + 1") << QByteArray("9223372036854775808") << false << qint64(0);
        QTest::newRow("1.5") << QByteArray("1.5") << false << qint64(0);
        QTest::newRow("text") << QByteArray(R"("3")") << false << qint64(0);
        QTest::newRow("1e30") << QByteArray("1e30") << false << qint64(0);
        QTest::newRow("-1e30") << QByteArray("-1e30") << false << qint64(0);
        QTest::newRow("true") << QByteArray("true") << false << qint64(0);
        QTest::newRow("null") << QByteArray("null") << false << qint64(0);
        QTest::newRow("array") << QByteArray("[3]") << false << qint64(0);
    }
    void integers()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, decodes);
        QFETCH(qint64, expected);
        const auto decoded = Models::decodeBody<StatsResponse>(stats(value));
        QCOMPARE(decoded.has_value(), decodes);
        // Fields are compared only on success; the five fixed values confirm that the spliced text
        // did not disturb neighbouring members.
        if (decodes) {
            QCOMPARE(decoded->sites, 1);
            QCOMPARE(decoded->libs, 2);
            QCOMPARE(decoded->docs, 3);
            QCOMPARE(decoded->kvKeys, 4);
            QCOMPARE(decoded->deploysLast7d, expected);
            QCOMPARE(decoded->wsConnections, 6);
        }
    }

    void responseRecords()
    {
        // The extra "x" member is ignored; the failing body below omits only "skipped", which
        // makes skipped a required field.
        const auto deploy = Models::decodeBody<DeployResponse>(
            R"({"ok": true, "site": "s", "url": "s.example.test", "bytes": 2048, "files": 3, "skipped": 1, "x": 0})");
        QVERIFY(deploy);
        QVERIFY(deploy->ok);
        QCOMPARE(deploy->url, QStringLiteral("s.example.test"));
        QCOMPARE(deploy->bytes, 2048);
        QCOMPARE(deploy->files, 3);
        QCOMPARE(deploy->skipped, 1);
        QVERIFY(
            !Models::decodeBody<DeployResponse>(R"({"ok": true, "site": "s", "url": "u", "bytes": 1, "files": 1})"));

        const auto rollback = Models::decodeBody<RollbackResponse>(R"({"ok": false, "site": "s", "url": "u"})");
        QVERIFY(rollback && !rollback->ok && rollback->site == QStringLiteral("s"));
        // A bool given as the string "false" fails, so bools are not parsed from text.
        QVERIFY(!Models::decodeBody<RollbackResponse>(R"({"ok": "false", "site": "s", "url": "u"})"));

        const auto deleted = Models::decodeBody<DeleteSiteResponse>(R"({"ok": true, "site": "s"})");
        QVERIFY(deleted && deleted->ok);
        // DeleteSiteResponse requires site even when ok is present.
        QVERIFY(!Models::decodeBody<DeleteSiteResponse>(R"({"ok": true})"));

        const auto libs = Models::decodeBody<SiteLibsResponse>(R"({"site": "s", "libs": ["kv", "ai"]})");
        QVERIFY(libs);
        QCOMPARE(libs->libs, (QStringList{QStringLiteral("kv"), QStringLiteral("ai")}));
        // Unlike SiteInfo's libs, the libs in SiteLibsResponse is required and rejects null.
        QVERIFY(!Models::decodeBody<SiteLibsResponse>(R"({"site": "s", "libs": null})"));

        const auto access =
            Models::decodeBody<SiteAccessResponse>(R"({"site": "s", "mode": "public", "emails": ["a@x"]})");
        QVERIFY(access);
        // The wire text "public" maps to public_, the enumerator name with a trailing underscore
        // because public is a C++ keyword; the owner and anyoneCanComment keys are missing, so
        // both stay unset.
        QCOMPARE(access->mode, SiteAccessMode::public_);
        QVERIFY(!access->owner && !access->anyoneCanComment);
        QVERIFY(!Models::decodeBody<SiteAccessResponse>(R"({"site": "s", "mode": "Public", "emails": []})"));

        const auto toggle = Models::decodeBody<CollabToggleResponse>(R"({"ok": true, "site": "s", "enabled": false})");
        QVERIFY(toggle && toggle->ok && !toggle->enabled);
        QVERIFY(!Models::decodeBody<CollabToggleResponse>(R"({"ok": true, "site": "s"})"));

        const auto identity = Models::decodeBody<Identity>(
            R"({"id": "u1", "name": "Ann", "email": "ann@x", "avatar": "", "handle": "ann"})");
        QVERIFY(identity);
        QCOMPARE(*identity, (Identity{.id = QStringLiteral("u1"),
                                      .name = QStringLiteral("Ann"),
                                      .email = QStringLiteral("ann@x"),
                                      .avatar = QString(""),
                                      .handle = QStringLiteral("ann")}));
        // avatar may be an empty string but must be present.
        QVERIFY(!Models::decodeBody<Identity>(R"({"id": "u1", "name": "Ann", "email": "ann@x", "handle": "ann"})"));

        const QByteArray lib = R"({"name": "kv", "moduleUrl": "m", "skillUrl": "s", )"
                               R"("manifest": {"name": "kv", "version": "1.0", "description": "d", "author": "a"}})";
        const auto libList = Models::decodeBody<LibsResponse>("{\"libs\": [" + lib + "]}");
        QVERIFY(libList);
        QCOMPARE(libList->libs.size(), 1);
        // name and manifest.name are both "kv" here, so this row cannot tell which of them id()
        // uses.
        QCOMPARE(libList->libs.first().id(), QStringLiteral("kv"));
        QCOMPARE(libList->libs.first().manifest.version, QStringLiteral("1.0"));
        // A manifest holding only name fails, so at least one of version, description or author is
        // required.
        QVERIFY(!Models::decodeBody<LibsResponse>(
            R"({"libs": [{"name": "kv", "moduleUrl": "m", "skillUrl": "s", "manifest": {"name": "kv"}}]})"));

        const auto logs = Models::decodeBody<LogsResponse>(
            R"({"site": "s", "entries": [{"ts": "t", "kind": "deploy", "user": "u", "detail": "d"}, )"
            R"({"ts": "t", "kind": "ws", "user": "u", "detail": "d"}]})");
        QVERIFY(logs);
        QCOMPARE(logs->entries.size(), 2);
        // kind decodes to LogEntry::Kind; the failing body differs only by the capitalised
        // "Deploy".
        QCOMPARE(logs->entries.at(0).kind, LogEntry::Kind::deploy);
        QCOMPARE(logs->entries.at(1).kind, LogEntry::Kind::ws);
        QVERIFY(!Models::decodeBody<LogsResponse>(
            R"({"site": "s", "entries": [{"ts": "t", "kind": "Deploy", "user": "u", "detail": "d"}]})"));
    }

    void errorBody_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        // ApiErrorBody needs both error and code as strings; extra members such as status are
        // ignored, and a non-JSON HTML page fails to decode.
        QTest::newRow("error and code") << QByteArray(R"({"error": "Nope", "code": "not_team"})") << true;
        QTest::newRow("extra keys") << QByteArray(R"({"error": "Nope", "code": "x", "status": 403})") << true;
        QTest::newRow("no code") << QByteArray(R"({"error": "Nope"})") << false;
        QTest::newRow("no error") << QByteArray(R"({"code": "not_team"})") << false;
        QTest::newRow("null code") << QByteArray(R"({"error": "Nope", "code": null})") << false;
        QTest::newRow("numeric code") << QByteArray(R"({"error": "Nope", "code": 403})") << false;
        QTest::newRow("HTML page") << QByteArray("<html><body>Bad gateway</body></html>") << false;
    }
    void errorBody()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QCOMPARE(Models::decodeBody<ApiErrorBody>(json).has_value(), decodes);
    }

    void enumerations()
    {
        // allCases lists enumerators in declaration order, and rawValue gives the wire text for
        // each.
        QCOMPARE(allCases<SiteAccessMode>(),
                 (QList<SiteAccessMode>{SiteAccessMode::team, SiteAccessMode::restricted, SiteAccessMode::public_}));
        QStringList raw;
        for (SiteAccessMode mode : allCases<SiteAccessMode>())
            raw << rawValue(mode);
        QCOMPARE(raw, (QStringList{QStringLiteral("team"), QStringLiteral("restricted"), QStringLiteral("public")}));
        // fromRawValue matches exactly: a capital letter, a trailing space or an empty string
        // yields nullopt.
        QCOMPARE(fromRawValue<SiteAccessMode>(QStringLiteral("public")), SiteAccessMode::public_);
        QCOMPARE(fromRawValue<SiteAccessMode>(QStringLiteral("Public")), std::nullopt);
        QCOMPARE(fromRawValue<SiteAccessMode>(QStringLiteral("public ")), std::nullopt);
        QCOMPARE(fromRawValue<SiteInfo::LastAction>(QStringLiteral("rollback")), SiteInfo::LastAction::rollback);
        QCOMPARE(fromRawValue<LogEntry::Kind>(QStringLiteral("api")), LogEntry::Kind::api);
        QCOMPARE(fromRawValue<LogEntry::Kind>(QString()), std::nullopt);

        // teamDefault has team mode, no emails, and owner and anyoneCanComment unset.
        const SiteAccess fallback = SiteAccess::teamDefault();
        QCOMPARE(fallback.mode, SiteAccessMode::team);
        QVERIFY(fallback.emails.isEmpty() && !fallback.owner && !fallback.anyoneCanComment);
    }

    void wholeBody_data()
    {
        // Each body is decoded both as a required Identity and through decodeOptionalBody, which
        // returns a nested optional: the outer one is empty on a decode error, the inner one is
        // empty when the body is JSON null.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("requiredDecodes");
        QTest::addColumn<bool>("optionalDecodes");
        QTest::addColumn<bool>("optionalHasRecord");
        const QByteArray identity = R"({"id": "1", "name": "n", "email": "e", "avatar": "a", "handle": "h"})";
        QTest::newRow("record") << identity << true << true << true;
        // White space around the single value is allowed for both decoders.
        QTest::newRow("record with surrounding white space") << " \n" + identity + "\n" << true << true << true;
        QTest::newRow("null") << QByteArray("null") << false << true << false;
        QTest::newRow("null with white space") << QByteArray(" null\n") << false << true << false;
        // An empty or blank body fails both ways, so an empty response is not read as null.
        QTest::newRow("empty") << QByteArray() << false << false << false;
        QTest::newRow("white space only") << QByteArray(" \n") << false << false << false;
        QTest::newRow("not JSON") << QByteArray("Internal error") << false << false << false;
        // Anything after the first value fails, including a second null or text that would close
        // and reopen an enclosing array.
        QTest::newRow("two values") << identity + " " + identity << false << false << false;
        QTest::newRow("null then more") << QByteArray("null, null") << false << false << false;
        QTest::newRow("closing the wrapper early") << QByteArray("null],[null") << false << false << false;
        QTest::newRow("array") << "[" + identity + "]" << false << false << false;
        QTest::newRow("truncated") << identity.left(identity.size() - 1) << false << false << false;
        // The \xff byte is not valid UTF-8 and both decoders must reject the body.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"id\": \"\xff\", \"name\": \"n\", \"email\": \"e\", "
                                                     "\"avatar\": \"a\", \"handle\": \"h\"}")
                                       << false << false << false;
        // A quoted "null" is a string, not JSON null, so neither decoder accepts it.
        QTest::newRow("null text") << QByteArray(R"("null")") << false << false << false;
    }
    void wholeBody()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, requiredDecodes);
        QFETCH(bool, optionalDecodes);
        QFETCH(bool, optionalHasRecord);
        QCOMPARE(Models::decodeBody<Identity>(body).has_value(), requiredDecodes);
        const auto optional = Models::decodeOptionalBody<Identity>(body);
        QCOMPARE(optional.has_value(), optionalDecodes);
        // The inner optional is checked only when the outer decode succeeded.
        if (optional)
            QCOMPARE(optional->has_value(), optionalHasRecord);
    }

    void equality()
    {
        // b differs from a only in key order and in unknown keys, inside and outside collab, so
        // both must decode to equal values.
        const auto a = Models::decodeBody<SiteInfo>(
            R"({"name": "s", "url": "u", "hasPrevious": true, "libs": [], "collab": {"enabled": true, "head": "1"}})");
        const auto b = Models::decodeBody<SiteInfo>(
            R"({"collab": {"head": "1", "enabled": true, "x": 1}, "libs": [], "hasPrevious": true, "url": "u", )"
            R"("name": "s", "unknown": null})");
        QVERIFY(a && b);
        QVERIFY(*a == *b);

        SiteInfo noLibs = *a;
        // Absent libs must differ from the decoded empty list.
        noLibs.libs.reset();
        QVERIFY(noLibs != *a);

        SiteInfo otherHead = *a;
        otherHead.collab->head = QStringLiteral("2");
        QVERIFY(otherHead != *a);

        SiteInfo noHead = *a;
        // An absent head must differ from a set one, just as a different head does.
        noHead.collab->head.reset();
        QVERIFY(noHead != *a);

        // A site without sharing settings is shown as the team default, but it is not equal to one that has them.
        SiteInfo teamAccess = *a;
        // access set to teamDefault() must still differ from access left absent.
        teamAccess.access = SiteAccess::teamDefault();
        QVERIFY(teamAccess != *a);

        SiteInfo reordered = *a;
        reordered.libs = QStringList{QStringLiteral("x"), QStringLiteral("y")};
        SiteInfo swapped = *a;
        swapped.libs = QStringList{QStringLiteral("y"), QStringLiteral("x")};
        // Same elements in swapped order compare unequal, so list order counts in equality.
        QVERIFY(reordered != swapped);

        SiteAccess commentUnset = SiteAccess::teamDefault();
        SiteAccess commentFalse = SiteAccess::teamDefault();
        commentFalse.anyoneCanComment = false;
        // Unset and false are different states for anyoneCanComment.
        QVERIFY(commentUnset != commentFalse);

        LibInfo lib{.name = QStringLiteral("kv"), .manifest = {.version = QStringLiteral("1")}};
        LibInfo newer = lib;
        newer.manifest.version = QStringLiteral("2");
        // Equality reaches into nested members such as manifest.version.
        QVERIFY(lib != newer);
    }

    void logEntryId()
    {
        // id() joins ts, user and detail with "-" without escaping, so this entry and the next
        // both give "a-b-c-d" ("a"+"b"+"c-d" and "a-b"+"c"+"d"), and the test checks that they
        // share it.
        const LogEntry entry{.ts = QStringLiteral("a"), .user = QStringLiteral("b"), .detail = QStringLiteral("c-d")};
        QCOMPARE(entry.id(), QStringLiteral("a-b-c-d"));
        const LogEntry other{.ts = QStringLiteral("a-b"), .user = QStringLiteral("c"), .detail = QStringLiteral("d")};
        QCOMPARE(other.id(), entry.id());
    }

    void fromISO_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        // Accepted form: date, "T", time with seconds, an optional fraction of at least one digit,
        // then Z or ±HH:MM; offsets are subtracted to reach UTC.
        QTest::newRow("milliseconds, Z") << QStringLiteral("2024-05-01T10:00:00.123Z")
                                         << utc(2024, 5, 1, 10, 0, 0, 123);
        QTest::newRow("no fraction, Z") << QStringLiteral("2024-05-01T10:00:00Z") << utc(2024, 5, 1, 10, 0, 0);
        // 10:00 at +02:00 gives 08:00 UTC; 10:00:00.5 at -01:30 gives 11:30:00.500; 00:30 at
        // +02:00 gives 22:30 on the previous day.
        QTest::newRow("plus two hours") << QStringLiteral("2024-05-01T10:00:00+02:00") << utc(2024, 5, 1, 8, 0, 0);
        QTest::newRow("negative offset with minutes")
            << QStringLiteral("2024-05-01T10:00:00.5-01:30") << utc(2024, 5, 1, 11, 30, 0, 500);
        QTest::newRow("offset crosses midnight")
            << QStringLiteral("2024-05-01T00:30:00+02:00") << utc(2024, 4, 30, 22, 30, 0);
        QTest::newRow("zero offset") << QStringLiteral("2024-05-01T10:00:00+00:00") << utc(2024, 5, 1, 10, 0, 0);
        // Digits beyond milliseconds are cut: .123999999 gives 123 ms, not 124.
        QTest::newRow("nanoseconds cut to milliseconds")
            << QStringLiteral("2024-05-01T10:00:00.123999999Z") << utc(2024, 5, 1, 10, 0, 0, 123);
        QTest::newRow("leap day") << QStringLiteral("2024-02-29T12:00:00Z") << utc(2024, 2, 29, 12, 0, 0);
        // An invalid QDateTime in the expected column marks a row that must be rejected.
        QTest::newRow("empty") << QString() << QDateTime();
        QTest::newRow("bare date") << QStringLiteral("2024-05-01") << QDateTime();
        QTest::newRow("space for T") << QStringLiteral("2024-05-01 10:00:00Z") << QDateTime();
        QTest::newRow("no offset") << QStringLiteral("2024-05-01T10:00:00") << QDateTime();
        QTest::newRow("no offset with fraction") << QStringLiteral("2024-05-01T10:00:00.123") << QDateTime();
        // Out-of-range fields are rejected rather than rolled over: a 30th of February, a 29th of
        // February in a common year, hour 24 and month 13.
        QTest::newRow("30 February") << QStringLiteral("2024-02-30T00:00:00Z") << QDateTime();
        QTest::newRow("29 February of a common year") << QStringLiteral("2023-02-29T00:00:00Z") << QDateTime();
        QTest::newRow("hour 24") << QStringLiteral("2024-05-01T24:00:00Z") << QDateTime();
        QTest::newRow("month 13") << QStringLiteral("2024-13-01T10:00:00Z") << QDateTime();
        // Input is not trimmed, so a trailing line feed or a leading space fails.
        QTest::newRow("final line feed") << QStringLiteral("2024-05-01T10:00:00Z\n") << QDateTime();
        QTest::newRow("leading space") << QStringLiteral(" 2024-05-01T10:00:00Z") << QDateTime();
        // A dot must be followed by at least one digit.
        QTest::newRow("empty fraction") << QStringLiteral("2024-05-01T10:00:00.Z") << QDateTime();
        // The offset must be exactly ±HH:MM, with hours below 24.
        QTest::newRow("offset without colon") << QStringLiteral("2024-05-01T10:00:00+0200") << QDateTime();
        QTest::newRow("offset hours only") << QStringLiteral("2024-05-01T10:00:00+02") << QDateTime();
        QTest::newRow("offset out of range") << QStringLiteral("2024-05-01T10:00:00+24:00") << QDateTime();
        // Every field needs its full width, so a one-digit month or a missing seconds part fails.
        QTest::newRow("single-digit month") << QStringLiteral("2024-5-01T10:00:00Z") << QDateTime();
        QTest::newRow("no seconds") << QStringLiteral("2024-05-01T10:00Z") << QDateTime();
        // Only ASCII digits count, so other Unicode digits fail.
        QTest::newRow("Arabic-Indic digits") << QStringLiteral("٢٠٢٤-05-01T10:00:00Z") << QDateTime();
    }
    void fromISO()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        // Date::fromISO returns nullopt for rejected text.
        const std::optional<QDateTime> parsed = Date::fromISO(text);
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (parsed) {
            QVERIFY(parsed->isValid());
            // The result must carry UTC as its time spec and is compared in epoch milliseconds, so
            // the check does not depend on how the offset was stored.
            QCOMPARE(parsed->timeSpec(), Qt::UTC);
            QCOMPARE(parsed->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
        }
    }
};

// Generates a main without a GUI application; the .moc include is needed because the Q_OBJECT
// class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestModels)
#include "tst_models.moc"
