#pragma once
// Persistent key-value settings of the application, in the SQLite file "settings.db" of the
// persistent data directory. The file is opened on first use.
//
// Every change is written at once in its own transaction (write-ahead log, synchronous=NORMAL):
// a crash or kill keeps either the old or the new value, never a half-written file; a power
// loss may lose the last changes before a Save(). Save() checkpoints the log into the file
// and syncs it.
//
// Values are typed: a key holds a string, an int or a float, and a getter of another type
// answers its default. A file that is not a settings file of ours (corrupt, truncated, another
// program's database) is logged as an error, moved aside as "settings.db.bad-<time>", and a new
// empty file is used. Without a persistent data directory the settings live in memory only.
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "platform/Engine.h"

struct sqlite3;
struct sqlite3_stmt;

namespace keel {

class Settings : public EngineService {
public:
    static constexpr const char* kFileName = "settings.db";

    explicit Settings(Engine& engine);
    ~Settings() override;

    std::string GetString(std::string_view key, std::string_view dflt = "");
    void SetString(std::string_view key, std::string_view value);
    int GetInt(std::string_view key, int dflt = 0);
    void SetInt(std::string_view key, int value);
    float GetFloat(std::string_view key, float dflt = 0);
    void SetFloat(std::string_view key, float value);
    bool HasKey(std::string_view key);
    void DeleteKey(std::string_view key);
    void DeleteAll();
    void Save();

    // The settings file in use; empty while the settings live in memory only.
    const std::string& filePath();

    // Setters and deletions raise IoError when the file cannot be written; the value in memory
    // is then unchanged.

private:
    using Value = std::variant<std::string, int, float>;

    void Open();
    bool TryOpen(const std::string& file, std::string* problem);
    void OpenInMemory();
    bool SetAside(const std::string& file, const std::string& problem);
    void CloseDb();
    void Write(std::string_view key, const Value& v);
    void Exec(const char* sql);
    [[noreturn]] void Fail(const char* what);
    const Value* Find(std::string_view key);

    Engine& engine_;
    bool opened_ = false;
    std::string file_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
    sqlite3_stmt* erase_ = nullptr;
    std::map<std::string, Value, std::less<>> values_;
};

}  // namespace keel
