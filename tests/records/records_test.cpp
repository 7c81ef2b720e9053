// The records database on SQLite, a real file each: records in and back out through the
// history, a run kept once, writers at the same time, an upgrade from schema version 1, and
// the files it must refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/record_keeper.h"
#include "app/run_report.h"
#include "mapfile/map_writer.h"
#include "records/record_row.h"
#include "records/records.h"
#include "records/records_url.h"
#include "records/schema.h"
#include "records/sql_connection.h"

namespace velmora::records {
namespace {

namespace fs = std::filesystem;

class SqliteRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmora-records-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    url_ = "sqlite:" + (dir_ / "r.sqlite").string();
    // The outbox and the default file are this test's own.
    setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string History(const HistoryRequest& request) {
    std::string out;
    std::string why;
    EXPECT_TRUE(ShowHistory(url_, request, &out, &why)) << why;
    return out;
  }
  static HistoryRequest Json() {
    HistoryRequest r;
    r.format = HistoryFormat::Json;
    return r;
  }
  void Store(const std::string& record) {
    std::string why;
    EXPECT_EQ(StoreRunRecord(url_, record, &why), Stored::Database) << why;
  }

  fs::path dir_;
  std::string url_;
};

std::string Record(const std::string& id, const std::string& imei, const std::string& start,
                   const std::string& outcome = "succeeded") {
  return R"({"record":"velmora-run","record_version":2,"run_id":")" + id +
         R"(","program":"velmora-cli","mode":"update","map_file":"m.map","map_sha1":"ab12",)"
         R"("map":{"product":72,"map_version":1},"port":"sim:","baud":57600,"verify":true,"imei":)" +
         (imei.empty() ? std::string("null") : "\"" + imei + "\"") + R"(,"start":")" + start +
         R"(","end":")" + start + R"(","duration_ms":4200,"blocks":[{"number":5002,"area":"Eelite",)"
         R"("operation":"write","outcome":"done","status":0}],"garbage_collections":0,)"
         R"("outcome":")" + outcome + R"(","error":null,"exit_status":0})";
}

TEST_F(SqliteRecords, RecordsComeBackAsStoredAndChosenByTheirFields) {
  const std::string a = Record("a1", "351234567890128", "2026-01-02T10:00:00.000Z");
  const std::string b = Record("b2", "", "2026-01-03T09:00:00.000Z", "failed");
  const std::string c = Record("c3", "490154203237518", "2026-01-03T11:30:00.500Z");
  for (const std::string& r : {a, b, c}) Store(r);
  struct Case {
    const char* what;
    HistoryRequest request;
    std::string expected;
  };
  HistoryRequest byImei = Json(), since = Json(), sinceTime = Json(), failed = Json(), byMap = Json();
  byImei.imei = "351234567890128";
  since.since = "2026-01-03";
  sinceTime.since = "2026-01-03T11:30:00.500Z";
  failed.outcome = "failed";
  byMap.mapSha1 = "ab12";
  const Case cases[] = {
      {"all, oldest first", Json(), a + "\n" + b + "\n" + c + "\n"},
      {"one IMEI", byImei, a + "\n"},
      {"since a day", since, b + "\n" + c + "\n"},
      {"since a time to the millisecond", sinceTime, c + "\n"},
      {"an outcome", failed, b + "\n"},
      {"a map", byMap, a + "\n" + b + "\n" + c + "\n"},
  };
  for (const Case& k : cases) EXPECT_EQ(History(k.request), k.expected) << k.what;
}

TEST_F(SqliteRecords, TheCheckBeforeARunRefusesWhatCanNeverTakeARecord) {
  {
    std::string why;
    auto db = OpenSqlite((dir_ / "newer.sqlite").string(), true, &why);
    ASSERT_TRUE(db && db->Exec("CREATE TABLE schema_version(version BIGINT NOT NULL)", &why) &&
                db->Exec("INSERT INTO schema_version VALUES (9)", &why))
        << why;
  }
  fs::create_directories(dir_ / "state" / "velmora");
  fs::permissions(dir_ / "state" / "velmora", fs::perms::owner_all);
  std::ofstream(dir_ / "state" / "velmora" / "records.sqlite") << "not a database either, and long enough\n";
  struct Case {
    std::string value;
    Readiness expected;
    std::string reason;
  } const cases[] = {
      {url_, Readiness::Ready, ""},
      {"none", Readiness::Ready, ""},
      {"sqlite:" + (dir_ / "newer.sqlite").string(), Readiness::Refused, "schema version 9 is newer than this program's (2)"},
      {"sqlite:" + (dir_ / "no-such-folder" / "r.sqlite").string(), Readiness::Refused, "unable to open database file"},
      // The default file, not asked for, never stops a run.
      {"", Readiness::Passing, "file is not a database"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(CheckRecordsDatabase(c.value, &why), c.expected) << c.value << ": " << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.value << ": " << why;
  }
  EXPECT_TRUE(fs::exists(dir_ / "r.sqlite"));  // made, as the record would
}

TEST_F(SqliteRecords, ARunSentTwiceIsKeptOnce) {
  const std::string a = Record("same", "351234567890128", "2026-01-02T10:00:00.000Z");
  Store(a);
  Store(a);
  EXPECT_EQ(History(Json()), a + "\n");
}

TEST_F(SqliteRecords, SummaryCountsFailuresAndMedianPerDayPortAndMap) {
  Store(Record("a", "1", "2026-01-02T10:00:00.000Z"));
  Store(Record("b", "2", "2026-01-02T11:00:00.000Z", "failed"));
  Store(Record("c", "3", "2026-01-02T12:00:00.000Z", "skipped"));
  HistoryRequest r;
  r.summary = true;
  r.format = HistoryFormat::Csv;
  EXPECT_EQ(History(r),
            "by,key,runs,succeeded,failed,failure_rate,median_seconds\n"
            "day,2026-01-02,3,1,1,0.5000,4.2\n"
            "port,sim:,3,1,1,0.5000,4.2\n"
            "map,m.map ab12,3,1,1,0.5000,4.2\n");
}

TEST_F(SqliteRecords, TheTablesPortColumnIsAsWideAsItsLongestName) {
  std::string longPort = Record("l2", "490154203237518", "2026-01-03T10:00:00.000Z");
  longPort.replace(longPort.find(R"("port":"sim:")"), 13, R"("port":"rfc2217://192.168.100.200:7000")");
  Store(Record("s1", "351234567890128", "2026-01-02T10:00:00.000Z"));
  Store(longPort);
  const std::string table = History(HistoryRequest());
  std::vector<std::string> lines;
  for (size_t at = 0; at < table.size();) {
    const size_t end = table.find('\n', at);
    lines.push_back(table.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << table;
  // Every column after the port starts at the same place on every line.
  const size_t imeiAt = lines[0].find("IMEI");
  EXPECT_EQ(lines[1].find("351234567890128"), imeiAt) << table;
  EXPECT_EQ(lines[2].find("490154203237518"), imeiAt) << table;
  EXPECT_EQ(imeiAt, 24 + 1 + std::string("rfc2217://192.168.100.200:7000").size() + 1) << table;
}

TEST_F(SqliteRecords, WritersAtTheSameTimeAllGetIn) {
  // Two stations' programs on one file: the lock waits, nobody's record is refused.
  constexpr int kEach = 40;
  auto writer = [this](char who) {
    for (int i = 0; i < kEach; ++i) {
      std::string why;
      const Stored s = StoreRunRecord(url_, Record(std::string(1, who) + std::to_string(i), "1",
                                                   "2026-01-02T10:00:00.000Z"), &why);
      EXPECT_EQ(s, Stored::Database) << why;
    }
  };
  std::thread first(writer, 'x');
  std::thread second(writer, 'y');
  first.join();
  second.join();
  HistoryRequest r;
  r.format = HistoryFormat::Csv;
  const std::string out = History(r);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 * kEach + 1);
}

// Schema version 1's tables as docs/records.md gives them.
const char* const kVersionOneTables[] = {
    "CREATE TABLE runs(run_id TEXT PRIMARY KEY, program TEXT, version TEXT, mode TEXT, map_file TEXT,"
    " map_sha1 TEXT, map_product TEXT, map_version TEXT, port TEXT, baud BIGINT, verify BIGINT,"
    " imei TEXT, hardware_product BIGINT, start_utc TEXT, end_utc TEXT, duration_ms BIGINT,"
    " garbage_collections BIGINT, outcome TEXT, error TEXT, exit_status BIGINT)",
    "CREATE TABLE blocks(run_id TEXT NOT NULL REFERENCES runs(run_id), seq BIGINT NOT NULL,"
    " number BIGINT, area TEXT, operation TEXT, outcome TEXT, status BIGINT, verify_byte BIGINT,"
    " PRIMARY KEY(run_id, seq))"};

// The tables a new database gets are the ones docs/records.md gives, to the byte of SQLite's
// stored schema: version 1's statements and version 2's columns added after them.
TEST_F(SqliteRecords, ANewFileHasTheDocumentedTablesToTheByte) {
  const auto schemaOf = [](SqlConnection& db) {
    std::vector<SqlRow> rows;
    std::string why;
    EXPECT_TRUE(db.Query("SELECT type, name, tbl_name, sql FROM sqlite_master"
                         " WHERE name <> 'schema_version' ORDER BY name", {}, &rows, &why)) << why;
    return rows;
  };
  std::string why;
  auto documented = OpenSqlite((dir_ / "documented.sqlite").string(), true, &why);
  ASSERT_TRUE(documented) << why;
  std::vector<std::string> statements(std::begin(kVersionOneTables), std::end(kVersionOneTables));
  statements.insert(statements.end(),
                    {"CREATE INDEX runs_imei ON runs(imei)", "CREATE INDEX runs_start_utc ON runs(start_utc)",
                     "CREATE INDEX runs_map_sha1 ON runs(map_sha1)", "CREATE INDEX runs_port ON runs(port)",
                     "ALTER TABLE runs ADD COLUMN station TEXT", "ALTER TABLE runs ADD COLUMN record_json TEXT"});
  for (const std::string& sql : statements) ASSERT_TRUE(documented->Exec(sql, &why)) << why;
  auto made = OpenSqlite((dir_ / "made.sqlite").string(), true, &why);
  ASSERT_TRUE(made && PrepareSchema(*made, &why)) << why;
  // Columns of a later version are added at the end of runs.
  std::string later;
  for (const RunColumnSpec& c : kRunColumnTable)
    if (c.since > 2) later += std::string(", ") + c.name + " " + c.type;
  std::vector<SqlRow> expected = schemaOf(*documented);
  for (SqlRow& row : expected)
    if (*row[1] == "runs") row[3]->insert(row[3]->size() - 1, later);
  EXPECT_EQ(schemaOf(*made), expected);
}

// Every column the database fills from the record's text finds its field in a record the
// program writes: a column whose key the writer does not give would stay empty for ever.
TEST(RunColumns, EveryColumnReadsAFieldTheRecordWriterGives) {
  MapInfo info;
  info.product = 72;
  const std::string map = FormatMapText(info, {});
  RunReport r;
  r.program = "velmora-cli";
  r.version = "Version 1.3";
  r.runId = "0123456789abcdef0123456789abcdef";
  r.mapFile = "m.map";
  r.port = "sim:";
  r.baudRate = 57600;
  r.hardwareProduct = 72;
  r.record.imei = "351234567890128";
  r.outcome = "failed";
  r.error = "Can't send mapping blocks to mobile!";
  r.mapText = map.c_str();
  RecordRows rows;
  std::string why;
  ASSERT_TRUE(RecordRowsFromJson(FormatRunReport(r), "station-1", &rows, &why)) << why;
  for (int c = 0; c < kRunColumnCount; ++c)
    EXPECT_TRUE(rows.run[c].has_value()) << kRunColumnTable[c].name << " from " << FormatRunReport(r);
}

TEST_F(SqliteRecords, AVersionOneFileIsUpgradedAndKeepsItsRuns) {
  {
    // Schema version 1 as docs/records.md gives it.
    std::string why;
    auto db = OpenSqlite((dir_ / "r.sqlite").string(), true, &why);
    ASSERT_TRUE(db) << why;
    for (const char* sql : {"CREATE TABLE schema_version(version BIGINT NOT NULL)", "INSERT INTO schema_version VALUES (1)",
                            kVersionOneTables[0], kVersionOneTables[1],
                            "INSERT INTO runs(run_id, imei, start_utc, outcome, duration_ms, port) VALUES"
                            " ('old', '1', '2025-05-05T05:05:05.000Z', 'succeeded', 1000, 'COM1')"})
      ASSERT_TRUE(db->Exec(sql, &why)) << why;
  }
  const std::string a = Record("new", "2", "2026-01-02T10:00:00.000Z");
  Store(a);
  const std::string out = History(Json());
  EXPECT_NE(out.find(R"("run_id":"old")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("station":null)"), std::string::npos) << out;
  EXPECT_NE(out.find(a), std::string::npos) << out;
  std::string why;
  auto db = OpenSqlite((dir_ / "r.sqlite").string(), false, &why);
  std::vector<SqlRow> rows;
  ASSERT_TRUE(db->Query("SELECT version FROM schema_version", {}, &rows, &why)) << why;
  EXPECT_EQ(rows, std::vector<SqlRow>{{std::to_string(kSchemaVersion)}});
}

TEST_F(SqliteRecords, FilesThatCannotHoldRecordsAreNamedWithTheReason) {
  std::ofstream(dir_ / "text.sqlite") << "this is a text file, long enough to have a header of sorts\n";
  std::string why;
  // Refused before a run; a record that meets it anyway (the file replaced during a line) waits
  // in the outbox.
  const std::string text = "sqlite:" + (dir_ / "text.sqlite").string();
  EXPECT_EQ(CheckRecordsDatabase(text, &why), Readiness::Refused);
  EXPECT_NE(why.find((dir_ / "text.sqlite").string() + ": file is not a database"), std::string::npos) << why;
  EXPECT_EQ(StoreRunRecord(text, Record("a", "1", "x"), &why), Stored::Outbox);
  EXPECT_NE(why.find((dir_ / "text.sqlite").string() + ": file is not a database"), std::string::npos) << why;
  int delivered = 0, waiting = 0;
  EXPECT_FALSE(SyncOutbox(text, &delivered, &waiting, &why));
  EXPECT_EQ(waiting, 1);
  fs::remove(dir_ / "text.sqlite");
  EXPECT_TRUE(SyncOutbox(text, &delivered, &waiting, &why)) << why;
  EXPECT_EQ(delivered, 1);
  // Not created by reading: the history of a missing file is an error naming it.
  std::string out;
  EXPECT_FALSE(ShowHistory("sqlite:" + (dir_ / "missing.sqlite").string(), Json(), &out, &why));
  EXPECT_NE(why.find("missing.sqlite"), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(dir_ / "missing.sqlite"));
}

TEST(RecordsUrl, APasswordInAnyFormIsLeftOutOfWhatIsShownAndKept) {
  struct Case {
    std::string url;
    std::string shown;     // what messages and the outbox name the server by
    std::string password;  // what libpq logs in with
  } const cases[] = {
      {"postgresql://line:se%2Fcr%40t@db.factory:5433/records", "postgresql://line@db.factory:5433/records", "se/cr@t"},
      {"postgres://line@/records?host=/run/pg&password=se/cret", "postgresql://line@/records?host=/run/pg", "se/cret"},
      {"postgresql://line@db/records?password=se%2Fcret", "postgresql://line@db/records", "se/cret"},
      // Given twice: libpq takes the parameter, and neither shows.
      {"postgresql://line:first@db/records?password=second", "postgresql://line@db/records", "second"},
      {"postgresql://[::1]:5432/records?sslmode=require&password=x&sslpassword=y",
       "postgresql:///records?host=::1&port=5432&sslmode=require", "x"},
      {"postgresql://h1:1,h2:2/records?application_name=line%203", "postgresql:///records?host=h1,h2&port=1,2&application_name=line%203", ""},
      {"postgresql://db", "postgresql://db/", ""},
  };
  for (const Case& c : cases) {
    RecordsTarget target;
    std::string why;
    ASSERT_TRUE(ParseRecordsUrl(c.url, &target, &why)) << c.url << ": " << why;
    EXPECT_EQ(target.shown, c.shown) << c.url;
    EXPECT_EQ(target.password, c.password) << c.url;
    EXPECT_EQ(target.location, c.url);
    // What is shown names the same server when given again, and gives itself.
    RecordsTarget again;
    ASSERT_TRUE(ParseRecordsUrl(target.shown, &again, &why)) << target.shown << ": " << why;
    EXPECT_EQ(again.shown, target.shown);
    EXPECT_EQ(again.password, "");
  }
}

TEST(RecordsUrl, ValuesThatCanNeverConnectAreRefusedWithoutRepeatingThePassword) {
  struct Case {
    std::string value;
    std::string reason;
  } const cases[] = {
      {"postgresql://u:secret@h/d?colour=blue", "invalid URI query parameter: \"colour\""},
      {"postgresql://u:secret@h:99999/d", "a port is not a number from 1 to 65535"},
      {"postgresql://u@h/d?port=54x&password=secret", "a port is not a number from 1 to 65535"},
      {"postgresql://u:secret@h1,h2,h3/d?port=1,2", "2 ports for 3 hosts"},
      {"postgresql://u:secret@h/d?sslmode=sometimes", "sslmode \"sometimes\" is not one libpq knows"},
      {"postgresql://u@h/d?keepalives=yes&password=secret", "keepalives \"yes\" is not a number"},
      {"postgresql://u:secr%zzet@h/d", "invalid percent-encoded token: (not repeated here)"},
      {"postgresql://u:secret@[::1/d", "libpq cannot read it"},
      // A '/' or '@' of the password as it is: libpq would read the rest as a port or a name.
      {"postgresql://u:sec/ret@h/d", "a password holding '@' or '/' is written %40 or %2F"},
      {"postgresql://u:sec@ret@h/d", "a password holding '@' or '/' is written %40 or %2F"},
      {"postgresql://u:sec/ret@h:5432/d?port=1", "a password holding '@' or '/' is written %40 or %2F"},
      {"mysql://u:secret@h/d", "--records with the scheme mysql:// is not sqlite:PATH, postgresql://... or none"},
      {"u:secret@h/d://x", "--records is not sqlite:PATH, postgresql://... or none"},
  };
  for (const Case& c : cases) {
    RecordsTarget target;
    std::string why;
    EXPECT_FALSE(ParseRecordsUrl(c.value, &target, &why)) << c.value;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.value << ": " << why;
    EXPECT_EQ(why.find("secret"), std::string::npos) << why;
    EXPECT_EQ(why.find("ret"), std::string::npos) << why;
  }
}

TEST(RecordsUrl, ThePasswordIsOverwrittenInTheProgramsArguments) {
  std::string words[] = {"velmora-cli", "--records", "postgresql://line:se%2Fcret@db/records?host=/run/pg",
                         "--records=postgres://line@db/records?password=secret", "--map", "postgresql.map",
                         "postgresql://u:sec/ret@h/d"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  HidePasswordsInArguments(static_cast<int>(argv.size()), argv.data());
  EXPECT_STREQ(argv[0], "velmora-cli");
  // The host the query names is the one libpq takes.
  EXPECT_STREQ(argv[2], "postgresql://line@/records?host=/run/pg");
  EXPECT_STREQ(argv[3], "--records=postgresql://line@db/records");
  EXPECT_STREQ(argv[5], "postgresql.map");
  // One libpq cannot read keeps only its scheme.
  EXPECT_STREQ(argv[6], "postgresql://");
  for (const std::string& w : words) {
    EXPECT_EQ(w.find("secret"), std::string::npos) << w;
    EXPECT_EQ(w.find("cret"), std::string::npos) << w;
  }
}

TEST(RecordsOption, RefusesWhatNoDatabaseCanBe) {
  const std::string map = (fs::temp_directory_path() / "velmora-records-input.map").string();
  std::ofstream(map) << "map";
  const std::vector<RunInput> inputs = {{"map file", map}};
  struct Case {
    std::string value;
    std::string reason;  // "" when taken
  } const cases[] = {
      {"", ""}, {"none", ""}, {"postgresql://user:secret@127.0.0.1/db", ""},
      {"sqlite:/dev/null", "/dev/null is a character device"},
      {"sqlite:" + fs::temp_directory_path().string(), "is a directory"},
      {"sqlite:" + map, "map file"},
      {"sqlite:", "the path is missing"},
      {"mysql://user:secret@host/db", "not sqlite:PATH, postgresql://... or none"},
      {"postgresql://user:secret@127.0.0.1/db?colour=blue", "\"colour\""},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(CheckRecordsOutput(c.value, inputs, &why), c.reason.empty()) << c.value;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.value << ": " << why;
    EXPECT_EQ(why.find("secret"), std::string::npos) << why;
  }
  fs::remove(map);
}

}  // namespace
}  // namespace velmora::records
