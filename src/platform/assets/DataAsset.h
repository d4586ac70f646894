#pragma once
// Data assets: a record type name and the record's fields as JSON. C++ types register a loader
// for their type name, so code that knows the type gets a typed record:
//
//   struct CurveSet { static CurveSet FromJson(const nlohmann::json& record); ... };
//   KEEL_REGISTER_DATA_RECORD(CurveSet, "CurveSet")        // in one .cpp
//   if (const CurveSet* c = asset->As<CurveSet>()) ...
//
// Asset references inside a record ({"$ref": path}) are resolved by the loader with
// ResolveAssetRef (AssetRef.h) from the bundles loaded when the data asset is read.
#include <functional>
#include <memory>
#include <typeindex>

#include <nlohmann/json_fwd.hpp>

#include "platform/assets/Asset.h"

namespace keel {

struct DataRecordType {
    using Loader = std::function<std::shared_ptr<const void>(const nlohmann::json& record)>;
    // Checks a record without resolving anything (the asset compiler runs it at build time);
    // raises FormatError "<JSON pointer inside the record>: reason".
    using Check = std::function<void(const nlohmann::json& record)>;
    std::string name;
    std::type_index type;
    Loader load;
};

// Process-wide and filled during static initialisation, like the component registry.
class DataRecordTypes {
public:
    static void Register(std::string name, std::type_index type, DataRecordType::Loader load);
    template <class T>
    static void Register(std::string name, std::function<T(const nlohmann::json&)> fromJson) {
        Register(std::move(name), typeid(T), [f = std::move(fromJson)](const nlohmann::json& j) {
            return std::shared_ptr<const void>(std::make_shared<const T>(f(j)));
        });
    }
    static const DataRecordType* Find(std::string_view name);
    // The build-time check of a record type, when it has one.
    static void RegisterCheck(std::string name, DataRecordType::Check check);
    static DataRecordType::Check FindCheck(std::string_view name);
};

#define KEEL_REGISTER_DATA_RECORD(Type, Name)                                                   \
    namespace {                                                                                 \
    [[maybe_unused]] const bool keel_record_##Type =                                            \
        (::keel::DataRecordTypes::Register<Type>(Name, [](const nlohmann::json& j) { return Type::FromJson(j); }), \
         true);                                                                                 \
    }

class DataAsset final : public Asset {
public:
    static constexpr AssetKind kKind = AssetKind::DataAsset;

    // Builds the typed record when the type is registered. Null with a reason when the registered
    // loader rejects the record; an unregistered type gives an asset without a typed record.
    static Ref<DataAsset> Create(std::string name, std::string typeName, const nlohmann::json& record,
                                 std::string resourcePath = {}, std::string* reason = nullptr);

    DataAsset(std::string name, std::string typeName, std::string resourcePath);
    ~DataAsset() override;

    const std::string& typeName() const { return typeName_; }
    const nlohmann::json& record() const;
    bool hasTypedRecord() const { return value_ != nullptr; }

    template <class T>
    const T* As() const {
        if (!value_ || type_ != std::type_index(typeid(T))) return nullptr;
        return static_cast<const T*>(value_.get());
    }

private:
    void ReleaseData() override;

    std::string typeName_;
    std::unique_ptr<nlohmann::json> record_;
    std::shared_ptr<const void> value_;
    std::type_index type_ = typeid(void);
};

}  // namespace keel
