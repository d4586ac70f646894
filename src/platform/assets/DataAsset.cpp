/*
 * Holds data records as JSON, together with a typed value when a loader is registered under the
 * record's type name. Loaders and checks sit in one process-wide registry behind a mutex. Create
 * looks the loader up there, so a type must be registered before its assets are created to get a
 * typed value.
 */
#include "platform/assets/DataAsset.h"

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

namespace keel {

namespace {
struct RecordRegistry {
    std::mutex mutex;
    std::map<std::string, DataRecordType, std::less<>> types;
    std::map<std::string, DataRecordType::Check, std::less<>> checks;
};
// Built on the first call, so registrations from static initialisers elsewhere find it ready.
RecordRegistry& Records() {
    static RecordRegistry r;
    return r;
}
}  // namespace

void DataRecordTypes::Register(std::string name, std::type_index type, DataRecordType::Loader load) {
    std::lock_guard lock(Records().mutex);
    Records().types.insert_or_assign(name, DataRecordType{name, type, std::move(load)});
}

const DataRecordType* DataRecordTypes::Find(std::string_view name) {
    std::lock_guard lock(Records().mutex);
    auto it = Records().types.find(name);
    // The pointer is used after the lock is gone; map entries do not move when others are added.
    return it == Records().types.end() ? nullptr : &it->second;
}

void DataRecordTypes::RegisterCheck(std::string name, DataRecordType::Check check) {
    std::lock_guard lock(Records().mutex);
    Records().checks.insert_or_assign(std::move(name), std::move(check));
}

DataRecordType::Check DataRecordTypes::FindCheck(std::string_view name) {
    std::lock_guard lock(Records().mutex);
    auto it = Records().checks.find(name);
    // Copied under the lock; an unknown name gives an empty check.
    return it == Records().checks.end() ? DataRecordType::Check() : it->second;
}

DataAsset::DataAsset(std::string name, std::string typeName, std::string resourcePath)
    : Asset(kKind, std::move(name), std::move(resourcePath)),
      typeName_(std::move(typeName)),
      record_(std::make_unique<nlohmann::json>()) {}

DataAsset::~DataAsset() = default;

const nlohmann::json& DataAsset::record() const { return *record_; }

Ref<DataAsset> DataAsset::Create(std::string name, std::string typeName, const nlohmann::json& record,
                                 std::string resourcePath, std::string* reason) {
    auto a = std::make_shared<DataAsset>(std::move(name), std::move(typeName), std::move(resourcePath));
    *a->record_ = record;
    // Without a registered type the asset still succeeds, with its JSON alone. A loader that
    // throws a std::exception makes Create return null.
    if (const DataRecordType* t = DataRecordTypes::Find(a->typeName_)) {
        try {
            a->value_ = t->load(*a->record_);
            a->type_ = t->type;
        } catch (const std::exception& e) {
            if (reason) *reason = "record of type " + a->typeName_ + " rejected: " + e.what();
            return nullptr;
        }
    }
    return a;
}

// The JSON becomes null but stays allocated, so record() can still be called afterwards.
void DataAsset::ReleaseData() {
    *record_ = nullptr;
    value_.reset();
    type_ = typeid(void);
}

}  // namespace keel
