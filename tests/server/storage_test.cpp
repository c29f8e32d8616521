// Version storage on SQLite and on PostgreSQL: one table of what both keep and refuse, then what each does when
// its database fails.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "server/postgres_storage.h"
#include "server/schema.h"
#include "server/serve.h"
#include "server/sqlite_storage.h"
#include "server/version_service.h"
#include "support/postgres_cluster.h"
#include "support/temp_dir.h"
#include "support/unprivileged_child.h"

namespace qv::server {
namespace {

// Stops the PostgreSQL cluster once every test of the process has run.
class PostgresClusterEnvironment : public ::testing::Environment {
  public:
    void TearDown() override { test::PostgresCluster::instance().stop(); }
};
[[maybe_unused]] const auto *const kClusterEnvironment =
    ::testing::AddGlobalTestEnvironment(new PostgresClusterEnvironment);

// One database that storages can be opened on again and again, as a restarted service would.
class Database {
  public:
    Database() = default;
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;
    virtual ~Database() = default;
    virtual Result<std::unique_ptr<VersionStorage>> open(const StorageLimits &limits) = 0;
    // Runs SQL on the database behind the service's back; true when it succeeded.
    virtual bool administer(const std::string &sql) = 0;
};

// Runs SQL on a SQLite file behind the service's back; true when it succeeded.
bool administerFile(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The single integer a query on a SQLite file yields, or -1.
std::int64_t fileInteger(const std::string &path, const std::string &sql) {
    std::int64_t value = -1;
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
        sqlite3_exec(
            db, sql.c_str(),
            [](void *out, int, char **values, char **) {
                *static_cast<std::int64_t *>(out) = values[0] != nullptr ? std::stoll(values[0]) : -1;
                return 0;
            },
            &value, nullptr);
    }
    sqlite3_close(db);
    return value;
}

class SqliteDatabase : public Database {
  public:
    Result<std::unique_ptr<VersionStorage>> open(const StorageLimits &limits) override {
        SqliteOptions options;
        options.path = directory_.file("v.sqlite");
        options.readers = 1;
        static_cast<StorageLimits &>(options) = limits;
        auto opened = SqliteStorage::open(options);
        if (!opened) {
            return opened.error();
        }
        return std::unique_ptr<VersionStorage>(std::move(*opened));
    }
    bool administer(const std::string &sql) override { return administerFile(directory_.file("v.sqlite"), sql); }

  private:
    test::TemporaryDirectory directory_{"qv-storage"};
};

PostgresOptions postgresOptions(const std::string &url, const StorageLimits &limits = {}) {
    PostgresOptions options;
    options.url = url;
    options.connections = 1;
    static_cast<StorageLimits &>(options) = limits;
    return options;
}

class PostgresDatabase : public Database {
  public:
    explicit PostgresDatabase(std::string url) : url_(std::move(url)) {}
    Result<std::unique_ptr<VersionStorage>> open(const StorageLimits &limits) override {
        auto opened = PostgresStorage::open(postgresOptions(url_, limits));
        if (!opened) {
            return opened.error();
        }
        return std::unique_ptr<VersionStorage>(std::move(*opened));
    }
    bool administer(const std::string &sql) override {
        return test::PostgresCluster::shared().administer(test::PostgresCluster::databaseOf(url_), sql);
    }

  private:
    std::string url_;
};

enum class Backend { Sqlite, Postgres };

std::string backendName(Backend backend) {
    return backend == Backend::Sqlite ? "Sqlite" : "Postgres";
}

// A fresh PostgreSQL database on the process's throwaway cluster, or the reason there is none.
Result<std::string> freshPostgresDatabase() {
    auto &cluster = test::PostgresCluster::shared();
    if (!cluster.available()) {
        return fail(ErrorCode::StorageFailed, cluster.unavailableReason());
    }
    std::string url = cluster.freshDatabase();
    if (url.empty()) {
        return fail(ErrorCode::StorageFailed, "cannot create a database on the test cluster");
    }
    return url;
}

std::unique_ptr<Database> makeDatabase(Backend backend, std::string &skipReason) {
    if (backend == Backend::Sqlite) {
        return std::make_unique<SqliteDatabase>();
    }
    auto url = freshPostgresDatabase();
    if (!url) {
        skipReason = url.error().detail;
        return nullptr;
    }
    return std::make_unique<PostgresDatabase>(*url);
}

const auto kBackends = ::testing::Values(Backend::Sqlite, Backend::Postgres);

// A test over every backend, with one case of its own table: the database is made (or the test skipped) first.
template <typename Case> class OnEachBackend : public ::testing::TestWithParam<std::tuple<Backend, Case>> {
  protected:
    void SetUp() override {
        std::string skipReason;
        database_ = makeDatabase(std::get<0>(this->GetParam()), skipReason);
        if (!database_ && test::PostgresCluster::required()) {
            FAIL() << skipReason;
        }
        if (!database_) {
            GTEST_SKIP() << skipReason;
        }
    }
    const Case &testCase() const { return std::get<1>(this->GetParam()); }
    std::unique_ptr<Database> database_;
};

template <typename Info> std::string backendAndCaseName(const Info &info) {
    return backendName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
}

constexpr std::int64_t kEventBytes = 100; // query and stored JSON of every event below

SearchEvent eventNumber(int number) {
    std::string json = "{\"n\":" + std::to_string(number) + "}";
    json.resize(kEventBytes - 1, ' ');
    return SearchEvent{"q", json};
}

VersionReport reportOf(const std::vector<std::int64_t> &externalIds, const std::string &title = "t",
                       const std::string &client = "c") {
    VersionReport report{42, "com.example", title, {}, client};
    for (const auto id : externalIds) {
        report.versions.push_back(ReportedVersion{id, std::to_string(id)});
    }
    return report;
}

Result<std::unique_ptr<SqliteStorage>> openAt(const std::string &path, const SqliteOptions &limits = {}) {
    SqliteOptions options = limits;
    options.path = path;
    options.readers = 1;
    return SqliteStorage::open(options);
}

struct BudgetCase {
    const char *name;
    std::int64_t maxEvents;
    std::int64_t maxBytes;
    int recorded;
    bool reopenHalfway; // the byte total must survive a restart
    std::int64_t kept;
};
using SearchEventBudget = OnEachBackend<BudgetCase>;
TEST_P(SearchEventBudget, KeepsTheNewestWithinBothCaps) {
    StorageLimits limits;
    limits.maxSearchEvents = testCase().maxEvents;
    limits.maxSearchEventBytes = testCase().maxBytes;
    auto storage = database_->open(limits);
    ASSERT_TRUE(storage) << storage.error().describe();
    for (int i = 0; i < testCase().recorded; ++i) {
        if (testCase().reopenHalfway && i == testCase().recorded / 2) {
            storage->reset();
            storage = database_->open(limits);
            ASSERT_TRUE(storage);
        }
        ASSERT_TRUE((*storage)->recordSearchEvent(eventNumber(i)));
    }
    EXPECT_EQ((*storage)->searchEventCount().valueOr(-1), testCase().kept);
}
INSTANTIATE_TEST_SUITE_P(
    Caps, SearchEventBudget,
    ::testing::Combine(
        kBackends, ::testing::Values(BudgetCase{"UnderBoth", 10, 10 * kEventBytes, 6, false, 6},
                                     BudgetCase{"CountBinds", 3, 10 * kEventBytes, 6, false, 3},
                                     BudgetCase{"BytesBind", 10, 4 * kEventBytes, 9, false, 4},
                                     BudgetCase{"BytesBindBetweenWholeEvents", 10, 4 * kEventBytes - 1, 9, false, 3},
                                     BudgetCase{"BytesBindAcrossARestart", 10, 4 * kEventBytes, 9, true, 4},
                                     BudgetCase{"CountThenBytes", 5, 2 * kEventBytes, 12, true, 2})),
    [](const auto &info) { return backendAndCaseName(info); });

struct NoCase {
    const char *name = "";
};
class EachBackend : public OnEachBackend<NoCase> {};
INSTANTIATE_TEST_SUITE_P(Storage, EachBackend, ::testing::Combine(kBackends, ::testing::Values(NoCase{})),
                         [](const auto &info) { return backendName(std::get<0>(info.param)); });

TEST_P(EachBackend, ADatabaseANewerReleaseUpgradedIsRefusedRatherThanMisread) {
    ASSERT_TRUE(database_->open({}));
    ASSERT_TRUE(database_->administer(recordSchemaVersion(schemaChanges().size() + 1)));
    const auto refused = database_->open({});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().describe().find("schema is at version " + std::to_string(schemaChanges().size() + 1)),
              std::string::npos)
        << refused.error().describe();
}

// A file the service made before schema changes were numbered: two apps (one version without a display text), one
// search event. It must open, upgrade in place and keep everything, its client key included, and stay that way on
// every later start.
TEST(SqliteUpgrade, AFileFromBeforeNumberedChangesKeepsItsData) {
    const test::TemporaryDirectory directory("qv-upgrade");
    const std::string path = directory.file("v.sqlite");
    std::filesystem::copy_file(std::string(QV_TEST_DATA_DIR) + "/server/unversioned-schema.sqlite", path);
    sqlite3 *original = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &original), SQLITE_OK);
    std::string clientKey;
    sqlite3_exec(
        original, "SELECT secret FROM client_key",
        [](void *out, int, char **values, char **) {
            *static_cast<std::string *>(out) = values[0];
            return 0;
        },
        &clientKey, nullptr);
    sqlite3_close(original);
    ASSERT_FALSE(clientKey.empty());
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        auto storage = openAt(path);
        ASSERT_TRUE(storage) << storage.error().describe();
        const auto versions = (*storage)->versionsOf(284882215);
        ASSERT_TRUE(versions && versions->size() == 2U);
        EXPECT_EQ((*versions)[0].display + " " + std::to_string((*versions)[0].externalId), "1.2.0 811000001");
        EXPECT_EQ((*versions)[1].display + " " + std::to_string((*versions)[1].externalId), "1.1.5 810000004");
        const auto notes = (*storage)->appsWithBundleId("com.example.notes");
        ASSERT_TRUE(notes && notes->size() == 1U);
        EXPECT_EQ((*notes)[0].appId, 310633997);
        EXPECT_EQ((*storage)->appsWithId(284882215)->at(0).title, "Chat <b>Today</b>");
        EXPECT_EQ((*storage)->searchEventCount().valueOr(-1), 1);
        EXPECT_EQ((*storage)->clientKey(), clientKey);
        EXPECT_EQ((*storage)->versionBytes().valueOr(-1), 385 + (start - 1) * (3 + StorageLimits::kRowBytes));
        EXPECT_EQ(fileInteger(path, "SELECT version FROM schema_version"),
                  static_cast<std::int64_t>(schemaChanges().size()));
        EXPECT_EQ(fileInteger(path, "SELECT COUNT(*) FROM version_sources"), 3 + (start - 1));
        // The upgraded file takes new reports and counts them as before.
        ASSERT_TRUE((*storage)->recordReport(VersionReport{
            310633997, "com.example.notes", "Notes", {{9000 + start, std::to_string(start) + ".0"}}, "c"}));
    }
}

TEST_P(EachBackend, AFullAppDropsTheVersionsFewestClientsReported) {
    StorageLimits limits;
    limits.maxVersionsPerApp = 3;
    auto storage = database_->open(limits);
    ASSERT_TRUE(storage) << storage.error().describe();
    ASSERT_TRUE((*storage)->recordReport(reportOf({1, 2, 3}, "t", "x")));
    ASSERT_TRUE((*storage)->recordReport(reportOf({1, 2}, "t", "y")));
    ASSERT_TRUE((*storage)->recordReport(reportOf({5}, "t", "lone")));
    std::string kept;
    const auto versions = (*storage)->versionsOf(42);
    ASSERT_TRUE(versions);
    for (const auto &version : *versions) {
        kept += std::to_string(version.externalId) + " ";
    }
    EXPECT_EQ(kept, "5 2 1 ");
    const auto refused = (*storage)->recordReport(reportOf({6, 7, 8, 9}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::TooManyVersions);
    EXPECT_EQ((*storage)->versionsOf(42)->size(), 3U);
}

TEST_P(EachBackend, TheFirstReportNamesTheAppForGood) {
    auto storage = database_->open({});
    ASSERT_TRUE(storage) << storage.error().describe();
    ASSERT_TRUE((*storage)->recordReport(VersionReport{7, "com.a", "A", {{100, "1.0"}, {300, "3.0"}}, "x"}));
    ASSERT_TRUE((*storage)->recordReport(VersionReport{7, "com.a", "Renamed", {{200, "2.0"}, {300, "3.0.1"}}, "y"}));
    const auto moved = (*storage)->recordReport(VersionReport{7, "com.b", "B", {{400, "4.0"}}, "z"});
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, ErrorCode::Conflict);
    EXPECT_EQ(moved.error().detail, "app 7 is com.a, not com.b");
    std::string listed;
    const auto versions = (*storage)->versionsOf(7);
    ASSERT_TRUE(versions);
    for (const auto &version : *versions) {
        listed += std::to_string(version.externalId) + "=" + version.display + " ";
    }
    EXPECT_EQ(listed, "300=3.0 200=2.0 100=1.0 ");
    EXPECT_EQ((*storage)->appsWithId(7)->at(0).title, "A");
    EXPECT_TRUE((*storage)->appsWithBundleId("com.b")->empty());
    EXPECT_TRUE((*storage)->versionsOf(8)->empty());
    EXPECT_TRUE((*storage)->appsWithId(8)->empty());
}

// An empty display text stands for a version whose text is not known yet; a known text is never replaced, so no
// client can rename another's versions.
struct DisplayCase {
    const char *name;
    std::vector<std::vector<ReportedVersion>> reports; // recorded one after another
    const char *listed;                                // versionsOf, "id=display " newest first
    const char *newestDisplay;                         // what the lookup shows for the app
};
using UnknownDisplays = OnEachBackend<DisplayCase>;
TEST_P(UnknownDisplays, AreKeptWithoutEverHidingAKnownText) {
    auto storage = database_->open({});
    ASSERT_TRUE(storage) << storage.error().describe();
    for (const auto &versions : testCase().reports) {
        ASSERT_TRUE((*storage)->recordReport(VersionReport{9, "com.x", "X", versions, "c"}));
    }
    const auto versions = (*storage)->versionsOf(9);
    ASSERT_TRUE(versions);
    std::string listed;
    for (const auto &version : *versions) {
        listed += std::to_string(version.externalId) + "=" + version.display + " ";
    }
    EXPECT_EQ(listed, testCase().listed);
    EXPECT_EQ((*storage)->appsWithId(9)->at(0).newestDisplay, testCase().newestDisplay);
}
INSTANTIATE_TEST_SUITE_P(
    Storage, UnknownDisplays,
    ::testing::Combine(
        kBackends,
        ::testing::Values(DisplayCase{"StoredWhenNew", {{{2, ""}, {1, "1.0"}}}, "2= 1=1.0 ", "1.0"},
                          DisplayCase{"NeverOverwritesAKnownText", {{{1, "1.0"}}, {{1, ""}}}, "1=1.0 ", "1.0"},
                          DisplayCase{"FilledInByALaterReport", {{{1, ""}}, {{1, "1.0"}}}, "1=1.0 ", "1.0"},
                          DisplayCase{"KnownThenUnknownInOneReport", {{{1, "1.0"}, {1, ""}}}, "1=1.0 ", "1.0"},
                          DisplayCase{"UnknownThenKnownInOneReport", {{{1, ""}, {1, "1.0"}}}, "1=1.0 ", "1.0"},
                          DisplayCase{"AKnownTextNeverChanges", {{{1, "1.0"}}, {{1, "9.9"}}}, "1=1.0 ", "1.0"},
                          DisplayCase{"OnlyUnknown", {{{5, ""}, {3, ""}}}, "5= 3= ", ""})),
    [](const auto &info) { return backendAndCaseName(info); });

// Many apps may claim one bundle identifier; the lookup answers the one most clients reported.
TEST_P(EachBackend, ABundleIdentifierAnswersTheBestSupportedAppOnly) {
    auto storage = database_->open({});
    ASSERT_TRUE(storage) << storage.error().describe();
    const std::vector<std::pair<std::int64_t, std::string>> reports{{9, "a"}, {3, "b"}, {5, "c"},
                                                                    {5, "d"}, {5, "d"}, {1, "e"}};
    for (const auto &[appId, client] : reports) {
        ASSERT_TRUE((*storage)->recordReport(VersionReport{appId, "com.same", "S", {{1, "1.0"}}, client}));
    }
    const auto answer = (*storage)->appsWithBundleId("com.same");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 1U);
    EXPECT_EQ(answer->at(0).appId, 5);
}

// Apps reported in this order; within one second the higher store identifier counts as the more recent.
const std::vector<VersionReport> kSearchableApps{
    {1, "com.example.notes", "Notes Plus", {{10, "1.0"}}, "a"},
    {2, "com.example.maps", "Maps", {{20, "2.0"}, {21, ""}}, "a"},
    {3, "org.paper.book", "Notebook <b>", {{30, "3.0"}}, "a"},
    {4, "de.example.notizen", "GROSSE Notizen", {{40, "4.0"}}, "a"},
};

struct SearchCase {
    const char *name;
    const char *query;
    std::size_t limit;
    std::vector<std::int64_t> found; // store identifiers, most recent first
};
using AppSearchOnStorage = OnEachBackend<SearchCase>;
TEST_P(AppSearchOnStorage, FindsAppsByTheStartOfTheirWords) {
    auto storage = database_->open({});
    ASSERT_TRUE(storage) << storage.error().describe();
    for (const auto &report : kSearchableApps) {
        ASSERT_TRUE((*storage)->recordReport(report));
    }
    const auto search = parseAppSearch(testCase().query);
    ASSERT_TRUE(search) << search.error().describe();
    const auto apps = (*storage)->searchApps(*search, testCase().limit);
    ASSERT_TRUE(apps) << apps.error().describe();
    std::vector<std::int64_t> found;
    for (const auto &app : *apps) {
        found.push_back(app.appId);
    }
    EXPECT_EQ(found, testCase().found);
}
INSTANTIATE_TEST_SUITE_P(
    Queries, AppSearchOnStorage,
    ::testing::Combine(kBackends, ::testing::Values(SearchCase{"PrefixOfATitleWord", "note", 50, {3, 1}},
                                                    SearchCase{"EveryWordMustMatch", "plus note", 50, {1}},
                                                    SearchCase{"BundleIdentifierPieces", "com.example", 50, {2, 1}},
                                                    SearchCase{"WholeBundleIdentifier", "org.paper.book", 50, {3}},
                                                    SearchCase{"CaseDoesNotMatter", "grosse NOTIZ", 50, {4}},
                                                    SearchCase{"StoreIdentifier", "2", 50, {2}},
                                                    SearchCase{"PrefixOfABundleWord", "boo", 50, {3}},
                                                    SearchCase{"NothingMatches", "zebra", 50, {}},
                                                    SearchCase{"LimitKeepsTheMostRecent", "example", 2, {4, 2}})),
    [](const auto &info) { return backendAndCaseName(info); });

TEST_P(EachBackend, ListsRecentAppsTotalsAndWhenVersionsWereReported) {
    auto storage = database_->open({});
    ASSERT_TRUE(storage) << storage.error().describe();
    for (const auto &report : kSearchableApps) {
        ASSERT_TRUE((*storage)->recordReport(report));
    }
    const auto totals = (*storage)->totals();
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->apps, 4);
    EXPECT_EQ(totals->versions, 5);
    const auto recent = (*storage)->recentlyReportedApps(3);
    ASSERT_TRUE(recent);
    ASSERT_EQ(recent->size(), 3U);
    EXPECT_EQ(recent->at(0).appId, 4);
    EXPECT_EQ(recent->at(0).newestDisplay, "4.0");
    const auto history = (*storage)->versionHistoryOf(2);
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 2U);
    EXPECT_EQ(history->at(0).externalId, 21);
    EXPECT_EQ(history->at(0).display, "");
    for (const auto &version : *history) {
        EXPECT_GT(version.firstReportedAt, 0);
        EXPECT_LE(version.firstReportedAt, version.lastReportedAt);
    }
}

struct ByteBudgetCase {
    const char *name;
    const char *reports; // one word per report, one digit per version: "12 3" is {1, 2} then {3}
    bool lastRefused;
};
using VersionByteBudget = OnEachBackend<ByteBudgetCase>;
// One app row ("com.example", "t") and two versions ("1", "2") fit exactly; what grows past that is refused.
TEST_P(VersionByteBudget, RefusesWhatWouldPassItAndKeepsWhatIsStored) {
    constexpr std::int64_t kApp = 11 + 1 + StorageLimits::kRowBytes;
    constexpr std::int64_t kVersion = 1 + StorageLimits::kRowBytes;
    StorageLimits limits;
    limits.maxVersionBytes = kApp + 2 * kVersion;
    auto storage = database_->open(limits);
    ASSERT_TRUE(storage) << storage.error().describe();
    Result<void> last;
    std::istringstream words(testCase().reports);
    for (std::string word; words >> word;) {
        std::vector<std::int64_t> ids;
        for (const char digit : word) {
            ids.push_back(digit - '0');
        }
        last = (*storage)->recordReport(reportOf(ids));
    }
    EXPECT_EQ(!last, testCase().lastRefused);
    if (!last) {
        EXPECT_EQ(last.error().code, ErrorCode::StorageFull);
    }
    storage->reset();
    storage = database_->open(limits);
    ASSERT_TRUE(storage);
    EXPECT_EQ((*storage)->versionBytes().valueOr(-1), kApp + 2 * kVersion);
    EXPECT_EQ((*storage)->versionsOf(42)->size(), 2U);
}
INSTANTIATE_TEST_SUITE_P(
    Budget, VersionByteBudget,
    ::testing::Combine(kBackends, ::testing::Values(ByteBudgetCase{"Fits", "12", false},
                                                    ByteBudgetCase{"OneMoreVersion", "12 3", true},
                                                    ByteBudgetCase{"KnownVersionsCostNothing", "12 21", false},
                                                    ByteBudgetCase{"AllOrNothing", "1 23 2", false})),
    [](const auto &info) { return backendAndCaseName(info); });

struct LostFileCase {
    const char *name;
    bool replaced; // another file renamed over it, rather than deleted
};
class LostFile : public ::testing::TestWithParam<LostFileCase> {};
// Writes stop, rather than vanish or start an empty database, once the file is no longer the one opened.
TEST_P(LostFile, StopsWritesWithAReasonNamingThePath) {
    const test::TemporaryDirectory directory("qv-lost");
    const std::string path = directory.file("v.sqlite");
    auto storage = openAt(path);
    ASSERT_TRUE(storage) << storage.error().describe();
    ASSERT_TRUE((*storage)->recordReport(reportOf({1})));
    if (GetParam().replaced) {
        std::ofstream(directory.file("other")) << "";
        ASSERT_EQ(std::rename(directory.file("other").c_str(), path.c_str()), 0);
    } else {
        ASSERT_EQ(std::remove(path.c_str()), 0);
    }
    const auto refused = (*storage)->recordReport(reportOf({2}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::StorageFailed);
    EXPECT_EQ(refused.error().detail, path + ": the file was deleted or replaced while the service ran");
    EXPECT_FALSE((*storage)->recordSearchEvent(eventNumber(1)));
    EXPECT_TRUE((*storage)->fileLost());
}
INSTANTIATE_TEST_SUITE_P(Files, LostFile,
                         ::testing::Values(LostFileCase{"Deleted", false}, LostFileCase{"Replaced", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Another process's exclusive lock: a real write failure that passes once the lock is gone, as root too.
class ForeignLock {
  public:
    explicit ForeignLock(const std::string &path) {
        sqlite3_open(path.c_str(), &db_);
        sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    }
    ~ForeignLock() { sqlite3_close(db_); }
    ForeignLock(const ForeignLock &) = delete;
    ForeignLock &operator=(const ForeignLock &) = delete;
    void release() { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }

  private:
    sqlite3 *db_ = nullptr;
};

// A file from before apps were searchable: its apps are found once it is opened, and their latest report stands in
// for the first one, which it never recorded.
TEST(SqliteSearchUpgrade, AppsStoredBeforeTheIndexAreFoundAfterOpening) {
    test::TemporaryDirectory directory("qv-search-upgrade");
    const std::string path = directory.file("old.sqlite");
    sqlite3 *old = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &old), SQLITE_OK);
    const char *const kOldFile = R"sql(
CREATE TABLE apps(app_id INTEGER PRIMARY KEY, bundle_id TEXT NOT NULL, title TEXT NOT NULL,
  reported_at INTEGER NOT NULL);
CREATE INDEX apps_by_bundle_id ON apps(bundle_id);
CREATE TABLE versions(app_id INTEGER NOT NULL REFERENCES apps(app_id), external_id INTEGER NOT NULL,
  display TEXT NOT NULL, reported_at INTEGER NOT NULL, PRIMARY KEY(app_id, external_id)) WITHOUT ROWID;
INSERT INTO apps VALUES(77, 'com.old.Ledger', 'Old Ledger', 1600000000);
INSERT INTO versions VALUES(77, 700, '1.0', 1600000000);
)sql";
    ASSERT_EQ(sqlite3_exec(old, kOldFile, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(old);
    sqlite3_close(old);
    for (int opening = 0; opening < 2; ++opening) { // the second opening must not index the app again
        auto storage = openAt(path);
        ASSERT_TRUE(storage) << storage.error().describe();
        const auto found = (*storage)->searchApps(parseAppSearch("ledger").value(), kMaxSearchResults);
        ASSERT_TRUE(found) << found.error().describe();
        ASSERT_EQ(found->size(), 1U);
        EXPECT_EQ(found->at(0).appId, 77);
        EXPECT_EQ(found->at(0).firstReportedAt, 1600000000);
        const auto history = (*storage)->versionHistoryOf(77);
        ASSERT_TRUE(history && history->size() == 1U);
        EXPECT_EQ(history->at(0).firstReportedAt, 1600000000);
        EXPECT_EQ(history->at(0).lastReportedAt, 1600000000);
    }
}

TEST(PostgresSearchUpgrade, AppsStoredBeforeTheIndexAreFoundAfterOpening) {
    auto url = freshPostgresDatabase();
    if (!url) {
        GTEST_SKIP() << url.error().detail;
    }
    {
        // A database at the schema before the index: made by a service, then taken back to that state.
        auto storage = PostgresStorage::open(postgresOptions(*url));
        ASSERT_TRUE(storage) << storage.error().describe();
    }
    PGconn *old = PQconnectdb(url->c_str());
    const char *const kBackToTheOldSchema = R"sql(
DROP TABLE app_search_terms; DROP INDEX apps_by_reported_at;
ALTER TABLE apps DROP COLUMN first_reported_at; ALTER TABLE versions DROP COLUMN first_reported_at;
UPDATE schema_version SET version = 2;
INSERT INTO apps VALUES(77, 'com.old.Ledger', 'Old Ledger', 1600000000);
INSERT INTO versions VALUES(77, 700, '1.0', 1600000000);
)sql";
    PGresult *result = PQexec(old, kBackToTheOldSchema);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    PQfinish(old);
    ASSERT_TRUE(ok);
    auto storage = PostgresStorage::open(postgresOptions(*url));
    ASSERT_TRUE(storage) << storage.error().describe();
    const auto found = (*storage)->searchApps(parseAppSearch("ledger").value(), kMaxSearchResults);
    ASSERT_TRUE(found) << found.error().describe();
    ASSERT_EQ(found->size(), 1U);
    EXPECT_EQ(found->at(0).firstReportedAt, 1600000000);
}

TEST(SqliteWriteFailure, WritesResumeByThemselvesOnceTheDatabaseTakesThemAgain) {
    const test::TemporaryDirectory directory("qv-lock");
    const std::string path = directory.file("v.sqlite");
    SqliteOptions impatient;
    impatient.busyTimeoutMilliseconds = 0;
    auto storage = openAt(path, impatient);
    ASSERT_TRUE(storage);
    ForeignLock lock(path);
    const auto report = (*storage)->recordReport(reportOf({1}));
    const auto event = (*storage)->recordSearchEvent(eventNumber(1));
    ASSERT_FALSE(report);
    ASSERT_FALSE(event);
    EXPECT_EQ(report.error().code, ErrorCode::StorageFailed);
    const auto opened = openAt(path, impatient);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().describe().rfind(path + ": cannot write: ", 0), 0U) << opened.error().describe();
    lock.release();
    EXPECT_TRUE((*storage)->recordReport(reportOf({1})));
    EXPECT_TRUE((*storage)->recordSearchEvent(eventNumber(1)));
    EXPECT_EQ((*storage)->versionsOf(42)->size(), 1U);
}

struct UnwritableCase {
    const char *name;
    mode_t fileMode;
    mode_t folderMode;
    const char *reason; // after "<path>: "
};
class SqliteUnwritableAtOpen : public ::testing::TestWithParam<UnwritableCase> {};
TEST_P(SqliteUnwritableAtOpen, IsRefusedNamingThePathAndTheReason) {
    const test::TemporaryDirectory directory("qv-readonly");
    const std::string path = directory.file("v.sqlite");
    const auto outcome = test::runUnprivileged(directory.path(), [&] {
        if (!openAt(path)) {
            return 2;
        }
        ::chmod(path.c_str(), GetParam().fileMode);
        ::chmod(directory.path().c_str(), GetParam().folderMode);
        const auto refused = openAt(path);
        std::fputs(refused ? "opened" : refused.error().describe().c_str(), stdout);
        return refused ? 1 : 0;
    });
    ::chmod(directory.path().c_str(), 0700);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_EQ(outcome.output, path + ": " + GetParam().reason);
}
INSTANTIATE_TEST_SUITE_P(Modes, SqliteUnwritableAtOpen,
                         ::testing::Values(UnwritableCase{"ReadOnlyFile", 0444, 0755, "the file is read-only"},
                                           UnwritableCase{"ReadOnlyFolder", 0644, 0555,
                                                          "attempt to write a readonly database"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Tests of what only the shared database does, each on a fresh database of the throwaway cluster.
class PostgresOnly : public ::testing::Test {
  protected:
    void SetUp() override {
        auto url = freshPostgresDatabase();
        if (!url && test::PostgresCluster::required()) {
            FAIL() << url.error().detail;
        }
        if (!url) {
            GTEST_SKIP() << url.error().detail;
        }
        url_ = *url;
    }
    std::string url_;
};

TEST_F(PostgresOnly, AReportThroughOneInstanceIsReadAtOnceThroughAnother) {
    ServeConfig config;
    config.database = url_;
    auto first = PostgresStorage::open(postgresOptions(url_));
    auto second = PostgresStorage::open(postgresOptions(url_));
    ASSERT_TRUE(first && second);
    const VersionService accepting(**first, serviceLimitsFor(config));
    const VersionService answering(**second, serviceLimitsFor(config));
    const auto versions = [&] {
        return answering.handle(ServiceRequest{"GET", "/v1/apple_apps/42/versions", {}, {}, {}, {}}).body;
    };
    const auto report = [&](const std::string &display, int externalId) {
        return accepting
            .handle(
                ServiceRequest{"POST",
                               "/v1/apple_apps/42/versions",
                               {},
                               R"({"bundle_id":"com.example","identifier":42,"title":"T","versions":[{"display":")" +
                                   display + R"(","externalId":)" + std::to_string(externalId) + "}]}",
                               {},
                               {}})
            .status;
    };
    ASSERT_EQ(report("1.0", 1), 200);
    EXPECT_EQ(versions(), R"([{"bundle_version":"1.0","external_identifier":"1"}])");
    ASSERT_EQ(report("2.0", 2), 200);
    EXPECT_EQ(versions(), R"([{"bundle_version":"2.0","external_identifier":"2"},)"
                          R"({"bundle_version":"1.0","external_identifier":"1"}])");
}

TEST_F(PostgresOnly, InstancesStartingTogetherMigrateOnce) {
    constexpr int kInstances = 4;
    std::vector<std::string> failures(kInstances);
    std::vector<std::thread> starting;
    starting.reserve(kInstances);
    for (int i = 0; i < kInstances; ++i) {
        starting.emplace_back([&, i] {
            auto opened = PostgresStorage::open(postgresOptions(url_));
            failures[i] = opened ? "" : opened.error().describe();
        });
    }
    for (auto &thread : starting) {
        thread.join();
    }
    for (const auto &failure : failures) {
        EXPECT_EQ(failure, "");
    }
    EXPECT_TRUE(test::PostgresCluster::shared().administer(
        test::PostgresCluster::databaseOf(url_),
        "DO $$ BEGIN IF (SELECT COUNT(*) FROM schema_version) <> 1 THEN RAISE 'not one row'; END IF; END $$"));
}

TEST_F(PostgresOnly, ALostConnectionIsMadeAgainOnTheNextCall) {
    auto storage = PostgresStorage::open(postgresOptions(url_));
    ASSERT_TRUE(storage);
    ASSERT_TRUE((*storage)->recordReport(reportOf({1})));
    ASSERT_TRUE(test::PostgresCluster::shared().administer(
        "postgres", "SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE datname = '" +
                        test::PostgresCluster::databaseOf(url_) + "'"));
    const auto duringLoss = (*storage)->recordReport(reportOf({2}));
    ASSERT_FALSE(duringLoss);
    EXPECT_EQ(duringLoss.error().code, ErrorCode::StorageFailed);
    EXPECT_TRUE((*storage)->recordReport(reportOf({2})));
    EXPECT_EQ((*storage)->versionsOf(42)->size(), 2U);
}

TEST(PostgresOpen, FailsOnOneLineNamingTheUrlWithoutItsPassword) {
    const auto refused =
        PostgresStorage::open(postgresOptions("postgresql://user:secret@/versions?host=/nonexistent-qv&port=1"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::StorageFailed);
    const std::string line = refused.error().detail;
    EXPECT_EQ(line.rfind("postgresql://user@/versions?host=/nonexistent-qv&port=1: ", 0), 0U) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST(PostgresUrl, LosesItsPasswordWhereverItIsGiven) {
    const struct {
        const char *url;
        const char *shown;
    } cases[] = {
        {"postgresql://u:p@db.example:5432/v", "postgresql://u@db.example:5432/v"},
        {"postgres://u@db.example/v", "postgres://u@db.example/v"},
        {"postgresql://db.example/v?password=p&sslmode=require", "postgresql://db.example/v?sslmode=require"},
        {"postgresql://u:p@db.example/v?password=p", "postgresql://u@db.example/v"},
        {"postgresql://u:p%40x@db.example/v", "postgresql://u@db.example/v"},
        {"host=db.example password=p dbname=v", "host=db.example dbname=v"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(withoutPassword(c.url), c.shown) << c.url;
    }
    EXPECT_TRUE(isPostgresUrl("postgres://x"));
    EXPECT_FALSE(isPostgresUrl("/var/lib/postgresql.sqlite"));
}

} // namespace
} // namespace qv::server
