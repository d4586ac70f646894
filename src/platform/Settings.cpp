/*
 * Keeps typed settings in a map that answers every read, backed by an SQLite file that receives
 * each change first. The first access goes through Open, which loads the whole table into the map,
 * moves an unusable file aside and tries once more, or falls back to memory. A null db_ stands for
 * memory mode, and the writing methods then skip SQLite. Changes reach the map only after the
 * database accepted them, so a thrown IoError leaves both in agreement.
 */
#include "platform/Settings.h"

#include <cmath>
#include <ctime>
#include <filesystem>

#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/SqliteApi.h"

namespace keel {

namespace fs = std::filesystem;

namespace {

// "KeeS": marks a database as a settings file of ours.
constexpr int kApplicationId = 0x4B656553;
constexpr int kSchemaVersion = 1;

// Returns the first column of the first row, or 0 when there is no row. Callers must check rc,
// because a failure also returns 0.
int IntPragma(sqlite3* db, const char* sql, int* rc) {
    sqlite3_stmt* st = nullptr;
    int value = 0;
    *rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (*rc == SQLITE_OK) {
        *rc = sqlite3_step(st);
        if (*rc == SQLITE_ROW) {
            value = sqlite3_column_int(st, 0);
            *rc = SQLITE_OK;
        } else if (*rc == SQLITE_DONE) {
            *rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(st);
    return value;
}

bool IsFileProblem(int rc) {
    // Extended result codes keep the primary code in the low byte: 267 (SQLITE_CORRUPT_VTAB) &
    // 0xff gives 11, SQLITE_CORRUPT.
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_FORMAT;
}

}  // namespace

Settings::Settings(Engine& engine) : engine_(engine) {}

Settings::~Settings() { CloseDb(); }

void Settings::CloseDb() {
    // Without a database the library may never have been loaded.
    if (!db_) return;
    // Statements go before their connection, which otherwise would linger until they are
    // finalized. Either may still be null after a partial open; finalizing null does nothing.
    sqlite3_finalize(upsert_);
    sqlite3_finalize(erase_);
    upsert_ = erase_ = nullptr;
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

void Settings::Open() {
    if (opened_) return;
    // Set before the attempt, so the outcome, including a fall back to memory, holds for the
    // lifetime of this object.
    opened_ = true;
    if (engine_.persistentDataPath().empty()) {
        Log::Warning("Settings: there is no persistent data directory; settings are kept in memory only.");
        OpenInMemory();
        return;
    }
    const std::string file = engine_.persistentDataPath() + "/" + kFileName;
    std::string problem;
    // True covers the memory fallback too; only a file that is itself unusable goes on to be moved
    // aside.
    if (TryOpen(file, &problem)) return;
    if (!SetAside(file, problem)) {
        OpenInMemory();
        return;
    }
    // The path is free now, so this attempt normally creates a new database.
    if (TryOpen(file, &problem)) return;
    Log::Error("Settings file " + file + " cannot be created (" + problem + "); settings are kept in memory only.");
    OpenInMemory();
}

// True when the settings are open: from the file, or in memory after an open failure that is
// not the file's fault (logged here). False when the file itself is unusable; problem says why.
bool Settings::TryOpen(const std::string& file, std::string* problem) {
    CloseDb();
    values_.clear();
    try {
        // Must come before the first SQLite call below. The CloseDb above makes none here while
        // db_ is null.
        LoadSqlite();
    } catch (const IoError& e) {
        *problem = "";
        Log::Error("Settings file " + file + " cannot be opened: " + e.what() + "; settings are kept in memory only.");
        OpenInMemory();
        return true;
    }
    int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    auto failed = [&](bool fileProblem) {
        // The message belongs to the connection, so it is copied before CloseDb. A failed open may
        // still leave a handle that needs closing.
        const std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        CloseDb();
        if (fileProblem) {
            *problem = msg;
            return false;
        }
        // Not the file's fault (permissions, a directory in the way, ...): keep the file.
        *problem = "";
        Log::Error("Settings file " + file + " cannot be opened: " + msg + "; settings are kept in memory only.");
        OpenInMemory();
        return true;
    };
    if (rc != SQLITE_OK) return failed(IsFileProblem(rc));
    // Waits up to 2000 ms for another connection's lock before a statement reports SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 2000);

    // Opening does not read the file yet; content that is no database shows up at this first
    // query.
    const int appId = IntPragma(db_, "PRAGMA application_id", &rc);
    if (rc != SQLITE_OK) return failed(IsFileProblem(rc));
    const int tables = IntPragma(db_, "SELECT count(*) FROM sqlite_schema", &rc);
    if (rc != SQLITE_OK) return failed(IsFileProblem(rc));
    const int version = IntPragma(db_, "PRAGMA user_version", &rc);
    if (rc != SQLITE_OK) return failed(IsFileProblem(rc));

    // A newly created or empty file has id 0 and no tables. Id 0 with even one table is somebody
    // else's database and is refused below.
    const bool fresh = appId == 0 && tables == 0;
    if (!fresh && appId != kApplicationId) {
        CloseDb();
        *problem = "not a settings file";
        return false;
    }
    // There is no migration: a file with version 2 is reported as unusable, and Open then moves it
    // aside.
    if (!fresh && version != kSchemaVersion) {
        CloseDb();
        *problem = "unknown settings format version " + std::to_string(version);
        return false;
    }
    if (!fresh) {
        sqlite3_stmt* st = nullptr;
        rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &st, nullptr);
        std::string verdict;
        if (rc == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            verdict = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        rc = sqlite3_finalize(st);
        // A sound database yields the single row "ok"; otherwise the first row describes a
        // problem. An empty verdict means that no row came back, so the connection's message is
        // used.
        if (verdict != "ok") {
            const std::string msg = verdict.empty() ? sqlite3_errmsg(db_) : verdict;
            CloseDb();
            *problem = "damaged: " + msg;
            return false;
        }
    }

    // The write-ahead log keeps every commit atomic; NORMAL syncs at checkpoints, which keeps
    // commits cheap and still never corrupts the file.
    if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        return failed(IsFileProblem(sqlite3_errcode(db_)));
    if (fresh) {
        // Table, id and version are committed together. An interruption before COMMIT leaves the
        // file still looking fresh, so the next open creates the schema again.
        const std::string schema = "BEGIN IMMEDIATE;"
                                   "CREATE TABLE settings(key TEXT PRIMARY KEY NOT NULL, value NOT NULL) WITHOUT ROWID;"
                                   "PRAGMA application_id=" + std::to_string(kApplicationId) + ";"
                                   "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";"
                                   "COMMIT;";
        if (sqlite3_exec(db_, schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return failed(IsFileProblem(sqlite3_errcode(db_)));
        }
    }

    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT key, value FROM settings", -1, &st, nullptr) != SQLITE_OK) {
        // Our id and version, but not our table.
        CloseDb();
        *problem = "not a settings file";
        return false;
    }
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const auto* k = static_cast<const char*>(sqlite3_column_blob(st, 0));
        // Copying by byte count keeps keys with embedded zero bytes whole. SQLite may return a
        // null pointer for an empty value, which becomes an empty string.
        std::string key(k ? k : "", static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
        // The value column has no declared type, so SQLite keeps the storage class that was bound:
        // a float 2.0 comes back as SQLITE_FLOAT, not as an integer.
        switch (sqlite3_column_type(st, 1)) {
            case SQLITE_INTEGER: values_[key] = static_cast<int>(sqlite3_column_int64(st, 1)); break;
            case SQLITE_FLOAT: values_[key] = static_cast<float>(sqlite3_column_double(st, 1)); break;
            default: {
                const auto* v = static_cast<const char*>(sqlite3_column_blob(st, 1));
                values_[key] = std::string(v ? v : "", static_cast<std::size_t>(sqlite3_column_bytes(st, 1)));
            }
        }
    }
    sqlite3_finalize(st);
    // Any other code means the reading stopped early; the partly filled map is dropped rather than
    // used.
    if (rc != SQLITE_DONE) {
        const std::string msg = sqlite3_errmsg(db_);
        CloseDb();
        values_.clear();
        *problem = "damaged: " + msg;
        return false;
    }

    // Prepared once and reused by every write. REPLACE relies on the primary key to keep one row
    // per key.
    if (sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO settings(key, value) VALUES(?1, ?2)", -1, &upsert_,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "DELETE FROM settings WHERE key = ?1", -1, &erase_, nullptr) != SQLITE_OK) {
        CloseDb();
        values_.clear();
        *problem = "not a settings file";
        return false;
    }
    // Set only on full success, which is why an empty path means memory mode.
    file_ = file;
    return true;
}

// Closing leaves db_ null, the state in which writes, deletions and Save touch the map alone or do
// nothing.
void Settings::OpenInMemory() {
    CloseDb();
    file_.clear();
    values_.clear();
}

// Expects the database to be closed, as TryOpen leaves it whenever it returns false. Returns
// false, with the file left in place, when it cannot be renamed.
bool Settings::SetAside(const std::string& file, const std::string& problem) {
    // A distinct name per incident, so an earlier set-aside file is never overwritten.
    std::string aside = file + ".bad-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    std::error_code ec;
    // A second incident within the same second gets the suffix "-1", the next "-2". The "-wal"
    // name is checked too because the log is moved along under it.
    for (int n = 1; fs::exists(aside, ec) || fs::exists(aside + "-wal", ec); ++n)
        aside = file + ".bad-" + std::to_string(static_cast<long long>(std::time(nullptr))) + "-" + std::to_string(n);
    fs::rename(file, aside, ec);
    if (ec) {
        Log::Error("Settings file " + file + " is unusable (" + problem + ") and cannot be moved aside (" +
                   ec.message() + "); settings are kept in memory only.");
        return false;
    }
    // The log and index belong to the bad file; a new file must not pick them up.
    for (const char* suffix : {"-wal", "-journal"}) {
        std::error_code e2;
        if (fs::exists(file + suffix, e2)) fs::rename(file + suffix, aside + suffix, e2);
        // A companion that cannot be moved is deleted instead.
        if (e2) fs::remove(file + suffix, e2);
    }
    std::error_code e3;
    // The shared-memory index is rebuilt from the log when needed, so it is not worth keeping.
    fs::remove(file + "-shm", e3);
    Log::Error("Settings file " + file + " is unusable (" + problem + "); it was moved to " + aside +
               " and a new, empty settings file is used.");
    return true;
}

const std::string& Settings::filePath() {
    Open();
    return file_;
}

// The pointer leads into the map and stays valid until that key is erased or the map is cleared.
const Settings::Value* Settings::Find(std::string_view key) {
    Open();
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

// Needs an open connection, whose last error supplies the text; callers check db_ first.
[[noreturn]] void Settings::Fail(const char* what) {
    throw IoError(std::string("Cannot ") + what + " settings file " + file_ + ": " + sqlite3_errmsg(db_) + ".");
}

// The database comes first: Fail throws before the map is touched, so reads keep giving the old
// value.
void Settings::Write(std::string_view key, const Value& v) {
    Open();
    if (db_) {
        sqlite3_reset(upsert_);
        // The view need not end in a zero byte, hence the explicit length. SQLITE_TRANSIENT makes
        // SQLite take its own copy.
        sqlite3_bind_text(upsert_, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        if (auto* s = std::get_if<std::string>(&v))
            sqlite3_bind_text(upsert_, 2, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        else if (auto* i = std::get_if<int>(&v))
            sqlite3_bind_int64(upsert_, 2, *i);
        else
            sqlite3_bind_double(upsert_, 2, static_cast<double>(std::get<float>(v)));
        const int rc = sqlite3_step(upsert_);
        // Reset makes the statement ready for its next use, on failure too; clearing the bindings
        // releases the copied key and value.
        sqlite3_reset(upsert_);
        sqlite3_clear_bindings(upsert_);
        if (rc != SQLITE_DONE) Fail("write");
    }
    auto it = values_.find(key);
    if (it == values_.end())
        values_.emplace(std::string(key), v);
    else
        it->second = v;
}

void Settings::Exec(const char* sql) {
    Open();
    if (db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail("write");
}

std::string Settings::GetString(std::string_view key, std::string_view dflt) {
    const Value* v = Find(key);
    const auto* s = v ? std::get_if<std::string>(v) : nullptr;
    return s ? *s : std::string(dflt);
}

int Settings::GetInt(std::string_view key, int dflt) {
    const Value* v = Find(key);
    const auto* i = v ? std::get_if<int>(v) : nullptr;
    return i ? *i : dflt;
}

// Numbers are not converted: after SetInt("speed", 3), GetFloat("speed", 1.5f) answers 1.5.
float Settings::GetFloat(std::string_view key, float dflt) {
    const Value* v = Find(key);
    const auto* f = v ? std::get_if<float>(v) : nullptr;
    return f ? *f : dflt;
}

void Settings::SetString(std::string_view key, std::string_view value) { Write(key, std::string(value)); }

void Settings::SetInt(std::string_view key, int value) { Write(key, value); }

void Settings::SetFloat(std::string_view key, float value) {
    // SQLite stores NaN as NULL, which the NOT NULL column refuses.
    if (std::isnan(value)) throw ArgumentError("Settings cannot store NaN (key \"" + std::string(key) + "\").");
    // The float is stored as a double, which represents it exactly, so loading gives the same
    // value back.
    Write(key, value);
}

// True whatever type the key holds, so a getter may still answer its default.
bool Settings::HasKey(std::string_view key) { return Find(key) != nullptr; }

void Settings::DeleteKey(std::string_view key) {
    Open();
    auto it = values_.find(key);
    // A key missing from the map costs no database statement.
    if (it == values_.end()) return;
    if (db_) {
        sqlite3_reset(erase_);
        sqlite3_bind_text(erase_, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(erase_);
        sqlite3_reset(erase_);
        sqlite3_clear_bindings(erase_);
        if (rc != SQLITE_DONE) Fail("write");
    }
    values_.erase(it);
}

void Settings::DeleteAll() {
    // Throws on failure before the map is cleared.
    Exec("DELETE FROM settings");
    values_.clear();
}

void Settings::Save() {
    Open();
    if (!db_) return;
    // Copies the committed log into the file and syncs both.
    int logFrames = 0, checkpointed = 0;
    const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &checkpointed);
    // Busy means another connection kept the checkpoint from finishing. That is tolerated because
    // the commits remain in the log and a later checkpoint can copy them.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) Fail("save");
}

}  // namespace keel
