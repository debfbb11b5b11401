// The run-journal records: the fingerprint key, the exact compact JSON,
// lenient reading with its refusals, stored rows, copying and equality.
#include "store/journal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "store/sqlite.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

// A fingerprint with a negative seconds value and a file id holding a quote and a backslash, so
// the compact JSON must escape both; the key pinned in the next test depends on exactly these four
// values.
Fingerprint sample_fingerprint() { return Fingerprint{5, -1, 500000000, "a\"b\\c"}; }

// Fills every field: paths with backslashes and a non-ASCII letter, one step with a destination
// and one without, two 64-character keys and one completed copy, so writing and reading reach each
// kind of member.
RunProgress full_progress() {
  RunProgress progress;
  progress.original_source = "C:\\In\\ä.txt";
  progress.source = "C:\\Out\\ä.txt";
  progress.fingerprint = Fingerprint{10, 1700000000, 0, "dev:1/ino:2"};
  progress.steps = {PlannedStep{"copy", "C:\\Out\\ä.txt", "D:\\Copy\\ä.txt", false},
                    PlannedStep{"trash", "C:\\Out\\ä.txt", std::nullopt, false}};
  progress.fingerprints = {std::string(64, 'a'), std::string(64, 'b')};
  progress.destinations = {"C:\\Out\\ä.txt"};
  progress.copies = {CompletedCopy{"E:\\c.txt", Fingerprint{10, 3, 4, "x"}}};
  progress.completed = 1;
  progress.uncertain = true;
  return progress;
}

// The key is computed over the compact JSON text of the fingerprint, so any change to the field
// names, their order or the escaping changes every key.
TEST(FingerprintKeyTest, HashesTheExactCompactText) {
  Result<std::string> key = fingerprint_key(sample_fingerprint());
  ASSERT_TRUE(key.ok());
  // SHA-256 of {"length":5,"modifiedSeconds":-1,"modifiedNanos":500000000,"fileId":"a\"b\\c"}
  EXPECT_EQ(*key, "9f86f75b3aa90486e1bdda762c8ed012a0781503517b42d3de82658307f91b0c");
  // The text itself is pinned as well, so a failure here shows that the text changed rather than
  // the hashing.
  EXPECT_EQ(json::to_compact(fingerprint_to_json(sample_fingerprint())),
            R"({"length":5,"modifiedSeconds":-1,"modifiedNanos":500000000,"fileId":"a\"b\\c"})");
}

TEST(FingerprintKeyTest, EveryFieldChangesTheKeyAndKeysAreLowercaseHex) {
  // The base sits at the type limits: the largest u64 length and the smallest int64 seconds. The
  // seconds are written as -9223372036854775807 - 1 because the literal 9223372036854775808 does
  // not fit a signed 64-bit integer. The nanos are 999999999, and the file id holds a control byte
  // and a two-byte UTF-8 sequence.
  const Fingerprint base{18446744073709551615u, -9223372036854775807 - 1, 999999999, "id\x01\xc3\xa9"};
  // Entry 0 stays as the base, and entries 1 to 4 each change one field by the smallest step, so
  // every key must differ from all the keys before it.
  std::vector<Fingerprint> variants = {base, base, base, base, base};
  variants[1].length -= 1;
  variants[2].modified_seconds += 1;
  variants[3].modified_nanos -= 1;
  // Changes only the final byte of the file id, so it stays a valid two-byte UTF-8 sequence but
  // hashes differently.
  variants[4].file_id.back() = '\xa8';
  std::vector<std::string> keys;
  for (const Fingerprint& fingerprint : variants) {
    Result<std::string> key = fingerprint_key(fingerprint);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(key->size(), 64u);
    // Each key must be exactly 64 lowercase hexadecimal digits, with no uppercase letters and no
    // separators.
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos) << *key;
    for (const std::string& earlier : keys) EXPECT_NE(*key, earlier);
    keys.push_back(*key);
  }
  EXPECT_EQ(json::to_compact(fingerprint_to_json(base)),
            "{\"length\":18446744073709551615,\"modifiedSeconds\":-9223372036854775808,"
            "\"modifiedNanos\":999999999,\"fileId\":\"id\\u0001\xc3\xa9\"}");
}

// Fields come in declaration order with no spaces. Backslashes in paths are doubled, non-ASCII
// text is kept as is, a missing destination becomes null, and each copy is a two-element array of
// path and fingerprint.
TEST(JournalJsonTest, WritesCompactJsonInDeclaredOrder) {
  EXPECT_EQ(write_run_progress(full_progress()),
            "{\"original_source\":\"C:\\\\In\\\\ä.txt\",\"source\":\"C:\\\\Out\\\\ä.txt\","
            "\"fingerprint\":{\"length\":10,\"modifiedSeconds\":1700000000,\"modifiedNanos\":0,\"fileId\":\"dev:1/ino:2\"},"
            "\"steps\":[{\"kind\":\"copy\",\"source\":\"C:\\\\Out\\\\ä.txt\",\"destination\":\"D:\\\\Copy\\\\ä.txt\","
            "\"noOp\":false},{\"kind\":\"trash\",\"source\":\"C:\\\\Out\\\\ä.txt\",\"destination\":null,\"noOp\":false}],"
            "\"fingerprints\":[\"" + std::string(64, 'a') + "\",\"" + std::string(64, 'b') + "\"],"
            "\"destinations\":[\"C:\\\\Out\\\\ä.txt\"],"
            "\"copies\":[[\"E:\\\\c.txt\",{\"length\":10,\"modifiedSeconds\":3,\"modifiedNanos\":4,\"fileId\":\"x\"}]],"
            "\"completed\":1,\"uncertain\":true}");

  // A default record still writes every key: zero fingerprint numbers, an empty file id, empty
  // arrays, completed 0 and uncertain false.
  RunProgress fresh;
  fresh.original_source = fresh.source = "/a";
  fresh.fingerprints = {std::string(64, 'c')};
  EXPECT_EQ(write_run_progress(fresh),
            "{\"original_source\":\"/a\",\"source\":\"/a\",\"fingerprint\":{\"length\":0,\"modifiedSeconds\":0,"
            "\"modifiedNanos\":0,\"fileId\":\"\"},\"steps\":[],\"fingerprints\":[\"" + std::string(64, 'c') +
                "\"],\"destinations\":[],\"copies\":[],\"completed\":0,\"uncertain\":false}");

  // write_planned_steps adds a "steps" array after the members already in the object, so the same
  // step shape can be embedded in another JSON object.
  json::Value reply = json::Value::make_object();
  reply.add("source", json::Value::from_string("/a"));
  write_planned_steps(reply, {PlannedStep{"rename", "/a", "/b", true}});
  EXPECT_EQ(json::to_compact(reply),
            R"({"source":"/a","steps":[{"kind":"rename","source":"/a","destination":"/b","noOp":true}]})");
}

// Three shapes are round-tripped: the full record, the same record with steps and copies emptied,
// and a default record with one key. run_progress_eq then compares each read record field by field
// with the one that was written.
TEST(JournalJsonTest, WrittenJournalsReadBackEqual) {
  RunProgress done = full_progress();
  done.steps.clear();
  done.copies.clear();
  RunProgress fresh;
  fresh.fingerprints = {std::string(64, '0')};
  for (const RunProgress& progress : {full_progress(), done, fresh}) {
    Result<RunProgress> read = read_run_progress(write_run_progress(progress));
    ASSERT_TRUE(read.ok()) << read.error().full_text();
    EXPECT_TRUE(run_progress_eq(*read, progress));
  }
}

// A valid journal text with one part replaced, for the reading cases.
std::string journal_with(const std::string& steps, const std::string& tail = "\"completed\":0,\"uncertain\":false") {
  // Only the steps array and the text after "copies" vary. The other fields hold the values the
  // lenient-reading test expects: sources /a and /b, fingerprint 1, 2, 3, "f" and the single key
  // "k".
  return "{\"original_source\":\"/a\",\"source\":\"/b\",\"fingerprint\":{\"length\":1,\"modifiedSeconds\":2,"
         "\"modifiedNanos\":3,\"fileId\":\"f\"},\"steps\":" + steps +
         ",\"fingerprints\":[\"k\"],\"destinations\":[],\"copies\":[]," + tail + "}";
}

// Every text must read to the same record. The positional text gives the nine fields as an array
// in declared order, with the fingerprint and the step as arrays too.
TEST(JournalJsonTest, ReadingIsLenientWhereAllowed) {
  // Unknown keys (any value), other key order, positional records, a
  // missing or null destination, any kind text and trailing whitespace.
  const std::string texts[] = {
      journal_with("[]", "\"extra\":{\"deep\":[1,{\"x\":null}]},\"uncertain\":false,\"completed\":0") + " \n\t",
      "[\"/a\",\"/b\",[1,2,3,\"f\"],[[\"teleport\",\"/b\",null,false]],[\"k\"],[],[],0,false]",
      journal_with("[{\"source\":\"/b\",\"kind\":\"teleport\",\"noOp\":false}]"),
      journal_with("[{\"kind\":\"teleport\",\"source\":\"/b\",\"destination\":null,\"noOp\":false,\"why\":1}]"),
  };
  for (const std::string& text : texts) {
    Result<RunProgress> read = read_run_progress(text);
    ASSERT_TRUE(read.ok()) << text << "\n" << read.error().full_text();
    EXPECT_EQ(read->original_source, "/a");
    EXPECT_EQ(read->source, "/b");
    EXPECT_EQ(read->fingerprint, (Fingerprint{1, 2, 3, "f"}));
    EXPECT_EQ(read->fingerprints, std::vector<std::string>{"k"});
    EXPECT_FALSE(read->uncertain);
    // Only texts with a step check it. That step must read as kind teleport with no destination,
    // whether the destination was missing, null or followed by an unknown key.
    if (!read->steps.empty()) {
      EXPECT_EQ(read->steps[0], (PlannedStep{"teleport", "/b", std::nullopt, false}));
    }
  }
  // A missing destination is written as null at the next save.
  Result<RunProgress> read = read_run_progress(texts[2]);
  ASSERT_TRUE(read.ok());
  // texts[2] had no destination key at all; writing the record read from it produces an explicit
  // null.
  EXPECT_NE(write_run_progress(*read).find("\"destination\":null"), std::string::npos);
  EXPECT_EQ(write_run_progress(*read).find("extra"), std::string::npos);
}

// Each broken text must be refused with exactly this error text. fp_prefix and fp_suffix surround
// a fingerprint value, and with_copies swaps only the copies array, so the one broken part is the
// only cause of the refusal.
TEST(JournalJsonTest, ReadingRefusesWhatTheRecordCannotHold) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string fp_prefix = "{\"original_source\":\"/a\",\"source\":\"/b\",\"fingerprint\":";
  const std::string fp_suffix =
      ",\"steps\":[],\"fingerprints\":[\"k\"],\"destinations\":[],\"copies\":[],\"completed\":0,\"uncertain\":false}";
  // Cuts the valid journal just before "copies":[], so with_copies can append a different copies
  // value and then the fixed valid tail.
  const std::string copies_prefix = journal_with("[]").substr(0, journal_with("[]").find("\"copies\":[]"));
  auto with_copies = [&](const std::string& copies) {
    return copies_prefix + "\"copies\":" + copies + ",\"completed\":0,\"uncertain\":false}";
  };
  // modifiedNanos is read as u32: 4294967296 is one past its maximum and is refused, while
  // 4294967295 is accepted below. A length of -1 is refused as u64. A string where the fingerprint
  // object belongs, copies that are not exactly two-element arrays, and a top-level value with the
  // wrong shape each get their own text.
  const Case cases[] = {
      {journal_with("[]", "\"completed\":0"), "missing field `uncertain`"},
      {journal_with("[]", "\"completed\":0,\"completed\":1,\"uncertain\":false"), "duplicate field `completed`"},
      {journal_with("[]") + " {}", "trailing characters at line 1 column 212"},
      {journal_with("[]", "\"completed\":1.0,\"uncertain\":false"),
       "invalid type: floating point `1.0`, expected u64"},
      {journal_with("[]", "\"completed\":\"1\",\"uncertain\":false"), "invalid type: string \"1\", expected u64"},
      {journal_with("[]", "\"completed\":null,\"uncertain\":false"), "invalid type: null, expected u64"},
      {journal_with("[{\"kind\":1,\"source\":\"/b\",\"destination\":null,\"noOp\":false}]"),
       "invalid type: integer `1`, expected a string"},
      {journal_with("[{\"kind\":\"move\",\"source\":\"/b\",\"destination\":null}]"), "missing field `noOp`"},
      {journal_with("[[\"move\",\"/b\",null]]"), "invalid length 3, expected struct PlannedStep with 4 elements"},
      {fp_prefix + "{\"length\":-1,\"modifiedSeconds\":0,\"modifiedNanos\":0,\"fileId\":\"f\"}" + fp_suffix,
       "invalid value: integer `-1`, expected u64"},
      {fp_prefix + "{\"length\":1,\"modifiedSeconds\":0,\"modifiedNanos\":4294967296,\"fileId\":\"f\"}" + fp_suffix,
       "invalid value: integer `4294967296`, expected u32"},
      {fp_prefix + "\"fingerprint\"" + fp_suffix, "invalid type: string \"fingerprint\", expected struct Fingerprint"},
      {with_copies("[[\"/c\"]]"), "invalid length 1, expected a tuple of size 2"},
      {with_copies("[[\"/c\",{\"length\":1,\"modifiedSeconds\":2,\"modifiedNanos\":3,\"fileId\":\"f\"},3]]"),
       "invalid length 3, expected a tuple of size 2"},
      {with_copies("[\"/c\"]"), "invalid type: string \"/c\", expected a tuple of size 2"},
      {"[\"/a\"]", "invalid length 1, expected struct RunProgress with 9 elements"},
      {"7", "invalid type: integer `7`, expected struct RunProgress"},
  };
  // Every case must fail, and its full error text, causes included, must match exactly.
  for (const Case& c : cases) {
    Result<RunProgress> read = read_run_progress(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error().full_text(), c.error) << c.text;
  }
  // 4,294,967,295 itself fits.
  EXPECT_TRUE(read_run_progress(
                  fp_prefix + "{\"length\":1,\"modifiedSeconds\":-5,\"modifiedNanos\":4294967295,\"fileId\":\"f\"}" +
                  fp_suffix)
                  .ok());
}

// clone_run_progress must produce a copy that shares nothing with the original, down to the
// optional destination and the nested copy fingerprint.
TEST(JournalJsonTest, CopiesAreIndependentAndEqualityIsFieldByField) {
  RunProgress original = full_progress();
  RunProgress copy = clone_run_progress(original);
  EXPECT_TRUE(run_progress_eq(copy, original));
  // Changing the clone's destination text and copy file id must leave the original's values as
  // they were.
  copy.steps[0].destination->append("x");
  copy.copies[0].fingerprint.file_id = "y";
  EXPECT_EQ(*original.steps[0].destination, "D:\\Copy\\ä.txt");
  EXPECT_EQ(original.copies[0].fingerprint.file_id, "x");

  std::vector<PlannedStep> steps = clone_planned_steps(original.steps);
  EXPECT_EQ(steps, original.steps);

  // Clones the original, applies one change, and reports whether equality then fails, so each call
  // shows that one field takes part in the comparison.
  auto differs = [&](auto change) {
    RunProgress changed = clone_run_progress(original);
    change(changed);
    return !run_progress_eq(changed, original);
  };
  // Destinations are compared as an ordered list: the same names in another order are unequal, as
  // two and swapped show.
  EXPECT_TRUE(differs([](RunProgress& p) { p.destinations = {"b", "a"}; }));
  RunProgress two = original;
  two.destinations = {"a", "b"};
  RunProgress swapped = original;
  swapped.destinations = {"b", "a"};
  EXPECT_FALSE(run_progress_eq(two, swapped));
  // steps[1] had no destination, so an empty string must count as different from a missing one.
  EXPECT_TRUE(differs([](RunProgress& p) { p.steps[1].destination = ""; }));
  EXPECT_TRUE(differs([](RunProgress& p) { p.steps.pop_back(); }));
  EXPECT_TRUE(differs([](RunProgress& p) { p.fingerprint.modified_nanos = 1; }));
  EXPECT_TRUE(differs([](RunProgress& p) { p.copies[0].path = "E:\\C.txt"; }));
  EXPECT_TRUE(differs([](RunProgress& p) { p.completed = 2; }));
  EXPECT_TRUE(differs([](RunProgress& p) { p.uncertain = false; }));
  // original_source and source are compared separately; copying one value into the other must be
  // noticed.
  EXPECT_TRUE(differs([](RunProgress& p) { p.original_source = p.source; }));
}

TEST(JournalRowTest, ReadsStoredRowsAndReportsBrokenOnes) {
  testing::TempFolder folder;
  Result<sqlite::Database> opened =
      sqlite::Database::open((folder / "rows.sqlite3"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(opened.ok());
  sqlite::Database db = std::move(opened).value();
  // The id, json and retry_requested columns declare no type, so each value keeps the storage
  // class it was inserted with. The row reader has to check those classes itself.
  ASSERT_TRUE(db.execute("CREATE TABLE runs(n INTEGER, id, json, retry_requested)").ok());
  Result<sqlite::Statement> insert = sqlite::Statement::prepare(db, "INSERT INTO runs VALUES(?1,?2,?3,?4)");
  ASSERT_TRUE(insert.ok());
  const std::string good = write_run_progress(full_progress());
  struct Row {
    std::string id;
    std::string json;
    std::int64_t retry;
  };
  // A retry value of 2 must read as requested, so any nonzero integer counts, not only 1. Row r2
  // is a valid journal followed by extra text.
  const Row rows[] = {{"r0", good, 0}, {"r1", good, 2}, {"r2", good + " x", 1}};
  std::int64_t n = 0;
  for (const Row& row : rows) {
    ASSERT_TRUE(insert->bind_int64(1, n++).ok());
    ASSERT_TRUE(insert->bind_text(2, row.id).ok());
    ASSERT_TRUE(insert->bind_text(3, row.json).ok());
    ASSERT_TRUE(insert->bind_int64(4, row.retry).ok());
    ASSERT_TRUE(insert->run().ok());
    ASSERT_TRUE(insert->reset().ok());
  }
  // r3 stores NULL as its journal. r4 stores its retry flag as the text '1', which the untyped
  // column keeps as text. Both must be refused as type errors.
  ASSERT_TRUE(db.execute("INSERT INTO runs VALUES(3,'r3',NULL,0)").ok());
  ASSERT_TRUE(db.execute("INSERT INTO runs VALUES(4,'r4','{}','1')").ok());

  Result<sqlite::Statement> select = sqlite::Statement::prepare(db, "SELECT id,json,retry_requested FROM runs ORDER BY n");
  ASSERT_TRUE(select.ok());
  std::vector<Result<PendingRun>> results;
  while (*select->step()) results.push_back(read_run_progress_row(*select));
  ASSERT_EQ(results.size(), 5u);

  ASSERT_TRUE(results[0].ok());
  EXPECT_EQ(results[0]->id, "r0");
  EXPECT_FALSE(results[0]->retry_requested);
  EXPECT_TRUE(run_progress_eq(results[0]->progress, full_progress()));
  ASSERT_TRUE(results[1].ok());
  EXPECT_TRUE(results[1]->retry_requested);

  ASSERT_FALSE(results[2].ok());
  // A journal that fails to parse is reported under a fixed message, with the parser's text as the
  // single cause; only the start of that cause is checked.
  EXPECT_EQ(results[2].error().message, "Saved recovery state is invalid; inspect files before retrying.");
  ASSERT_EQ(results[2].error().causes.size(), 1u);
  EXPECT_EQ(results[2].error().causes[0].rfind("trailing characters at line 1 column ", 0), 0u);

  ASSERT_FALSE(results[3].ok());
  // A storage-class mismatch is a database failure naming the zero-based column of the SELECT
  // (json is 1, retry_requested is 2), not invalid recovery state.
  EXPECT_EQ(results[3].error(), make_error("Database operation failed.", "column 1 holds NULL where a text is expected"));
  ASSERT_FALSE(results[4].ok());
  EXPECT_EQ(results[4].error(),
            make_error("Database operation failed.", "column 2 holds a text where an integer is expected"));
}

}  // namespace
}  // namespace tf
